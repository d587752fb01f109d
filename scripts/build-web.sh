#!/usr/bin/env bash
# Builds the web player, a static site, into OUTDIR: index.html, its scripts
# and style, and the core compiled to WebAssembly (quen-core.js and
# quen-core.wasm). Nothing is fetched, at build time or when the page runs.
#
#   scripts/build-web.sh OUTDIR
#
# The compiler is Debian's emscripten (apt-get install emscripten, or
# scripts/install-deps.sh). Intermediate files go to build-web/ in the source
# tree, or to QUEN_WEB_BUILD_DIR when that is set.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
build=${QUEN_WEB_BUILD_DIR:-$root/build-web}

# Debian's emscripten finds its JavaScript modules there when the machine's
# node is not Debian's own.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

if ! command -v emcc >/dev/null || ! command -v emcmake >/dev/null; then
  echo "$0: emscripten is not installed; install Debian's package:" >&2
  echo "  apt-get install --no-install-recommends emscripten   (or: bash scripts/install-deps.sh)" >&2
  exit 1
fi
if ! command -v node >/dev/null; then
  echo "$0: emscripten needs node, which is not on PATH" >&2
  exit 1
fi

echo "compiling with $(emcc --version | head -n 1)"
emcmake cmake -S "$root/web" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${QUEN_WEB_JOBS:-8}"

mkdir -p "$out"
site=(index.html player.css player.js decode-worker.js quen-decode.js)
cp "${site[@]/#/$root/web/site/}" "$out/"
cp "$build/quen-core.js" "$build/quen-core.wasm" "$out/"
echo "web player built in $out (serve it with: python3 -m http.server --directory $out)"
