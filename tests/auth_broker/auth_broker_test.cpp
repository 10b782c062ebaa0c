// The authorisation broker on its Unix socket: one request per connection, the answer and
// the "quarnex-alert" event for well-formed requests, silence for everything else.
#include "auth_broker/auth_broker.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "base/process.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempHome;

// Answers are compared byte for byte with this text, so the member order, the missing spaces and
// the explicit null all count.
constexpr const char* kAllow = R"({"status":"ALLOW","reason":null})";

// parse_auth_request hands back the action alone, yet the other members decide too: target has to
// be text and pid a whole number from 0 to 4294967295, so 4294967296, -1, 1.5 and the text "42"
// are refused. Unknown members such as extra are ignored, while a repeated action or a second
// value after the object is refused. An empty result text is an accepted request with an empty
// action; nullopt is a refusal.
TEST(AuthRequest, TakesOnlyWellFormedRequests) {
  struct Case {
    std::string bytes;
    std::optional<std::string> action;
  } cases[] = {
      {R"({"action":"open","target":"/x","pid":42})", "open"},
      {" \n{\"pid\":0,\"target\":\"\",\"action\":\"\"}\n ", ""},
      {R"({"action":"open","target":"t","pid":4294967295,"extra":[1]})", "open"},
      {R"({"action":"open","target":"t"})", std::nullopt},
      {R"({"action":"open","target":"t","pid":"42"})", std::nullopt},
      {R"({"action":"open","target":"t","pid":-1})", std::nullopt},
      {R"({"action":"open","target":"t","pid":4294967296})", std::nullopt},
      {R"({"action":"open","target":"t","pid":1.5})", std::nullopt},
      {R"({"action":1,"target":"t","pid":1})", std::nullopt},
      {R"({"action":"open","target":null,"pid":1})", std::nullopt},
      {R"({"action":"a","action":"b","target":"t","pid":1})", std::nullopt},
      {R"({"action":"open","target":"t","pid":1} {})", std::nullopt},
      {R"(["open","t",1])", std::nullopt},
      {"", std::nullopt},
      {"\xff\xfe", std::nullopt},
      {std::string(200, '[') + std::string(200, ']'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_auth_request(c.bytes), c.action) << c.bytes;
  // Bytes that are not UTF-8 inside a text become U+FFFD, as a lossy decoder makes them.
  EXPECT_EQ(parse_auth_request("{\"action\":\"op\xffn\",\"target\":\"t\",\"pid\":1}"), "op\xEF\xBF\xBDn");
}

// A broker on a socket in a private temporary folder, its events recorded.
class Broker : public ::testing::Test {
 protected:
  // The sink is set before the broker starts, so the first request already finds it.
  void SetUp() override {
    app.set_event_sink([this](const std::string& event, const ordered_json& payload) {
      {
        std::lock_guard guard(lock);
        events.emplace_back(event, payload);
      }
      changed.notify_all();
    });
    folder = home.root() / "run";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    AuthBrokerOptions options;
    options.read_timeout = std::chrono::seconds(30);  // only the silent client's test waits for it
    start(options);
  }

  // Replaces the running broker. The old one is destroyed first, since a start on a path that is
  // still served is refused, and a new broker without a path of its own takes the same
  // broker.sock. Recorded events are kept across the change.
  void start(AuthBrokerOptions options) {
    broker.reset();
    if (options.socket_path.empty()) options.socket_path = folder / "broker.sock";
    auto started = AuthBroker::start(app, options);
    ASSERT_TRUE(started.ok()) << started.error();
    broker = std::move(*started);
  }

  int connect_client() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path stays null-terminated.
    std::strncpy(address.sun_path, broker->socket_path().c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  // Everything the broker sends until it closes the connection.
  static std::string read_to_close(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
      pollfd poll_fd{fd, POLLIN, 0};
      // The 30 seconds apply to each wait, not to the whole read. On time-out the marker joins the
      // text, so a connection left open can equal neither an empty answer nor kAllow, and the test
      // fails instead of hanging.
      if (::poll(&poll_fd, 1, 30000) <= 0) return out + "<no close>";
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      // End of stream (0) and an error (-1) both count as the close: a broker that closes with
      // request bytes still unread can make this read fail with a reset.
      if (n <= 0) return out;
      out.append(buffer, static_cast<size_t>(n));
    }
  }

  // One send carries the whole request, which matters as the broker reads once. MSG_NOSIGNAL turns
  // a write to a connection that is already closed into an error instead of a SIGPIPE that would
  // end the test program.
  std::string exchange(std::string_view request) {
    int fd = connect_client();
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer = read_to_close(fd);
    ::close(fd);
    return answer;
  }

  std::vector<std::pair<std::string, ordered_json>> recorded() {
    std::lock_guard guard(lock);
    return events;
  }

  // The predicate looks at the list itself, so events that came before the call count at once. The
  // count is the total since the test began, as nothing empties the list; false means that 30
  // seconds passed.
  bool wait_events(size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), [&] { return events.size() >= count; });
  }

  // Members are destroyed in reverse order: broker goes before the app it was started with, and
  // app before home.
  TempHome home;
  App app;
  fs::path folder;
  std::unique_ptr<AuthBroker> broker;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::string, ordered_json>> events;
};

TEST_F(Broker, AnswersAWellFormedRequestAndAnnouncesIt) {
  struct stat info {};
  ASSERT_EQ(::stat(broker->socket_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(exchange(R"({"action":"open","target":"C:/x","pid":7,"extra":true})"), kAllow);
  // The answer alone does not prove that the event is already recorded, so the list is indexed
  // only after a wait.
  ASSERT_TRUE(wait_events(1));
  auto [event, payload] = recorded()[0];
  EXPECT_EQ(event, "quarnex-alert");
  EXPECT_EQ(dump_compact(payload), R"({"action":"open","status":"Granted","type":"auth_event"})");
}

TEST_F(Broker, ClosesWithoutAnAnswerOnBadInput) {
  std::string cases[] = {
      R"({"action":"open","target":"x"})",
      R"({"action":"open","target":"x","pid":"7"})",
      R"({"action":"open","target":"x","pid":-7})",
      "garbage",
      // Longer than the one read of 4,096 bytes: the JSON is cut.
      R"({"action":")" + std::string(kAuthRequestLimit, 'a') + R"(","target":"x","pid":7})",
  };
  // An empty text proves the close as well as the silence, since a connection left open would
  // yield the no-close marker.
  for (const auto& request : cases) EXPECT_EQ(exchange(request), "") << request.substr(0, 60);
  // A request in two writes: the one read takes the first part only, and that is the end.
  int split = connect_client();
  ::send(split, R"({"action":"open",)", 17, MSG_NOSIGNAL);
  // The client has not closed its side, so the close comes from the broker judging 17 bytes of
  // unfinished JSON, not from an end of input.
  EXPECT_EQ(read_to_close(split), "");
  ::close(split);
  // A client that sends nothing is closed once the read times out.
  AuthBrokerOptions impatient;
  impatient.read_timeout = std::chrono::milliseconds(200);
  start(impatient);
  int silent = connect_client();
  EXPECT_EQ(read_to_close(silent), "");
  ::close(silent);
  // The list has lasted through the restart, so this covers the refusals by both brokers.
  EXPECT_TRUE(recorded().empty());
  // The broker still serves.
  EXPECT_EQ(exchange(R"({"action":"after","target":"x","pid":1})"), kAllow);
}

TEST_F(Broker, ServesClientsAtOnceAndRefusesOtherUsers) {
  std::vector<int> clients;
  // All eight connect before the first one sends. A broker that handled one connection at a time
  // would be stuck reading from client 0, which is the last to speak.
  for (int i = 0; i < 8; ++i) clients.push_back(connect_client());
  // Answered in reverse order of connection: none waits for another.
  for (int i = 7; i >= 0; --i) {
    std::string request = R"({"action":"a)" + std::to_string(i) + R"(","target":"t","pid":1})";
    ::send(clients[i], request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(read_to_close(clients[i]), kAllow);
    ::close(clients[i]);
  }
  EXPECT_TRUE(wait_events(8));

  AuthBrokerOptions other_user;
  other_user.read_timeout = std::chrono::seconds(30);
  // The test connects under its own user id, so allowing the next id instead makes the test itself
  // the other user.
  other_user.allowed_uid = ::getuid() + 1;
  start(other_user);
  EXPECT_EQ(exchange(R"({"action":"open","target":"t","pid":1})"), "");
  EXPECT_EQ(recorded().size(), 8u);
}

TEST_F(Broker, APythonClientGetsTheAnswer) {
  process::SpawnOptions options;
  options.argv = {"python3", "-c",
                  "import socket,sys\n"
                  "s=socket.socket(socket.AF_UNIX)\n"
                  "s.connect(sys.argv[1])\n"
                  "s.sendall(b'{\"action\":\"py\",\"target\":\"t\",\"pid\":3}')\n"
                  "sys.stdout.write(s.recv(4096).decode())\n",
                  broker->socket_path().string()};
  auto output = process::run(options, std::chrono::seconds(30));
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(output->out, kAllow);
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(recorded()[0].second["action"], "py");
}

TEST_F(Broker, ReplacesAStaleSocketButNotALiveOne) {
  fs::path path = broker->socket_path();
  AuthBrokerOptions same;
  same.socket_path = path;
  auto second = AuthBroker::start(app, same);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), path.string() + " is served by another broker");

  // A socket file left behind by a process that died.
  fs::path stale = folder / "stale.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
  // Binding creates the file and closing does not remove it, which leaves a socket file that
  // nobody listens on.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  AuthBrokerOptions replacing;
  replacing.socket_path = stale;
  start(replacing);
  EXPECT_EQ(exchange(R"({"action":"x","target":"t","pid":1})"), kAllow);

  testing::write_text(folder / "plain-file", "not a socket");
  AuthBrokerOptions occupied;
  occupied.socket_path = folder / "plain-file";
  EXPECT_FALSE(AuthBroker::start(app, occupied).ok());
  // The refused start must leave the file as it was, not delete it as if it were a stale socket.
  EXPECT_EQ(testing::read_text(folder / "plain-file"), "not a socket");
}

TEST(BrokerFolder, UsesAPrivateRuntimeFolderElseOneOfItsOwn) {
  TempHome home;
  fs::path runtime = home.root() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
    EXPECT_EQ(auth_broker_folder().value(), runtime);
  }
  fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec,
                  fs::perm_options::replace);
  fs::path own = fs::path(home.root() / "tmp") / ("velto-" + std::to_string(::getuid()));
  // First the variable names the folder that is now open to others (mode 0755), then it is unset;
  // both fall back to own. The second pass also finds own already there from the first and has to
  // accept it.
  for (std::optional<std::string> value : {std::optional<std::string>(runtime.string()), std::optional<std::string>()}) {
    ScopedEnv env("XDG_RUNTIME_DIR", value);
    ScopedEnv tmp("TMPDIR", (home.root() / "tmp").string());
    fs::create_directories(home.root() / "tmp");
    EXPECT_EQ(auth_broker_folder().value(), own);
    struct stat info {};
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  // A fallback folder that others can enter is refused, not used.
  fs::permissions(own, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
  ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv tmp("TMPDIR", (home.root() / "tmp").string());
  auto refused = auth_broker_folder();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), own.string() + ": open to other users");
}

}  // namespace
}  // namespace velto
