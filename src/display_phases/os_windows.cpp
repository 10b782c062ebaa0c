/*
 * Turns the platform's top-level windows into a filtered, title-sorted JSON list, and moves one
 * chosen window to a requested rectangle. Listing passes each window through the filter into a
 * locked list, takes the records out, sorts them and converts them. Placing compares the rectangle
 * read back afterwards with the request, so the reply tells an exact or near fit from a window
 * that settled elsewhere.
 */
#include "display_phases/os_windows.hpp"

#include <algorithm>
#include <cstdio>

#include "base/text.hpp"

namespace velto {
namespace {

constexpr int64_t kMinimumSide = 10;
constexpr int64_t kTolerance = 10;
constexpr size_t kTitleUnits = 511;  // what a 512-unit title buffer holds

// Keeps at most 511 UTF-16 units of the title; a character cut in half becomes U+FFFD.
std::string cut_title(const std::string& utf8) {
  // Walks whole UTF-8 characters but counts UTF-16 units: a four-byte character is a surrogate
  // pair and costs 2, any other costs 1.
  std::string out;
  size_t units = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    size_t needed = length == 4 ? 2 : 1;
    if (units + needed > kTitleUnits) {
      // With 510 units used, a pair would need 512, so U+FFFD takes the 511th unit. With 511 used
      // there is no half character to mark.
      if (units < kTitleUnits) out += "\xEF\xBF\xBD";
      break;
    }
    out.append(utf8, i, length);
    units += needed;
    i += length;
  }
  return out;
}

std::string hwnd_text(uint64_t hwnd) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "HWND(0x%llx)", static_cast<unsigned long long>(hwnd));
  return buffer;
}

// Takes 64-bit values, so the difference of two 32-bit coordinates cannot overflow.
int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

ordered_json to_json(const OsWindow& window) {
  return ordered_json{{"hwnd", window.hwnd},   {"title", window.title}, {"pid", window.pid},
                      {"x", window.x},         {"y", window.y},         {"width", window.width},
                      {"height", window.height}};
}

bool enum_windows_callback(const platform::TopLevelWindow& window, OsWindowList& list) {
  if (!window.visible) return true;
  // Trimming follows the cut, so spaces left at the cut end go too, and a blank title becomes
  // empty and is skipped.
  std::string title = text::trim(cut_title(text::to_utf8_lossy(window.title)));
  if (title.empty()) return true;
  // Widened before subtracting, since the edges of a rectangle can lie further apart than an
  // int32_t holds. An inverted rectangle gives a negative side and fails the minimum below, so the
  // later casts to uint32_t keep the value.
  int64_t width = int64_t{window.rect.right} - window.rect.left;
  int64_t height = int64_t{window.rect.bottom} - window.rect.top;
  if (width < kMinimumSide || height < kMinimumSide) return true;
  OsWindow record{window.id, std::move(title), window.pid, window.rect.left, window.rect.top,
                  static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  std::lock_guard guard(list.lock);
  list.windows.push_back(std::move(record));
  return true;
}

bool os_window_title_less(const OsWindow& a, const OsWindow& b) { return text::to_lower(a.title) < text::to_lower(b.title); }

CommandResult list_os_windows_command(CommandCall&) {
  OsWindowList list;
  for (const auto& window : platform::list_top_level_windows()) enum_windows_callback(window, list);
  std::vector<OsWindow> windows;
  {
    std::lock_guard guard(list.lock);
    windows = std::move(list.windows);
  }
  // Stable, so windows whose titles differ only in case stay in enumeration order.
  std::stable_sort(windows.begin(), windows.end(), os_window_title_less);
  ordered_json out = ordered_json::array();
  for (const auto& window : windows) out.push_back(to_json(window));
  return out;
}

CommandResult attach_window_to_cell_command(CommandCall& call) {
  uint64_t hwnd = call.args.u64("hwnd");
  int32_t x = call.args.i32("x");
  int32_t y = call.args.i32("y");
  uint32_t width = call.args.u32("width");
  uint32_t height = call.args.u32("height");
  auto placed = platform::place_window(hwnd, x, y, static_cast<int32_t>(width), static_cast<int32_t>(height));
  if (!placed.moved) {
    return fail("MoveWindow failed for HWND " + hwnd_text(hwnd) +
                ". The target app may be elevated or protecting its window position. Try running ZadorUZA as "
                "Administrator.");
  }
  // Without a rectangle to read back there is nothing to compare, and the successful move alone
  // counts as ok.
  if (!placed.after) return ordered_json("ok");
  const auto& r = *placed.after;
  int64_t actual_width = std::max<int64_t>(int64_t{r.right} - r.left, 0);
  int64_t actual_height = std::max<int64_t>(int64_t{r.bottom} - r.top, 0);
  // Each of the four values may be off by up to 10. A request for width 800 that ends at 808 is
  // still ok; one that ends at 820 gets the best-effort text, which is a success result and not a
  // failure.
  bool close = distance(r.left, x) <= kTolerance && distance(r.top, y) <= kTolerance &&
               distance(actual_width, width) <= kTolerance && distance(actual_height, height) <= kTolerance;
  if (close) return ordered_json("ok");
  auto n = [](int64_t value) { return std::to_string(value); };
  return ordered_json("positioned (best-effort) \u2014 requested (" + n(x) + "," + n(y) + ") " + n(width) + "\u00d7" +
                      n(height) + ", actual (" + n(r.left) + "," + n(r.top) + ") " + n(actual_width) + "\u00d7" +
                      n(actual_height) + ". The window may have overridden its own size/position.");
}

}  // namespace velto
