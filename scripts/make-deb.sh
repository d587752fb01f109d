#!/usr/bin/env bash
# Builds the Debian package of the project with CPack.
#
#   scripts/make-deb.sh [BUILD_DIR]
#
# Configures a release build for /usr in BUILD_DIR (default build-deb),
# builds it and writes BUILD_DIR/quen_VERSION_ARCH.deb, the Python
# module's BUILD_DIR/python3-quen_VERSION_ARCH.deb and the GStreamer
# plugin's BUILD_DIR/gstreamer1.0-quen_VERSION_ARCH.deb; prints their paths.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build-deb}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)

# The package links the C++ runtime shared, as Debian expects: its programs
# then get the system's libstdc++ updates.
# Debian's hardening flags (stack protector, fortified functions, read-only
# relocations), as every Debian package is built with them.
if command -v dpkg-buildflags >/dev/null; then
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
  export CXXFLAGS LDFLAGS
fi
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUEN_BUILD_TESTS=OFF -DQUEN_BUILD_BENCH=OFF -DQUEN_BUILD_PLAYER=ON -DQUEN_BUILD_ENCODER=ON -DQUEN_BUILD_PYTHON=ON \
  -DQUEN_BUILD_GSTREAMER=ON -DQUEN_STATIC_CXX_RUNTIME=OFF >"$build_dir/make-deb.configure.log"
cmake --build "$build_dir" -j"${QUEN_JOBS:-$(nproc)}" >"$build_dir/make-deb.build.log"
(cd "$build_dir" && cpack -G DEB >"$build_dir/make-deb.cpack.log")
ls "$build_dir"/quen_*.deb
bash "$source_dir/scripts/make-python-deb.sh" "$build_dir"
# The GStreamer plugin's package: the install component "gstreamer".
(cd "$build_dir" && cpack --config gstreamer-package.cmake >"$build_dir/make-deb.cpack-gstreamer.log" 2>&1)
ls "$build_dir"/gstreamer1.0-quen_*.deb
