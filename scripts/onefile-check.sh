#!/usr/bin/env bash
# Proves that the shipped installer is one file that runs on a clean desktop. Called by
# "make onefile-check" as: bash scripts/onefile-check.sh <build folder>
#
#  1. prints the installer's size, the shared libraries it needs (ldd) and the newest glibc
#     symbol version it uses (objdump -T), and fails when a library comes from a package outside
#     the C and C++ runtimes and what libgtk-3-0, libssl3, libcurl4 and ca-certificates bring;
#  2. takes a clean Debian 12 root (debootstrap minbase plus only those four packages; made once
#     and kept in KESTRIX_CLEAN_ROOT) and runs in a throw-away overlay of it:
#     the shipped file with --help; then a copy re-branded with kestrix-skin pack, whose skin
#     points at the local distribution server on the host's 127.0.0.1 (the root shares the
#     host's network), with --quiet, which must install the signed sample product;
#  3. checks that kestrix-skin extract gives back the default skin from the shipped file.
# Needs root (debootstrap, mount, chroot) and, the first time, a Debian mirror.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$REPO/$BUILD" ;; esac
BIN="$BUILD/bin"
SHIPPED="$BIN/KestrixToolkitSetup.run"
CLEAN_ROOT=${KESTRIX_CLEAN_ROOT:-/var/cache/kestrix/bookworm-desktop}
SUITE=bookworm
DESKTOP_PACKAGES=(ca-certificates libgtk-3-0 libssl3 libcurl4)
# Every desktop has the C and C++ runtimes; the rest must come from the packages above.
RUNTIME_PACKAGES=(libc6 libstdc++6 libgcc-s1)

fail() { echo "onefile-check: FAIL: $*" >&2; exit 1; }
say() { printf '\n== %s\n' "$*"; }
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, mount, chroot); run it with sudo"
for tool in KestrixToolkitSetup.run kestrix-skin kestrix-distserver KestrixToolkit_setup.run \
            KestrixConvert_setup.run KestrixViewer_setup.run; do
  [ -x "$BIN/$tool" ] || fail "$BIN/$tool is missing; run make build first"
done
for cmd in debootstrap objdump jq ldd; do
  command -v "$cmd" >/dev/null || fail "$cmd is missing; run make setup first"
done
start=$(date +%s)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-onefile.XXXXXX")
MOUNTS=()
SERVER_PID=
cleanup() {
  if [ -n "$SERVER_PID" ]; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  local i
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
    umount "${MOUNTS[i]}" 2>/dev/null || umount -l "${MOUNTS[i]}" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

# --- 1. What the file needs --------------------------------------------------------------------
say "Shipped installer: $SHIPPED"
size=$(stat -c %s "$SHIPPED")
awk -v n="$size" 'BEGIN { printf "  size: %d bytes (%.2f MiB)\n", n, n / 1048576 }'
if readelf -S "$SHIPPED" | grep -q '\.debug_info'; then fail "the shipped installer carries debug information"; fi
if readelf -d "$SHIPPED" | grep -Eq 'R(UN)?PATH'; then fail "the shipped installer has a library search path"; fi
echo "  needed (direct):"
readelf -d "$SHIPPED" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/    \1/p'
glibc=$(objdump -T "$SHIPPED" | grep -o 'GLIBC_[0-9][0-9.]*' | sort -uV | tail -1)
echo "  newest glibc symbol version: $glibc"
echo "  exports: $(objdump -T "$SHIPPED" | awk '$2 ~ /g/ && $4 == ".text" { print $NF }' | sort | tr '\n' ' ')"

# The packages that may provide a library: the runtimes and the desktop packages, with every
# package they depend on.
mapfile -t allowed < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances "${RUNTIME_PACKAGES[@]}" "${DESKTOP_PACKAGES[@]}" |
  grep -v '^ ' | sed 's/:.*//; s/^<//; s/>$//' | sort -u)
is_allowed() { printf '%s\n' "${allowed[@]}" | grep -qxF "$1"; }
echo "  ldd (host):"
bad=0
while read -r line; do
  name=$(awk '{ print $1 }' <<<"$line")
  path=$(awk '$2 == "=>" { print $3 }' <<<"$line")
  case "$name" in linux-vdso.so.*) continue ;; esac
  [ -n "$path" ] || path=$name
  if [ "$path" = "not" ]; then
    echo "    $name: NOT FOUND"; bad=1; continue
  fi
  pkg=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1 || true)
  [ -n "$pkg" ] || pkg=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1 || true)
  if [ -n "$pkg" ] && is_allowed "$pkg"; then
    printf '    %-28s %s\n' "$name" "$pkg"
  else
    printf '    %-28s %s   <- outside the allowed set\n' "$name" "${pkg:-no package}"; bad=1
  fi
done < <(ldd "$SHIPPED")
[ "$bad" -eq 0 ] || fail "the installer needs a library outside the runtimes and ${DESKTOP_PACKAGES[*]}"

# --- 2. The clean root -------------------------------------------------------------------------
# The Debian mirror the host's own apt uses, unless told another.
mirror=${KESTRIX_DEBIAN_MIRROR:-$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
  awk -v suite="$SUITE" '$2 == suite { print $1; exit }')}
if [ ! -f "$CLEAN_ROOT/.kestrix-clean-root" ]; then
  [ -n "$mirror" ] || fail "no Debian mirror known; set KESTRIX_DEBIAN_MIRROR"
  say "Making the clean root $CLEAN_ROOT (once; from $mirror)"
  root_start=$(date +%s)
  rm -rf "$CLEAN_ROOT.tmp"
  mkdir -p "$(dirname "$CLEAN_ROOT")"
  debootstrap --variant=minbase --include=ca-certificates "$SUITE" "$CLEAN_ROOT.tmp" "$mirror" \
    >"$WORK/debootstrap.log" 2>&1 || { tail -30 "$WORK/debootstrap.log" >&2; fail "debootstrap failed"; }
  # apt in the root, not debootstrap, resolves the desktop packages' alternatives (the session bus).
  chroot "$CLEAN_ROOT.tmp" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends "${DESKTOP_PACKAGES[@]}" >"$WORK/apt.log" 2>&1 ||
    { tail -30 "$WORK/apt.log" >&2; fail "installing ${DESKTOP_PACKAGES[*]} in the root failed"; }
  chroot "$CLEAN_ROOT.tmp" apt-get clean
  printf '%s minbase + %s\n' "$SUITE" "${DESKTOP_PACKAGES[*]}" >"$CLEAN_ROOT.tmp/.kestrix-clean-root"
  rm -rf "$CLEAN_ROOT"
  mv "$CLEAN_ROOT.tmp" "$CLEAN_ROOT"
  echo "  made in $(($(date +%s) - root_start)) s: $(chroot "$CLEAN_ROOT" dpkg-query -W | wc -l) packages, $(du -sh "$CLEAN_ROOT" | cut -f1)"
fi

say "Throw-away overlay of the clean root"
mkdir -p "$WORK/upper" "$WORK/ovl-work" "$WORK/root"
if mount -t overlay overlay -o "lowerdir=$CLEAN_ROOT,upperdir=$WORK/upper,workdir=$WORK/ovl-work" \
  "$WORK/root" 2>/dev/null; then
  MOUNTS+=("$WORK/root")
else
  echo "  (no overlay file system here: copying the root)"
  cp -a "$CLEAN_ROOT/." "$WORK/root/"
fi
R="$WORK/root"
mount -t proc proc "$R/proc" && MOUNTS+=("$R/proc")
mount --bind /dev "$R/dev" && MOUNTS+=("$R/dev")
mount -t tmpfs tmpfs "$R/tmp" && MOUNTS+=("$R/tmp")
for pkg in "${DESKTOP_PACKAGES[@]}"; do
  chroot "$R" dpkg-query -W -f='${Status}' "$pkg" | grep -q 'install ok installed' || fail "$pkg is not in the root"
done
for dev in libtinyxml2-9 libjsoncpp25 libzip4 libgtk-3-dev libcurl4-openssl-dev; do
  if chroot "$R" dpkg-query -W -f='${Status}' "$dev" 2>/dev/null | grep -q 'install ok installed'; then
    fail "$dev is in the clean root"
  fi
done
echo "  $(chroot "$R" dpkg-query -W | wc -l) packages: minbase + ${DESKTOP_PACKAGES[*]} and their dependencies"

mkdir -p "$R/home/user/Downloads"
cp "$SHIPPED" "$R/home/user/Downloads/KestrixToolkitSetup.run"
in_root() {  # a desktop user's clean environment
  chroot "$R" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 "$@"
}
echo "  ldd (in the root):"
in_root ldd /home/user/Downloads/KestrixToolkitSetup.run | sed 's/ (0x[0-9a-f]*)//; s/^\s*/    /'
if in_root ldd /home/user/Downloads/KestrixToolkitSetup.run | grep -q 'not found'; then
  fail "a library is missing in the clean root"
fi

say "KestrixToolkitSetup.run --help (in the root)"
set +e
in_root /home/user/Downloads/KestrixToolkitSetup.run --help >"$WORK/help.out" 2>&1
status=$?
set -e
sed 's/^/  /' "$WORK/help.out" | head -20
[ "$status" -eq 0 ] || fail "--help ended with status $status"
grep -q -- '--quiet' "$WORK/help.out" || fail "--help did not print the usage"

# --- A re-branded copy installs the sample product from the host's loopback --------------------
say "Local distribution server on 127.0.0.1"
WWW="$WORK/www"
mkdir -p "$WWW/kestrix"
for name in KestrixToolkit KestrixConvert KestrixViewer; do
  cp "$BIN/${name}_setup.run" "$WWW/kestrix/"  # signed by the build's test CA
done
md5_of() { md5sum "$WWW/kestrix/$1" | cut -d' ' -f1; }
size_of() { stat -c %s "$WWW/kestrix/$1"; }
"$BIN/kestrix-distserver" --root "$WWW" --port-file "$WORK/probe.port" >/dev/null &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/probe.port" ] && break; sleep 0.05; done
PORT=$(cat "$WORK/probe.port")
kill -TERM "$SERVER_PID"; wait "$SERVER_PID" || true; SERVER_PID=
BASE="http://127.0.0.1:$PORT"
SKIN="$WORK/skin"
cp -r "$REPO/res/skin" "$SKIN"
DOWNLOADER_ID=$(grep -o '<Label name="Downloader_id" text="[^"]*"' "$SKIN/configure/configure.xml" |
  sed 's/.*text="//; s/"$//')
CROSS_END_ID=8f3a21
jq -n --arg base "$BASE" --arg id "$DOWNLOADER_ID" --arg cei "$CROSS_END_ID" \
  --arg md5 "$(md5_of KestrixToolkit_setup.run)" --arg size "$(size_of KestrixToolkit_setup.run)" \
  --arg md5c "$(md5_of KestrixConvert_setup.run)" --arg sizec "$(size_of KestrixConvert_setup.run)" \
  --arg md5v "$(md5_of KestrixViewer_setup.run)" --arg sizev "$(size_of KestrixViewer_setup.run)" '
  {
    salt: "0123456789abcdef",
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
[ -s "$WORK/deployment.json" ] || { cat "$WORK/server.out" >&2; fail "the distribution server did not start"; }
echo "  $BASE"

say "Re-branded copy (kestrix-skin pack on a copy of the shipped file)"
cp "$WORK/deployment.json" "$SKIN/configure/deployment.json"
cp "$BUILD/testca/ca.pem" "$SKIN/configure/trust_bundle.pem"
set_label() {  # name value
  sed -i "s|<Label name=\"$1\" text=\"[^\"]*\"|<Label name=\"$1\" text=\"$2\"|" "$SKIN/configure/configure.xml"
}
set_label Download_url "$BASE/kestrix/KestrixToolkit_setup.run"
set_label Extra_download_url "$BASE/kestrix/KestrixToolkit_setup.run"
set_label Process_name KestrixToolkit
set_label PrivacyUrl "$BASE/privacy-policy.html"
set_label LicenseUrl "$BASE/terms-of-use.html"
BRANDED="KestrixToolkit_$CROSS_END_ID.run"
cp "$SHIPPED" "$WORK/$BRANDED"
"$BIN/kestrix-skin" pack "$SKIN" "$WORK/$BRANDED" >/dev/null
cp "$WORK/$BRANDED" "$R/home/user/Downloads/$BRANDED"
echo "  $BRANDED: $(stat -c %s "$WORK/$BRANDED") bytes"

say "$BRANDED --quiet (in the root, against the host's loopback)"
set +e
in_root sh -c "cd /home/user/Downloads && exec ./$BRANDED --quiet --dir=/home/user/apps" </dev/null >"$WORK/quiet.out" 2>&1
status=$?
set -e
grep -v '^progress: ' "$WORK/quiet.out" | sed 's/^/  /'
[ "$status" -eq 0 ] || fail "the quiet installation ended with status $status"
installed=$(find "$R/home/user/apps" -name 'KestrixToolkit.install.json' 2>/dev/null | head -1)
[ -n "$installed" ] || fail "the sample product was not installed"
echo "  installed: ${installed#"$R"}"
requests=$(curl -fsS "$BASE/__requests" | jq '[.[] | select(.path == "/kestrix/KestrixToolkit_setup.run")] | length')
[ "$requests" -gt 0 ] || fail "the product was not fetched from the local server"
echo "  the local server served the product in $requests requests"

# --- 3. The skin comes back out of the shipped file --------------------------------------------
say "kestrix-skin extract on the shipped file"
"$BIN/kestrix-skin" extract "$SHIPPED" "$WORK/extracted" >/dev/null
diff -r "$REPO/res/skin" "$WORK/extracted" >/dev/null || fail "the extracted skin differs from res/skin"
echo "  same as res/skin"

say "Result"
echo "  passed in $(($(date +%s) - start)) s"
