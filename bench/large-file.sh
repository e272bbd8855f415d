#!/usr/bin/env bash
# A download of a little over 4 GiB from the local distribution server: a sparse file with random
# blocks across the 2 GiB and 4 GiB marks and at its end, so any byte stored at a wrong offset
# changes the digest. Checks the exit status, the size and the digest.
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
for off in 0 $(( (1 << 31) - 40000 )) $(( (1 << 32) - 40000 )) $(( (1 << 32) + 700000 )) $(( SIZE - 65536 )); do
  head -c 65536 /dev/urandom | dd of="$T/root/big.bin" bs=65536 seek="$off" oflag=seek_bytes conv=notrunc status=none
done
"$DISTSERVER" --root "$T/root" --port-file "$T/port" --no-control 2>/dev/null &
SERVER_PID=$!
for _ in $(seq 100); do [[ -s $T/port ]] && break; sleep 0.05; done
PORT=$(cat "$T/port")
echo "large file: $SIZE bytes (sparse, with random blocks) from 127.0.0.1:$PORT"
want=$(md5sum "$T/root/big.bin" | cut -d' ' -f1)
t0=$(date +%s%N)
rc=0
"$FETCH" "http://127.0.0.1:$PORT/big.bin" "$T/big.bin" --md5 "$want" 2>/dev/null || rc=$?
t1=$(date +%s%N)
got=$(stat -c %s "$T/big.bin" 2>/dev/null || echo 0)
echo "kestrix-fetch exit $rc, size $got, $(( (t1 - t0) / 1000000 )) ms including the digest check"
[[ $rc == 0 && $got == "$SIZE" ]] && echo "large file: OK" || { echo "large file: FAILED"; exit 1; }
