/*
 * Lists top-level windows and moves one to a requested outer rectangle, using XCB requests. Both
 * entry points build a local Display, return an empty result unless it is ok, and hand it to
 * helpers that wait for each reply. With a window manager, windows come from its client list and
 * changes are asked for by client messages; without one, the root's children are listed and the
 * window is configured directly. Failed replies arrive as null and become empty values, so a
 * window may vanish midway.
 */
#include "platform/x11_windows.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/env.hpp"

namespace velto::platform {
namespace {

using namespace std::chrono_literals;

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// XCB allocates replies with malloc and leaves them to the caller, hence free as the deleter. A
// null reply, meaning the request failed, is held as an empty pointer.
template <class T>
Reply<T> take(T* reply) {
  return Reply<T>(reply, &std::free);
}

// One connection per call: commands are rare, and no state is shared with a toolkit that
// may hold its own connection in this process. Errors come back per request.
class Display {
 public:
  Display() {
    auto name = env::get_nonblank("DISPLAY");
    if (!name) return;
    int screen_number = 0;
    conn_ = xcb_connect(name->c_str(), &screen_number);
    // xcb_connect returns an object even on failure, and it must still be disconnected. So conn_
    // stays set for the destructor while root_ stays 0, which makes ok() false.
    if (xcb_connection_has_error(conn_)) return;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    // Steps to the screen named in DISPLAY: for ":0.1" the number is 1, so the iterator advances
    // once. If the server has fewer screens, root_ stays 0.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem > 0) root_ = screens.data->root;
  }
  ~Display() {
    if (conn_ != nullptr) xcb_disconnect(conn_);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  bool ok() const { return conn_ != nullptr && root_ != 0; }
  xcb_connection_t* conn() const { return conn_; }
  xcb_window_t root() const { return root_; }

  xcb_atom_t atom(const char* name) const {
    // The 0 asks the server to create the atom if it does not exist, so XCB_ATOM_NONE comes back
    // only when the request fails.
    auto reply = take(xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string bytes;
    std::vector<uint32_t> cardinals() const {
      // Only whole 32-bit values are kept: 10 bytes give 2 values and the last 2 bytes are
      // dropped.
      std::vector<uint32_t> out(bytes.size() / 4);
      if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
      return out;
    }
  };

  std::optional<Property> property(xcb_window_t window, xcb_atom_t name, uint32_t max_words = 4096) const {
    // The limit is in 4-byte units, so the default reads at most 16384 bytes and anything longer
    // is cut. An absent property still gets a reply, with type none, which the check below turns
    // into an empty optional.
    auto cookie = xcb_get_property(conn_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, max_words);
    auto reply = take(xcb_get_property_reply(conn_, cookie, nullptr));
    if (!reply || reply->type == xcb_atom_t{XCB_ATOM_NONE}) return std::nullopt;
    auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    int length = xcb_get_property_value_length(reply.get());
    return Property{reply->type, std::string(data, static_cast<size_t>(std::max(length, 0)))};
  }

  // The event goes to the root window, where a window manager listens through the two substructure
  // masks; `window` only names the window it is about.
  void client_message(xcb_window_t window, const char* type, std::array<uint32_t, 5> data) const {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(type);
    for (size_t i = 0; i < data.size(); ++i) event.data.data32[i] = data[i];
    xcb_send_event(conn_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  }

  bool has_window_manager() const {
    auto check = property(root_, atom("_NET_SUPPORTING_WM_CHECK"));
    return check && check->cardinals().size() == 1;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
};

std::string latin1_to_utf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Latin-1 bytes equal their Unicode code points, so 0x80 and above need two UTF-8 bytes:
      // 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string window_title(const Display& display, xcb_window_t window) {
  if (auto name = display.property(window, display.atom("_NET_WM_NAME")); name && !name->bytes.empty()) return name->bytes;
  auto name = display.property(window, XCB_ATOM_WM_NAME);
  if (!name) return {};
  // Only the STRING type is defined as Latin-1; text of another type is passed on unchanged.
  return name->type == XCB_ATOM_STRING ? latin1_to_utf8(name->bytes) : name->bytes;
}

// left, right, top, bottom
std::array<int32_t, 4> frame_extents(const Display& display, xcb_window_t window) {
  auto extents = display.property(window, display.atom("_NET_FRAME_EXTENTS"));
  std::array<int32_t, 4> out{0, 0, 0, 0};
  if (!extents) return out;
  auto values = extents->cardinals();
  // A missing or short property leaves the remaining sides at 0, so an undecorated window has an
  // outer rectangle equal to its own.
  for (size_t i = 0; i < 4 && i < values.size(); ++i) out[i] = static_cast<int32_t>(values[i]);
  return out;
}

std::optional<WindowRect> outer_rect(const Display& display, xcb_window_t window) {
  auto* c = display.conn();
  auto geometry = take(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  // Geometry positions are relative to the parent, which may be a frame, so the window's own
  // corner is translated to root coordinates. A client of 800x600 at (105, 130) with extents 5, 5,
  // 30, 5 gives left 100, top 100, right 910, bottom 735.
  auto origin = take(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, display.root(), 0, 0), nullptr));
  if (!geometry || !origin) return std::nullopt;
  auto [left, right, top, bottom] = frame_extents(display, window);
  WindowRect rect;
  rect.left = origin->dst_x - left;
  rect.top = origin->dst_y - top;
  rect.right = origin->dst_x + geometry->width + right;
  rect.bottom = origin->dst_y + geometry->height + bottom;
  return rect;
}

bool has_state(const Display& display, xcb_window_t window, const char* state) {
  auto states = display.property(window, display.atom("_NET_WM_STATE"));
  if (!states) return false;
  auto wanted = display.atom(state);
  auto values = states->cardinals();
  return std::find(values.begin(), values.end(), wanted) != values.end();
}

bool is_viewable(const Display& display, xcb_window_t window) {
  auto* c = display.conn();
  auto attributes = take(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  // Viewable requires the window and all its ancestors to be mapped; a window that is gone gives
  // no reply and counts as not viewable.
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<xcb_window_t> top_level_ids(const Display& display) {
  if (display.has_window_manager()) {
    // A client list that exists but is empty is returned as it is; the root's children are used
    // only when the property cannot be read.
    if (auto clients = display.property(display.root(), display.atom("_NET_CLIENT_LIST"), 65536)) {
      auto ids = clients->cardinals();
      return {ids.begin(), ids.end()};
    }
  }
  auto* c = display.conn();
  auto tree = take(xcb_query_tree_reply(c, xcb_query_tree(c, display.root()), nullptr));
  if (!tree) return {};
  auto* children = xcb_query_tree_children(tree.get());
  return {children, children + xcb_query_tree_children_length(tree.get())};
}

bool close_to(const WindowRect& a, const WindowRect& b) {
  // There is no tolerance: a difference of one pixel on one edge makes the rectangles different.
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The window manager applies a move asynchronously: wait until the rectangle is what was
// asked for, or has changed and then held still, or the time is up.
std::optional<WindowRect> settled_rect(const Display& display, xcb_window_t window, const WindowRect& before,
                                       const WindowRect& wanted) {
  auto deadline = std::chrono::steady_clock::now() + 1000ms;
  std::optional<WindowRect> last;
  auto last_change = std::chrono::steady_clock::now();
  for (;;) {
    auto now_rect = outer_rect(display, window);
    // Also ends the wait when the window has gone, returning nothing.
    if (!now_rect || close_to(*now_rect, wanted)) return now_rect;
    auto now = std::chrono::steady_clock::now();
    if (!last || !close_to(*last, *now_rect)) last_change = now;
    last = now_rect;
    bool moved = !close_to(*now_rect, before);
    // The 200 ms count from the last change seen, so a window manager that settles on another size
    // is accepted soon after it stops. A rectangle that never leaves `before` is polled until the
    // one-second deadline, since the move may still be pending.
    if (now > deadline || (moved && now - last_change > 200ms)) return now_rect;
    std::this_thread::sleep_for(15ms);
  }
}

}  // namespace

std::vector<TopLevelWindow> list_top_level_windows() {
  Display display;
  if (!display.ok()) return {};
  std::vector<TopLevelWindow> out;
  for (xcb_window_t id : top_level_ids(display)) {
    TopLevelWindow window;
    window.id = id;
    // A minimized window is usually unmapped but carries the hidden state, so it is reported as
    // visible; a window that is neither mapped nor hidden is not.
    window.visible = is_viewable(display, id) || has_state(display, id, "_NET_WM_STATE_HIDDEN");
    window.title = window_title(display, id);
    if (auto pid = display.property(id, display.atom("_NET_WM_PID")); pid && pid->cardinals().size() == 1) {
      window.pid = pid->cardinals()[0];
    }
    window.rect = outer_rect(display, id).value_or(WindowRect{});
    out.push_back(std::move(window));
  }
  return out;
}

PlacementResult place_window(uint64_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
  Display display;
  // X window ids are 32-bit; a larger value would be truncated by the cast and could name some
  // other window.
  if (!display.ok() || id > UINT32_MAX) return {};
  auto window = static_cast<xcb_window_t>(id);
  auto before = outer_rect(display, window);
  if (!before) return {};
  // X sizes are 16-bit and at least 1.
  auto clamp_size = [](int32_t size) { return static_cast<uint32_t>(std::clamp(size, 1, 32767)); };
  WindowRect wanted{x, y, x + width, y + height};
  auto* c = display.conn();
  if (display.has_window_manager()) {
    constexpr uint32_t kRemove = 0, kFromPager = 2;
    // Maximizing is removed before the move, because window managers commonly hold a maximized
    // window to its own geometry.
    display.client_message(window, "_NET_WM_STATE",
                           {kRemove, display.atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                            display.atom("_NET_WM_STATE_MAXIMIZED_HORZ"), kFromPager, 0});
    if (!is_viewable(display, window)) xcb_map_window(c, window);  // an iconic window asks to be shown
    auto [left, right, top, bottom] = frame_extents(display, window);
    // The flags combine gravity in the low byte, bits 8 to 11 saying that x, y, width and height
    // are all given, and the source from bit 12: together 0x2F01.
    constexpr uint32_t kNorthWest = 1, kAllFields = 0xF << 8, kPagerSource = 2 << 12;
    // The position is that of the frame's corner, but the size is the client's, so the frame is
    // subtracted: width 800 with sides of 5 sends 790. Negative coordinates keep their bit pattern
    // through the cast.
    display.client_message(window, "_NET_MOVERESIZE_WINDOW",
                           {kNorthWest | kAllFields | kPagerSource, static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                            clamp_size(width - left - right), clamp_size(height - top - bottom)});
    display.client_message(window, "_NET_ACTIVE_WINDOW", {kFromPager, XCB_CURRENT_TIME, 0, 0, 0});
  } else {
    xcb_map_window(c, window);
    // The server reads these values in ascending order of their mask bits, whatever order the mask
    // is written in, so the array must stay x, y, width, height, stacking.
    uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), clamp_size(width), clamp_size(height),
                         XCB_STACK_MODE_ABOVE};
    uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT |
                    XCB_CONFIG_WINDOW_STACK_MODE;
    // The checked form waits for the server's verdict: null means success, and an error is the
    // caller's to free.
    if (auto* error = xcb_request_check(c, xcb_configure_window_checked(c, window, mask, values))) {
      std::free(error);
      return {};
    }
  }
  xcb_flush(c);
  // The flag says the requests were issued; the rectangle is what was measured afterwards, and may
  // differ from the request or be empty.
  return {true, settled_rect(display, window, *before, wanted)};
}

}  // namespace velto::platform
