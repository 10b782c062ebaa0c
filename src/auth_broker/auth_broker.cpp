/*
 * Listens on a Unix socket, gives each well-formed request from the permitted user one fixed ALLOW
 * answer, and emits an alert about it to the app. start binds the socket and launches a thread
 * that accepts connections; every admitted client is then served by a task on the app's executor.
 * The mutex guards the count of clients, which limits admission and lets the destructor wait for
 * running tasks. Shutdown goes in order: wake the thread, join it, wait for the count to reach
 * zero, then remove the socket file. The broker holds a reference to the app, which must outlive
 * it.
 */
#include "auth_broker/auth_broker.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "base/env.hpp"
#include "base/folders.hpp"
#include "base/json.hpp"
#include "base/records.hpp"
#include "base/text.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kAllowAnswer = R"({"status":"ALLOW","reason":null})";
constexpr std::chrono::seconds kRetryDelay{5};

// lstat does not follow symbolic links, so a link is refused even when it points to a private
// folder. The mask covers the group and other bits: mode 0700 passes, while 0750 leaves 050 and
// fails.
Status private_folder_of(const fs::path& folder, uid_t uid) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return fail(os_error(errno));
  if (!S_ISDIR(info.st_mode)) return fail("not a folder");
  if (info.st_uid != uid) return fail("owned by another user");
  if ((info.st_mode & 077) != 0) return fail("open to other users");
  return {};
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The terminating zero must fit too, so a path exactly as long as the field is already refused.
  if (text.size() >= sizeof address.sun_path) return fail("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Whether a broker already answers on the socket at `address`.
bool socket_answers(const sockaddr_un& address) {
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  bool answers = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return answers;
}

// The kernel records these credentials when the peer connects, so the check does not depend on
// what the client sends.
bool peer_is(int client, uid_t uid) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == uid;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which would
    // by default end the process. A partial send is resumed with the bytes that remain.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a client that went away gets nothing more
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

struct AuthBroker::Impl {
  App& app;
  AuthBrokerOptions options;
  fs::path path;
  uid_t uid = 0;
  int listen_fd = -1;
  int wake_fd = -1;
  std::thread thread;
  std::mutex lock;
  std::condition_variable idle;
  size_t clients = 0;
  bool stopping = false;

  explicit Impl(App& app) : app(app) {}

  // Also covers the early returns in start, where closing the descriptors is left to this
  // destructor. The socket file is not removed here; start and ~AuthBroker do that themselves.
  ~Impl() {
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void run() {
    for (;;) {
      // Built anew on each turn with revents at zero, so a poll interrupted by a signal finds no
      // event and simply goes round again.
      pollfd polls[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(polls, 2, -1) < 0 && errno != EINTR) return;
      // Checked before the listening socket, so waiting clients cannot delay shutdown. The event
      // is not read, since the loop ends with it.
      if (polls[1].revents != 0) return;
      if ((polls[0].revents & POLLIN) == 0) continue;
      int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        std::fprintf(stderr, "Auth broker pipe connection failed: %s\n", os_error(errno).c_str());
        // Out of descriptors: give the clients being served a moment to finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      admit(client);
    }
  }

  // The place is counted before the task is spawned, so the destructor also waits for tasks that
  // are queued but have not begun. A peer of another user or one beyond the limit is closed
  // without an answer.
  void admit(int client) {
    if (!peer_is(client, uid)) {
      ::close(client);
      return;
    }
    {
      std::lock_guard guard(lock);
      if (clients >= options.max_clients) {
        ::close(client);
        return;
      }
      ++clients;
    }
    // When spawning throws, no task exists to close the client or give its place back. Without
    // this the count would never return to zero and the destructor would wait forever.
    try {
      app.executor().spawn([this, client] {
        serve(client);
        finished();
      });
    } catch (const std::exception&) {
      ::close(client);
      finished();
    }
  }

  void finished() {
    {
      std::lock_guard guard(lock);
      --clients;
    }
    idle.notify_all();
  }

  // One request per connection: one read of at most 4,096 bytes, one answer, then close.
  void serve(int client) {
    // Splits the milliseconds into seconds and microseconds: 2500 gives 2 and 500000. The kernel
    // takes zero in both as no timeout at all.
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(options.read_timeout.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((options.read_timeout.count() % 1000) * 1000);
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    char buffer[kAuthRequestLimit];
    ssize_t n = 0;
    do {
      n = ::read(client, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    std::optional<std::string> action;
    // End of stream, a timeout and a malformed request all leave `action` empty, so the client is
    // closed without an answer or an alert.
    if (n > 0) action = parse_auth_request(std::string_view(buffer, static_cast<size_t>(n)));
    if (action) {
      send_all(client, kAllowAnswer);
      ordered_json alert = ordered_json::object();
      alert["action"] = *action;
      alert["status"] = "Granted";
      alert["type"] = "auth_event";
      app.emit("quarnex-alert", alert);
    }
    ::close(client);
  }
};

// XDG_RUNTIME_DIR is used only when it is absolute and passes the privacy check; otherwise a
// per-user folder serves, such as "velto-1000" for user id 1000. That folder may already exist, so
// it is checked after mkdir whoever created it.
Result<fs::path> auth_broker_folder() {
  uid_t uid = ::getuid();
  if (auto runtime = env::get_nonblank("XDG_RUNTIME_DIR"); runtime && runtime->front() == '/') {
    if (private_folder_of(*runtime, uid)) return fs::path(*runtime);
  }
  fs::path folder = folders::temp_folder() / ("velto-" + std::to_string(uid));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail("mkdir " + folder.string() + ": " + os_error(errno));
  if (auto usable = private_folder_of(folder, uid); !usable) return fail(folder.string() + ": " + usable.error());
  return folder;
}

// All three members are required, though only the action is returned.
// {"action":"read","target":"x","pid":42} gives "read"; a pid of -1, 42.0, "42" or 4294967296 is
// refused, the last being one above the 32-bit maximum. Repeating one of the three at the top
// level is refused as well, while other repeated names are ignored.
std::optional<std::string> parse_auth_request(std::string_view bytes) {
  auto parsed = parse_json_strict(text::to_utf8_lossy(bytes));
  if (!parsed || !parsed->value.is_object()) return std::nullopt;
  for (const auto& duplicate : parsed->duplicates) {
    bool own = duplicate.name == "action" || duplicate.name == "target" || duplicate.name == "pid";
    if (duplicate.path.empty() && own) return std::nullopt;
  }
  const ordered_json& request = parsed->value;
  auto action = request.find("action");
  auto target = request.find("target");
  auto pid = request.find("pid");
  if (action == request.end() || !action->is_string()) return std::nullopt;
  if (target == request.end() || !target->is_string()) return std::nullopt;
  if (pid == request.end() || !pid->is_number_unsigned() || pid->get<uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
  return action->get<std::string>();
}

AuthBroker::AuthBroker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The write makes wake_fd readable, which ends the poll loop. Joining comes before the wait
// because only that thread admits clients, so the count can then only fall.
AuthBroker::~AuthBroker() {
  uint64_t one = 1;
  ssize_t ignored = ::write(impl_->wake_fd, &one, sizeof one);
  (void)ignored;
  if (impl_->thread.joinable()) impl_->thread.join();
  std::unique_lock guard(impl_->lock);
  impl_->idle.wait(guard, [&] { return impl_->clients == 0; });
  ::unlink(impl_->path.c_str());
}

const fs::path& AuthBroker::socket_path() const { return impl_->path; }

Result<std::unique_ptr<AuthBroker>> AuthBroker::start(App& app, const AuthBrokerOptions& options) {
  auto impl = std::make_unique<Impl>(app);
  impl->options = options;
  // The value -1 stands for "not set" and selects the user running the process.
  impl->uid = options.allowed_uid == static_cast<uid_t>(-1) ? ::getuid() : options.allowed_uid;
  impl->path = options.socket_path;
  if (impl->path.empty()) {
    auto folder = auth_broker_folder();
    if (!folder) return folder.failure();
    impl->path = *folder / kAuthBrokerSocketName;
  }
  auto address = socket_address(impl->path);
  if (!address) return address.failure();
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->wake_fd < 0 || impl->listen_fd < 0) return fail(os_error(errno));
  auto bind_socket = [&] { return ::bind(impl->listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0; };
  // bind reports the address as in use whenever the file exists, even if nobody listens on it.
  // Connecting tells the cases apart: an answer means a live broker, and a file with no answer is
  // replaced only if it is a socket owned by this user.
  if (!bind_socket()) {
    if (errno != EADDRINUSE) return fail("bind " + impl->path.string() + ": " + os_error(errno));
    if (socket_answers(*address)) return fail(impl->path.string() + " is served by another broker");
    // A socket left behind by an earlier run of ours: replace it.
    struct stat info {};
    if (::lstat(impl->path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) {
      return fail(impl->path.string() + " exists and is not a socket of ours");
    }
    ::unlink(impl->path.c_str());
    if (!bind_socket()) return fail("bind " + impl->path.string() + ": " + os_error(errno));
  }
  // The mode is narrowed before listen, because a bound socket that is not yet listening refuses
  // connections; no client gets in under the wider mode.
  if (::chmod(impl->path.c_str(), 0600) != 0 || ::listen(impl->listen_fd, 64) != 0) {
    // The text is taken before unlink, which may overwrite errno.
    std::string error = os_error(errno);
    ::unlink(impl->path.c_str());
    return fail("listen " + impl->path.string() + ": " + error);
  }
  // The thread keeps this plain pointer. It stays valid when the unique_ptr is moved into the
  // broker, since the move does not relocate the object.
  Impl* running = impl.get();
  try {
    impl->thread = std::thread([running] { running->run(); });
  } catch (const std::system_error& e) {
    ::unlink(impl->path.c_str());
    return fail(std::string("failed to start the broker thread: ") + e.what());
  }
  return std::unique_ptr<AuthBroker>(new AuthBroker(std::move(impl)));
}

// The task retries after each failed start, pausing kRetryDelay in between, and occupies its place
// on the executor until one succeeds.
void run_auth_broker(App& app) {
  app.executor().spawn([&app] {
    for (;;) {
      auto broker = AuthBroker::start(app);
      if (broker) {
        // Serves until the process ends; kept reachable so leak checkers see it is held on purpose.
        static std::mutex kept_lock;
        // The vector is never deleted, so the broker's destructor does not run at exit and the
        // socket file stays behind. The next start finds it unanswered and replaces it.
        static auto* const kept = new std::vector<std::unique_ptr<AuthBroker>>();
        std::lock_guard guard(kept_lock);
        kept->push_back(std::move(*broker));
        return;
      }
      std::fprintf(stderr, "Failed to create auth broker named pipe: %s\n", broker.error().c_str());
      std::this_thread::sleep_for(kRetryDelay);
    }
  });
}

}  // namespace velto
