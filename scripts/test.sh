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
# Each run's console output and full log are kept, so that the end of the
# run can list every test that skipped: a skip inside a batch of tests run
# as one process does not show in CTest's summary.
logs="$build/Testing/runs"
mkdir -p "$logs"
ctest --output-on-failure -j"$(nproc)" --timeout 600 -LE realtime 2>&1 | tee "$logs/others.txt" \
  || status=$?
cp Testing/Temporary/LastTest.log "$logs/others.log" 2>/dev/null || true
ctest --output-on-failure -j"$(nproc)" --timeout 600 -L realtime 2>&1 | tee "$logs/realtime.txt" \
  || status=$?
cp Testing/Temporary/LastTest.log "$logs/realtime.log" 2>/dev/null || true
echo
python3 "$root/scripts/list-skips.py" --log "$logs/others.log" --log "$logs/realtime.log" \
  --console "$logs/others.txt" --console "$logs/realtime.txt"
exit "$status"
