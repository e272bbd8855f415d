#!/usr/bin/env bash
# Benchmarks of the download engine against peer tools on this machine.
#
# Usage:  bash bench/run.sh [<build-dir>]        (default build dir: build)
#         N=5 bash bench/run.sh build
#
# 1. The shared anchor run (../shared/bench/anchors.sh from the repository root): a private nginx
#    on 127.0.0.1 serving /fast/ (256 MiB, no limit), /slow/ and /paced/ (64 MiB, 4 MiB/s per
#    connection), each tool N times, with kestrix-fetch as the extra tool. Its knobs (N, TOOLS,
#    CASES, ...) pass through. Then our ratios against curl and aria2c -x4 from its raw figures.
# 2. MD5 throughput: kestrix-md5 (the engine's checkMD5) against md5sum on one 256 MiB file; a
#    256 MiB download alone, with its verification, and without the syncs (bench/md5.sh).
# 3. Outage and one stream (bench/outage.sh): a server killed 3 s into a download, and a server
#    that ignores ranges; OUTAGE_ON=0 skips it.
# 4. With LARGE=1: a sparse file of a little over 4 GiB downloaded from the local distribution
#    server and verified (needs about 4 GiB free in TMPBASE).
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
[[ $BUILD == /* ]] || BUILD="$REPO/$BUILD"
FETCH="$BUILD/bin/kestrix-fetch"
MD5TOOL="$BUILD/bin/kestrix-md5"
DISTSERVER="$BUILD/bin/kestrix-distserver"
ANCHORS=${ANCHORS:-"$REPO/../shared/bench/anchors.sh"}  # a worktree elsewhere names it
export N=${N:-5}
export TMPBASE=${TMPBASE:-/tmp}
ANCHORS_ON=${ANCHORS_ON:-1}
MD5_ON=${MD5_ON:-1}
OUTAGE_ON=${OUTAGE_ON:-1}
LARGE=${LARGE:-0}

for b in "$FETCH" "$MD5TOOL"; do
  [[ -x $b ]] || { echo "missing $b: build first (make build)" >&2; exit 2; }
done

echo "machine: $(nproc) cpu, load $(cut -d' ' -f1-3 /proc/loadavg)"

if [[ $ANCHORS_ON == 1 ]]; then
  [[ -f $ANCHORS ]] || { echo "missing $ANCHORS" >&2; exit 2; }
  RAW=$(mktemp "$TMPBASE/kestrix-anchors.XXXXXX.tsv")
  trap 'rm -f "$RAW"' EXIT
  EXTRA_NAME=kestrix EXTRA_CMD="$FETCH {url} {out}" RESULTS="$RAW" bash "$ANCHORS"
  echo
  bash "$REPO/bench/ratios.sh" "$RAW"
fi

if [[ $MD5_ON == 1 ]]; then
  echo
  bash "$REPO/bench/md5.sh" "$MD5TOOL" "$FETCH" "$DISTSERVER"
fi

if [[ $OUTAGE_ON == 1 ]]; then
  echo
  bash "$REPO/bench/outage.sh" "$FETCH" "$DISTSERVER"
fi

if [[ $LARGE == 1 ]]; then
  echo
  bash "$REPO/bench/large-file.sh" "$FETCH" "$DISTSERVER"
fi
