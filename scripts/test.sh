#!/usr/bin/env bash
# Checks the layers, installs what is missing, builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
#
# The real-time tests (label realtime) play on the real clock, one at a time;
# they spend most of their time waiting for it. So they start as soon as the
# programs they run are built, at normal priority, while the rest of the build
# and then all other tests run beside them at the lowest priority (nice 19):
# a real-time test gets the processors whenever it wants them, and the time
# it spends waiting builds and runs the rest. On two processors this takes
# the whole run from over an hour to within forty minutes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# No library may reach a layer above its own (before the long build).
bash "$root/scripts/check_layers.sh"
bash "$root/scripts/install-deps.sh"
build="${BUILD_DIR:-$root/build/test}"
jobs="$(nproc)"
# Line tables (-g1) name the file and line of every sanitizer report; full
# debug information would add a fifth to the build's time.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_PCH=ON \
      -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
cmake --build "$build" -j"$jobs" --target realtime_programs

realtime_log="$build/realtime-tests.log"
(cd "$build" && exec ctest --output-on-failure -j"$jobs" --timeout 600 -L realtime) > "$realtime_log" 2>&1 &
realtime=$!

status=0
nice -n 19 cmake --build "$build" -j"$jobs" || status=$?
if [ "$status" -eq 0 ]; then
  (cd "$build" && exec nice -n 19 ctest --output-on-failure -j"$jobs" --timeout 600 -LE realtime) || status=$?
fi
realtime_status=0
wait "$realtime" || realtime_status=$?
echo "---- real-time tests (run beside the others) ----"
cat "$realtime_log"
[ "$realtime_status" -eq 0 ] || status=$realtime_status
exit "$status"
