#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test: the unit and end-to-end
# tests and, as the CTest test cross_platform_check, the check that x86-64,
# x86-64 without the extended format and aarch64 make the same wave files.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=build-test
# Every part is insisted on, so that a missing package fails the run instead
# of skipping its tests.
cmake -S . -B "$build" -DQUEN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUEN_BUILD_ENCODER=ON \
  -DQUEN_BUILD_GSTREAMER=ON -DQUEN_BUILD_PYTHON=ON -DQUEN_TEST_WEB=ON -DQUEN_BUILD_PLAYER=ON -DQUEN_BUILD_TESTS=ON
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 -LE window
# The tests in a real X window judge what the window shows from screenshots,
# which a machine busy with builds delays past the states they look for: they
# run after the others, a few at a time.
ctest --test-dir "$build" --output-on-failure -j4 --timeout 600 -L window
