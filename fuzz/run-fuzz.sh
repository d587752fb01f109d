#!/usr/bin/env bash
# Fuzzes the decoder for a given time with several parallel jobs and prints
# the number of executions. Exits non-zero when an input broke a property or
# crashed, hung or ran out of memory; such inputs are kept in the artifacts
# folder printed at the end.
#
#   fuzz/run-fuzz.sh [SECONDS] [JOBS] [TARGET]
#
# Defaults: 600 seconds, 8 jobs, the target quen_fuzz_decoder (inputs of up
# to 4 KiB and 2^14 samples, many runs a second). quen_fuzz_decoder_long
# takes up to 64 KiB and 2^18 samples, to reach the decoder's chunk
# boundaries and helper threads, at far fewer runs a second.
#
# QUEN_FUZZ_BUILD_DIR selects the clang build folder (default: build-fuzz).
# The corpus the fuzzer grows stays in that folder between runs; the seeds
# in fuzz/corpus are only read.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
jobs=${2:-8}
target=${3:-quen_fuzz_decoder}
build=${QUEN_FUZZ_BUILD_DIR:-build-fuzz}
case $target in
  quen_fuzz_decoder) extra=(-max_len=4096) ;;
  quen_fuzz_decoder_long) extra=(-max_len=65536) ;;
  *) echo "run-fuzz: unknown target $target" >&2; exit 2 ;;
esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUEN_BUILD_PLAYER=OFF -DQUEN_BUILD_BENCH=OFF
fi
cmake --build "$build" -j"$(nproc)" --target "$target"
fuzzer=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
[ -n "$fuzzer" ] || { echo "run-fuzz: no fuzz target built (clang and its fuzzer runtime needed)" >&2; exit 1; }
fuzzer=$(realpath "$fuzzer")
seeds=$(realpath fuzz/corpus)

run=$(realpath "$build")/fuzz-run/$target
mkdir -p "$run/corpus" "$run/artifacts"
logs=$(mktemp -d "$run/logs.XXXXXX")
cd "$logs"

touch started
echo "run-fuzz: $target, $jobs jobs for $seconds s; logs in $logs"
# -jobs writes one log per job (fuzz-N.log) into the working folder.
status=0
"$fuzzer" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${extra[@]}" \
  -artifact_prefix="$run/artifacts/" "$run/corpus" "$seeds" > main.log 2>&1 || status=$?

executions=$(cat fuzz-*.log | awk '/^stat::number_of_executed_units:/ { sum += $2 } END { print sum + 0 }')
echo "run-fuzz: $executions executions in total"
grep -h 'quen fuzz: property broken\|ERROR: \(Address\|UndefinedBehavior\|libFuzzer\)\|runtime error' \
  fuzz-*.log main.log | sort | uniq -c || true
found=$(find "$run/artifacts" -type f -newer started)
if [ -n "$found" ] || [ "$status" -ne 0 ]; then
  echo "run-fuzz: inputs that failed (replay one with: $fuzzer FILE):"
  echo "${found:-none kept; see the logs}"
  exit 1
fi
echo "run-fuzz: no failures"
