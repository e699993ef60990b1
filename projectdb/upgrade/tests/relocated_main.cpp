// The upgrade tests run from a copy of their program in a private temporary
// folder (relocation.h), where their backup copies go.
#include <gtest/gtest.h>

#include "relocation.h"

int main(int argc, char** argv) {
  if (const auto status = projectdb::testing::RunFromTemporaryCopy(argv)) return *status;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
