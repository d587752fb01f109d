#!/usr/bin/env bash
# The project as a package: built and installed into a temporary prefix, used
# by other projects (find_package, pkg-config, add_subdirectory), configured
# on a machine without SDL and GoogleTest, and packed as a Debian package.
#
#   install_test.sh STEP WORK_DIR
#
# STEP is one of: stage, cmake-consumer, pkgconfig-consumer, package,
# desktop, bare, subdirectory. "stage" builds the release tree, the .deb
# and the staged install in WORK_DIR/package that the next four use.
# QUEN_SOURCE_DIR names the source tree.
set -euo pipefail

step=$1
work=$2
source_dir=${QUEN_SOURCE_DIR:?QUEN_SOURCE_DIR must name the source tree}
here=$source_dir/tests/install
export QUEN_JOBS=${QUEN_JOBS:-4}
strict=(-Wall -Wextra -Wconversion -Wsign-conversion -Werror)
package=$work/package
stage=$package/stage
tune=$source_dir/assets/lorvane.quen
# The public headers, as a user includes them: <quen/NAME>.
public_headers=(decode_to_wave.h decoder.h decoder_export.h encoder.h encoder_export.h file_source.h
  files_export.h reader.h render_export.h sample_sink.h status.h version.h wave_file.h)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Every path given must exist below the folder given first.
expect_files() {
  local root=$1
  shift
  for path in "$@"; do
    [ -e "$root/$path" ] || fail "missing from $root: $path"
  done
}

project_version() {
  sed -n 's/^project(quen VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt"
}

# The staged library folder (multiarch when configured for /usr).
stage_libdir() {
  local config
  config=$(find "$stage" -name quenConfig.cmake -path '*/cmake/quen/*')
  [ -n "$config" ] || fail "no quenConfig.cmake in $stage"
  dirname "$(dirname "$(dirname "$config")")"
}

# run_consumer PROGRAM OUTPUT_DIR: the consumer's wave file must equal
# quen2wav's, and it must report the project's version. (The consumer also
# encodes the tune's samples and checks that they decode back the same.)
run_consumer() {
  local program=$1 out=$2
  local version
  version=$("$program" "$tune" "$out/consumer.wav")
  [ "$version" = "$(project_version)" ] || fail "$program reports version '$version'"
  "$stage/bin/quen2wav" -f -q -o "$out/quen2wav.wav" "$tune"
  cmp "$out/consumer.wav" "$out/quen2wav.wav" || fail "$program and quen2wav differ"
}

step_stage() {
  rm -rf "$package"
  mkdir -p "$package"
  bash "$source_dir/scripts/make-deb.sh" "$package/build" >/dev/null
  cmake --install "$package/build" --prefix "$stage" >"$package/install.log"
  local libdir
  libdir=$(stage_libdir)
  libdir=${libdir#"$stage"/}
  expect_files "$stage" bin/quen2wav bin/quen-player bin/quen-compose bin/quen-encode \
    share/man/man1/quen2wav.1.gz share/man/man1/quen-player.1.gz share/man/man1/quen-compose.1.gz \
    share/man/man1/quen-encode.1.gz \
    share/quen-player/corsa.bmp share/quen-player/lecteur.bmp share/quen-player/lorvane.quen \
    share/applications/quen-player.desktop share/mime/packages/quen.xml \
    share/icons/hicolor/32x32/apps/quen-player.png share/icons/hicolor/64x64/apps/quen-player.png \
    share/doc/quen/copyright share/doc/quen/changelog.gz \
    "${public_headers[@]/#/include/quen/}" \
    "$libdir"/libquen-decoder.a "$libdir"/libquen-files.a "$libdir"/libquen-encoder.a \
    "$libdir"/pkgconfig/quen.pc \
    "$libdir"/cmake/quen/quenConfig.cmake "$libdir"/cmake/quen/quenConfigVersion.cmake \
    "$libdir"/cmake/quen/quenTargets.cmake
  # Generic header names stay inside include/quen/.
  [ "$(find "$stage/include" -mindepth 1 -maxdepth 1)" = "$stage/include/quen" ] ||
    fail "include/ holds more than quen/"
  # The public headers alone: no internal header is installed.
  local installed
  installed=$(cd "$stage/include/quen" && ls | sort)
  [ "$installed" = "$(printf '%s\n' "${public_headers[@]}" | sort)" ] ||
    fail "include/quen/ holds other headers than the public ones:" $installed
  "$stage/bin/quen2wav" -f -q -o "$package/staged.wav" "$tune" || fail "the installed quen2wav fails"
  local version
  version=$("$stage/bin/quen2wav" --version) || fail "the installed quen2wav --version fails"
  [ "$version" = "quen2wav $(project_version)" ] || fail "the installed quen2wav --version says '$version'"
}

# The consumer project with find_package, in C++17 and C++20, and asking for
# C++14, which the package's compile feature raises to C++17.
step_cmake_consumer() {
  local out=$work/cmake-consumer
  rm -rf "$out"
  for standard in 14 17 20; do
    local build=$out/build-$standard
    cmake -S "$here/consumer" -B "$build" -DCMAKE_PREFIX_PATH="$stage" \
      -DCMAKE_CXX_STANDARD="$standard" -DCMAKE_BUILD_TYPE=Release >"$out.configure-$standard.log" 2>&1 ||
      { cat "$out.configure-$standard.log"; fail "consumer (C++$standard) does not configure"; }
    cmake --build "$build" >"$out.build-$standard.log" 2>&1 ||
      { cat "$out.build-$standard.log"; fail "consumer (C++$standard) does not build"; }
    run_consumer "$build/consumer" "$build"
  done
}

# The same program built by hand with the flags pkg-config gives, and every
# public header compiled on its own under the consumer's warnings.
step_pkgconfig_consumer() {
  local out=$work/pkgconfig-consumer
  rm -rf "$out"
  mkdir -p "$out"
  export PKG_CONFIG_PATH=$(stage_libdir)/pkgconfig
  [ "$(pkg-config --modversion quen)" = "$(project_version)" ] || fail "quen.pc has the wrong version"
  local cflags libs
  read -r -a cflags <<<"$(pkg-config --cflags quen)"
  read -r -a libs <<<"$(pkg-config --libs quen)"
  for standard in 17 20; do
    for header in "${public_headers[@]}"; do
      echo "#include <quen/$header>" |
        g++ -std=c++$standard "${strict[@]}" "${cflags[@]}" -fsyntax-only -x c++ - ||
        fail "<quen/$header> alone does not compile cleanly in C++$standard"
    done
    g++ -std=c++$standard "${strict[@]}" "${cflags[@]}" "$here/consumer/consumer.cpp" "$here/consumer/all_headers.cpp" \
      -o "$out/consumer-$standard" "${libs[@]}" || fail "consumer (C++$standard) does not build"
    run_consumer "$out/consumer-$standard" "$out"
  done
}

# The .deb: its contents, dependencies computed from the binaries, lintian.
step_package() {
  local deb
  deb=$(ls "$package"/build/quen_*.deb)
  local listing=$work/deb-contents.txt
  dpkg-deb -c "$deb" | awk '{print $6}' >"$listing"
  for path in ./usr/bin/quen2wav ./usr/bin/quen-player ./usr/bin/quen-compose ./usr/bin/quen-encode \
    ./usr/share/man/man1/quen-encode.1.gz \
    ./usr/share/man/man1/quen2wav.1.gz ./usr/share/man/man1/quen-player.1.gz \
    ./usr/share/man/man1/quen-compose.1.gz ./usr/share/applications/quen-player.desktop \
    ./usr/share/mime/packages/quen.xml ./usr/share/icons/hicolor/64x64/apps/quen-player.png \
    ./usr/share/quen-player/lorvane.quen ./usr/share/doc/quen/copyright ./usr/include/quen/wave_file.h; do
    grep -qxF "$path" "$listing" || fail "the package lacks $path"
  done
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  for library in libc6 libstdc++6 libsdl1.2debian libsndfile1 libsoxr0; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library (shlibdeps)"
  done
  # lintian exits non-zero when it finds an error.
  lintian --fail-on error --tag-display-limit 0 "$deb" | tee "$work/lintian.txt"
}

# The desktop entry and the file type, against the staged install only.
step_desktop() {
  desktop-file-validate "$stage/share/applications/quen-player.desktop"
  local data=$work/desktop
  rm -rf "$data"
  mkdir -p "$data/home"
  cp -r "$stage/share" "$data/share"
  update-mime-database "$data/share/mime" >"$data/update-mime-database.log" 2>&1 ||
    { cat "$data/update-mime-database.log"; fail "update-mime-database fails"; }
  printf '\x80\x80\x80\x80' >"$data/x.quen"
  local type
  type=$(cd "$data" && XDG_DATA_HOME="$data/home" XDG_DATA_DIRS="$data/share" xdg-mime query filetype x.quen)
  [ "$type" = "audio/x-quen" ] || fail "xdg-mime says x.quen is '$type'"
  # The icons show the window icon's picture, pixel for pixel.
  local icons=$stage/share/icons/hicolor
  [ "$(compare -metric AE "$source_dir/assets/corsa.bmp" "$icons/32x32/apps/quen-player.png" null: 2>&1)" = 0 ] ||
    fail "the 32x32 icon differs from corsa.bmp"
  convert "$source_dir/assets/corsa.bmp" -scale 200% "$data/corsa-64.png"
  [ "$(compare -metric AE "$data/corsa-64.png" "$icons/64x64/apps/quen-player.png" null: 2>&1)" = 0 ] || fail "the 64x64 icon differs from corsa.bmp enlarged"
  # man finds the pages, and each has the sections users look for.
  for page in quen2wav quen-player quen-compose quen-encode; do
    local text
    text=$(MANPATH="$stage/share/man" MANWIDTH=80 man "$page" 2>/dev/null) || fail "man $page finds nothing"
    grep -q "^quen $(project_version) " <<<"$text" || fail "man $page names another version"
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES; do
      grep -qx "$section" <<<"$text" || fail "man $page has no $section section"
    done
  done
}

# A machine without SDL and GoogleTest: configures, says what it skips, and
# builds the converter and the library, here as shared libraries.
step_bare() {
  local out=$work/bare
  rm -rf "$out"
  cmake -S "$source_dir" -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_SDL=TRUE -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE >"$out.configure.log" 2>&1 ||
    { cat "$out.configure.log"; fail "does not configure without SDL and GoogleTest"; }
  grep -q "Skipping quen-player: SDL 1.2" "$out.configure.log" || fail "no message about the skipped player"
  grep -q "Skipping the tests: GoogleTest" "$out.configure.log" || fail "no message about the skipped tests"
  cmake --build "$out/build" -j"$QUEN_JOBS" >"$out.build.log" 2>&1 ||
    { tail -40 "$out.build.log"; fail "does not build without SDL and GoogleTest"; }
  "$out/build/quen2wav/quen2wav" -q -o "$out/bare.wav" "$tune" || fail "quen2wav does not run"
  # Asked for explicitly, the player and the tests insist on their packages.
  for part in "PLAYER SDL" "TESTS GTest"; do
    set -- $part
    if cmake -S "$source_dir" -B "$out/insist-$1" -DQUEN_BUILD_$1=ON -DCMAKE_DISABLE_FIND_PACKAGE_$2=TRUE \
      >"$out.insist-$1.log" 2>&1; then
      fail "-DQUEN_BUILD_$1=ON configures without $2"
    fi
  done
  [ ! -e "$out/build/player/quen-player" ] || fail "the player was built without SDL"

  # Versioned shared objects: the SONAME carries the ABI version, which is
  # MAJOR, or 0.MINOR while the major version is 0.
  local major minor abi soname
  IFS=. read -r major minor _ <<<"$(project_version)"
  abi=$major
  [ "$major" != 0 ] || abi=0.$minor
  for library in decoder encoder; do
    soname=$(objdump -p "$out/build/$library/libquen-$library.so" | awk '$1 == "SONAME" {print $2}')
    [ "$soname" = "libquen-$library.so.$abi" ] || fail "libquen-$library has SONAME '$soname'"
  done

  # The shared libraries export the public API alone, all in quen::: the
  # names the public headers declare, with the type information and virtual
  # tables of their classes; and each of them is there.
  local public='quen::(Decoder|SampleSink|WaveBytesSink|decode_to_wave|Status::message|make_error|version|ByteSource|MemorySource|Reader|sample_count|wave_header|FileSource|convert_fd|convert_to_path|convert_file|conversion_render_threads|close_temporary_naming|temporary_naming_under_way|Encoder|EncodeReport::snr_db|encode)\b'
  local library symbols stray symbol
  for library in decoder render files encoder; do
    symbols=$(nm -DC --defined-only "$out/build/$library/libquen-$library.so" | cut -d' ' -f3-)
    stray=$(grep -vE "^((typeinfo|typeinfo name|vtable) for )?$public" <<<"$symbols" || true)
    [ -z "$stray" ] || fail "libquen-$library.so exports more than the public API:"$'\n'"$stray"
    local expected
    case $library in
    decoder) expected=('quen::version()' 'quen::Status::message' 'quen::make_error(' 'quen::Reader::read('
      'quen::Reader::seek(' 'quen::sample_count(' 'quen::wave_header(' 'typeinfo for quen::ByteSource') ;;
    render) expected=('quen::Decoder::feed(' 'quen::decode_to_wave(' 'typeinfo for quen::SampleSink') ;;
    files) expected=('quen::convert_fd(' 'quen::convert_to_path(' 'quen::convert_file('
      'quen::conversion_render_threads(' 'quen::FileSource::read(') ;;
    encoder) expected=('quen::Encoder::Encoder(' 'quen::Encoder::feed(' 'quen::Encoder::finish('
      'quen::Encoder::report(' 'quen::EncodeReport::snr_db(' 'quen::encode(') ;;
    esac
    for symbol in "${expected[@]}"; do
      grep -qF "$symbol" <<<"$symbols" || fail "libquen-$library.so does not export $symbol"
    done
  done
  # The converter runs on them.
  local needed
  needed=$(objdump -p "$out/build/quen2wav/quen2wav" | awk '$1 == "NEEDED" {print $2}')
  grep -q '^libquen-files\.so' <<<"$needed" || fail "quen2wav does not use libquen-files.so"
  needed=$(objdump -p "$out/build/encoder/quen-encode" | awk '$1 == "NEEDED" {print $2}')
  grep -q '^libquen-encoder\.so' <<<"$needed" || fail "quen-encode does not use libquen-encoder.so"

  # The shared install serves a consumer as well.
  cmake --install "$out/build" --prefix "$out/stage" >/dev/null
  cmake -S "$here/consumer" -B "$out/consumer" -DCMAKE_PREFIX_PATH="$out/stage" -DCMAKE_CXX_STANDARD=17 \
    >"$out.consumer.log" 2>&1 && cmake --build "$out/consumer" >>"$out.consumer.log" 2>&1 ||
    { cat "$out.consumer.log"; fail "consumer of the shared libraries does not build"; }
  stage=$out/stage run_consumer "$out/consumer/consumer" "$out/consumer"
}

# add_subdirectory builds only what the parent links: here quen::decoder.
step_subdirectory() {
  local out=$work/subdirectory
  rm -rf "$out"
  cmake -S "$here/subdirectory" -B "$out" -DQUEN_SOURCE_DIR="$source_dir" >"$out.configure.log" 2>&1 ||
    { cat "$out.configure.log"; fail "the add_subdirectory consumer does not configure"; }
  ! grep -q "Skipping" "$out.configure.log" || fail "a subproject looks for what it does not build"
  cmake --build "$out" -j"$QUEN_JOBS" >"$out.build.log" 2>&1 ||
    { tail -40 "$out.build.log"; fail "the add_subdirectory consumer does not build"; }
  [ "$("$out/consumer")" = "$(project_version)" ] || fail "wrong version from the subproject"
  local built
  built=$(cd "$out/quen" && find . -type f \( -name '*.a' -o -name '*.so*' -o -perm -u+x \) | sort)
  [ "$built" = "./decoder/libquen-decoder.a" ] || fail "the subproject built more than it was asked for: $built"
}

mkdir -p "$work"
case $step in
  stage | cmake-consumer | pkgconfig-consumer | package | desktop | bare | subdirectory)
    "step_${step//-/_}" ;;
  *) fail "unknown step $step" ;;
esac
echo "ok: $step"
