#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for the
# given minutes, one after another, starting from a copy of its corpus in
# tests/fuzz/corpus. Prints per target the executions, the coverage reached
# and what was found (crashes, time-outs, memory blow-ups) with the paths of
# the reproducers; exits 1 when anything was found.
# Usage: scripts/fuzz.sh [minutes-per-target] [target...]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

minutes="${1:-5}"
shift || true
jobs="${CRAWLER_JOBS:-2}"
build="${CRAWLER_FUZZ_BUILD:-build-fuzz}"
out="${CRAWLER_FUZZ_OUT:-$build/fuzz-runs/$(date -u +%Y%m%dT%H%M%SZ)}"

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh needs clang with libFuzzer (Debian: clang libclang-rt-dev)" >&2
  exit 2
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRAWLER_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$jobs" --target fuzzers >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

found=0
printf '%-14s %12s %8s %8s  %s\n' target executions cov features findings
for t in "${targets[@]}"; do
  work="$out/$t"
  mkdir -p "$work/corpus" "$work/findings"
  cp tests/fuzz/corpus/"$t"/* "$work/corpus/"
  # A crash ends the run early; its reproducer lands in findings/. The large
  # seeds (slow-input regressions) are replayed whole by ctest; mutating
  # them whole would only slow the search down.
  "$build/tests/fuzz/${t}_fuzzer" "$work/corpus" -max_total_time=$((minutes * 60)) \
    -max_len="${CRAWLER_FUZZ_MAX_LEN:-16384}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/findings/" >"$work/log" 2>&1 || true
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1 || true)"
  last="$(grep -aE '^#[0-9]+' "$work/log" | tail -1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
  findings=("$work"/findings/*)
  [ -e "${findings[0]}" ] || findings=()
  printf '%-14s %12s %8s %8s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${#findings[@]}"
  for f in "${findings[@]}"; do
    found=1
    echo "    $f (log: $work/log; replay: $build/tests/fuzz/${t}_replay $f)"
  done
done
echo "new corpus inputs and logs under $out"
exit "$found"
