#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Does nothing when they are all present; needs root (apt-get) otherwise.
set -euo pipefail

# --player: only what building and running the player and the converter needs.
player_only=false
if [ "${1:-}" = --player ]; then
  player_only=true
  shift
fi

packages=(
  cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev  # build and unit tests
  libsdl1.2-compat-dev libx11-dev                             # the player's window; X11 for its tests
  xvfb xdotool imagemagick x11-utils                          # the player's tests in a real X window
  sox                                                         # an independent wave reader
  bindfs                                                      # a file system without unnamed files
  pkg-config dpkg-dev lintian man-db                          # the install tests: consumers, the .deb
  desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl  # the desktop entry and file type
  libsndfile1-dev libsoxr-dev espeak-ng                      # quen-encode's sound files; speech for its tests
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev        # the GStreamer plugin
  gstreamer1.0-tools gstreamer1.0-plugins-base-apps           # its tests: gst-launch, -discoverer, -play
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good         # other formats (WAV, FLAC, Ogg, MP3) beside it
  emscripten chromium                                         # the web player's compiler; its tests' browser
  pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest  # the Python module
  python3-venv python3-setuptools python3-wheel                          # its pip install
  "$@"
)
if $player_only; then
  packages=(cmake g++ make libsdl1.2-compat-dev xdg-utils "$@")
fi

# The web player's tests install their pinned packages with npm. Debian's
# npm only where the machine has no node of its own, never over that one.
command -v npm >/dev/null || command -v node >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
