#!/usr/bin/env bash
# Outage and one-stream figures of the engine against the local distribution server.
#
# Usage:  bash bench/outage.sh <kestrix-fetch> <kestrix-distserver>     (N=<runs of the stream case>)
#
# 1. Outage: a 256 MiB download paced at 4 MiB/s per connection, the server killed 3 s in. Until
#    the stall code (10, 30 s later): the requests the engine sent per second (from its log), its
#    CPU time and the size of its log. Targets: <= 20 requests/s, <= 0.3 s CPU, <= 200 KB.
# 2. One stream: 256 MiB from a server that answers every range with the whole file (so the
#    engine falls back to one stream), wall time against curl's plain GET of the same file.
#    Target: <= 1.25 x curl.
set -euo pipefail
FETCH=$1
DISTSERVER=$2
N=${N:-3}
SIZE=$(( 256 * 1024 * 1024 ))
T=$(mktemp -d "${TMPBASE:-/tmp}/kestrix-outage.XXXXXX")
SERVER_PID=
stop_server() {
  if [[ -n $SERVER_PID ]]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  SERVER_PID=
}
cleanup() { stop_server; rm -rf "$T"; }
trap cleanup EXIT
mkdir "$T/root"
head -c "$SIZE" /dev/urandom > "$T/root/big.bin"
WANT=$(md5sum "$T/root/big.bin" | cut -d' ' -f1)

start_server() {  # <rule json>
  rm -f "$T/port"
  "$DISTSERVER" --root "$T/root" --port-file "$T/port" --no-control --rule "$1" >/dev/null 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 100); do [[ -s $T/port ]] && break; sleep 0.05; done
  PORT=$(cat "$T/port")
}

echo "machine: $(nproc) cpu, load $(cut -d' ' -f1-3 /proc/loadavg) (shared: figures are noisy)"

# 1. Outage
start_server '{"path":"/big.bin","method":"GET","rate":4194304}'
rm -f "$T/out.bin" "$T/out.bin.xml" "$T/fetch.log"
/usr/bin/time -f "%e %U %S" -o "$T/time" "$FETCH" "http://127.0.0.1:$PORT/big.bin" "$T/out.bin" \
  --log "$T/fetch.log" 2>/dev/null &
FETCH_PID=$!
sleep 3
# CPU ticks of the engine when the server dies, to count only the outage's share.
CHILD=$(pgrep -P "$FETCH_PID" | head -n 1)
TICKS_AT_KILL=$(awk '{print $14 + $15}' "/proc/$CHILD/stat")
stop_server
rc=0
wait "$FETCH_PID" || rc=$?
read -r wall user sys < <(tail -n 1 "$T/time")
after=$(wc -l < "$T/fetch.log")
requests=$(grep -c -e ' Request Range: ' -e 'befor getContentLength' "$T/fetch.log" || true)
logbytes=$(stat -c %s "$T/fetch.log")
HZ=$(getconf CLK_TCK)
awk -v rc="$rc" -v wall="$wall" -v u="$user" -v s="$sys" -v req="$requests" -v lb="$logbytes" -v lines="$after" \
    -v tk="$TICKS_AT_KILL" -v hz="$HZ" 'BEGIN {
  out = wall - 3
  printf "outage: exit %d after %.1f s (server killed at 3 s); requests %d in all, %.2f/s over the %.1f s of outage (target <= 20)\n", rc, wall, req, req / (out > 0 ? out : 1), out
  printf "outage: engine CPU %.2f s over the outage (%.2f s in all, %.2f s before the kill) (target <= 0.3 s)\n", u + s - tk / hz, u + s, tk / hz
  printf "outage: log %d bytes, %d lines (target <= 200 KB)\n", lb, lines
}'

# 2. One stream
start_server '{"path":"/big.bin","ignoreRange":true}'
median() { sort -n | awk '{a[NR]=$1} END{print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
: > "$T/curl.times"; : > "$T/fetch.times"
for _ in $(seq "$N"); do
  rm -f "$T/c.bin"
  /usr/bin/time -f "%e" -o "$T/t" curl -s -o "$T/c.bin" "http://127.0.0.1:$PORT/big.bin"; cat "$T/t" >> "$T/curl.times"
  rm -f "$T/f.bin" "$T/f.bin.xml"
  /usr/bin/time -f "%e" -o "$T/t" "$FETCH" "http://127.0.0.1:$PORT/big.bin" "$T/f.bin" 2>/dev/null
  cat "$T/t" >> "$T/fetch.times"
  [[ $(md5sum < "$T/f.bin" | cut -d' ' -f1) == "$WANT" ]] || echo "one stream: WRONG DIGEST"
done
c=$(median < "$T/curl.times"); f=$(median < "$T/fetch.times")
awk -v c="$c" -v f="$f" -v n="$N" 'BEGIN {
  printf "one stream (server ignores ranges), 256 MiB, N=%d medians: curl %.2f s, kestrix-fetch %.2f s, ratio %.2f (target <= 1.25)\n", n, c, f, f / c
}'
