// Finding another instance's window by its title and bringing it forward, over X11 and the
// EWMH conventions. Without an X display nothing is ever found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velto::platform {

using WindowId = uint64_t;

// The first top-level window whose title is exactly `title` (any window class).
std::optional<WindowId> find_window_by_title(const std::string& title);

// De-iconifies the window, raises it and asks the window manager to activate it.
// Returns false when the display or the window is gone.
bool restore_and_raise(WindowId window);

}  // namespace velto::platform
