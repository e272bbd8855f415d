#!/usr/bin/env bash
# Runs the whole suite (ctest -j2) several times in a row while two compilers in a loop keep both
# cores busy, as a parallel build beside the tests would. A test that fails only under this load
# has a wait that load stretches or a lost event; plain busy loops did not show such faults.
#
#   bash scripts/stress-test.sh [--runs N] [--release] [--tests <ctest regex>]   (make stress-test)
#
# Builds build/ (or build-release/ with --release) first, then prints one line per run and the
# totals. Exits non-zero when any run failed.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUNS=5
BUILD="$REPO/build"
TYPE=
FILTER=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --release) BUILD="$REPO/build-release"; TYPE=Release; shift ;;
    --tests) FILTER=(-R "$2"); shift 2 ;;
    *) echo "usage: $0 [--runs N] [--release] [--tests <ctest regex>]" >&2; exit 2 ;;
  esac
done

cmake -S "$REPO" -B "$BUILD" -G Ninja ${TYPE:+-DCMAKE_BUILD_TYPE=$TYPE} >/dev/null
cmake --build "$BUILD" -j 2

# The load: the compile command of the engine's largest file, without the compiler cache, into
# nothing, over and over.
command=$(ninja -C "$BUILD" -t commands lib/libkestrix_download.a | grep -m1 'DownLoadImpl\.cpp' |
  sed 's/^ccache //; s/ -o [^ ]*/ -o \/dev\/null/; s/ -MD -MT [^ ]* -MF [^ ]*//')
[ -n "$command" ] || { echo "stress-test: no compile command found for the load" >&2; exit 1; }
LOAD_PIDS=()
stop_load() {
  local pid
  for pid in "${LOAD_PIDS[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${LOAD_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  LOAD_PIDS=()
}
trap stop_load EXIT
for _ in 1 2; do
  setsid bash -c "cd '$BUILD' && while :; do $command >/dev/null 2>&1; done" &
  LOAD_PIDS+=($!)
done

failed_runs=0
start=$(date +%s)
for ((run = 1; run <= RUNS; run++)); do
  run_start=$(date +%s)
  log="$BUILD/Testing/stress-run-$run.log"
  mkdir -p "$(dirname "$log")"
  if (cd "$BUILD" && ctest -j 2 --output-on-failure "${FILTER[@]}" >"$log" 2>&1); then
    result="passed"
  else
    result="FAILED: $(grep -E '^\s+[0-9]+ - ' "$log" | sed 's/^\s*[0-9]* - //; s/ (.*//' | tr '\n' ' ')"
    failed_runs=$((failed_runs + 1))
  fi
  summary=$(grep -E 'tests passed' "$log" | tail -1)
  echo "run $run/$RUNS (${TYPE:-default}): $result; $summary; $(($(date +%s) - run_start)) s; load $(cut -d' ' -f1 /proc/loadavg)"
done
stop_load
echo "stress-test: $RUNS runs, $failed_runs failed, $(($(date +%s) - start)) s (${TYPE:-default} build, logs in $BUILD/Testing/stress-run-*.log)"
[ "$failed_runs" -eq 0 ]
