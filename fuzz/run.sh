#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while.
#   fuzz/run.sh [seconds per target, default 180] [target ...]
# Findings (crash-*, leak-*, timeout-*) land in <build>/findings/<target>/; the corpus grows in
# <build>/corpus/<target>/, seeded from fuzz/corpus/<target>/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${KESTRIX_FUZZ_BUILD:-$here/../build-fuzz}"
seconds="${1:-180}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(downloader_xml cross_end_reply privacy_reply banner_reply range_reply redirect_walk task_file signature_trailer weblog_answers png_header)

cmake -S "$here" -B "$build" -G Ninja -DKESTRIX_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"${KESTRIX_FUZZ_JOBS:-2}" --target $(printf 'fuzz_%s ' "${targets[@]}")

status=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  cp -n "$here/corpus/$t/"* "$build/corpus/$t/" 2>/dev/null || true
  echo "== $t: ${seconds}s"
  if ! "$build/fuzz_$t" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/findings/$t/" -print_final_stats=1 "$build/corpus/$t" 2>"$build/findings/$t.log"; then
    status=1
    echo "   finding: see $build/findings/$t/ and $build/findings/$t.log"
  fi
  grep -E "^stat::number_of_executed_units|^Done|^#[0-9]+ *DONE" "$build/findings/$t.log" || tail -3 "$build/findings/$t.log"
done
exit $status
