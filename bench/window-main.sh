#!/usr/bin/env bash
# The installer's main window, the real executable on a private Xvfb (no window manager) against
# the local distribution server with a signed sample product.
#
# Usage:  N=3 IDLE_S=30 RATE=32768 bash bench/window-main.sh [<build-dir>]
#         (builds the installer, the tools and the samples when needed, with JOBS=2 jobs)
#
# Prints:
#  - start to first frame of the main window: from the fork of the shell to the window's first
#    drawn frame (the window writes its time when KESTRIX_FIRST_FRAME_FILE names a file), per
#    run and the median, with the CPU the process used until then; target <= 150 ms;
#  - peak RSS (VmHWM) of the installer during a download the server paces to RATE bytes per
#    second and connection, with the window open, read after the installation; target <= 45 MiB;
#  - CPU of the installer while the carousel slides and the running light moves (during that
#    download), reported;
#  - CPU on the success page over IDLE_S seconds; target <= 1 % of one core.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
[[ $BUILD == /* ]] || BUILD="$REPO/$BUILD"
BIN="$BUILD/bin"
N=${N:-3}
IDLE_S=${IDLE_S:-30}
RATE=${RATE:-32768}  # bytes per second and connection, served by the distribution server
JOBS=${JOBS:-2}
for cmd in Xvfb xdotool jq cmake; do
  command -v "$cmd" >/dev/null || { echo "window-main: $cmd is missing (bash scripts/setup.sh)" >&2; exit 2; }
done
if [[ ! -f $BUILD/build.ninja ]]; then
  cmake -S "$REPO" -B "$BUILD" -G Ninja >/dev/null
fi
cmake --build "$BUILD" -j "$JOBS" --target KestrixToolkitSetup_run kestrix-skin kestrix-sign kestrix-distserver \
  sample_installers >/dev/null
TYPE=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
echo "window-main: $BIN/KestrixToolkitSetup.run (${TYPE:-RelWithDebInfo, the default} build)"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-window-bench.XXXXXX")
WWW="$WORK/www"
SERVER_PID=
XVFB=
RUN_PID=
INSTALLER="$WORK/w/KestrixToolkit_setup.run"
stop_installers() {  # every process running our copy of the installer (the test mode restarts it)
  local p
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/exe" 2>/dev/null) == "$INSTALLER" ]] && kill -KILL "${p#/proc/}" 2>/dev/null || true
  done
  RUN_PID=
}
cleanup() {
  stop_installers
  [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null || true
  [[ -n $XVFB ]] && kill "$XVFB" 2>/dev/null || true
  wait 2>/dev/null || true
  [[ -n ${KEEP:-} ]] && echo "window-main: files kept in $WORK" || rm -rf "$WORK"
}
trap cleanup EXIT

# The signed product on the local server (as the demo does, without sub-programs).
"$BIN/kestrix-sign" make-test-ca "$WORK/ca" >/dev/null
mkdir -p "$WWW/kestrix"
cp "$BIN/KestrixToolkit_setup.run" "$WWW/kestrix/"
"$BIN/kestrix-sign" sign --key "$WORK/ca/signer-key.pem" --cert "$WORK/ca/signer-cert.pem" \
  "$WWW/kestrix/KestrixToolkit_setup.run" >/dev/null
SIZE=$(stat -c %s "$WWW/kestrix/KestrixToolkit_setup.run")
MD5=$(md5sum "$WWW/kestrix/KestrixToolkit_setup.run" | cut -d' ' -f1)
"$BIN/kestrix-distserver" --root "$WWW" --port-file "$WORK/probe.port" >/dev/null &
SERVER_PID=$!
for _ in $(seq 100); do [[ -s $WORK/probe.port ]] && break; sleep 0.05; done
PORT=$(cat "$WORK/probe.port")
kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true
BASE="http://127.0.0.1:$PORT"
ID=2719
jq -n --arg base "$BASE" --arg id "$ID" --arg md5 "$MD5" --arg size "$SIZE" \
  --arg salt "$(head -c 32 /dev/urandom | md5sum | cut -c1-16)" '
  { salt: $salt,
    downloaderXml: { ($id): ("<Downloader><Downloader_id>" + $id + "</Downloader_id><Software_id>0</Software_id>"
      + "<Site_id>5</Site_id><Software_name>Kestrix Toolkit</Software_name>"
      + "<Software_version>1.0.0.0</Software_version><Process_name>KestrixToolkit</Process_name>"
      + "<Download_url>" + $base + "/kestrix/KestrixToolkit_setup.run</Download_url>"
      + "<Extra_download_url>" + $base + "/kestrix/KestrixToolkit_setup.run</Extra_download_url>"
      + "<Md5>" + $md5 + "</Md5><Filesize>" + $size + "</Filesize>"
      + "<Downloader_type>1</Downloader_type></Downloader>") } }' >"$WORK/services.json"
"$BIN/kestrix-distserver" --root "$WWW" --port "$PORT" --port-file "$WORK/server.port" \
  --services "$WORK/services.json" --rule "{\"path\":\"/kestrix/KestrixToolkit_setup.run\",\"rate\":$RATE}" \
  --deployment-out "$WORK/deployment.json" >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do [[ -s $WORK/server.port && -s $WORK/deployment.json ]] && break; sleep 0.05; done
[[ -s $WORK/deployment.json ]] || { cat "$WORK/server.out" >&2; echo "the server did not start" >&2; exit 2; }

SKIN="$WORK/skin"
cp -r "$REPO/res/skin" "$SKIN"
cp "$WORK/deployment.json" "$SKIN/configure/deployment.json"
cp "$WORK/ca/ca.pem" "$SKIN/configure/trust_bundle.pem"
set_label() {
  sed -i "s|<Label name=\"$1\" text=\"[^\"]*\"|<Label name=\"$1\" text=\"$2\"|" "$SKIN/configure/configure.xml"
}
set_label Downloader_id "$ID"
set_label Download_url "$BASE/kestrix/KestrixToolkit_setup.run"
set_label Extra_download_url "$BASE/kestrix/KestrixToolkit_setup.run"
set_label Process_name KestrixToolkit
set_label NeedStart_flag 0  # the success page stays open (the product asks for no start)
mkdir -p "$WORK/w" "$WORK/tmp" "$WORK/run"
cp "$BIN/KestrixToolkitSetup.run" "$INSTALLER"
"$BIN/kestrix-skin" pack "$SKIN" "$INSTALLER" >/dev/null
"$BIN/kestrix-skin" render "$SKIN" InstallMainWnd.xml "$WORK/first.png" --size 650x371 \
  --controls "$WORK/controls.json" >/dev/null

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$WORK/display" 2>/dev/null &
XVFB=$!
for _ in $(seq 300); do [[ -s $WORK/display ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$WORK/display")"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
echo "window-main: Xvfb on $DISPLAY; $(nproc) cores, shared with whatever else runs; load average $(cut -d' ' -f1 /proc/loadavg)"

start_installer() {  # extra environment assignments, then the installer's arguments after --
  local env=()
  while [[ $1 != -- ]]; do env+=("$1"); shift; done
  shift
  (cd "$WORK" && exec env TMPDIR="$WORK/tmp" XDG_RUNTIME_DIR="$WORK/run" \
     KESTRIX_REGISTRY_ROOT="$WORK/registry" KESTRIX_USER_REGISTRY_ROOT="$WORK/user-registry" "${env[@]}" \
     "$INSTALLER" --dir="$WORK/install" "$@" </dev/null >/dev/null 2>>"$WORK/installer.err") &
  RUN_PID=$!
  disown "$RUN_PID"
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
percent() {  # ticks seconds
  awk -v d="$1" -v t="$(getconf CLK_TCK)" -v s="$2" 'BEGIN {printf "%.2f", 100 * d / t / s}'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# 1. Start to first frame.
times=() cpus=()
for ((r = 1; r <= N; r++)); do
  rm -f "$WORK/frame"
  start=$(date +%s%N)
  start_installer KESTRIX_FIRST_FRAME_FILE="$WORK/frame" --
  for _ in $(seq 600); do [[ -s $WORK/frame ]] && break; sleep 0.05; done
  line=$(cat "$WORK/frame" 2>/dev/null || true)
  stop_installers
  [[ -n $line ]] || { echo "run $r: no first frame within 30 s" >&2; cat "$WORK/installer.err" >&2; exit 1; }
  at=$(sed -E 's/^first frame at ([0-9]+)\.([0-9]+) s.*/\1\2/' <<<"$line")
  cpu=$(sed -E 's/.*CPU ([0-9]+) ms.*/\1/' <<<"$line")
  ms=$(( (at - start) / 1000000 ))
  times+=("$ms"); cpus+=("$cpu")
  echo "run $r: first frame after $ms ms (CPU $cpu ms); $line"
done
echo "first frame: median $(printf '%s\n' "${times[@]}" | median) ms wall, $(printf '%s\n' "${cpus[@]}" | median) ms CPU over $N runs (target <= 150 ms)"

# 2-4. A paced download with the window open, then the success page left alone.
read -r BX BY < <(jq -r '.[] | select(.name=="install_btn") | "\(.x + (.width / 2 | floor)) \(.y + (.height / 2 | floor))"' \
  "$WORK/controls.json" 2>/dev/null || true)
[[ -n ${BX:-} ]] || { echo "install_btn is not among the rendered controls" >&2; exit 1; }
peaks=() runcpus=() idles=()
for ((r = 1; r <= N; r++)); do
  rm -rf "$WORK/install" "$WORK/tmp"/* "$WORK/registry" "$WORK/user-registry"
  start_installer --
  WIN=
  for _ in $(seq 600); do
    WIN=$(xdotool search --classname "QM_UI_Frame_$ID" 2>/dev/null | head -n1 || true)
    [[ -n $WIN ]] && break
    sleep 0.05
  done
  [[ -n $WIN ]] || { echo "run $r: no window" >&2; exit 1; }
  sleep 1  # the start-up query answers
  eval "$(xdotool getwindowgeometry --shell "$WIN")"
  xdotool mousemove $((X + BX)) $((Y + BY)) click 1
  LOG=
  for _ in $(seq 200); do
    LOG=$(find "$WORK/tmp" -name 'KestrixToolkit_*.log' -not -name '*.install.log' 2>/dev/null | head -n1)
    [[ -n $LOG ]] && grep -q "Download" "$LOG" && break
    sleep 0.1
  done
  # CPU while the page runs: from a second after the click for as long as the download lasts.
  sleep 1
  a=$(cpu_ticks "$RUN_PID"); ta=$(date +%s%N)
  ok=
  for _ in $(seq 1800); do
    grep -q "Install Totally Take" "$LOG" 2>/dev/null && { ok=1; break; }
    kill -0 "$RUN_PID" 2>/dev/null || break
    sleep 0.1
  done
  b=$(cpu_ticks "$RUN_PID"); tb=$(date +%s%N)
  [[ -n $ok ]] || { echo "run $r: the installation did not end; log $LOG" >&2; tail -5 "$LOG" >&2; exit 1; }
  secs=$(awk -v a="$ta" -v b="$tb" 'BEGIN {printf "%.2f", (b - a) / 1e9}')
  runcpu=$(percent $((b - a)) "$secs")
  peak=$(awk '/VmHWM/ {print $2}' "/proc/$RUN_PID/status")
  sleep 2  # the success page settles
  a=$(cpu_ticks "$RUN_PID"); sleep "$IDLE_S"; b=$(cpu_ticks "$RUN_PID")
  idle=$(percent $((b - a)) "$IDLE_S")
  stop_installers
  peaks+=("$peak"); runcpus+=("$runcpu"); idles+=("$idle")
  echo "run $r: download+install $secs s: CPU $runcpu % of one core, peak RSS $((peak / 1024)) MiB ($peak KiB); success page idle $idle % over $IDLE_S s"
done
echo "peak RSS during the download: max $(( $(printf '%s\n' "${peaks[@]}" | sort -n | tail -n1) / 1024 )) MiB over $N runs (target <= 45 MiB)"
echo "carousel + running light: median $(printf '%s\n' "${runcpus[@]}" | median) % of one core (download at $RATE/s)"
echo "success page idle: median $(printf '%s\n' "${idles[@]}" | median) % of one core over $IDLE_S s (target <= 1 %)"
