#!/bin/sh
# Rebuilds the generated files in assets/ from the generators in tools/.
#
#   tools/make-assets.sh BUILD_DIR
#
# BUILD_DIR is a configured CMake build directory of this project; the two
# generators are built there first. The output is the same byte for byte on
# every run, so regenerated files only differ when the generators change.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build_dir=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
assets_dir=$source_dir/assets

cmake --build "$build_dir" --target quen-make-pictures quen-compose
"$build_dir/tools/quen-make-pictures" "$assets_dir"
"$build_dir/tools/quen-compose" -f "$assets_dir/lorvane.notes" "$assets_dir/lorvane.quen"
