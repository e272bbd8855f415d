#!/usr/bin/env bash
# The demo: a whole unattended installation of a toolkit build against the local distribution
# server on 127.0.0.1. Called by "make demo" as: bash scripts/demo.sh <build folder>
#
#  1. a throw-away CA signs copies of the sample installers (the product and two sub-programs);
#  2. the distribution server serves them and plays the maker's services (update server,
#     cross-end check, data service, collectors) on a port of its own choosing;
#  3. a demo skin (configure labels and deployment settings pointing at that server, the CA as
#     trust bundle) is packed into a copy of the installer named KestrixToolkit_<cross-end id>.run;
#  4. the installer opens its window when a display can be opened (the user clicks through it),
#     otherwise (or with --quiet as the second argument) it runs with --quiet --start; either way
#     into a temporary folder, with a settings store of its own, so the machine's store is not
#     touched;
#  5. the demo shows the installed files, the log and what the collectors received, then stops
#     the server.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-build}
MODE=${2:-}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
BIN="$BUILD/bin"
for tool in KestrixToolkitSetup.run kestrix-skin kestrix-sign kestrix-distserver \
            KestrixToolkit_setup.run KestrixConvert_setup.run KestrixViewer_setup.run; do
  [ -x "$BIN/$tool" ] || { echo "demo: $BIN/$tool is missing; run make build first" >&2; exit 1; }
done
for cmd in jq curl md5sum; do
  command -v "$cmd" >/dev/null || { echo "demo: $cmd is missing; run make setup first" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-demo.XXXXXX")
WWW="$WORK/www"
SERVER_PID=
stop_server() {
  if [ -n "$SERVER_PID" ]; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=
  fi
}
trap stop_server EXIT

CROSS_END_ID=8f3a21
DOWNLOADER_ID=2718
SALT=$(head -c 32 /dev/urandom | md5sum | cut -c1-16)  # the data service's signing salt: 16 letters or digits
say() { printf '\n== %s\n' "$*"; }

say "Throw-away CA and signed sample installers ($WORK)"
"$BIN/kestrix-sign" make-test-ca "$WORK/ca" >/dev/null
mkdir -p "$WWW/kestrix"
for name in KestrixToolkit KestrixConvert KestrixViewer; do
  cp "$BIN/${name}_setup.run" "$WWW/kestrix/${name}_setup.run"
  "$BIN/kestrix-sign" sign --key "$WORK/ca/signer-key.pem" --cert "$WORK/ca/signer-cert.pem" \
    "$WWW/kestrix/${name}_setup.run" >/dev/null
  "$BIN/kestrix-sign" verify --ca "$WORK/ca/ca.pem" "$WWW/kestrix/${name}_setup.run" >/dev/null
  printf '  %-26s %9d bytes  md5 %s\n' "${name}_setup.run" "$(stat -c %s "$WWW/kestrix/${name}_setup.run")" \
    "$(md5sum "$WWW/kestrix/${name}_setup.run" | cut -d' ' -f1)"
done
md5_of() { md5sum "$WWW/kestrix/$1" | cut -d' ' -f1; }
size_of() { stat -c %s "$WWW/kestrix/$1"; }

# The services answer with URLs that carry the server's port, so the port is found first: the
# server picks a free one, and is then started again on it with the full configuration.
say "Local distribution server"
"$BIN/kestrix-distserver" --root "$WWW" --port-file "$WORK/probe.port" >/dev/null &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/probe.port" ] && break; sleep 0.05; done
PORT=$(cat "$WORK/probe.port")
stop_server
BASE="http://127.0.0.1:$PORT"

jq -n --arg base "$BASE" --arg salt "$SALT" --arg id "$DOWNLOADER_ID" --arg cei "$CROSS_END_ID" \
  --arg md5 "$(md5_of KestrixToolkit_setup.run)" --arg size "$(size_of KestrixToolkit_setup.run)" \
  --arg md5c "$(md5_of KestrixConvert_setup.run)" --arg sizec "$(size_of KestrixConvert_setup.run)" \
  --arg md5v "$(md5_of KestrixViewer_setup.run)" --arg sizev "$(size_of KestrixViewer_setup.run)" '
  {
    salt: $salt,
    downloaderXml: {
      ($id): ("<Downloader><Downloader_id>" + $id + "</Downloader_id><Software_id>0</Software_id>"
        + "<Site_id>5</Site_id><Software_name>Kestrix Toolkit</Software_name>"
        + "<Software_version>1.0.0.0</Software_version><Process_name>KestrixToolkit</Process_name>"
        + "<Download_url>" + $base + "/kestrix/KestrixToolkit_setup.run</Download_url>"
        + "<Extra_download_url>" + $base + "/kestrix/KestrixToolkit_setup.run</Extra_download_url>"
        + "<Md5>" + $md5 + "</Md5><Filesize>" + $size + "</Filesize>"
        + "<Downloader_type>1</Downloader_type></Downloader>")
    },
    crossEnd: {
      ($cei): {
        status: 200,
        data: [
          { pid: 301, parent_pid: 3142, download: ($base + "/kestrix/KestrixConvert_setup.run"),
            file_size: $sizec, file_md5: $md5c, launch_name: "KestrixConvert", install_dir: "KestrixConvert" },
          { pid: 302, parent_pid: 3143, download: ($base + "/kestrix/KestrixViewer_setup.run"),
            file_size: $sizev, file_md5: $md5v, launch_name: "KestrixViewer", install_dir: "KestrixViewer" }
        ]
      }
    }
  }' >"$WORK/services.json"

"$BIN/kestrix-distserver" --root "$WWW" --port "$PORT" --port-file "$WORK/server.port" \
  --services "$WORK/services.json" --deployment-out "$WORK/deployment.json" >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/server.port" ] && [ -s "$WORK/deployment.json" ] && break; sleep 0.05; done
if ! [ -s "$WORK/deployment.json" ]; then
  echo "demo: the distribution server did not start:" >&2
  cat "$WORK/server.out" >&2
  exit 1
fi
echo "  serving $WWW on $BASE (update server, cross-end check, data service, collectors)"

say "Demo skin and installer"
SKIN="$WORK/skin"
cp -r "$ROOT/res/skin" "$SKIN"
cp "$WORK/deployment.json" "$SKIN/configure/deployment.json"
cp "$WORK/ca/ca.pem" "$SKIN/configure/trust_bundle.pem"
set_label() {  # name value
  local value=${2//&/\\&}
  sed -i "s|<Label name=\"$1\" text=\"[^\"]*\"|<Label name=\"$1\" text=\"${value//|/\\|}\"|" "$SKIN/configure/configure.xml"
}
set_label Download_url "$BASE/kestrix/KestrixToolkit_setup.run"
set_label Extra_download_url "$BASE/kestrix/KestrixToolkit_setup.run"
set_label Process_name KestrixToolkit
set_label PrivacyUrl "$BASE/privacy-policy.html"
set_label LicenseUrl "$BASE/terms-of-use.html"
INSTALLER="$WORK/KestrixToolkit_$CROSS_END_ID.run"
cp "$BIN/KestrixToolkitSetup.run" "$INSTALLER"
"$BIN/kestrix-skin" pack "$SKIN" "$INSTALLER" >/dev/null
echo "  $INSTALLER"
grep -o '<Label name="\(Downloader_id\|Download_url\|Process_name\|IsToolkit\)" text="[^"]*"' \
  "$SKIN/configure/configure.xml" | sed 's/^/  /'

mkdir -p "$WORK/tmp" "$WORK/run"
run_installer() {  # arguments of the installer
  (cd "$WORK" && env TMPDIR="$WORK/tmp" XDG_RUNTIME_DIR="$WORK/run" \
     KESTRIX_REGISTRY_ROOT="$WORK/registry" KESTRIX_USER_REGISTRY_ROOT="$WORK/user-registry" \
     "$INSTALLER" "$@" </dev/null)
}
WINDOWED=
if [ "$MODE" != --quiet ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  say "The installer window: $(basename "$INSTALLER") --dir=$WORK/install (click Install, then Use Now, then close it)"
  set +e
  run_installer --dir="$WORK/install" 2>"$WORK/window.err"
  STATUS=$?
  set -e
  if [ "$STATUS" -eq 2 ]; then
    echo "  no window could be opened on this display; the unattended installation instead"
  else
    WINDOWED=1
    echo "  the window closed with exit status $STATUS"
  fi
fi
if [ -z "$WINDOWED" ]; then
say "Unattended installation: $(basename "$INSTALLER") --quiet --dir=$WORK/install --start"
set +e
(cd "$WORK" && env TMPDIR="$WORK/tmp" XDG_RUNTIME_DIR="$WORK/run" \
   KESTRIX_REGISTRY_ROOT="$WORK/registry" KESTRIX_USER_REGISTRY_ROOT="$WORK/user-registry" \
   "$INSTALLER" --quiet --dir="$WORK/install" --start </dev/null) | tee "$WORK/installer.out" |
  awk '/^progress: / { p = $2 + 0; if (p >= next_shown || p == 100) { print; next_shown = p - p % 10 + 10 }; next } { print }'
STATUS=${PIPESTATUS[0]}
set -e
echo "  (progress shown in steps of 10; every step is in $WORK/installer.out)"
fi

# The product was started detached; give it a moment to leave its mark.
for _ in $(seq 50); do
  compgen -G "$WORK/install/*/*.started.json" >/dev/null && break
  sleep 0.1
done
say "Installed files ($WORK/install)"
if [ -d "$WORK/install" ]; then
  (cd "$WORK/install" && find . -type f | sort | sed 's|^\./|  |')
fi
for started in "$WORK"/install/*/*.started.json "$WORK"/install/*/*/*.started.json; do
  [ -f "$started" ] && echo "  started: ${started#"$WORK/install/"} (the product ran after the installation)"
done

if [ -n "$WINDOWED" ]; then
  # The window prints no log line: the newest run log of the download folder.
  LOG=$(find "$WORK/tmp" -name 'KestrixToolkit_*.log' -not -name '*.install.log' -printf '%T@ %p\n' 2>/dev/null |
        sort -n | tail -1 | cut -d' ' -f2-)
else
  LOG=$(sed -n 's/^log: //p' "$WORK/installer.out" | head -1)
fi
say "Log file: $LOG"
if [ -f "$LOG" ]; then
  grep -E ' (Downloader version|Request For Product Config|UrlUsed|Verify CEI step6|\[Start Install CmdLine\]|Install finish|Cmd Finished|Install Totally Take|\[StartTargetMainExe\]|Wait exit 3)' "$LOG" |
    cut -c1-180 | sed 's/^/  /'
  echo "  ($(wc -l <"$LOG") lines in all)"
fi

say "What the collectors received"
curl -fsS "$BASE/__requests" >"$WORK/requests.json"
urldecode() { local s=${1//+/ }; printf '%b' "${s//%/\\x}"; }
jq -r '.[] | select(.method=="POST" and (.target|startswith("/g/collect"))) | .target' "$WORK/requests.json" |
  while read -r target; do
    category= action= label=
    IFS='&' read -r -a pairs <<<"${target#*\?}"
    for pair in "${pairs[@]}"; do
      case "$pair" in
        ep.qm_category=*) category=$(urldecode "${pair#*=}") ;;
        ep.qm_action=*) action=$(urldecode "${pair#*=}") ;;
        ep.qm_label=*) label=$(urldecode "${pair#*=}") ;;
      esac
    done
    printf '%s / %s / %s\n' "$category" "$action" "$label"
  done >"$WORK/ga4-events.txt"
echo "  GA4 events: $(wc -l <"$WORK/ga4-events.txt") (category / action / label, in arrival order)"
sed 's/^/    /' "$WORK/ga4-events.txt"
echo "  Funnel records: $(jq '[.[] | select(.method=="POST" and .path=="/collect")] | length' "$WORK/requests.json") (event type / core function / step / action)"
jq -r '.[] | select(.method=="POST" and .path=="/collect") | .body | (try fromjson catch null) | select(. != null) |
       .actions | "    \(.event_type) / \(.core_func_name) / \(.func_step) / \(.event_action)"' "$WORK/requests.json"
echo "  Requests by path:"
jq -r 'group_by(.method + " " + .path)[] | "    \(.[0].method) \(.[0].path): \(length)"' "$WORK/requests.json"

stop_server
say "Result"
if [ "$STATUS" -eq 0 ]; then
  echo "  installed (exit status 0); the demo's files stay in $WORK"
else
  echo "  the installer ended with exit status $STATUS; see $WORK/installer.out and the log"
fi
exit "$STATUS"
