// Other programs' top-level windows on the X display, through EWMH where a window manager
// runs and the plain window tree where none does. Without a display there are no windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace velto::platform {

// The window's outer rectangle in screen pixels, its frame included.
struct WindowRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct TopLevelWindow {
  uint64_t id = 0;
  bool visible = false;  // shown, or minimised (it can be restored)
  std::string title;     // as the window names itself, UTF-8 (possibly invalid)
  uint32_t pid = 0;      // from _NET_WM_PID; 0 when the window does not say
  WindowRect rect;       // all zero when it cannot be read
};

// In the window manager's client order (the order windows were mapped), else tree order.
std::vector<TopLevelWindow> list_top_level_windows();

struct PlacementResult {
  bool moved = false;               // false: the window does not exist (any more)
  std::optional<WindowRect> after;  // the rectangle read back, when it could be
};

// Restores the window (un-minimise, un-maximise), moves its outer rectangle to the given
// place and size, and raises it. Waits briefly for the window manager to apply the move.
PlacementResult place_window(uint64_t id, int32_t x, int32_t y, int32_t width, int32_t height);

}  // namespace velto::platform
