#include <gtest/gtest.h>

#include <cstdlib>

// Xlib defines macros (None, Bool) that clash with GoogleTest: include it last.
#include <X11/Xlib.h>

namespace {

TEST(DisplayWrapper, GivesAServerWithTheTestScreenSize) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "no X server reachable through DISPLAY";
  // Tests that place windows rely on a 1920x1080 screen when the wrapper
  // starts the server itself.
  const char* fromEnv = std::getenv("PANE_TEST_OWN_DISPLAY");
  if (fromEnv != nullptr) {
    EXPECT_EQ(DisplayWidth(display, DefaultScreen(display)), 1920);
    EXPECT_EQ(DisplayHeight(display, DefaultScreen(display)), 1080);
  }
  XCloseDisplay(display);
}

}  // namespace
