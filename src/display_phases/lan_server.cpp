/*
 * Serves the built web interface to the local network over HTTP and answers the start, stop and
 * status commands. A start finds the dist folder, binds the port in the command itself and hands
 * the server to lan_server_task, which runs it until its token is cancelled. LanServerState,
 * guarded by its lock, holds that token and the values the status command reports; a non-null
 * token is what counts as running. Requests are answered by StaticFolder, which the server's
 * handler keeps alive.
 */
#include "display_phases/lan_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <httplib.h>
#include <thread>

#include "base/base64.hpp"
#include "base/records.hpp"
#include "display_phases/lan_address.hpp"
#include "display_phases/qr_svg.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

constexpr int kAncestorsSearched = 8;

// The served folder, opened once: every request walks down from this descriptor without
// following links, so nothing outside the folder can be reached however the path is spelt.
class StaticFolder {
 public:
  // The descriptor stands for the directory itself, not its path: if dist is deleted and made anew
  // while the server runs, the new folder is served only after another start.
  explicit StaticFolder(const fs::path& root) : fd_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~StaticFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  StaticFolder(const StaticFolder&) = delete;
  StaticFolder& operator=(const StaticFolder&) = delete;

  // The file's bytes, or nothing for a missing or refused path.
  std::optional<std::string> read(const std::string& url_path, std::string& file_name) const {
    if (fd_ < 0 || url_path.find('\0') != std::string::npos) return std::nullopt;
    // The walk closes each descriptor as it moves down, so it begins with a duplicate and leaves
    // fd_ open for the next request.
    int current = ::dup(fd_);
    file_name = "index.html";
    size_t start = 0;
    // "/assets/app.js" gives the segments "", "assets" and "app.js"; the empty one is skipped, so
    // doubled and trailing slashes do not matter. "/" has no other segments and stays at the root,
    // where index.html is taken below. A failed open makes current negative and ends the walk.
    while (current >= 0 && start <= url_path.size()) {
      size_t end = url_path.find('/', start);
      if (end == std::string::npos) end = url_path.size();
      std::string segment = url_path.substr(start, end - start);
      start = end + 1;
      if (segment.empty()) continue;
      if (segment == "." || segment == "..") {
        ::close(current);
        return std::nullopt;
      }
      // One segment is opened at a time because O_NOFOLLOW refuses a link only in the last part of
      // a path. O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file
      // test then turns away.
      int next = ::openat(current, segment.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      ::close(current);
      current = next;
      file_name = segment;
    }
    if (current < 0) return std::nullopt;
    // Zeroed, so that after a failed fstat neither type test matches and the path counts as
    // missing.
    struct stat info {};
    if (::fstat(current, &info) == 0 && S_ISDIR(info.st_mode)) {
      // A folder is answered with its index.html, and file_name follows so that the content type
      // is that of the page.
      int index = ::openat(current, "index.html", O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      ::close(current);
      current = index;
      file_name = "index.html";
      if (current < 0 || ::fstat(current, &info) != 0) {
        if (current >= 0) ::close(current);
        return std::nullopt;
      }
    }
    std::optional<std::string> content;
    if (S_ISREG(info.st_mode)) content = read_all(current);
    ::close(current);
    return content;
  }

 private:
  static std::optional<std::string> read_all(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) return out;
      out.append(buffer, static_cast<size_t>(n));
    }
  }
  int fd_;
};

std::string content_type(const std::string& file_name) {
  static const std::map<std::string, std::string> kTypes = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},     {"json", "application/json"},
      {"map", "application/json"},            {"svg", "image/svg+xml"},
      {"png", "image/png"},                   {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},                 {"gif", "image/gif"},
      {"webp", "image/webp"},                 {"ico", "image/x-icon"},
      {"woff", "font/woff"},                  {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},                    {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},   {"webmanifest", "application/manifest+json"},
  };
  // Only the text after the last dot counts, in lower case: "app.min.JS" gives "js". A name
  // without a dot or with an unlisted extension is sent as plain bytes.
  auto dot = file_name.rfind('.');
  if (dot == std::string::npos) return "application/octet-stream";
  std::string extension = file_name.substr(dot + 1);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // char outside ASCII can have.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto found = kTypes.find(extension);
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

std::shared_ptr<httplib::Server> make_service(const fs::path& dist) {
  auto server = std::make_shared<httplib::Server>();
  // Shared with the GET handler below, so the folder stays open as long as the server holds that
  // handler.
  auto folder = std::make_shared<StaticFolder>(dist);
  // Only SO_REUSEADDR: a port another program holds must fail the bind, not be shared.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server->set_default_headers({{"Access-Control-Allow-Origin", "*"},
                               {"Access-Control-Allow-Methods", "*"},
                               {"Access-Control-Allow-Headers", "*"},
                               {"Access-Control-Expose-Headers", "*"}});
  // The pattern matches any path, and the library also sends HEAD requests here. request.path has
  // its percent escapes decoded, so read() checks the characters that will really be opened.
  server->Get("(.*)", [folder](const httplib::Request& request, httplib::Response& response) {
    std::string file_name;
    auto content = folder->read(request.path, file_name);
    if (!content) {
      response.status = 404;
      response.set_content("Not Found", "text/plain; charset=utf-8");
      return;
    }
    // The bytes go out as they are: given a body, this HTTP library compresses text for any
    // client that accepts it, at the slowest Brotli setting, on every request (seconds for
    // the editor's script, long enough for a browser to give up on the page).
    auto bytes = std::make_shared<std::string>(std::move(*content));
    response.set_content_provider(bytes->size(), content_type(file_name),
                                  [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                                    if (offset >= bytes->size()) return false;
                                    return sink.write(bytes->data() + offset, std::min(length, bytes->size() - offset));
                                  });
  });
  // Answers a browser's preflight request for any path; the default headers carry the permissions.
  server->Options("(.*)", [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
  // Every other method is refused before the request is routed (or its body read).
  server->set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS") {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    response.status = 405;
    response.set_content("Method Not Allowed", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
  return server;
}

// Serves until the shutdown signal, then stops accepting and lets open requests finish.
void lan_server_task(std::shared_ptr<httplib::Server> server, CancelToken shutdown) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // listen_after_bind blocks while it serves, so it has its own thread and this task is free to
  // wait for the signal.
  std::thread listener([server, finished] {
    server->listen_after_bind();
    *finished = true;
  });
  // The hour is just one slice of the wait: a timeout goes round again.
  while (!shutdown->wait_for(std::chrono::hours(1))) {
  }
  // stop() only reaches a server that is already listening: repeat until it has ended.
  while (!*finished) {
    server->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Needed before the thread object goes away, since destroying a joinable thread ends the
  // process.
  listener.join();
}

// The system's reason why the port cannot be bound, found by trying it the same way.
std::string bind_error(uint16_t port) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return os_error(errno);
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  int err = 0;
  // listen is tried as well, because with SO_REUSEADDR a port clash can pass bind and show up only
  // there. errno is saved before close can change it.
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(sock, 1) != 0) err = errno;
  ::close(sock);
  // If the trial succeeds, the port was freed in the meantime, and "address in use" is given as
  // the likely cause.
  return err != 0 ? os_error(err) : os_error(EADDRINUSE);
}

// A folder set in the state wins; otherwise it is the one that holds the running executable.
Result<fs::path> resource_folder(LanServerState& state) {
  {
    std::lock_guard guard(state.lock);
    if (state.resource_folder) return *state.resource_folder;
  }
  std::error_code ec;
  fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error(ec.value()));
  return executable.parent_path();
}

ordered_json optional_json(const auto& value) { return value ? ordered_json(*value) : ordered_json(nullptr); }

}  // namespace

// Taking the token out of the state makes a second call harmless and lets the status read as
// stopped at once. It only signals: the server's task ends on its own time afterwards.
void shutdown_lan_server(LanServerState& state) {
  std::lock_guard guard(state.lock);
  if (auto signal = std::exchange(state.shutdown, nullptr)) signal->cancel();
  state.port.reset();
  state.lan_ip.reset();
  state.bound_port.reset();
}

// A dist folder directly under resource is taken even without an index.html, which the start
// command then reports. Otherwise the search covers resource and up to seven folders above it:
// from /p/build/bin it tries /p/build/bin/dist, /p/build/dist and then /p/dist. If none fits, the
// first path is returned, so the error message names it.
fs::path find_dist_folder(const fs::path& resource) {
  std::error_code ec;
  fs::path own = resource / "dist";
  if (fs::exists(own, ec)) return own;
  fs::path folder = resource;
  for (int i = 0; i < kAncestorsSearched; ++i) {
    if (fs::is_regular_file(folder / "dist" / "index.html", ec)) return folder / "dist";
    // The root is its own parent, so the climb ends there.
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  return own;
}

CommandResult start_lan_server_command(CommandCall& call) {
  auto state = call.state<LanServerState>("state");
  uint16_t port = call.args.u16("port");
  // The old server goes first, so a start that fails further down leaves none running.
  shutdown_lan_server(*state);
  std::string lan_ip = find_lan_address();
  std::string url = "http://" + lan_ip + ":" + std::to_string(port);
  auto resource = resource_folder(*state);
  if (!resource) return fail("resource_dir failed: " + resource.error());
  fs::path dist = find_dist_folder(*resource);
  std::error_code ec;
  if (!fs::is_regular_file(dist / "index.html", ec)) {
    return fail("dist/ not found at " + dist.string() + ". Run `npm run build` first, then start the server.");
  }

  auto server = make_service(dist);
  // Bound here and not in the task, so that a failure reaches the caller. Port 0 lets the system
  // choose, and both branches give the bound port or -1.
  int bound = port == 0 ? server->bind_to_any_port("0.0.0.0") : (server->bind_to_port("0.0.0.0", port) ? port : -1);
  if (bound < 0) return fail("bind 0.0.0.0:" + std::to_string(port) + " failed: " + bind_error(port));
  auto shutdown = CancellationToken::make();
  call.app.executor().spawn([server, shutdown] { lan_server_task(server, shutdown); });
  std::string svg = qr_svg(url);
  // An empty SVG leaves the QR field an empty string and does not fail the start. Otherwise
  // qr_png_b64 carries the SVG text in base64.
  std::string qr = svg.empty() ? std::string() : base64_encode(svg);
  {
    std::lock_guard guard(state->lock);
    // A start that raced this one is replaced, and its server stopped.
    if (auto replaced = std::exchange(state->shutdown, shutdown)) replaced->cancel();
    state->port = port;
    state->lan_ip = lan_ip;
    state->bound_port = static_cast<uint16_t>(bound);
  }
  return ordered_json{{"url", url}, {"port", port}, {"lan_ip", lan_ip}, {"qr_png_b64", qr}, {"dist_dir", dist.string()}};
}

// With no server running this changes nothing and still succeeds.
CommandResult stop_lan_server_command(CommandCall& call) {
  shutdown_lan_server(*call.state<LanServerState>("state"));
  return ordered_json(nullptr);
}

CommandResult lan_server_status_command(CommandCall& call) {
  auto state = call.state<LanServerState>("state");
  // Held while the answer is built, so the fields all come from the same start or stop.
  std::lock_guard guard(state->lock);
  ordered_json url = nullptr;
  if (state->lan_ip && state->port) url = "http://" + *state->lan_ip + ":" + std::to_string(*state->port);
  return ordered_json{{"running", state->shutdown != nullptr},
                      {"port", optional_json(state->port)},
                      {"lan_ip", optional_json(state->lan_ip)},
                      {"url", url}};
}

}  // namespace velto
