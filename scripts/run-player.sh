#!/usr/bin/env bash
# Installs what is missing, builds the player and starts it on the demo sound.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUEN_SANITIZE=OFF -DQUEN_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)" --target quen-player
cd assets
exec ../build/player/quen-player
