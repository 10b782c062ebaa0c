// The desktop's other windows for the interface's layout: which are listed, in what order,
// and placing one of them over a cell of the grid.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "platform/x11_windows.hpp"

namespace velto {

struct OsWindow {
  uint64_t hwnd = 0;
  std::string title;
  uint32_t pid = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

ordered_json to_json(const OsWindow& window);

struct OsWindowList {
  std::mutex lock;
  std::vector<OsWindow> windows;
};

// Adds the window to the list when it is visible, has a title that is not blank once
// trimmed, and is at least 10 by 10 pixels. Always lets the enumeration go on.
bool enum_windows_callback(const platform::TopLevelWindow& window, OsWindowList& list);

// Titles compared after Unicode lower-casing, byte by byte.
bool os_window_title_less(const OsWindow& a, const OsWindow& b);

CommandResult list_os_windows_command(CommandCall& call);
CommandResult attach_window_to_cell_command(CommandCall& call);

}  // namespace velto
