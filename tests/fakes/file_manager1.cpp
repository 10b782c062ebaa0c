/*
 * Runs a private D-Bus daemon and, if asked, a file manager service on it that remembers the URIs
 * it was told to show. The constructor starts the daemon, reads its address, connects, registers
 * the object and claims the bus name, then starts a thread that runs the main loop. Calls arrive
 * on that thread and are stored under a mutex, while the test thread waits for them on a condition
 * variable.
 */
#include "fakes/file_manager1.hpp"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

namespace velto::testing {
namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup" direction="in"/></method>
  </interface>
</node>)";

// Reads one byte at a time, so nothing after the line feed is consumed. Each byte may take up to
// 10 seconds. On a time-out or end of file the text so far is returned, which is empty if the
// daemon never started properly.
std::string read_address(int fd) {
  std::string line;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer self) {
  if (std::string(method) == "ShowItems") {
    GVariantIter* iter = nullptr;
    const gchar* startup = nullptr;
    // The & in the format borrows the strings from the message, so each URI is copied into the
    // vector. The iterator is allocated and must be freed.
    g_variant_get(parameters, "(as&s)", &iter, &startup);
    std::vector<std::string> uris;
    const gchar* uri = nullptr;
    while (g_variant_iter_loop(iter, "&s", &uri)) uris.emplace_back(uri);
    g_variant_iter_free(iter);
    static_cast<FakeFileManager*>(self)->record(std::move(uris));
  }
  // A null value sends an empty reply. The caller waits for one, so it is sent for other methods
  // too.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

struct FakeFileManager::Service {
  // A context of its own keeps this service apart from the default main context that the tested
  // code may use.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = nullptr;
  std::thread thread;

  ~Service() {
    // The loop has to stop and its thread be joined before the connection, loop and context that
    // it uses are released.
    g_main_loop_quit(loop);
    if (thread.joinable()) thread.join();
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

FakeFileManager::FakeFileManager(bool serve) {
  auto daemon = process::spawn({.argv = {"dbus-daemon", "--session", "--nofork", "--print-address"},
                                .out = process::Stdio::pipe,
                                .err = process::Stdio::null});
  if (!daemon) throw std::runtime_error(daemon.error());
  daemon_ = std::move(*daemon);
  address_ = read_address(daemon_.stdout_fd());
  if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
  // Without the service only the bus runs, and nothing here claims the file manager name.
  if (!serve) return;

  service_ = std::make_unique<Service>();
  g_main_context_push_thread_default(service_->context);
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  // Method calls are dispatched to the context that is the thread default at registration.
  service_->bus = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, &error);
  if (service_->bus == nullptr) {
    // Each way out after the push needs its own pop, or this thread would keep a context that is
    // about to be freed.
    g_main_context_pop_thread_default(service_->context);
    throw std::runtime_error(error->message);
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(service_->bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                    this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(service_->context);
  // The name is claimed before the constructor returns, so a test can call the service at once.
  // Calls that come before the loop runs wait in its context.
  GVariant* owned = g_dbus_connection_call_sync(service_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (owned == nullptr) throw std::runtime_error(error->message);
  g_variant_unref(owned);
  // The pointers are captured by value, and the context is made the default of the new thread
  // while the loop runs on it.
  service_->thread = std::thread([loop = service_->loop, context = service_->context] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
}

FakeFileManager::~FakeFileManager() {
  // The service goes first, while the bus is still up and the mutex and list still exist, because
  // its thread may be inside record. Then the daemon is killed and reaped.
  service_.reset();
  daemon_.kill_group(SIGKILL);
  daemon_.wait();
}

void FakeFileManager::record(std::vector<std::string> uris) {
  {
    std::lock_guard guard(lock_);
    shown_.insert(shown_.end(), uris.begin(), uris.end());
  }
  changed_.notify_all();
}

std::vector<std::string> FakeFileManager::shown() const {
  std::lock_guard guard(lock_);
  return shown_;
}

bool FakeFileManager::wait_shown(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return shown_.size() >= count; });
}

}  // namespace velto::testing
