#!/usr/bin/env bash
# Proves that the shipped installer is one file that runs on every supported desktop. Called by
# "make onefile-check" as: bash scripts/onefile-check.sh <build folder>
#
#  1. prints the installer's size, the shared libraries it needs (ldd) and the newest glibc
#     symbol version it uses (objdump -T); fails when it needs the C++ runtime or the compiler's
#     support library (both are linked in), a glibc symbol version above GLIBC_FLOOR, or a
#     library from a package outside glibc and what the desktop packages bring;
#  2. for each release in RELEASES, takes a clean desktop root of it (debootstrap minbase plus
#     only ca-certificates, GTK 3, OpenSSL 3 and libcurl 4; made once and kept under
#     KESTRIX_CLEAN_ROOTS) and runs in a throw-away overlay of it: the shipped file with --help;
#     then a copy re-branded with kestrix-skin pack, whose skin points at the local distribution
#     server on the host's 127.0.0.1 (the root shares the host's network), with --quiet, which
#     must install the signed sample product;
#  3. checks that kestrix-skin extract gives back the default skin from the shipped file.
# Needs root (debootstrap, mount, chroot) and, the first time, a Debian mirror.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$REPO/$BUILD" ;; esac
BIN="$BUILD/bin"
SHIPPED="$BIN/KestrixToolkitSetup.run"
CLEAN_ROOTS=${KESTRIX_CLEAN_ROOTS:-/var/cache/kestrix}
# The newest glibc symbol version the file may need: the oldest glibc of the supported desktops
# that ship OpenSSL 3. Written here once; README's support matrix names it.
GLIBC_FLOOR=2.34
# The releases the file is proven on, each with its desktop packages' names (Debian 13 renamed
# them for the 64-bit time_t move).
RELEASES=(bookworm trixie)
declare -A DESKTOP_PACKAGES_OF=(
  [bookworm]="ca-certificates libgtk-3-0 libssl3 libcurl4"
  [trixie]="ca-certificates libgtk-3-0t64 libssl3t64 libcurl4t64"
)
declare -A RELEASE_NAME=([bookworm]="Debian 12" [trixie]="Debian 13")
# The host's names, for the allowed set of step 1.
read -ra DESKTOP_PACKAGES <<<"${DESKTOP_PACKAGES_OF[bookworm]}"
# Every desktop has glibc; the rest must come from the packages above.
RUNTIME_PACKAGES=(libc6)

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
MAX_SIZE=$((6 * 1048576))
[ "$size" -le "$MAX_SIZE" ] || fail "the shipped installer is larger than 6 MiB"
echo "  needed (direct):"
readelf -d "$SHIPPED" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/    \1/p'
if readelf -d "$SHIPPED" | grep -Eq '\(NEEDED\).*\[(libstdc\+\+|libgcc_s)\.'; then
  fail "the shipped installer needs the system's C++ runtime or libgcc_s (link them statically)"
fi
cxx=$(objdump -T "$SHIPPED" | grep -o '\(GLIBCXX\|CXXABI\)_[0-9][0-9.]*' | sort -uV | tr '\n' ' ' || true)
[ -z "$cxx" ] || fail "the shipped installer requires C++ runtime versions: $cxx"
glibc=$(objdump -T "$SHIPPED" | grep -o 'GLIBC_[0-9][0-9.]*' | sort -uV | tail -1)
echo "  newest glibc symbol version: $glibc (floor: GLIBC_$GLIBC_FLOOR)"
above_floor=$(objdump -T "$SHIPPED" | sed -n 's/.*(GLIBC_\([0-9][0-9.]*\)).* \([^ ]*\)$/\1 \2/p' |
  while read -r version symbol; do
    [ "$(printf '%s\n%s\n' "$version" "$GLIBC_FLOOR" | sort -V | tail -1)" = "$GLIBC_FLOOR" ] ||
      echo "GLIBC_$version $symbol"
  done)
if [ -n "$above_floor" ]; then
  sed 's/^/    /' <<<"$above_floor" >&2
  fail "the shipped installer needs glibc symbols newer than the floor GLIBC_$GLIBC_FLOOR"
fi
echo "  exports: $(objdump -T "$SHIPPED" | awk '$2 ~ /g/ && $4 == ".text" { print $NF }' | sort | tr '\n' ' ')"

# The packages that may provide a library: glibc and the desktop packages, with every package
# they depend on.
declare -A allowed=()
while read -r pkg; do allowed[$pkg]=1; done < <(apt-cache depends --recurse --no-recommends \
  --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances \
  "${RUNTIME_PACKAGES[@]}" "${DESKTOP_PACKAGES[@]}" | grep -v '^ ' | sed 's/:.*//; s/^<//; s/>$//')
# A lookup, not "printf | grep -q": grep leaving early made printf die of SIGPIPE, which pipefail
# turned into a refusal of an allowed package.
is_allowed() { [ -n "${allowed[$1]:-}" ]; }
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
[ "$bad" -eq 0 ] || fail "the installer needs a library outside glibc and ${DESKTOP_PACKAGES[*]}"

# --- A re-branded copy that installs the sample product from the host's loopback ---------------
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
echo "  $BRANDED: $(stat -c %s "$WORK/$BRANDED") bytes"

# --- 2. Each release's clean desktop root ------------------------------------------------------
# The Debian mirror the host's own apt uses, unless told another; it carries every release.
mirror=${KESTRIX_DEBIAN_MIRROR:-$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
  awk '$1 ~ /\/debian\/?$/ { print $1; exit }')}

make_root() {  # release root
  local release=$1 root=$2 packages
  read -ra packages <<<"${DESKTOP_PACKAGES_OF[$release]}"
  [ -n "$mirror" ] || fail "no Debian mirror known; set KESTRIX_DEBIAN_MIRROR"
  say "Making the clean ${RELEASE_NAME[$release]} root $root (once; from $mirror)"
  local root_start
  root_start=$(date +%s)
  rm -rf "$root.tmp"
  mkdir -p "$(dirname "$root")"
  debootstrap --variant=minbase --include=ca-certificates "$release" "$root.tmp" "$mirror" \
    >"$WORK/debootstrap-$release.log" 2>&1 ||
    { tail -30 "$WORK/debootstrap-$release.log" >&2; fail "debootstrap of $release failed"; }
  # apt in the root, not debootstrap, resolves the desktop packages' alternatives (the session bus).
  chroot "$root.tmp" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends "${packages[@]}" >"$WORK/apt-$release.log" 2>&1 ||
    { tail -30 "$WORK/apt-$release.log" >&2; fail "installing ${packages[*]} in the $release root failed"; }
  chroot "$root.tmp" apt-get clean
  printf '%s minbase + %s\n' "$release" "${packages[*]}" >"$root.tmp/.kestrix-clean-root"
  rm -rf "$root"
  mv "$root.tmp" "$root"
  echo "  made in $(($(date +%s) - root_start)) s: $(chroot "$root" dpkg-query -W | wc -l) packages, $(du -sh "$root" | cut -f1)"
}

# Runs the shipped file and the re-branded copy in a throw-away overlay of one release's root.
check_release() {  # release
  local release=$1 name=${RELEASE_NAME[$1]} packages pkg status
  local clean_root="$CLEAN_ROOTS/$1-desktop"
  read -ra packages <<<"${DESKTOP_PACKAGES_OF[$release]}"
  # A root made for another package list is made again.
  if [ "$(cat "$clean_root/.kestrix-clean-root" 2>/dev/null)" != "$release minbase + ${packages[*]}" ]; then
    make_root "$release" "$clean_root"
  fi

  say "$name: throw-away overlay of $clean_root"
  local top="$WORK/$release"
  mkdir -p "$top/upper" "$top/ovl-work" "$top/root"
  R="$top/root"
  if mount -t overlay overlay -o "lowerdir=$clean_root,upperdir=$top/upper,workdir=$top/ovl-work" \
    "$R" 2>/dev/null; then
    MOUNTS+=("$R")
  else
    echo "  (no overlay file system here: copying the root)"
    cp -a "$clean_root/." "$R/"
  fi
  mount -t proc proc "$R/proc" && MOUNTS+=("$R/proc")
  mount --bind /dev "$R/dev" && MOUNTS+=("$R/dev")
  mount -t tmpfs tmpfs "$R/tmp" && MOUNTS+=("$R/tmp")
  for pkg in "${packages[@]}"; do
    chroot "$R" dpkg-query -W -f='${Status}' "$pkg" | grep -q 'install ok installed' || fail "$pkg is not in the $release root"
  done
  # None of what the build links statically, nor a development package, may be in the root.
  local extra
  extra=$(chroot "$R" dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 'libtinyxml2*' \
    'libjsoncpp*' 'libzip[0-9]*' 'libstdc++-*-dev' libgtk-3-dev libcurl4-openssl-dev 2>/dev/null |
    awk '$1 == "ii" { print $2 }' || true)
  [ -z "$extra" ] || fail "the $release root holds $(echo "$extra" | tr '\n' ' ')"
  echo "  $(chroot "$R" dpkg-query -W | wc -l) packages: minbase + ${packages[*]} and their dependencies"
  echo "  glibc $(chroot "$R" dpkg-query -W -f='${Version}' libc6), libstdc++6 $(chroot "$R" dpkg-query -W -f='${Version}' 'libstdc++6' 2>/dev/null || echo none)"

  mkdir -p "$R/home/user/Downloads"
  cp "$SHIPPED" "$R/home/user/Downloads/KestrixToolkitSetup.run"
  cp "$WORK/$BRANDED" "$R/home/user/Downloads/$BRANDED"
  echo "  ldd (in the root):"
  in_root ldd /home/user/Downloads/KestrixToolkitSetup.run | sed 's/ (0x[0-9a-f]*)//; s/^\s*/    /'
  if in_root ldd /home/user/Downloads/KestrixToolkitSetup.run | grep -q 'not found'; then
    fail "a library is missing in the $release root"
  fi

  say "$name: KestrixToolkitSetup.run --help"
  set +e
  in_root /home/user/Downloads/KestrixToolkitSetup.run --help >"$top/help.out" 2>&1
  status=$?
  set -e
  sed 's/^/  /' "$top/help.out" | head -20
  [ "$status" -eq 0 ] || fail "--help ended with status $status in the $release root"
  grep -q -- '--quiet' "$top/help.out" || fail "--help did not print the usage in the $release root"
  grep -q "glibc $GLIBC_FLOOR" "$top/help.out" || fail "--help does not name the glibc floor $GLIBC_FLOOR"

  say "$name: $BRANDED --quiet (against the host's loopback)"
  curl -fsS -X DELETE "$BASE/__requests" >/dev/null
  set +e
  in_root sh -c "cd /home/user/Downloads && exec ./$BRANDED --quiet --dir=/home/user/apps" </dev/null >"$top/quiet.out" 2>&1
  status=$?
  set -e
  grep -v '^progress: ' "$top/quiet.out" | sed 's/^/  /'
  [ "$status" -eq 0 ] || fail "the quiet installation ended with status $status in the $release root"
  local installed
  installed=$(find "$R/home/user/apps" -name 'KestrixToolkit.install.json' 2>/dev/null | head -1)
  [ -n "$installed" ] || fail "the sample product was not installed in the $release root"
  echo "  installed: ${installed#"$R"}"
  local requests
  requests=$(curl -fsS "$BASE/__requests" | jq '[.[] | select(.path == "/kestrix/KestrixToolkit_setup.run")] | length')
  [ "$requests" -gt 0 ] || fail "the product was not fetched from the local server in the $release root"
  echo "  the local server served the product in $requests requests"
  RESULTS+=("$name ($release): --help, ldd and the quiet installation passed")
}

in_root() {  # a desktop user's clean environment, in the root R
  chroot "$R" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

RESULTS=()
for release in "${RELEASES[@]}"; do
  check_release "$release"
done

# --- 3. The skin comes back out of the shipped file --------------------------------------------
say "kestrix-skin extract on the shipped file"
"$BIN/kestrix-skin" extract "$SHIPPED" "$WORK/extracted" >/dev/null
diff -r "$REPO/res/skin" "$WORK/extracted" >/dev/null || fail "the extracted skin differs from res/skin"
echo "  same as res/skin"

say "Result"
printf '  %s\n' "${RESULTS[@]}"
echo "  passed in $(($(date +%s) - start)) s"
