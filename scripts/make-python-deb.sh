#!/usr/bin/env bash
# Builds the Debian package python3-quen (the Python module quen) from a
# build folder that scripts/make-deb.sh configured and built:
#
#   scripts/make-python-deb.sh BUILD_DIR
#
# Installs the build's python component into a staging folder, adds the
# documentation and the control files, and writes
# BUILD_DIR/python3-quen_VERSION_ARCH.deb; prints its path.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:?usage: make-python-deb.sh BUILD_DIR}" && pwd)
package=python3-quen

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"
}
version=$(cache_value CMAKE_PROJECT_VERSION)
python_version=$(cache_value QUEN_PYTHON_VERSION)
maintainer=$(cache_value QUEN_DEB_MAINTAINER)
[ -n "$version" ] && [ -n "$python_version" ] || { echo "$build_dir: no version or interpreter in CMakeCache.txt" >&2; exit 1; }
architecture=$(dpkg --print-architecture)

stage=$build_dir/$package-stage
rm -rf "$stage"
cmake --install "$build_dir" --component python --prefix "$stage/usr" --strip \
  >"$build_dir/make-python-deb.install.log"
module=$(find "$stage/usr/lib" -name '_quen*.so')
[ -n "$module" ] || { echo "$build_dir: the python component holds no module" >&2; exit 1; }
# The compiler's version strings are of no use in the package.
objcopy --remove-section=.comment "$module"

docs=$stage/usr/share/doc/$package
mkdir -p "$docs"
cp "$source_dir/packaging/copyright" "$docs/copyright"
gzip -9nc "$source_dir/packaging/changelog" >"$docs/changelog.gz"
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +

# The libraries the module links, as dpkg-shlibdeps finds them; the
# interpreter's minor version, whose extension ABI the module is built for.
shlibs=$(cd "$build_dir" && mkdir -p shlibdeps/debian && cd shlibdeps &&
  printf 'Source: quen\n\nPackage: %s\nArchitecture: any\n' "$package" >debian/control &&
  dpkg-shlibdeps -O "$module" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
major=${python_version%.*}
minor=${python_version#*.}
depends="$shlibs, python3 (>= $major.$minor~), python3 (<< $major.$((minor + 1))), python3-numpy"

mkdir -p "$stage/DEBIAN"
(cd "$stage" && find usr -type f -printf '%P\n' | sort | sed 's|^|usr/|' | xargs md5sum) >"$stage/DEBIAN/md5sums"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: $package
Source: quen
Version: $version
Architecture: $architecture
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: python
Priority: optional
Description: decoder of Quen audio files for Python 3, with numpy
 Quen files are chains of four-byte segment records: a target level and a
 number of samples over which the sound glides to it. The module quen
 decodes them into numpy arrays of 16-bit samples, the same samples that
 quen2wav writes into its wave files.
 .
 quen.decode reads a whole file, a bytes-like object or a binary file
 object; quen.Decoder reads block by block with exact seeking and flat
 memory; quen.convert writes the wave file atomically. Samples are rendered
 without the interpreter lock, so threads decode files in parallel.
CONTROL
deb=$build_dir/${package}_${version}_$architecture.deb
dpkg-deb --root-owner-group --build "$stage" "$deb" >/dev/null
echo "$deb"
