#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the benchmarks need.
# Idempotent: packages already present are not touched.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config binutils clang clang-format libclang-rt-14-dev
  # static archives from Debian's sources (dpkg-source) and the clean-root check
  dpkg-dev debootstrap
  # libraries
  libcurl4-openssl-dev libssl-dev libtinyxml2-dev libjsoncpp-dev libzip-dev
  libeasyloggingpp-dev libcpp-httplib-dev libgtest-dev libgmock-dev
  libcairo2-dev libpango1.0-dev libgtk-3-dev libx11-dev libxtst-dev
  # tools the tests and the demo run
  openssl curl ca-certificates procps iproute2 file jq
  # the screen tests: a virtual X server, a small window manager, a compositor, X tools
  xvfb xauth openbox xcompmgr xdotool x11-utils
  # a headless Wayland compositor for the screen tests' Wayland session
  weston
  # a private session bus for the file manager tests
  dbus-daemon
  # the accessibility bus and an AT-SPI client for the screen-reader tests
  at-spi2-core python3-gi gir1.2-atspi-2.0
  # fonts for all twenty interface languages
  fonts-dejavu-core fonts-wqy-microhei fonts-lohit-deva fonts-tlwg-loma-ttf
  # peer tools for the benchmarks
  nginx-light aria2 wget time
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
if [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e lock -e partial)" ] || \
   ! apt-cache show "${missing[0]}" >/dev/null 2>&1; then
  $SUDO apt-get update -q
fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
