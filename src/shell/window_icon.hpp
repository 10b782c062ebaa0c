// The app's icon on every window: the mark drawn at the sizes the window manager picks from
// (the task switcher's large one, the title bar's small one), carried inside the executable.
#pragma once

#include <span>
#include <vector>

typedef struct _GdkPixbuf GdkPixbuf;

namespace velto::shell {

struct WindowIconPng {
  int size;  // width and height in pixels
  std::span<const unsigned char> png;
};

// The embedded PNG files, smallest first (generated at build time).
std::span<const WindowIconPng> window_icon_pngs();

// Each embedded icon decoded; a file that does not decode is left out. The caller owns the
// references.
std::vector<GdkPixbuf*> decode_window_icons();

// Makes the icons the default of every window opened from now on.
void use_window_icons();

}  // namespace velto::shell
