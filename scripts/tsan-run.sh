#!/usr/bin/env bash
# Builds quellvane, the writer and the end-to-end and live tests with
# ThreadSanitizer in a build folder of their own and runs those tests. A data
# race in a test program or in a quellvane it starts fails the run: every
# process writes its reports to BUILD_DIR/tsan-reports/ (TSAN_OPTIONS
# log_path), and the script lists them at the end.
#
#   scripts/tsan-run.sh [-b BUILD_DIR] [-j JOBS] [-R REGEX]
#
#   -b  the build folder (default build/tsan; configured here when missing:
#       RelWithDebInfo with -DQV_TSAN=ON)
#   -j  build jobs and tests run at once (default: the processors allowed);
#       the real-time tests run one at a time whatever it says
#   -R  run only the tests whose names match REGEX (default: the end-to-end
#       tests, the live tests and the slice threads over the codec)
#
# Prints the tests' summary and one line per report; exits 1 when a test
# failed or a race was reported. The live tests give a decoder under
# ThreadSanitizer three times as long for each step (QV_LIVE_TIME_SCALE).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/tsan
jobs=$(nproc)
regex='^(StreamPlayback|ConsoleProgram|Settling|SettlingFromStoredSettings|FormatChange|StandardHeights|Formats/SettlingFromStoredSettings|EndToEnd|Streams/PacingOffPlayback|Live[A-Za-z]*|SlicesThroughTheCodec)\.'
while getopts "b:j:R:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    j) jobs=$OPTARG ;;
    R) regex=$OPTARG ;;
    *) sed -n '2,19p' "$0" >&2; exit 2 ;;
  esac
done
mkdir -p "$build"
build=$(cd "$build" && pwd)
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON "${launcher[@]}"
fi
cmake --build "$build" -j"$jobs" --target quellvane quellvane-writer test_end_to_end test_transport_ip test_decoder

reports=$build/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
# halt_on_error=0: a test goes on after a report, so that one run finds all.
export TSAN_OPTIONS="log_path=$reports/tsan halt_on_error=0 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
start=$(date +%s)
status=0
(cd "$build" && ctest -R "$regex" -j"$jobs" --timeout 1200 --output-on-failure) || status=1
echo "ThreadSanitizer run: $(( $(date +%s) - start )) s"
shopt -s nullglob
found=("$reports"/tsan.*)
if (( ${#found[@]} > 0 )); then
  status=1
  echo "ThreadSanitizer reports (${#found[@]} processes):"
  for f in "${found[@]}"; do
    echo "  $f: $(grep -c '^WARNING: ThreadSanitizer' "$f") warnings, first: $(grep -m1 '^WARNING: ThreadSanitizer' "$f")"
  done
else
  echo "ThreadSanitizer reports: none"
fi
exit $status
