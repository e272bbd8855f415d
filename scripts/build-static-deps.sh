#!/usr/bin/env bash
# Builds position-independent static archives of the libraries Debian ships only as shared
# objects (tinyxml2, jsoncpp, libzip), from Debian's own source packages of the installed
# versions, into a cache prefix the build links the shipped installer against:
#
#   bash scripts/build-static-deps.sh [prefix]     (default /var/cache/kestrix/static-deps)
#
# Runs once per machine: when the prefix already holds archives of the installed versions it
# does nothing. Needs a deb-src line for apt-get source; it adds one beside the binary sources
# when there is none (root or sudo).
set -euo pipefail

PREFIX=${1:-${KESTRIX_STATIC_DEPS:-/var/cache/kestrix/static-deps}}
# Source package of each library's development package; the archive must match its headers.
DEV_PACKAGES=(libtinyxml2-dev libjsoncpp-dev libzip-dev)

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# Bumped when the way the archives are built changes.
want="recipe 2"$'\n'
for dev in "${DEV_PACKAGES[@]}"; do
  want+=$(dpkg-query -W -f='${source:Package}=${source:Version}\n' "$dev")$'\n'
done
if [ -f "$PREFIX/versions" ] && [ "$(cat "$PREFIX/versions")" = "$(printf '%s' "$want")" ]; then
  exit 0
fi

have_deb_src() {
  grep -rqsE '^(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}
if ! have_deb_src; then
  echo "static-deps: adding deb-src beside the binary package sources"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -e 's/^Types:[[:space:]]*deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $SUDO tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
  else
    grep -hE '^deb[[:space:]]' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/debian-src.list >/dev/null
  fi
  $SUDO apt-get update -q -o DPkg::Lock::Timeout=600
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-static.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
# apt-get source unpacks with Debian's patches applied; as root it downloads unsandboxed.
mapfile -t sources < <(printf '%s' "$want" | grep '=')
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)
apt-get source -q "${sandbox[@]}" "${sources[@]}" >"$WORK/source.log" 2>&1 ||
  { cat "$WORK/source.log" >&2; exit 1; }

STAGE="$WORK/prefix"
build() {  # <source folder glob> <cmake options...>
  local src
  src=$(find "$WORK" -maxdepth 1 -type d -name "$1" | head -1)
  [ -n "$src" ] || { echo "static-deps: no source folder $1" >&2; exit 1; }
  shift
  local name
  name=$(basename "$src")
  # The archives land in a reproducible installer: no build paths in them.
  local map="-ffile-prefix-map=$src=/usr/src/$name -ffile-prefix-map=$WORK/build-$name=/usr/src/$name"
  cmake -S "$src" -B "$WORK/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$STAGE" -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" "$@" >"$WORK/$name.log" 2>&1 &&
    cmake --build "$WORK/build-$name" -j "${JOBS:-2}" >>"$WORK/$name.log" 2>&1 &&
    cmake --install "$WORK/build-$name" >>"$WORK/$name.log" 2>&1 ||
    { tail -40 "$WORK/$name.log" >&2; echo "static-deps: building $name failed" >&2; exit 1; }
  echo "static-deps: built $name"
}

build 'tinyxml2-[0-9]*' -Dtinyxml2_BUILD_TESTING=OFF -DBUILD_TESTING=OFF
build '*jsoncpp-[0-9]*' -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF -DJSONCPP_WITH_TESTS=OFF \
  -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_EXAMPLE=OFF
# Deflate (zlib, which every desktop has) and OpenSSL crypto only: the skins need nothing else.
# Without arc4random (glibc 2.36) the installer runs on glibc 2.34 as well.
build 'libzip-[0-9]*' -DHAVE_ARC4RANDOM=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
  -DENABLE_OPENSSL=ON -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF

for lib in libtinyxml2.a libjsoncpp.a libzip.a; do
  [ -f "$STAGE/lib/$lib" ] || { echo "static-deps: $lib was not installed" >&2; exit 1; }
done
printf '%s' "$want" >"$STAGE/versions"
$SUDO mkdir -p "$(dirname "$PREFIX")"
$SUDO rm -rf "$PREFIX.old"
[ -e "$PREFIX" ] && $SUDO mv "$PREFIX" "$PREFIX.old"
$SUDO cp -a "$STAGE" "$PREFIX"
$SUDO rm -rf "$PREFIX.old"
echo "static-deps: $PREFIX ($(tr '\n' ' ' <"$PREFIX/versions"))"
