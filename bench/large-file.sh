#!/usr/bin/env bash
# A download of a little over 4 GiB (a sparse file, all zero) from the local distribution server:
# every offset past 2 and 4 GiB must land right. Checks the exit status, the size and the digest.
set -euo pipefail
FETCH=$1
DISTSERVER=$2
SIZE=$(( 4 * 1024 * 1024 * 1024 + 1048576 + 5 ))
T=$(mktemp -d "${TMPBASE:-/tmp}/kestrix-large.XXXXXX")
SERVER_PID=
cleanup() {
  [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
mkdir "$T/root"
truncate -s "$SIZE" "$T/root/big.bin"
"$DISTSERVER" --root "$T/root" --port-file "$T/port" --no-control 2>/dev/null &
SERVER_PID=$!
for _ in $(seq 100); do [[ -s $T/port ]] && break; sleep 0.05; done
PORT=$(cat "$T/port")
echo "large file: $SIZE bytes (sparse) from 127.0.0.1:$PORT"
want=$(head -c "$SIZE" /dev/zero | md5sum | cut -d' ' -f1)
t0=$(date +%s%N)
rc=0
"$FETCH" "http://127.0.0.1:$PORT/big.bin" "$T/big.bin" --md5 "$want" 2>/dev/null || rc=$?
t1=$(date +%s%N)
got=$(stat -c %s "$T/big.bin" 2>/dev/null || echo 0)
echo "kestrix-fetch exit $rc, size $got, $(( (t1 - t0) / 1000000 )) ms including the digest check"
[[ $rc == 0 && $got == "$SIZE" ]] && echo "large file: OK" || { echo "large file: FAILED"; exit 1; }
