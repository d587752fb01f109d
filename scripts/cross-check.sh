#!/usr/bin/env bash
# Checks that a wave file is the same byte for byte wherever it is made.
#
# Builds quen2wav three ways, each in a build folder of its own:
#   native   x86-64, long double is the 64-bit-significand extended format;
#   ld64     x86-64 with -mlong-double-64, long double is double, so the
#            exact integer arithmetic forms the samples;
#   aarch64  cross-compiled for 64-bit ARM (exact integer arithmetic too),
#            run under user-mode emulation.
# Then converts a set of seeded test streams with each, with quen2wav and with
# the pull reader (quen_pull_wave, which seeks between its reads), and
# compares the files.
# Installs what it needs (g++-aarch64-linux-gnu, qemu-user) when missing.
#
# Usage: scripts/cross-check.sh [--no-aarch64]
set -euo pipefail
cd "$(dirname "$0")/.."

with_aarch64=1
if [ "${1:-}" = "--no-aarch64" ]; then with_aarch64=0; fi

extra=()
if [ "$with_aarch64" = 1 ]; then extra=(g++-aarch64-linux-gnu qemu-user); fi
bash scripts/install-deps.sh "${extra[@]}"

root=build-cross
jobs=$(nproc)
common=(-DCMAKE_BUILD_TYPE=Release -DQUEN_BUILD_TESTS=OFF -DQUEN_BUILD_PLAYER=OFF)

build() {  # build NAME [cmake options...]
  local name=$1
  shift
  cmake -S . -B "$root/$name" "${common[@]}" "$@" >"$root/$name.configure.log"
  cmake --build "$root/$name" -j"$jobs" --target quen2wav quen_pull_wave "${targets[@]}" \
    >"$root/$name.build.log"
}

mkdir -p "$root"
targets=(quen_streams)
build native
targets=()
build ld64 -DCMAKE_CXX_FLAGS=-mlong-double-64
if [ "$with_aarch64" = 1 ]; then
  build aarch64 -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 \
    -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++
fi

streams="$root/streams"
rm -rf "$streams"
mkdir -p "$streams"
"$root/native/bench/quen_streams" "$streams"

converter() {  # converter NAME [PROGRAM]: the command that runs that build's quen2wav
  local program=${2:-quen2wav/quen2wav}
  case $1 in
    aarch64) echo "qemu-aarch64 -L /usr/aarch64-linux-gnu $root/aarch64/$program" ;;
    *) echo "$root/$1/$program" ;;
  esac
}

variants=(ld64)
if [ "$with_aarch64" = 1 ]; then variants+=(aarch64); fi
failures=0
for stream in "$streams"/*.quen; do
  name=$(basename "$stream" .quen)
  $(converter native) -q -f -o "$streams/$name.native.wav" "$stream"
  for variant in "${variants[@]}"; do
    $(converter "$variant") -q -f -o "$streams/$name.$variant.wav" "$stream"
    if cmp -s "$streams/$name.native.wav" "$streams/$name.$variant.wav"; then
      echo "same     $name ($variant)"
    else
      echo "DIFFERS  $name ($variant): $(cmp "$streams/$name.native.wav" "$streams/$name.$variant.wav" 2>&1 | head -1)"
      failures=$((failures + 1))
    fi
  done
  # The pull reader with its seeks, on every build.
  for variant in native "${variants[@]}"; do
    $(converter "$variant" bench/quen_pull_wave) "$stream" "$streams/$name.$variant.pull.wav"
    if cmp -s "$streams/$name.native.wav" "$streams/$name.$variant.pull.wav"; then
      echo "same     $name (pull reader, $variant)"
    else
      echo "DIFFERS  $name (pull reader, $variant)"
      failures=$((failures + 1))
    fi
  done
done
if [ "$failures" -ne 0 ]; then
  echo "cross-check: $failures file(s) differ" >&2
  exit 1
fi
echo "cross-check: every file is the same on every build"
