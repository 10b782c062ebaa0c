/*
 * Opens targets with xdg-open and asks the file manager over D-Bus to show a file selected in its
 * folder. Revealing a regular file tries the selection first; if the bus or the call fails, its
 * folder is opened instead. Anything else goes straight to xdg-open.
 */
#include "platform/desktop_opener.hpp"

#include <gio/gio.h>

#include <cerrno>

#include "base/env.hpp"
#include "base/process.hpp"
#include "base/records.hpp"

namespace velto::platform {
namespace fs = std::filesystem;
namespace {

constexpr int kShowItemsTimeoutMs = 5000;

// A relative path that begins with '-' would read as an option of xdg-open.
std::string as_argument(const std::string& target) {
  return !target.empty() && target.front() == '-' ? "./" + target : target;
}

// The session bus named by the environment, or the per-user socket; never an autolaunched
// bus, which would leave a daemon behind.
std::optional<std::string> session_bus_address() {
  if (auto address = env::get_nonblank("DBUS_SESSION_BUS_ADDRESS")) return address;
  if (auto runtime = env::get_nonblank("XDG_RUNTIME_DIR")) {
    std::error_code ec;
    fs::path socket = fs::path(*runtime) / "bus";
    if (fs::exists(socket, ec)) return "unix:path=" + socket.string();
  }
  return std::nullopt;
}

bool show_items(const fs::path& file) {
  auto address = session_bus_address();
  if (!address) return false;
  GError* error = nullptr;
  // The second flag makes GIO register with the message bus, which is needed before the bus will
  // route a call to another program.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address->c_str(), flags, nullptr, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // GLib accepts only an absolute path here, which is why desktop_select makes the path absolute
  // first.
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  bool shown = false;
  if (uri != nullptr) {
    // The "^as" format reads strings up to a null pointer, so the array must end with one.
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
        nullptr, &error);
    // A reply means the call returned without an error. Without one, the caller falls back to
    // opening the folder, after at most 5 s of waiting for the call.
    shown = reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
    g_clear_error(&error);
    g_free(uri);
  }
  // This connection is private to the function, not GIO's shared one, so it is closed as well as
  // released.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return shown;
}

}  // namespace

Status desktop_open(const std::string& target) {
  // Checked first so that a missing xdg-open is reported as "not found" without starting anything.
  if (!process::find_program("xdg-open")) return fail(os_error(ENOENT));
  process::SpawnOptions options;
  options.argv = {"xdg-open", as_argument(target)};
  options.in = process::Stdio::inherit;
  options.out = process::Stdio::inherit;
  options.err = process::Stdio::inherit;
  return process::spawn_detached(std::move(options));
}

Status desktop_select(const fs::path& path) {
  std::error_code ec;
  fs::path item = fs::absolute(path, ec).lexically_normal();
  if (!item.has_filename()) item = item.parent_path();  // "dir/" names the folder itself
  // If the absolute path could not be formed, the bus is skipped and only the folder is tried.
  if (!ec && show_items(item)) return {};
  fs::path folder = item.parent_path();
  // An empty parent becomes the current folder, so xdg-open does not get an empty argument.
  return desktop_open(folder.empty() ? "." : folder.string());
}

Status desktop_reveal(const fs::path& path) {
  std::error_code ec;
  // Links are followed, so a link to a file is selected like a file. Folders, missing paths and
  // paths that cannot be examined are handed to xdg-open, which reports on them itself.
  if (!fs::is_regular_file(path, ec)) return desktop_open(path.string());
  return desktop_select(path);
}

}  // namespace velto::platform
