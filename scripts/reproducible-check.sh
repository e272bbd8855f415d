#!/usr/bin/env bash
# Builds the shipped installer of the current commit a second time, in a fresh checkout at another
# path and without the compiler cache, and compares its bytes with the one in the given build
# folder. Called by "make reproducible-check" as: bash scripts/reproducible-check.sh <build folder>
# (the build folder must be the checkout's "build" folder, built from the committed sources).
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$REPO/$BUILD" ;; esac
FIRST="$BUILD/bin/KestrixToolkitSetup.run"
[ -f "$FIRST" ] || { echo "reproducible-check: $FIRST is missing; run make build first" >&2; exit 1; }
if [ -n "$(git -C "$REPO" status --porcelain --untracked-files=no)" ]; then
  echo "reproducible-check: the checkout has changes; the comparison needs the committed sources" >&2
  exit 1
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-repro.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/checkout"
git -C "$REPO" archive HEAD | tar -x -C "$WORK/checkout"
start=$(date +%s)
(
  cd "$WORK/checkout"
  export CCACHE_DISABLE=1
  cmake -S . -B build -G Ninja -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= >/dev/null
  cmake --build build -j "${JOBS:-2}" --target KestrixToolkitSetup_run >"$WORK/build.log" 2>&1 ||
    { tail -30 "$WORK/build.log" >&2; exit 1; }
)
SECOND="$WORK/checkout/build/bin/KestrixToolkitSetup.run"
echo "first:  $(sha256sum "$FIRST" | cut -d' ' -f1)  $FIRST"
echo "second: $(sha256sum "$SECOND" | cut -d' ' -f1)  (rebuilt in $(($(date +%s) - start)) s at another path)"
if cmp -s "$FIRST" "$SECOND"; then
  echo "reproducible-check: same bytes"
else
  echo "reproducible-check: FAIL: the two builds differ" >&2
  cmp -l "$FIRST" "$SECOND" | head -5 >&2 || true
  exit 1
fi
