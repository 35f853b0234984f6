// What a test needs of the machine (a virtual X server, a browser, the real
// clock, loopback sockets in real time) is said to CTest as labels
// (qv_discover_tests in tests/CMakeLists.txt), which hands them to the test
// in QV_TEST_NEEDS. A helper that starts such a thing asks here first, so
// that a test that needs it without saying so fails under CTest and a run
// that leaves the label out (`ctest -LE x11`) really runs without it. Run by
// hand (QV_TEST_NEEDS unset), a test may start anything.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace qvtest {

inline bool DeclaresNeed(const std::string& need) {
  const char* needs = std::getenv("QV_TEST_NEEDS");
  if (!needs) return true;
  std::istringstream list(needs);
  std::string item;
  while (std::getline(list, item, ','))
    if (item == need) return true;
  return false;
}

// Fails the running test when CTest runs it without the label `need`.
inline bool ExpectNeedDeclared(const std::string& need, const char* what) {
  if (DeclaresNeed(need)) return true;
  ADD_FAILURE() << "this test starts " << what << " but CTest knows nothing of it: give it NEEDS " << need
                << " in its qv_discover_tests call";
  return false;
}

}  // namespace qvtest
