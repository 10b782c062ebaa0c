#include "platform/window_handover.hpp"

#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/env.hpp"

namespace velto::platform {
namespace {

// A real top-level window on the test display (Xvfb under scripts/test.sh).
TEST(WindowHandover, FindsAWindowByItsExactTitleAndRaisesIt) {
  if (!env::get_nonblank("DISPLAY")) GTEST_SKIP() << "needs an X display";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  std::string title = "Velto handover test " + std::to_string(::getpid());
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  XStoreName(display, window, title.c_str());
  XMapWindow(display, window);
  XSync(display, False);

  auto found = find_window_by_title(title);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, static_cast<WindowId>(window));
  EXPECT_FALSE(find_window_by_title(title + " ").has_value());
  EXPECT_FALSE(find_window_by_title(title.substr(0, title.size() - 1)).has_value());

  XIconifyWindow(display, window, DefaultScreen(display));
  XSync(display, False);
  EXPECT_TRUE(restore_and_raise(*found));

  XDestroyWindow(display, window);
  XSync(display, False);
  EXPECT_FALSE(find_window_by_title(title).has_value());
  EXPECT_FALSE(restore_and_raise(*found));
  XCloseDisplay(display);
}

}  // namespace
}  // namespace velto::platform
