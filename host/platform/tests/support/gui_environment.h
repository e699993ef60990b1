#pragma once

// Test support: the toolkit is initialised once per test program, before
// any test runs.

#include <gtest/gtest.h>

#include "platform/main_loop.h"

namespace testsupport {

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test";
    static char* args[] = {name, nullptr};
    static char** argv = args;
    ASSERT_TRUE(panehost::platform::InitGui(argc, argv)) << "no X display";
  }
};

inline const ::testing::Environment* const kGuiEnvironment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace testsupport
