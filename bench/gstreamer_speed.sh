#!/usr/bin/env bash
# The GStreamer plugin's speed beside the converter's, as whole processes:
# filesrc ! quendec ! filesink against quen2wav on the same stream, run in
# turn (A B A B ...) so that a drift of the machine touches both alike, and
# the wall-time ratio A/B taken pair by pair.
#
#   bench/gstreamer_speed.sh BUILD_DIR [STREAM] [ROUNDS]
#
# BUILD_DIR holds quen2wav, gstreamer/libgstquen.so and bench/quen_bench;
# STREAM defaults to the benchmark's hour of mixed audio, written by
# quen_bench --write-workloads into a scratch folder. Prints the median wall
# seconds of each and the median, lowest and highest of the ratios.
set -euo pipefail
build=$(cd "${1:?usage: gstreamer_speed.sh BUILD_DIR [STREAM] [ROUNDS]}" && pwd)
rounds=${3:-11}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stream=${2:-}
if [ -z "$stream" ]; then
  "$build/bench/quen_bench" --write-workloads "$work"
  stream=$work/hour.quen
fi
export GST_PLUGIN_PATH=$build/gstreamer GST_REGISTRY=$work/registry.bin
gst-inspect-1.0 quendec >/dev/null  # the registry, made once before timing

plugin=(gst-launch-1.0 -q filesrc location="$stream" ! quendec ! filesink location="$work/out.raw")
converter=("$build/quen2wav/quen2wav" -f -q -o "$work/out.wav" "$stream")

# Wall seconds of one run of the command given.
wall() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  awk -v a="$EPOCHREALTIME" -v b="$start" 'BEGIN {print a - b}'
}

"${plugin[@]}" && "${converter[@]}"  # warm-up, and a check that both agree
cmp <(tail -c +45 "$work/out.wav") "$work/out.raw" || { echo "the plugin's samples differ" >&2; exit 1; }

a=() b=() ratios=()
for ((i = 0; i < rounds; i++)); do
  ta=$(wall "${plugin[@]}")
  tb=$(wall "${converter[@]}")
  a+=("$ta") b+=("$tb") ratios+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN {print a / b}')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# extreme 1p|'$p' VALUES...: the lowest or the highest.
extreme() {
  local which=$1
  shift
  printf '%s\n' "$@" | sort -g | sed -n "$which"
}
printf 'plugin    wall s  median %.3f\n' "$(median "${a[@]}")"
printf 'quen2wav  wall s  median %.3f\n' "$(median "${b[@]}")"
printf 'ratio plugin/quen2wav  median %.2f  lowest %.2f  highest %.2f  (%d rounds)\n' \
  "$(median "${ratios[@]}")" "$(extreme 1p "${ratios[@]}")" "$(extreme '$p' "${ratios[@]}")" "$rounds"
