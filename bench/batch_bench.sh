#!/usr/bin/env bash
# The batch benchmark: quen2wav converting FILES one-second files in one call,
# side by side in one run with
#   floor  a loop of processes that each only write one file of the same size;
#   xargs  xargs -P "$(nproc)" of single-file quen2wav calls.
# It checks that every output equals the one-file conversion, then prints the
# medians of RUNS interleaved runs and the ratios floor/batch and xargs/batch.
#
#   bash bench/batch_bench.sh [--build DIR] [--folder DIR] [--files N] [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-perf folder=. files=1000 runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --folder) folder=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: bash bench/batch_bench.sh [--build DIR] [--folder DIR] [--files N] [--runs N]" >&2; exit 1 ;;
  esac
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUEN_BUILD_TESTS=OFF -DQUEN_BUILD_PLAYER=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target quen2wav quen_batch_streams quen_batch_floor >/dev/null
quen2wav=$(realpath "$build/quen2wav/quen2wav")
floor=$(realpath "$build/bench/quen_batch_floor")

work=$(mktemp -d "$(realpath "$folder")/quen-batch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
"$build/bench/quen_batch_streams" "$work/in" "$files"
cd "$work"
inputs=(in/*.quen)

# The reference outputs, one call per file, and their sizes for the floor.
mkdir ref
for input in "${inputs[@]}"; do "$quen2wav" -q -o "ref/$(basename "$input" .quen).wav" "$input"; done
names=() sizes=()
for input in "${inputs[@]}"; do
  name=$(basename "$input" .quen).wav
  names+=("$name")
  sizes+=("$(stat -c %s "ref/$name")")
done

now_us() { echo "${EPOCHREALTIME/./}"; }

batch() { "$quen2wav" -q -d out "${inputs[@]}"; }
floor_loop() {
  for i in "${!names[@]}"; do "$floor" "out/${names[$i]}" "${sizes[$i]}"; done
}
xargs_calls() { printf '%s\0' "${inputs[@]}" | xargs -0 -P "$(nproc)" -n 1 "$quen2wav" -q -d out; }

same_as_reference() {
  for name in "${names[@]}"; do cmp -s "out/$name" "ref/$name" || { echo "out/$name differs" >&2; exit 2; }; done
}

# Times one way into a fresh folder; the folder is made and removed outside the timing.
time_one() {  # time_one WAY -> microseconds
  rm -rf out && mkdir out && sync
  local start end
  start=$(now_us)
  "$1"
  end=$(now_us)
  [ "$1" = floor_loop ] || same_as_reference
  echo $((end - start))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

t_batch=() t_floor=() t_xargs=()
for run in $(seq "$runs"); do
  t_batch+=("$(time_one batch)")
  t_floor+=("$(time_one floor_loop)")
  t_xargs+=("$(time_one xargs_calls)")
  [ -n "${QUEN_BENCH_VERBOSE:-}" ] &&
    echo "run $run: batch ${t_batch[-1]} us, floor loop ${t_floor[-1]} us, xargs ${t_xargs[-1]} us"
done
rm -rf out

b=$(median "${t_batch[@]}") f=$(median "${t_floor[@]}") x=$(median "${t_xargs[@]}")
awk -v b="$b" -v f="$f" -v x="$x" -v n="$files" -v p="$(nproc)" 'BEGIN {
  printf "%d one-second files, medians of the runs, %d processors\n", n, p
  printf "  one call         %8.1f ms  %6.3f ms a file\n", b / 1000, b / 1000 / n
  printf "  floor loop       %8.1f ms  %6.3f ms a file\n", f / 1000, f / 1000 / n
  printf "  xargs -P %-3d     %8.1f ms  %6.3f ms a file\n", p, x / 1000, x / 1000 / n
  printf "floor loop / one call = %.2f   (target >= 4)\n", f / b
  printf "xargs / one call      = %.2f   (target >= 2)\n", x / b
}'
