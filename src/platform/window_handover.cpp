/*
 * Finds a window by its exact title and brings it forward through Xlib. The two entry points each
 * open their own display connection, which closes on return, so only the numeric window id passes
 * from one to the other. That id can go stale in between, which is why raising checks the window
 * again before sending requests.
 */
#include "platform/window_handover.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <vector>

namespace velto::platform {
namespace {

// unique_ptr runs its deleter only on a non-null pointer, so a failed XOpenDisplay never reaches
// XCloseDisplay.
struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A failed property read on a window that vanished meanwhile must not end the process.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

DisplayPtr open_display() {
  // Xlib's default handler exits the process on a protocol error such as BadWindow. The handler is
  // one per process, so this one also applies to other Xlib connections here.
  XSetErrorHandler(ignore_x_errors);
  return DisplayPtr(XOpenDisplay(nullptr));
}

std::optional<std::string> utf8_property(Display* display, Window window, Atom property, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units: 4096 of them read at most 16384 bytes of the title.
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type, &format, &count, &remaining,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> out;
  // When the stored type differs from the requested one, the server reports the real type and no
  // data, so the type is compared before the bytes are used. The buffer is freed either way.
  if (data != nullptr && actual_type == type && format == 8) out = std::string(reinterpret_cast<char*>(data), count);
  if (data != nullptr) XFree(data);
  return out;
}

std::optional<std::string> window_title(Display* display, Window window) {
  Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  // A present but empty _NET_WM_NAME still counts as the title; the older WM_NAME is tried only
  // when the property is absent or of another type.
  if (auto title = utf8_property(display, window, net_wm_name, utf8)) return title;
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    std::string out(name);
    XFree(name);
    return out;
  }
  return std::nullopt;
}

// The window manager's client list when one runs; else the root's children (a bare X
// server, as under Xvfb, has no window manager to keep the list).
std::vector<Window> top_level_windows(Display* display) {
  Window root = DefaultRootWindow(display);
  std::vector<Window> windows;
  Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, client_list, 0, 65536, False, XA_WINDOW, &actual_type, &format, &count,
                         &remaining, &data) == Success &&
      data != nullptr && format == 32) {
    // Xlib hands back format 32 items as unsigned long, 8 bytes each on 64-bit Linux, so walking
    // them as 32-bit integers would split every id.
    auto* ids = reinterpret_cast<unsigned long*>(data);
    windows.assign(ids, ids + count);
  }
  if (data != nullptr) XFree(data);
  if (!windows.empty()) return windows;
  Window root_back = 0, parent = 0;
  Window* children = nullptr;
  unsigned int child_count = 0;
  if (XQueryTree(display, root, &root_back, &parent, &children, &child_count) && children != nullptr) {
    windows.assign(children, children + child_count);
    XFree(children);
  }
  return windows;
}

void send_root_message(Display* display, Window window, const char* type, long a0, long a1) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.serial = 0;
  event.xclient.send_event = True;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.window = window;
  event.xclient.format = 32;
  event.xclient.data.l[0] = a0;
  event.xclient.data.l[1] = a1;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

std::optional<WindowId> find_window_by_title(const std::string& title) {
  auto display = open_display();
  if (!display) return std::nullopt;
  for (Window window : top_level_windows(display.get())) {
    // A window without a title yields an empty optional, which never equals a string, not even an
    // empty one.
    if (window_title(display.get(), window) == title) return static_cast<WindowId>(window);
  }
  return std::nullopt;
}

bool restore_and_raise(WindowId id) {
  auto display = open_display();
  if (!display) return false;
  auto window = static_cast<Window>(id);
  XWindowAttributes attributes;
  // This request waits for the server's answer and so detects a window that is gone; the later
  // ones report nothing back here.
  if (!XGetWindowAttributes(display.get(), window, &attributes)) return false;
  XMapRaised(display.get(), window);
  // Source 1: a normal application asks; the window manager decides about focus stealing.
  send_root_message(display.get(), window, "_NET_ACTIVE_WINDOW", 1, CurrentTime);
  XFlush(display.get());
  // True means the requests were sent, not that the window manager granted them.
  return true;
}

}  // namespace velto::platform
