// The sd_ functions as the engine host calls them: fixed answers, and the neutral answer for every
// null handle or bad argument.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "window_support.h"

namespace {

using namespace platform_test;

// The Lua version number is the major version plus the minor over ten, so 5 and 4 give 5.4;
// building the expected value from the same double expression is what lets EXPECT_EQ compare it
// exactly.
TEST(PlatformFunctions, CapabilitiesOfThisBuild) {
  EXPECT_TRUE(sd_has_window());
  EXPECT_TRUE(sd_has_metal_window());
  EXPECT_FALSE(sd_has_quartz_window());
  EXPECT_TRUE(sd_has_mixer());
  EXPECT_TRUE(sd_has_font());
  EXPECT_FALSE(sd_png_requires_postprocess());
  EXPECT_EQ(sd_lua_version_major(), 5);
  EXPECT_EQ(sd_lua_version_minor(), 4);
  EXPECT_EQ(sd_lua_version_patch(), 8);
  const double expected = 5.0 + 4.0 / 10.0;
  EXPECT_EQ(sd_lua_version_number(), expected);  // exactly, not approximately
}

// Each query on a null window writes a neutral value and each command does nothing. Out-parameters
// start at 9 so the test can tell that they were overwritten with 0 or -1 rather than left alone.
TEST(PlatformFunctions, NullWindowGivesNeutralAnswers) {
  // Even for a null window the title comes back as a heap string that the caller must release with
  // std::free.
  char* title = sd_getWindowTitle(nullptr);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title, "");
  std::free(title);

  int w = 9, h = 9;
  sd_getWindowSize(nullptr, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  // Null out-pointers must be accepted without a crash, here and in the mouse calls below.
  sd_getWindowSize(nullptr, nullptr, nullptr);
  int x = 9, y = 9;
  sd_getMousePosition(nullptr, &x, &y);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, -1);
  sd_getMousePosition(nullptr, nullptr, &y);
  sd_getMousePosition(nullptr, &x, nullptr);
  for (int button : {-1, 0, 1, 2, 3}) EXPECT_FALSE(sd_getMouseButtonState(nullptr, button));
  // A null window reports that it should close, so a host loop that runs until this is true ends
  // at once.
  EXPECT_TRUE(sd_windowShouldClose(nullptr));
  EXPECT_EQ(sd_captureWindow(nullptr), nullptr);

  Frame frame(2, 2);
  sd_pushImage(nullptr, &frame.image);
  sd_pushImage(nullptr, nullptr);
  sd_clearWindow(nullptr, 1, 2, 3);
  sd_setWindowSize(nullptr, 10, 10);
  sd_setWindowTitle(nullptr, "x");
  sd_setWindowTitle(nullptr, nullptr);
  sd_closeWindow(nullptr);
  sd_destroyWindow(nullptr);
  sd_setTouchBarButtonText(nullptr, 0, nullptr);
  sd_setTouchBarButtonImage(nullptr, 0, nullptr);
  sd_clearTouchBar(nullptr);
  EXPECT_FALSE(sd_getTouchBarButtonState(nullptr, 0));
  sd_updateKeyboardState();
  // With no window, a keyboard update leaves all of these key flags false.
  EXPECT_FALSE(keyreturn || keya || key0 || keyspace);

  // None of the above needed Qt; these do and create the application on the way.
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  // The null check just above holds only if nothing earlier in this process created the
  // application, so this test relies on its place in the run.
  sd_updateWindow(nullptr);
  EXPECT_NE(QCoreApplication::instance(), nullptr);
  EXPECT_TRUE(sd_dedavozu_left_orientation(nullptr));  // the offscreen screen is landscape
}

// A real, exposed 960 x 540 window must also ignore bad input: button numbers outside 0 to 2,
// touch bar indices -1 and 7, null key names and a negative logical width.
TEST(PlatformFunctions, WindowAcceptsBadArgumentsQuietly) {
  SorrelDedavozuWindow* window = makeWindow(960, 540);
  EXPECT_FALSE(sd_getMouseButtonState(window, -1));
  EXPECT_FALSE(sd_getMouseButtonState(window, 3));
  int x = 9, y = 9;
  sd_getMousePosition(window, &x, &y);
  EXPECT_EQ(x, 0);  // a new window reports 0, 0 until the pointer is used
  EXPECT_EQ(y, 0);
  for (int index : {-1, 0, 7}) {
    sd_setTouchBarButtonText(window, index, "label");
    EXPECT_FALSE(sd_getTouchBarButtonState(window, index));
  }
  Frame frame(3, 3);
  sd_setTouchBarButtonImage(window, 0, &frame.image);
  sd_clearTouchBar(window);
  sd_dedavozu_register_key(window, nullptr, nullptr, 0, 0);
  // After a negative logical width, the update and the queries that follow still work normally.
  sd_setWindowSize(window, -5, 0);
  sd_updateWindow(window);
  EXPECT_FALSE(sd_windowShouldClose(window));
  EXPECT_TRUE(sd_dedavozu_left_orientation(window));
  sd_destroyWindow(window);
}

// Zero, negative and the smallest int all return at once, and one second leaves room for
// scheduling. The smallest int is written as -2147483647 - 1 because 2147483648 does not fit in an
// int literal.
TEST(PlatformFunctions, SleepWaitsOnlyForPositiveTimes) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  sd_sleep_ms(0);
  sd_sleep_ms(-5);
  sd_sleep_ms(-2147483647 - 1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  const auto before = Clock::now();
  sd_sleep_ms(30);
  // Only a lower bound is checked, since a sleep may overrun but must never be cut short.
  EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(30));
}

// A failed load sets width and height to 0. Each saver must refuse a null path, an unwritable
// directory, null pixels and a width or height below 1.
TEST(PlatformFunctions, ImageFilesRefuseBadArguments) {
  int w = 7, h = 7;
  EXPECT_EQ(sd_load_png("/nonexistent/picture.png", &w, &h), nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  w = h = 7;
  EXPECT_EQ(sd_load_png(nullptr, &w, &h), nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(sd_load_png(nullptr, nullptr, nullptr), nullptr);

  const std::uint8_t pixel[4] = {1, 2, 3, 4};
  using Saver = bool (*)(const char*, const std::uint8_t*, int, int);
  // All savers share one signature, so they can be looped over as function pointers.
  for (Saver save : {sd_save_png, sd_save_bmp, sd_save_tga, sd_save_jpeg, sd_save_jpg,
                     sd_save_xcf, sd_save_vrn}) {
    EXPECT_FALSE(save(nullptr, pixel, 1, 1));
    EXPECT_FALSE(save("/nonexistent/dir/out.img", pixel, 1, 1));
    EXPECT_FALSE(save("/tmp/never-written.img", nullptr, 1, 1));
    EXPECT_FALSE(save("/tmp/never-written.img", pixel, 0, 1));
    EXPECT_FALSE(save("/tmp/never-written.img", pixel, 1, -1));
  }
}

}  // namespace
