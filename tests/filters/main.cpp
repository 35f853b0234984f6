// The filters' tests run with the routines handed to the codec's tables, as
// the program does at start-up.
#include <gtest/gtest.h>

#include "filters/install.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  filters::InstallAuxFilters();
  return RUN_ALL_TESTS();
}
