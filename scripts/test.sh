#!/usr/bin/env bash
# Checks the layers, installs what is missing, builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# No library may reach a layer above its own (before the long build).
bash "$root/scripts/check_layers.sh"
bash "$root/scripts/install-deps.sh"
build="${BUILD_DIR:-$root/build/test}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
