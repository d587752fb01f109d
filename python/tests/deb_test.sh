#!/usr/bin/env bash
# The package python3-quen that scripts/make-deb.sh wrote beside quen's:
# its contents and dependencies, lintian, and its module imported from the
# unpacked package by the system's interpreter, decoding as quen2wav does.
#
#   deb_test.sh PACKAGE_BUILD_DIR WORK_DIR
set -euo pipefail

build=$1
work=$2
source_dir=${QUEN_SOURCE_DIR:?QUEN_SOURCE_DIR must name the source tree}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

deb=$(ls "$build"/python3-quen_*.deb) || fail "make-deb.sh wrote no python3-quen package"
rm -rf "$work"
mkdir -p "$work"
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents.txt"
for path in ./usr/lib/python3/dist-packages/quen/__init__.py ./usr/lib/python3/dist-packages/quen/__init__.pyi \
  ./usr/lib/python3/dist-packages/quen/py.typed ./usr/share/doc/python3-quen/copyright; do
  grep -qxF "$path" "$work/contents.txt" || fail "the package lacks $path"
done
grep -q '^./usr/lib/python3/dist-packages/quen/_quen\.cpython-.*\.so$' "$work/contents.txt" ||
  fail "the package lacks the extension module"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dependency in libc6 libstdc++6 libsndfile1 libsoxr0 "python3 (>=" "python3 (<<" python3-numpy; do
  [[ "$depends" == *"$dependency"* ]] || fail "Depends lacks $dependency"
done
lintian --fail-on error,warning --tag-display-limit 0 "$deb" | tee "$work/lintian.txt"

dpkg-deb -x "$deb" "$work/root"
packaged=$work/root/usr/lib/python3/dist-packages
"$build/quen2wav/quen2wav" -q -f -o "$work/quen2wav.wav" "$source_dir/assets/lorvane.quen"
(cd "$work" && PYTHONPATH=$packaged /usr/bin/python3 - "$packaged" "$source_dir/assets/lorvane.quen" "$work/quen2wav.wav") <<'PY' ||
import pathlib, sys
import quen
assert pathlib.Path(quen.__file__).is_relative_to(sys.argv[1]), quen.__file__
wave = pathlib.Path(sys.argv[3]).read_bytes()
assert quen.decode(sys.argv[2]).astype("<i2").tobytes() == wave[44:], "samples differ from quen2wav's"
# The wave quen2wav wrote encodes back to the same samples.
assert quen.READS_SOUND_FILES, "the packaged module reads no sound files"
assert quen.decode(quen.encode(sys.argv[3])).astype("<i2").tobytes() == wave[44:], "encode is not exact"
PY
  fail "the packaged module does not decode as quen2wav does, or does not encode back exactly"
echo "python3-quen holds a working module"
