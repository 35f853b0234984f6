#!/usr/bin/env bash
# Checks the layers, installs what is missing, builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test: the
# real-time ones (label realtime) after all the others, each alone: a
# sanitized decoder playing a high-definition stream on the real clock
# needs the processors to itself.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# No library may reach a layer above its own (before the long build).
bash "$root/scripts/check_layers.sh"
bash "$root/scripts/install-deps.sh"
build="${BUILD_DIR:-$root/build/test}"
# Precompiled headers (QV_PCH) and line tables only (-g1: enough for the
# file and line of every sanitizer report; full debug information added a
# fifth to the build's time).
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_PCH=ON \
      -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
cmake --build "$build" -j"$(nproc)"
cd "$build"
status=0
ctest --output-on-failure -j"$(nproc)" --timeout 600 -LE realtime || status=$?
ctest --output-on-failure -j"$(nproc)" --timeout 600 -L realtime || status=$?
exit "$status"
