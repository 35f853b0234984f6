#!/usr/bin/env bash
# scripts/list-skips.py on the logs of a real CTest run: a project with a
# batch of GoogleTest-shaped output in which one test of two skipped (CTest
# reports the batch as passed), a test that ends with CTest's skip return
# code, and a test that passes. The skip inside the batch and the CTest skip
# must be listed with their reasons, the passing tests not at all; a run
# without skips prints "none".
set -euo pipefail
script="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work/src"
cat > "$work/src/batch.sh" <<'OUT'
echo '[ RUN      ] Suite.Passes'
echo '[       OK ] Suite.Passes (1 ms)'
echo '[ RUN      ] Suite.NeedsAThing'
echo '/somewhere/test.cpp:12: Skipped'
echo 'needs a thing this machine lacks'
echo '[  SKIPPED ] Suite.NeedsAThing (0 ms)'
echo '[  PASSED  ] 1 test.'
OUT
cat > "$work/src/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
add_test(NAME Suite COMMAND sh ${CMAKE_SOURCE_DIR}/batch.sh)
add_test(NAME Whole COMMAND sh -c "echo 'no namespace here'; exit 77")
set_tests_properties(Whole PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME Plain COMMAND true)
CM
cmake -S "$work/src" -B "$work/b" > /dev/null
(cd "$work/b" && ctest > "$work/console.txt" 2>&1) || true
out="$(python3 "$script" --log "$work/b/Testing/Temporary/LastTest.log" --console "$work/console.txt")"
echo "$out"
fail=0
grep -qx 'Skipped tests (2):' <<<"$out" || { echo "FAIL: expected two skipped tests"; fail=1; }
grep -qx '  Suite.NeedsAThing: needs a thing this machine lacks' <<<"$out" \
  || { echo "FAIL: the skip inside the batch is not listed with its reason"; fail=1; }
grep -q '^  Whole: Skipped by CTest: no namespace here$' <<<"$out" \
  || { echo "FAIL: the test CTest skipped is not listed with its last line"; fail=1; }
if grep -q 'Passes\|Plain' <<<"$out"; then echo "FAIL: a passing test is listed"; fail=1; fi
(cd "$work/b" && ctest -R Plain > "$work/console2.txt" 2>&1)
none="$(python3 "$script" --log "$work/b/Testing/Temporary/LastTest.log" --console "$work/console2.txt")"
[ "$none" = "Skipped tests: none" ] || { echo "FAIL: a run without skips printed: $none"; fail=1; }
exit "$fail"
