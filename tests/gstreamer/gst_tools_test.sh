#!/usr/bin/env bash
# The plugin in GStreamer's own programs: gst-launch-1.0 (decodebin,
# uridecodebin, a pipe into fdsrc), gst-discoverer-1.0 and gst-play-1.0,
# against quen2wav's wave files; other formats decoding exactly as they do
# without the plugin; its Debian package; configuring without GStreamer.
#
#   gst_tools_test.sh STEP WORK_DIR
#
# STEP is one of: decode, discover, play, others, errors, package, configure.
# The environment names QUEN2WAV (the converter), QUEN_GST_PLUGIN_DIR (the
# folder of libgstquen.so) and QUEN_SOURCE_DIR; QUEN_GST_PRELOAD, when set,
# is preloaded into the GStreamer programs (the sanitizers' runtimes, which
# a plugin built with them needs).
set -euo pipefail

step=$1
work=$2/$step
quen2wav=${QUEN2WAV:?QUEN2WAV must name the converter}
plugin_dir=${QUEN_GST_PLUGIN_DIR:?QUEN_GST_PLUGIN_DIR must name the plugin folder}
source_dir=${QUEN_SOURCE_DIR:?QUEN_SOURCE_DIR must name the source tree}
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a GStreamer program with the plugin of this build and a registry of
# this step's own; at most a minute, so that a hang fails.
with_plugin() {
  env GST_PLUGIN_PATH="$plugin_dir" GST_REGISTRY="$work/registry.bin" \
    ${QUEN_GST_PRELOAD:+LD_PRELOAD="$QUEN_GST_PRELOAD" ASAN_OPTIONS=detect_leaks=0} \
    timeout 60 "$@"
}

# The same without it: the system's plugins alone.
without_plugin() {
  env -u GST_PLUGIN_PATH GST_REGISTRY="$work/registry-bare.bin" timeout 60 "$@"
}

# A seeded stream of `records` records with durations below 2000 and 0x7F
# bytes between and inside records.
make_stream() {
  local seed=$1 records=$2 out=$3
  perl -e '
    srand($ARGV[0]);
    sub part { my $v = shift; $v = 254 if $v == 255; chr($v ^ 0x80) }
    for (1 .. $ARGV[1]) {
      print "\x7f" if rand() < 0.05;
      my ($level, $duration) = (int(rand(65279)), int(rand(2000)));
      print part($level % 256), part(int($level / 256));
      print "\x7f" if rand() < 0.05;
      print part($duration % 256), part(int($duration / 256));
    }' "$seed" "$records" >"$out"
}

# The converter's samples: its wave file without the 44-byte header.
reference_samples() {
  "$quen2wav" -f -q -o "$2.wav" "$1" || fail "quen2wav fails on $1"
  tail -c +45 "$2.wav" >"$2"
}

streams() {
  cp "$source_dir/assets/lorvane.quen" "$work/lorvane.quen"
  make_stream 7 3000 "$work/random.quen"
  printf '\x80\x80\x84\x80\x68\x83\x85\x80\x7f\x7f' >"$work/short.quen"
  echo "$work/lorvane.quen $work/random.quen $work/short.quen"
}

step_decode() {
  local stream
  for stream in $(streams); do
    local name=${stream%.quen}
    reference_samples "$stream" "$name.ref"
    with_plugin gst-launch-1.0 -q filesrc location="$stream" ! decodebin ! filesink location="$name.decodebin" ||
      fail "decodebin fails on $stream"
    with_plugin gst-launch-1.0 -q uridecodebin uri="file://$stream" ! filesink location="$name.uri" ||
      fail "uridecodebin fails on $stream"
    with_plugin gst-launch-1.0 -q filesrc location="$stream" ! quendec ! filesink location="$name.pull" ||
      fail "filesrc ! quendec fails on $stream"
    # From a pipe: push mode, nothing to seek or measure.
    with_plugin gst-launch-1.0 -q fdsrc fd=0 ! quendec ! filesink location="$name.pipe" <"$stream" ||
      fail "fdsrc ! quendec fails on $stream"
    for way in decodebin uri pull pipe; do
      cmp "$name.ref" "$name.$way" || fail "$way: the samples of $stream differ from quen2wav's"
    done
  done
}

# H:MM:SS.nnnnnnnnn of a count of samples, rounded down.
duration_of() {
  local ns=$(($1 * 1000000000 / 44100))
  printf '%d:%02d:%02d.%09d' $((ns / 3600000000000)) $((ns / 60000000000 % 60)) \
    $((ns / 1000000000 % 60)) $((ns % 1000000000))
}

step_discover() {
  local stream
  for stream in $(streams); do
    reference_samples "$stream" "${stream%.quen}.ref"
    local samples=$(($(stat -c %s "${stream%.quen}.ref") / 2))
    local report
    report=$(with_plugin gst-discoverer-1.0 -v "$stream") || fail "gst-discoverer-1.0 fails on $stream"
    grep -qF "Duration: $(duration_of "$samples")" <<<"$report" ||
      fail "$stream: not $(duration_of "$samples"):"$'\n'"$report"
    grep -qx ' *Seekable: yes' <<<"$report" || fail "$stream is not seekable:"$'\n'"$report"
    grep -q 'audio codec: Quen' <<<"$report" || fail "$stream: no codec tag:"$'\n'"$report"
    grep -qx ' *audio/x-quen' <<<"$report" || fail "$stream: not audio/x-quen:"$'\n'"$report"
  done
}

step_play() {
  local stream=$work/song.quen
  cp "$source_dir/assets/lorvane.quen" "$stream"
  local output
  output=$(with_plugin gst-play-1.0 --no-interactive --audiosink="fakesink sync=false" "$stream" 2>&1) ||
    fail "gst-play-1.0 fails:"$'\n'"$output"
  grep -q "Reached end of play list" <<<"$output" || fail "gst-play-1.0 did not play to the end:"$'\n'"$output"
  ! grep -qi "error" <<<"$output" || fail "gst-play-1.0 reports an error:"$'\n'"$output"
}

# Other formats: made here, then decoded with and without the plugin; the
# samples and what the discoverer says must not change.
step_others() {
  local tone="audiotestsrc num-buffers=40 samplesperbuffer=1024 wave=sine freq=523"
  declare -A encoders=(
    [wav]="wavenc"
    [flac]="flacenc ! flactag"
    [ogg]="vorbisenc ! oggmux"
    [mp3]="lamemp3enc ! id3v2mux"
  )
  local format
  for format in wav flac ogg mp3; do
    local file=$work/tone.$format
    without_plugin gst-launch-1.0 -q $tone ! audioconvert ! ${encoders[$format]} ! filesink location="$file" ||
      fail "cannot make a $format file"
    with_plugin gst-launch-1.0 -q filesrc location="$file" ! decodebin ! audio/x-raw ! filesink location="$file.with" ||
      fail "$format does not decode with the plugin"
    without_plugin gst-launch-1.0 -q filesrc location="$file" ! decodebin ! audio/x-raw ! filesink location="$file.without" ||
      fail "$format does not decode without the plugin"
    [ -s "$file.with" ] || fail "$format decodes to nothing"
    cmp "$file.with" "$file.without" || fail "$format decodes differently with the plugin"
    local with without
    with=$(with_plugin gst-discoverer-1.0 "$file" | grep -v '^Analyzing\|^Done discovering') || fail "discoverer: $format"
    without=$(without_plugin gst-discoverer-1.0 "$file" | grep -v '^Analyzing\|^Done discovering') || fail "discoverer: $format"
    [ "$with" = "$without" ] || fail "the discoverer sees $format differently with the plugin:"$'\n'"$with"
  done
  # A wave file named .quen is still a wave file: content comes first.
  cp "$work/tone.wav" "$work/wave.quen"
  local report
  report=$(with_plugin gst-discoverer-1.0 -v "$work/wave.quen") || fail "discoverer: wave.quen"
  grep -q 'audio #0: audio/x-wav' <<<"$report" && ! grep -q 'x-quen' <<<"$report" ||
    fail "a wave file named .quen is not taken for a wave file:"$'\n'"$report"
}

step_errors() {
  # No whole record: the stream ends at once, with no samples and no error.
  : >"$work/empty.quen"
  printf '\x68\x83\x84' >"$work/three.quen"
  local stream
  for stream in "$work/empty.quen" "$work/three.quen"; do
    with_plugin gst-launch-1.0 -q filesrc location="$stream" ! quendec ! filesink location="$stream.pull" ||
      fail "$stream does not end cleanly in pull mode"
    with_plugin gst-launch-1.0 -q fdsrc fd=0 ! quendec ! filesink location="$stream.pipe" <"$stream" ||
      fail "$stream does not end cleanly from a pipe"
    [ ! -s "$stream.pull" ] && [ ! -s "$stream.pipe" ] || fail "$stream gives samples"
  done
  local output status
  # A file that cannot be read: filesrc's own error, then the end.
  mkdir -p "$work/folder.quen"
  status=0
  output=$(with_plugin gst-launch-1.0 filesrc location="$work/folder.quen" ! quendec ! fakesink 2>&1) || status=$?
  [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "an unreadable input: exit status $status"$'\n'"$output"
}

# The Debian package of the plugin that the install tests made (its folder
# in QUEN_DEB_DIR): its files, dependencies from the binaries, lintian, and
# the plugin it holds decoding a file.
step_package() {
  local deb
  deb=$(ls "${QUEN_DEB_DIR:?QUEN_DEB_DIR must name the folder of the packages}"/gstreamer1.0-quen_*.deb) ||
    fail "no gstreamer1.0-quen package"
  local plugin
  plugin=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -x './usr/lib/[^/]*/gstreamer-1.0/libgstquen.so') ||
    fail "the package lacks the plugin in GStreamer's folder"
  dpkg-deb -c "$deb" | awk '{print $6}' | grep -qx './usr/share/doc/gstreamer1.0-quen/copyright' ||
    fail "the package lacks its copyright file"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libc6 libstdc++6 libgstreamer1.0-0 libglib2.0-0; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library (shlibdeps): $depends"
  done
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" || fail "lintian finds fault with $deb"
  dpkg-deb -x "$deb" "$work/root"
  local stream=$work/lorvane.quen
  cp "$source_dir/assets/lorvane.quen" "$stream"
  reference_samples "$stream" "$work/lorvane.ref"
  plugin_dir=$work/root/$(dirname "$plugin")
  QUEN_GST_PRELOAD='' with_plugin gst-launch-1.0 -q filesrc location="$stream" ! decodebin ! \
    filesink location="$work/lorvane.raw" || fail "the packaged plugin does not decode"
  cmp "$work/lorvane.ref" "$work/lorvane.raw" || fail "the packaged plugin's samples differ from quen2wav's"
}

# Without GStreamer's development files the plugin is skipped with one
# line; asked for with -DQUEN_BUILD_GSTREAMER=ON, configuring fails.
step_configure() {
  local options=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_DISABLE_FIND_PACKAGE_GStreamer=TRUE
    -DQUEN_BUILD_TESTS=OFF -DQUEN_BUILD_PLAYER=OFF -DQUEN_BUILD_BENCH=OFF -DQUEN_BUILD_PYTHON=OFF)
  cmake -S "$source_dir" -B "$work/without" "${options[@]}" >"$work/without.log" 2>&1 ||
    { cat "$work/without.log"; fail "does not configure without GStreamer"; }
  [ "$(grep -c "Skipping the GStreamer plugin: GStreamer 1.x" "$work/without.log")" = 1 ] ||
    fail "no single line about the skipped plugin:"$'\n'"$(cat "$work/without.log")"
  [ ! -e "$work/without/gstreamer" ] || fail "the plugin is configured without GStreamer"
  if cmake -S "$source_dir" -B "$work/insist" "${options[@]}" -DQUEN_BUILD_GSTREAMER=ON >"$work/insist.log" 2>&1; then
    fail "-DQUEN_BUILD_GSTREAMER=ON configures without GStreamer"
  fi
}

cd "$work"
case $step in
  decode | discover | play | others | errors | package | configure) "step_$step" ;;
  *) fail "unknown step $step" ;;
esac
echo "ok: $step"
