#!/usr/bin/env bash
# Installs what the player needs and is missing, builds the player and the
# converter, and starts the player on the demo sound.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --player
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUEN_SANITIZE=OFF -DQUEN_BUILD_TESTS=OFF -DQUEN_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target quen-player quen2wav quen-compose
cd assets
exec ../build/player/quen-player
