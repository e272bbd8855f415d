#!/usr/bin/env bash
# 1. MD5 throughput of the engine's check (kestrix-md5) against md5sum on the same 256 MiB file,
#    read from the page cache; medians of N runs each, interleaved.
# 2. With kestrix-fetch and kestrix-distserver given: a 256 MiB download from the local
#    distribution server (no rate limit), N runs of each mode, interleaved:
#      alone       the download (plan saves synced to disk, as the product does)
#      verified    the download and its verification (--md5), the digest following the download
#      after       the same, the digest only after the download (KESTRIX_FETCH_BENCH=after-download)
#      nosync      the download with the plan saves' syncs off (KESTRIX_FETCH_BENCH=no-syncs: no
#                  fdatasync of the package, no fsync of the task file, no early write-back)
#    Target: verified <= 1.1 x alone. alone - nosync is what the syncs cost.
# 3. The same download capped at CAPPED_RATE (default 256m, --limit-rate): alone and verified, as a
#    link slower than the digest is; there the digest keeps up and only the tail is left.
#    KESTRIX_FETCH_BENCH is read by kestrix-fetch only, for these measurements.
#
# Usage:  bash bench/md5.sh <kestrix-md5> [<kestrix-fetch> <kestrix-distserver>]
set -euo pipefail
MD5TOOL=$1
FETCH=${2:-}
DISTSERVER=${3:-}
N=${N:-5}
MIB=${MD5_MIB:-256}
T=$(mktemp -d "${TMPBASE:-/tmp}/kestrix-md5.XXXXXX")
SERVER_PID=
cleanup() {
  if [[ -n $SERVER_PID ]]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$T"
}
trap cleanup EXIT
mkdir "$T/root"
F="$T/root/data.bin"
head -c $((MIB * 1048576)) /dev/urandom > "$F"
cat "$F" > /dev/null
want=$(md5sum "$F" | cut -d' ' -f1)
[[ $("$MD5TOOL" "$F" | cut -d' ' -f1) == "$want" ]] || { echo "kestrix-md5 gives a wrong digest" >&2; exit 1; }
now() { date +%s%N; }
median_awk='
  function median(s,   n, a, i, j, x) {
    n = split(s, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] + 0 > a[j] + 0; j--) { x = a[j]; a[j] = a[j-1]; a[j-1] = x }
    return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }'
for run in $(seq "$N"); do
  for tool in md5sum kestrix; do
    t0=$(now)
    if [[ $tool == md5sum ]]; then md5sum "$F" > /dev/null; else "$MD5TOOL" "$F" > /dev/null; fi
    t1=$(now)
    echo "$tool $(( (t1 - t0) / 1000 ))"
  done
done | awk -v mib="$MIB" "$median_awk"'
  { t[$1] = t[$1] " " $2 }
  END {
    m = median(t["md5sum"]) / 1e6; k = median(t["kestrix"]) / 1e6
    printf "md5 of %d MiB: md5sum %.3f s (%.0f MiB/s), checkMD5 %.3f s (%.0f MiB/s), throughput ratio %.2f (target >= 0.95)\n",
      mib, m, mib / m, k, mib / k, m / k
  }'

[[ -n $FETCH && -n $DISTSERVER ]] || exit 0
"$DISTSERVER" --root "$T/root" --port-file "$T/port" --no-control >/dev/null 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do [[ -s $T/port ]] && break; sleep 0.05; done
URL="http://127.0.0.1:$(cat "$T/port")/data.bin"
for run in $(seq "$N"); do
  for mode in alone verified after nosync; do
    rm -f "$T/out.bin" "$T/out.bin.xml"
    args=()
    bench=
    case $mode in
      verified) args=(--md5 "$want");;
      after) args=(--md5 "$want"); bench=after-download;;
      nosync) bench=no-syncs;;
    esac
    t0=$(now)
    KESTRIX_FETCH_BENCH=$bench "$FETCH" "$URL" "$T/out.bin" "${args[@]}" 2>/dev/null ||
      { echo "kestrix-fetch failed ($mode)" >&2; exit 1; }
    t1=$(now)
    echo "$mode $(( (t1 - t0) / 1000 ))"
  done
done | awk -v mib="$MIB" -v n="$N" "$median_awk"'
  { t[$1] = t[$1] " " $2 }
  END {
    a = median(t["alone"]) / 1e6; v = median(t["verified"]) / 1e6; f = median(t["after"]) / 1e6
    s = median(t["nosync"]) / 1e6
    printf "download of %d MiB from the local server, N=%d medians: alone %.3f s; with verification %.3f s, ratio %.2f (target <= 1.1); digest only after the download %.3f s, ratio %.2f\n",
      mib, n, a, v, v / a, f, f / a
    printf "syncs of the plan saves: download with them %.3f s, without %.3f s, cost %.3f s (%.0f %%)\n",
      a, s, a - s, (a - s) / s * 100
  }'

RATE=${CAPPED_RATE:-256m}
for run in $(seq "$N"); do
  for mode in alone verified; do
    rm -f "$T/out.bin" "$T/out.bin.xml"
    args=(--limit-rate "$RATE")
    [[ $mode == verified ]] && args+=(--md5 "$want")
    t0=$(now)
    "$FETCH" "$URL" "$T/out.bin" "${args[@]}" 2>/dev/null || { echo "kestrix-fetch failed (capped $mode)" >&2; exit 1; }
    t1=$(now)
    echo "$mode $(( (t1 - t0) / 1000 ))"
  done
done | awk -v mib="$MIB" -v n="$N" -v rate="$RATE" "$median_awk"'
  { t[$1] = t[$1] " " $2 }
  END {
    a = median(t["alone"]) / 1e6; v = median(t["verified"]) / 1e6
    printf "the same capped at %s/s, N=%d medians: alone %.3f s; with verification %.3f s, ratio %.2f\n",
      rate, n, a, v, v / a
  }'
