// A private X display for one test: Xvfb on a display number it picks itself, optionally
// with openbox as the window manager, and a tiny client that makes windows with known
// titles and sizes. DISPLAY points at it for the life of the object.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "support/test_env.hpp"

namespace velto::testing {

// Members are set up in dependency order: server, display number, DISPLAY, connection, then the
// optional window manager. Failure at any of these steps throws, so a finished object has a
// working connection. The window calls share that one connection, and the server handles its
// requests in the order they were sent.
class XSession {
 public:
  explicit XSession(bool window_manager) {
    // `-displayfd 1` makes Xvfb choose a free display and write its number and a newline to
    // stdout, which is why stdout is a pipe here.
    auto server = process::spawn({.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                                  .out = process::Stdio::pipe,
                                  .err = process::Stdio::null});
    if (!server) throw std::runtime_error(server.error());
    server_ = std::move(*server);
    std::string number;
    char c;
    // Reads one byte at a time up to the newline: "99\n" gives "99" and the display ":99". The 15
    // seconds apply to each byte's wait, not to the whole read. A time-out, end of file or read
    // error also ends the loop, and an empty number is then reported as a failed start.
    pollfd p{server_.stdout_fd(), POLLIN, 0};
    while (::poll(&p, 1, 15000) > 0 && ::read(server_.stdout_fd(), &c, 1) == 1 && c != '\n') number += c;
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
    // Must be set before openbox starts, because its command line names no display.
    display_env_.emplace("DISPLAY", display_);
    // xcb_connect does not return null on failure; it returns a connection in an error state, so
    // that state has to be asked for.
    conn_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(conn_)) throw std::runtime_error("cannot connect to " + display_);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    if (window_manager) start_window_manager();
  }

  ~XSession() {
    if (conn_ != nullptr) xcb_disconnect(conn_);
    // The window manager goes before the server it is connected to. The pid test passes over a
    // slot that holds no process, as when no window manager was asked for. SIGKILL alone would
    // leave a zombie; wait() reaps it.
    for (auto* child : {&wm_, &server_}) {
      if (child->pid() > 0) {
        child->kill_group(SIGKILL);
        child->wait();
      }
    }
  }

  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  const std::string& display() const { return display_; }

  struct WindowSpec {
    std::optional<std::string> title = std::nullopt;  // _NET_WM_NAME and WM_NAME, UTF-8
    std::optional<std::string> latin1_title = std::nullopt;  // WM_NAME only, as STRING
    uint16_t width = 100;
    uint16_t height = 60;
    int16_t x = 0;
    int16_t y = 0;
    bool mapped = true;
    std::optional<uint32_t> pid = std::nullopt;
    std::optional<std::pair<uint32_t, uint32_t>> max_size = std::nullopt;
  };

  // Properties are set before mapping, so a window manager can read them when it takes the window
  // over. The last flush sends the requests but does not wait for the server to carry them out.
  xcb_window_t create(const WindowSpec& spec) {
    xcb_window_t window = xcb_generate_id(conn_);
    uint32_t values[] = {0xffffff};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, root_, spec.x, spec.y, spec.width, spec.height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
    if (spec.title) {
      set_property(window, "_NET_WM_NAME", atom("UTF8_STRING"), 8, spec.title->data(), spec.title->size());
      set_property(window, "WM_NAME", atom("UTF8_STRING"), 8, spec.title->data(), spec.title->size());
    }
    // With both titles given, this replaces the WM_NAME written above, while _NET_WM_NAME keeps
    // the UTF-8 title.
    if (spec.latin1_title) {
      set_property(window, "WM_NAME", XCB_ATOM_STRING, 8, spec.latin1_title->data(), spec.latin1_title->size());
    }
    if (spec.pid) set_property(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, &*spec.pid, 1);
    if (spec.max_size) {
      // WM_SIZE_HINTS is 18 words of 32 bits: word 0 holds the flags, words 7 and 8 the maximum
      // width and height. A max_size of {300, 200} gives hints[0] = 32, hints[7] = 300 and
      // hints[8] = 200. The other words stay zero and their flags unset, so they are ignored.
      uint32_t hints[18] = {};
      hints[0] = 1 << 5;  // PMaxSize
      hints[7] = spec.max_size->first;
      hints[8] = spec.max_size->second;
      set_property(window, "WM_NORMAL_HINTS", atom("WM_SIZE_HINTS"), 32, hints, 18);
    }
    if (spec.mapped) xcb_map_window(conn_, window);
    xcb_flush(conn_);
    return window;
  }

  void destroy(xcb_window_t window) {
    xcb_destroy_window(conn_, window);
    xcb_flush(conn_);
    // Waits until the server has handled the destroy, so the window is gone when this returns.
    xcb_aux_sync();
  }

  // Asks the window manager to minimise the window (ICCCM WM_CHANGE_STATE, IconicState).
  void iconify(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_CHANGE_STATE");
    event.data.data32[0] = 3;
    // Goes to the root window with both substructure masks, as ICCCM requires, because that is
    // where a window manager listens. Without one running, nothing acts on it.
    xcb_send_event(conn_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(conn_);
  }

  bool viewable(xcb_window_t window) {
    auto* reply = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr);
    // Viewable means that the window and all its ancestors are mapped, so a mapped window inside
    // an unmapped frame gives false. So does a window that no longer exists, for which the reply
    // is null.
    bool result = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return result;
  }

  // Runs `command` with this display until `ready` accepts its output (or ten seconds pass).
  std::string poll_command(const std::vector<std::string>& argv, const std::function<bool(const std::string&)>& ready) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string out;
    do {
      auto run = process::run({.argv = argv});
      // A command that could not be run counts as empty output and is tried again until the
      // deadline.
      out = run ? run->out : "";
      if (ready(out)) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    // On time-out the last output is returned although `ready` refused it, so the caller has to
    // check it.
    return out;
  }

  bool wait_until(const std::function<bool()>& ready) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  xcb_atom_t atom(const char* name) {
    // The 0 is only_if_exists: an atom the server does not know yet is created, not refused.
    auto* reply = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  // `format` is the bits per item and `count` the number of items, not bytes: 18 hints at format
  // 32 are 72 bytes, while a title at format 8 is counted in bytes.
  void set_property(xcb_window_t window, const char* name, xcb_atom_t type, uint8_t format, const void* data,
                    size_t count) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, atom(name), type, format, static_cast<uint32_t>(count), data);
  }

  // The reply's content does not matter. Since requests are handled in order, its arrival shows
  // that the earlier ones are done.
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

  void start_window_manager() {
    auto wm = process::spawn({.argv = {"openbox", "--sm-disable"}, .out = process::Stdio::null, .err = process::Stdio::null});
    if (!wm) throw std::runtime_error(wm.error());
    wm_ = std::move(*wm);
    // openbox announces itself before it manages windows: wait until a probe window is
    // managed (one mapped too early is never picked up, so each try uses a new one).
    bool up = wait_until([&] {
      xcb_window_t probe = create({.title = "probe", .width = 20, .height = 20});
      bool managed = false;
      // Each probe gets up to 15 checks 20 ms apart, about 300 ms, before it is destroyed and
      // wait_until tries a new one, for ten seconds in all.
      for (int i = 0; i < 15 && !managed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        managed = client_list_has(probe);
      }
      destroy(probe);
      return managed;
    });
    if (!up) throw std::runtime_error("openbox did not start");
  }

  bool client_list_has(xcb_window_t window) {
    auto* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024), nullptr);
    bool found = false;
    if (reply != nullptr) {
      auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(reply));
      // The length is in bytes and an id takes 4. A property not set yet has length 0, so the
      // search finds nothing.
      int count = xcb_get_property_value_length(reply) / 4;
      found = std::find(ids, ids + count, window) != ids + count;
    }
    std::free(reply);
    return found;
  }

  process::Child server_;
  process::Child wm_;
  std::string display_;
  // Optional because the value is known only once Xvfb has reported its number. Members are
  // destroyed after the destructor's body, so DISPLAY is restored once both processes have ended.
  std::optional<ScopedEnv> display_env_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
};

}  // namespace velto::testing
