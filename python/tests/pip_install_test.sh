#!/usr/bin/env bash
# pip install of the module from a clean copy of the source tree, offline,
# into a fresh virtual environment that sees the system's packages, as a
# user installs it:
#
#   pip_install_test.sh WORK_DIR
#
# QUEN_SOURCE_DIR names the source tree, QUEN_PYTHON the interpreter and
# QUEN2WAV the converter whose wave file the installed module must match.
set -euo pipefail

work=$1
source_dir=${QUEN_SOURCE_DIR:?QUEN_SOURCE_DIR must name the source tree}
python=${QUEN_PYTHON:-python3}
converter=${QUEN2WAV:?QUEN2WAV must name quen2wav}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/tree"
# The files of the checkout, without build folders or anything ignored.
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard) |
    (cd "$source_dir" && xargs -0 cp --parents -t "$work/tree" 2>/dev/null || true)
else
  (cd "$source_dir" && tar --exclude='./build*' -cf - .) | (cd "$work/tree" && tar -xf -)
fi
[ -f "$work/tree/pyproject.toml" ] || fail "the copy of the tree has no pyproject.toml"

"$python" -m venv --system-site-packages "$work/venv"
# No index: every build requirement must come from the system.
PIP_NO_INDEX=1 "$work/venv/bin/pip" install --no-build-isolation --no-index \
  --disable-pip-version-check "$work/tree" >"$work/pip.log" 2>&1 ||
  { tail -40 "$work/pip.log"; fail "pip install does not work"; }

"$converter" -q -f -o "$work/quen2wav.wav" "$source_dir/assets/lorvane.quen"
# Run outside the tree, so that the installed package is the one imported.
(cd "$work" && "$work/venv/bin/python" - "$source_dir" "$work/quen2wav.wav") <<'PY' ||
import pathlib, re, sys
import numpy as np
import quen

source, wave = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
assert "venv" in quen.__file__, quen.__file__
version = re.search(r"project\(quen VERSION ([0-9.]+)", (source / "CMakeLists.txt").read_text()).group(1)
assert quen.__version__ == version, (quen.__version__, version)
samples = quen.decode(source / "assets" / "lorvane.quen")
assert samples.astype("<i2").tobytes() == wave.read_bytes()[44:], "samples differ from quen2wav's"
assert np.array_equal(quen.decode(quen.encode(samples)), samples), "encode is not exact"
assert quen.READS_SOUND_FILES and np.array_equal(quen.decode(quen.encode(wave)), samples), "no exact encode of the wave"
package = pathlib.Path(quen.__file__).parent
assert (package / "__init__.pyi").is_file() and (package / "py.typed").is_file(), "no stub"
PY
  fail "the installed module does not decode as quen2wav does, or does not encode back exactly"
echo "pip install works; the installed module decodes as quen2wav"
