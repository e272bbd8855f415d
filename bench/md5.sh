#!/usr/bin/env bash
# MD5 throughput of the engine's check (kestrix-md5) against md5sum on the same 256 MiB file,
# read from the page cache; medians of N runs each, interleaved.
set -euo pipefail
MD5TOOL=$1
N=${N:-5}
MIB=${MD5_MIB:-256}
T=$(mktemp -d "${TMPBASE:-/tmp}/kestrix-md5.XXXXXX")
trap 'rm -rf "$T"' EXIT
F="$T/data.bin"
head -c $((MIB * 1048576)) /dev/urandom > "$F"
cat "$F" > /dev/null
want=$(md5sum "$F" | cut -d' ' -f1)
[[ $("$MD5TOOL" "$F" | cut -d' ' -f1) == "$want" ]] || { echo "kestrix-md5 gives a wrong digest" >&2; exit 1; }
now() { date +%s%N; }
for run in $(seq "$N"); do
  for tool in md5sum kestrix; do
    t0=$(now)
    if [[ $tool == md5sum ]]; then md5sum "$F" > /dev/null; else "$MD5TOOL" "$F" > /dev/null; fi
    t1=$(now)
    echo "$tool $(( (t1 - t0) / 1000 ))"
  done
done | awk -v mib="$MIB" '
  { t[$1] = t[$1] " " $2 }
  function median(s,   n, a, i, j, x) {
    n = split(s, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] + 0 > a[j] + 0; j--) { x = a[j]; a[j] = a[j-1]; a[j-1] = x }
    return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    m = median(t["md5sum"]) / 1e6; k = median(t["kestrix"]) / 1e6
    printf "md5 of %d MiB: md5sum %.3f s (%.0f MiB/s), checkMD5 %.3f s (%.0f MiB/s), throughput ratio %.2f (target >= 0.95)\n",
      mib, m, mib / m, k, mib / k, m / k
  }'
