#!/usr/bin/env bash
# Builds the shipped installer of the current commit a second time, in a fresh checkout at another
# path, in a build folder of another name and without the compiler cache, and compares its bytes
# with the one in the given build folder (built from the committed sources, with or without
# ccache). Called by "make reproducible-check" as: bash scripts/reproducible-check.sh <build folder>
# On a difference it names the sections of the unstripped programs that differ; with
# KESTRIX_REPRO_KEEP=1 it keeps the second checkout and build for a closer look.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-build}
case "$BUILD" in /*) ;; *) BUILD="$REPO/$BUILD" ;; esac
FIRST="$BUILD/bin/KestrixToolkitSetup.run"
[ -f "$FIRST" ] || { echo "reproducible-check: $FIRST is missing; run make build first" >&2; exit 1; }
# Sources and skin files are globbed, so an untracked file would be built into the first program.
if [ -n "$(git -C "$REPO" status --porcelain)" ]; then
  echo "reproducible-check: the checkout has changes or untracked files; the comparison needs" \
       "the committed sources" >&2
  git -C "$REPO" status --short | head -10 >&2
  exit 1
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-repro.XXXXXX")
if [ "${KESTRIX_REPRO_KEEP:-0}" = 1 ]; then
  echo "reproducible-check: keeping $WORK"
else
  trap 'rm -rf "$WORK"' EXIT
fi
mkdir "$WORK/checkout"
git -C "$REPO" archive HEAD | tar -x -C "$WORK/checkout"
start=$(date +%s)
(
  cd "$WORK/checkout"
  export CCACHE_DISABLE=1
  cmake -S . -B rebuild -G Ninja -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= >/dev/null
  cmake --build rebuild -j "${JOBS:-2}" --target KestrixToolkitSetup_run >"$WORK/build.log" 2>&1 ||
    { tail -30 "$WORK/build.log" >&2; exit 1; }
)
SECOND_BUILD="$WORK/checkout/rebuild"
SECOND="$SECOND_BUILD/bin/KestrixToolkitSetup.run"
echo "first:  $(sha256sum "$FIRST" | cut -d' ' -f1)  $FIRST"
echo "second: $(sha256sum "$SECOND" | cut -d' ' -f1)  (rebuilt in $(($(date +%s) - start)) s at another path)"
echo "debug:  $(cmp -s "$FIRST.debug" "$SECOND.debug" && echo same || echo DIFFERENT) (KestrixToolkitSetup.run.debug)"
if cmp -s "$FIRST" "$SECOND"; then
  echo "reproducible-check: same bytes"
  exit 0
fi

echo "reproducible-check: FAIL: the two builds differ" >&2
cmp -l "$FIRST" "$SECOND" | head -5 >&2 || true
# The build id and the debug link's checksum cover the whole unstripped link, debug information
# included, so the cause may be in any section of it.
A="$BUILD/src/app/unpacked/KestrixToolkitSetup.run"
B="$SECOND_BUILD/src/app/unpacked/KestrixToolkitSetup.run"
# name type offset size of each section, offsets and sizes in hex
sections() { readelf -S -W "$1" | sed -n 's/^ *\[ *[0-9]*\] *\([^ ]*\) *\([A-Z_]*\) *[0-9a-f]* *\([0-9a-f]*\) *\([0-9a-f]*\).*/\1 \2 \3 \4/p'; }
bytes() { tail -c +$((0x$2 + 1)) "$1" | head -c $((0x$3)); }
sections "$B" >"$WORK/second.sections"
while read -r name type off size; do
  [ -n "$size" ] || continue  # the null section
  read -r _ type2 off2 size2 < <(awk -v n="$name" '$1 == n' "$WORK/second.sections") || true
  if [ -z "${type2:-}" ]; then
    echo "  section $name: only in the first build" >&2
  elif [ "$size" != "$size2" ]; then
    echo "  section $name differs: $((0x$size)) and $((0x$size2)) bytes" >&2
  elif [ "$type" != NOBITS ] && ! cmp -s <(bytes "$A" "$off" "$size") <(bytes "$B" "$off2" "$size2"); then
    echo "  section $name differs ($((0x$size)) bytes)" >&2
  fi
  type2=
done < <(sections "$A")
exit 1
