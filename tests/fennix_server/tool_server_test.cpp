// The tool server on the wire: the event stream, the checks of a posted message in their
// order, the routes, forged requests, delivery of replies, and clients that misbehave.
// Posts go through curl where a real client can send them, through a raw socket otherwise.
#include "fennix_server/tool_server.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "base/process.hpp"
#include "http_peer.hpp"
#include "tool_world.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using testing::RawConnection;
using testing::SseStream;

// Status 0 means that curl failed to run or that its output held no complete head.
struct CurlReply {
  int status = 0;
  std::string headers;
  std::string body;
};

// Gives each test a world, a running server and three ways to talk to it: curl, a raw connection
// and an event stream. A test that needs other options calls start again, which replaces the
// server and refreshes port and base.
class ToolServerWire : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(ToolServerOptions options) {
    // Ends the previous server before the new one starts. Leaving this to the assignment below
    // would have two servers running on the same world.state for a while.
    server.reset();
    // Overrides whatever port the caller set, so the system picks a free one; requests must use
    // the port read back below.
    options.port = 0;
    auto started = ToolServer::start(world.state, options);
    ASSERT_TRUE(started.ok()) << started.error();
    server = std::move(*started);
    port = server->port();
    base = world.state->base_path;
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // The session id of a stream, from its endpoint event.
  std::string open_session(SseStream& stream) {
    // Takes one event off the stream, so it must be called once and before other reads. For
    // "/mcp/x/messages?sessionId=ab" the result is "ab", the part after the first equals sign.
    auto endpoint = stream.next();
    EXPECT_TRUE(endpoint.has_value());
    if (!endpoint) return "";
    return endpoint->data.substr(endpoint->data.find('=') + 1);
  }

  std::string messages(const std::string& session) const { return base + "/messages?sessionId=" + session; }

  // A POST through curl, the body from a file so that any size and any bytes go as they are.
  CurlReply curl_post(const std::string& target, const std::optional<std::string>& content_type, const std::string& body) {
    // The same file is overwritten by each call, so these posts must run one after another.
    fs::path file = world.home.root() / "body.bin";
    testing::write_text(file, body);
    process::SpawnOptions options;
    // A bare "Content-Type:" tells curl to send no such header. Without it, curl would add its
    // form-encoded default to a body given as data.
    options.argv = {"curl", "-sS", "-i", "--max-time", "60", "-X", "POST", "-H",
                    content_type ? "Content-Type: " + *content_type : "Content-Type:", "--data-binary", "@" + file.string(),
                    url(target)};
    auto output = process::run(options);
    CurlReply reply;
    if (!output) return reply;
    std::string text = output->out;
    // Skip interim answers (100 Continue) and take the final one.
    for (;;) {
      size_t head_end = text.find("\r\n\r\n");
      if (head_end == std::string::npos) return reply;
      // "HTTP/1.1 " takes nine characters, so the three digits of the code start at offset 9.
      reply.status = std::stoi(text.substr(9, 3));
      reply.headers = text.substr(0, head_end);
      // Cutting the head off leaves either the next head, after an interim answer, or the body of
      // the final one.
      text.erase(0, head_end + 4);
      if (reply.status != 100) break;
    }
    reply.body = text;
    return reply;
  }

  // Posts over a raw connection and reads the answer.
  testing::RawResponse raw_post(const std::string& target, const std::string& body, const std::string& extra = "") {
    // A new connection for each post, closed on return, so posts cannot influence each other
    // through a shared buffer.
    RawConnection connection(port);
    connection.send(testing::post_request(port, target, body, "application/json", extra));
    return testing::read_response(connection);
  }

  // Sends the request text unchanged, for input that curl would correct or refuse. Pass head_only
  // for HEAD, whose content-length announces a body that does not follow.
  testing::RawResponse raw(const std::string& request, bool head_only = false) {
    RawConnection connection(port);
    connection.send(request);
    return testing::read_response(connection, head_only);
  }

  // Waits for a condition that only a broken server leaves false.
  template <class Condition>
  static bool eventually(Condition condition) {
    // The condition is tested before the clock, so a true one returns at once; a false one is
    // tried again every 10 ms until the 30 seconds are over.
    auto deadline = std::chrono::steady_clock::now() + testing::kGenerous;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // The server runs on world.state, so the world must outlive it; this order of members has the
  // server destroyed first.
  testing::ToolWorld world;
  std::unique_ptr<ToolServer> server;
  uint16_t port = 0;
  std::string base;
};

TEST_F(ToolServerWire, AStreamBeginsWithItsEndpoint) {
  SseStream stream(port, base + "/sse");
  EXPECT_EQ(stream.head.status, 200);
  EXPECT_EQ(stream.head.header("content-type"), "text/event-stream");
  EXPECT_EQ(stream.head.header("cache-control"), "no-cache");
  EXPECT_EQ(stream.head.header("access-control-allow-origin"), std::nullopt);
  // The very first bytes of the body are the endpoint event.
  ASSERT_TRUE(stream.connection.read_until([](const std::string& b) { return b.find("\n\n") != std::string::npos; }));
  // Matched against the raw buffer, so the pattern starts with the hexadecimal chunk size. The
  // stream's next() must not run before this, since it would move these bytes into its decoder.
  // The id has the form of a random UUID: version digit 4, then a variant digit from 8 to b.
  std::regex first(R"(^[0-9a-f]+\r\nevent: endpoint\ndata: /mcp/fennixlocal-TestPath123/messages\?sessionId=)"
                   R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n\n)");
  EXPECT_TRUE(std::regex_search(stream.connection.buffer, first)) << stream.connection.buffer;
  EXPECT_EQ(server->session_count(), 1u);
}

// One post and its full expected answer. An absent content_type sends no header at all, which is
// not the same as an empty text.
struct PostCase {
  const char* name;
  std::string query;  // appended to "<base>/messages"
  std::optional<std::string> content_type;
  std::string body;
  int status;
  std::string text;  // the whole body, or its start when `prefix`
  bool prefix = false;
};

class PostChecks : public ToolServerWire, public ::testing::WithParamInterface<PostCase> {};

TEST_P(PostChecks, AnswerWithTheirStatusAndText) {
  const auto& c = GetParam();
  CurlReply reply = curl_post(base + "/messages" + c.query, c.content_type, c.body);
  EXPECT_EQ(reply.status, c.status) << reply.headers << "\n" << reply.body.substr(0, 300);
  if (c.prefix) {
    // Used where the text goes on with details of the parser; only the start is fixed here.
    EXPECT_EQ(reply.body.substr(0, c.text.size()), c.text) << reply.body;
  } else {
    EXPECT_EQ(reply.body, c.text);
  }
  // The status decides the expected type: errors from 400 up are plain text, while the 200 answers
  // are JSON, including the one that reports an unsupported version.
  bool plain = c.status >= 400;
  EXPECT_NE(reply.headers.find(plain ? "content-type: text/plain; charset=utf-8" : "content-type: application/json"),
            std::string::npos)
      << reply.headers;
}

// Builds a request of exactly size bytes: the head, the filler, and two more for the closing quote
// and brace. A size below head.size() + 2 would wrap around in the subtraction.
std::string sized_request(size_t size) {
  std::string head = R"({"jsonrpc":"2.0","method":"ping","pad":")";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// Nests depth empty arrays in params. The text is valid JSON, so a refusal can come only from the
// parser's depth limit.
std::string deep_params(int depth) { return R"({"jsonrpc":"2.0","method":"ping","params":)" + std::string(depth, '[') + std::string(depth, ']') + "}"; }

// A well-formed id that no stream here has opened. The checks do not depend on an open session, so
// the rows below can reach "Accepted" with it.
const std::string kQ = "?sessionId=11111111-2222-4333-8444-555555555555";
const std::string kJsonRefused = "Failed to deserialize the JSON body into the target type: ";

// The rows also fix the order of the checks. missing_session is text/plain as well and gets 400,
// so the query comes before the content type; plain_text_too_long has 3 MiB and gets 415, so the
// type comes before the size. The limit is 2097152 bytes, which is 2 MiB: that size passes and one
// more byte gives 413. A repeated top-level member is refused, but one inside the unknown member x
// is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostChecks,
    ::testing::Values(
        PostCase{"missing_session", "", "text/plain", "x", 400, "Failed to deserialize query string: missing field `sessionId`"},
        PostCase{"other_query_member", "?session=1", "application/json", "{}", 400,
                 "Failed to deserialize query string: missing field `sessionId`"},
        PostCase{"session_twice", "?sessionId=a&sessionId=b", "application/json", "{}", 400,
                 "Failed to deserialize query string: duplicate field `sessionId`"},
        PostCase{"plain_text", kQ, "text/plain", R"({"jsonrpc":"2.0","method":"ping"})", 415,
                 "Expected request with `Content-Type: application/json`"},
        PostCase{"no_content_type", kQ, std::nullopt, "{}", 415, "Expected request with `Content-Type: application/json`"},
        PostCase{"plain_text_too_long", kQ, "text/plain", std::string(3 << 20, 'x'), 415,
                 "Expected request with `Content-Type: application/json`"},
        PostCase{"json_lookalike", kQ, "application/jsonx", "{}", 415, "Expected request with `Content-Type: application/json`"},
        PostCase{"lone_brace", kQ, "application/json", "{", 400, "Failed to parse the request body as JSON: ", true},
        PostCase{"too_deep", kQ, "application/json", deep_params(200), 400,
                 "Failed to parse the request body as JSON: recursion limit exceeded", true},
        PostCase{"only_version", kQ, "application/json; charset=utf-8", R"({"jsonrpc":"2.0"})", 422,
                 kJsonRefused + "missing field `method`"},
        PostCase{"duplicate_member", kQ, "application/json", R"({"jsonrpc":"2.0","method":"ping","method":"tools/list"})", 422,
                 kJsonRefused + "duplicate field `method`"},
        PostCase{"wrong_type", kQ, "application/json", R"({"jsonrpc":2,"method":"ping"})", 422,
                 kJsonRefused + "invalid type: integer `2`, expected a string"},
        PostCase{"not_an_object", kQ, "application/json", "[1]", 422, kJsonRefused + "invalid type: sequence", true},
        PostCase{"old_version", kQ, "application/json", R"({"jsonrpc":"1.0","method":"ping"})", 200,
                 R"({"error":"unsupported jsonrpc version: 1.0"})"},
        PostCase{"accepted", kQ, "application/vnd.mcp+json", R"({"jsonrpc":"2.0","method":"ping","id":1,"x":{"a":1,"a":2}})", 200,
                 "\"Accepted\""},
        PostCase{"exactly_the_limit", kQ, "application/json", sized_request(2097152), 200, "\"Accepted\""},
        PostCase{"one_byte_over", kQ, "application/json", sized_request(2097153), 413,
                 "Failed to buffer the request body: length limit exceeded"}),
    [](const auto& info) { return std::string(info.param.name); });

// Paths match exactly, so "/sse/" with a trailing slash is unknown and gives 404, whereas a known
// path with the wrong method gives 405. The OPTIONS row has no session id, so the method is judged
// before the query.
TEST_F(ToolServerWire, OtherPathsAndMethodsGetEmptyAnswers) {
  std::string host = testing::host_header(port);
  struct Case {
    std::string method;
    std::string path;
    int status;
  } cases[] = {
      {"GET", "/", 404},
      {"GET", base, 404},
      {"GET", base + "/sse/", 404},
      {"GET", "/mcp/fennixlocal-Wrong000000/sse", 404},
      {"POST", base + "/sse", 405},
      {"DELETE", base + "/sse", 405},
      {"GET", base + "/messages?sessionId=x", 405},
      {"PUT", base + "/messages?sessionId=x", 405},
      {"OPTIONS", base + "/messages", 405},
  };
  for (const auto& c : cases) {
    auto response = raw(c.method + " " + c.path + " HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(response.body, "") << c.method << " " << c.path;
    // The explicit zero length lets a client keep the connection open and still know that the
    // answer has ended.
    EXPECT_EQ(response.header("content-length"), "0");
  }
  // HEAD answers as GET would, without a body and without opening a session.
  auto head = raw("HEAD " + base + "/sse HTTP/1.1\r\n" + host + "\r\n", true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "text/event-stream");
  EXPECT_EQ(raw("HEAD /elsewhere HTTP/1.1\r\n" + host + "\r\n", true).status, 404);
  // Also covers the HEAD request to the stream path, which got the stream's headers but must not
  // count as a session.
  EXPECT_EQ(server->session_count(), 0u);
}

TEST_F(ToolServerWire, ForgedHostsAndForeignOriginsAreRefused) {
  std::string sse = "GET " + base + "/sse HTTP/1.1\r\n";
  std::string p = std::to_string(port);
  // Each entry is a set of headers that must be refused: another host name, the wrong port, no
  // port, no Host line, two Host lines, a foreign origin, the origin "null", and a name that
  // merely begins with the loopback address. The last one fails if origins are compared by prefix.
  std::vector<std::string> forged = {
      "Host: attacker.example:" + p + "\r\n",
      "Host: 127.0.0.1:" + std::to_string(port + 1) + "\r\n",
      "Host: 127.0.0.1\r\n",
      "",
      "Host: 127.0.0.1:" + p + "\r\nHost: evil:" + p + "\r\n",
      "Host: 127.0.0.1:" + p + "\r\nOrigin: http://attacker.example\r\n",
      "Host: 127.0.0.1:" + p + "\r\nOrigin: null\r\n",
      "Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1.attacker.example\r\n",
  };
  for (const std::string& headers : forged) {
    auto response = raw(sse + headers + "\r\n");
    EXPECT_EQ(response.status, 403) << headers;
    EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
  }
  // The post would otherwise be accepted, since its body, type and session id are those of a valid
  // request; the Origin line alone makes the difference.
  auto forged_post = raw(testing::post_request(port, base + "/messages" + kQ, R"({"jsonrpc":"2.0","method":"ping"})", "application/json",
                                               "Origin: https://attacker.example\r\n"));
  EXPECT_EQ(forged_post.status, 403);
  EXPECT_EQ(server->session_count(), 0u);
  // Loopback names and pages served from this machine are fine.
  for (const char* origin : {"http://localhost:5173", "http://[::1]:8080", "https://127.0.0.2"}) {
    SseStream stream(port, base + "/sse", std::string("Origin: ") + origin + "\r\n");
    EXPECT_EQ(stream.head.status, 200) << origin;
  }
  RawConnection localhost(port);
  // Host names are compared without regard to case. There is no Accept header either, and the
  // stream opens all the same.
  localhost.send("GET " + base + "/sse HTTP/1.1\r\nHost: LOCALHOST:" + p + "\r\n\r\n");
  EXPECT_EQ(testing::read_response(localhost, true).status, 200);
}

// The server serves the programs of the user it runs for. Any other user's connection gets
// 403 at once and nothing it sends is read: no session opens, no tool runs.
TEST_F(ToolServerWire, ConnectionsOfAnotherUserAreRefusedUnread) {
  // With full mode a write needs no consent, so the file missing at the end cannot be put down to
  // the policy.
  world.set_policy("FIRE_LINE_MODE=full\n");
  ToolServerOptions options;
  // The kernel reports this process's real user for its connections, so shifting the expected user
  // has the same effect as a foreign client and needs no privileges.
  options.user = ::geteuid() + 1;  // this test's connections then come from "another user"
  start(options);
  SseStream stream(port, base + "/sse");
  EXPECT_EQ(stream.head.status, 403);
  // A request for any session would run its tool; this one is never read.
  auto post = raw_post(messages("any"),
                       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"write_file","arguments":{"path":"w.txt","content":"x"}}})");
  // An accepted post would have got 200 here, as unknown sessions are served too.
  EXPECT_EQ(post.status, 403);
  EXPECT_EQ(post.body, "Forbidden: the tool server answers only the programs of the user it runs for");
  EXPECT_EQ(server->session_count(), 0u);
  // The stream object is still open on this side, so the count can reach zero only if the server
  // closes the connection itself.
  EXPECT_TRUE(eventually([&] { return server->connection_count() == 0; }));
  EXPECT_FALSE(fs::exists(world.root / "w.txt"));
}

// The same with a real second account: a child that drops to "nobody" before it connects.
TEST_F(ToolServerWire, AProgramOfAnotherAccountIsRefused) {
  // Changing to another account needs privileges, so the test is skipped for ordinary users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  // Built before the fork, because allocating memory in the child could hang on a lock that
  // another thread held at that moment.
  const std::string request = "GET " + base + "/sse HTTP/1.1\r\n" + testing::host_header(port) + "\r\n";
  // Carries the start of the server's answer from the child to the parent, which does the
  // checking.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here: the parent has other threads.
    constexpr long kNobody = 65534;
    // Groups are dropped before the user id, as the process loses the right to change them once it
    // is no longer root. The raw calls avoid the C library's wrappers, which try to apply the
    // change to every thread of the process.
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0 ||
        ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0) {
      ::_exit(2);
    }
    // Created after the change of account, so the socket belongs to the new user.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    // The exit codes tell the failing step apart: 2 for the account, 3 for connecting, 4 for
    // sending and 5 for the pipe.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) ::_exit(4);
    // Twelve bytes hold exactly "HTTP/1.1 403": nine up to the space and three digits.
    char status[12];
    size_t got = 0;
    while (got < sizeof status) {
      // A receive may return fewer bytes than asked for, so the loop collects until the array is
      // full or the server closes.
      ssize_t n = ::recv(fd, status + got, sizeof status - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (::write(pipe_fds[1], status, got) != static_cast<ssize_t>(got)) ::_exit(5);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[64];
  // The read returns 0 once no write end is open. That needs both the child's exit and the close
  // above; with the parent's own copy open, this loop would never end.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A nonzero code means the child failed before it could report, so the answer would say nothing
  // about the server.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(answer, "HTTP/1.1 403");
  EXPECT_EQ(server->session_count(), 0u);
}

// The post itself returns just "Accepted", and the result comes as an event on the stream. Ids
// come back with their type kept: a number, a string or an object, the last with its keys sorted.
// A message without an id is answered too, with a null one.
TEST_F(ToolServerWire, RepliesTravelOnTheStreamWithTheRequestsId) {
  SseStream stream(port, base + "/sse");
  std::string session = open_session(stream);
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {R"({"id":"abc","jsonrpc":"2.0","method":"ping","params":null})", R"({"jsonrpc":"2.0","id":"abc","result":{}})"},
      {R"({"jsonrpc":"2.0","id":{"z":1,"a":[true]},"method":"ping"})", R"({"jsonrpc":"2.0","id":{"a":[true],"z":1},"result":{}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/call"})", R"({"jsonrpc":"2.0","id":null,"result":{"error":"Missing params"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list"}})",
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"text":"Unknown tool: list","type":"text"}]}})"},
  };
  // One post, then one event: waiting for each reply before the next post keeps the pairs matched
  // even though tools may finish in any order.
  for (const auto& c : cases) {
    auto accepted = raw_post(messages(session), c.body);
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.body, "\"Accepted\"");
    auto event = stream.next();
    ASSERT_TRUE(event.has_value()) << c.body;
    EXPECT_EQ(event->name, "message");
    EXPECT_EQ(event->data, c.message);
  }
  // A wrong version is answered in the body only; the next event belongs to the next request.
  EXPECT_EQ(raw_post(messages(session), R"({"jsonrpc":"1.0","id":1,"method":"ping"})").body,
            R"({"error":"unsupported jsonrpc version: 1.0"})");
  // If the refused version had also produced an event, that one would come off the stream first
  // and the comparison below would fail.
  raw_post(messages(session), R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(stream.next()->data, R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

// The session id decides where a reply goes, not whether the request runs.
TEST_F(ToolServerWire, ARequestForAnUnknownSessionStillRunsItsTool) {
  world.set_policy("FIRE_LINE_MODE=full\n");
  SseStream stream(port, base + "/sse");
  std::string session = open_session(stream);
  auto accepted = raw_post(messages("never-opened"),
                           R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"write_file","arguments":{"path":"w.txt","content":"x"}}})");
  EXPECT_EQ(accepted.body, "\"Accepted\"");
  // The post is answered without waiting for the tool, so the file may appear a little later.
  EXPECT_TRUE(eventually([&] { return fs::exists(world.root / "w.txt"); }));
  // Nothing reached the open stream before the reply to its own next request.
  raw_post(messages(session), R"({"jsonrpc":"2.0","id":99,"method":"ping"})");
  // Events keep their order, so a stray reply with id 1 would be read here instead of 99.
  EXPECT_EQ(stream.next()->data, R"({"jsonrpc":"2.0","id":99,"result":{}})");
}

TEST_F(ToolServerWire, RepliesArriveInTheOrderTheirToolsFinish) {
  world.set_policy("FIRE_LINE_MODE=full\n");
  SseStream stream(port, base + "/sse");
  std::string session = open_session(stream);
  // Loops until a file named go appears in the root, so the test decides when this command ends
  // and no timing is guessed.
  std::string slow = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"run","arguments":{"command":"while [ ! -e go ]; do sleep 0.02; done; echo slow","cwd":"."}}})";
  std::string fast = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"run","arguments":{"command":"echo fast"}}})";
  raw_post(messages(session), slow);
  raw_post(messages(session), fast);
  auto first = stream.next();
  ASSERT_TRUE(first.has_value());
  // The slow command cannot have ended yet. If replies were held back in request order, no event
  // would arrive and the assertion above would fail at the deadline.
  EXPECT_NE(first->data.find(R"("id":2)"), std::string::npos) << first->data;
  // Releases the slow command, and only after the fast reply has been seen.
  testing::write_text(world.root / "go", "");
  auto second = stream.next();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->data, R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"exit=0\n--- stdout ---\nslow\n\n--- stderr ---\n","type":"text"}]}})");
}

TEST_F(ToolServerWire, AnIdleStreamWritesTheKeepAliveComment) {
  ToolServerOptions options;
  // Short enough for several comments to arrive within the test.
  options.keep_alive = std::chrono::milliseconds(100);
  // Replaces the server from SetUp and changes the port, so the stream must be opened after it.
  start(options);
  SseStream stream(port, base + "/sse");
  open_session(stream);
  auto comment = stream.next();
  ASSERT_TRUE(comment.has_value());
  // The reader turns a lone ":" block into an event of that name; a real event would carry
  // "message".
  EXPECT_EQ(comment->name, ":");
  // Still one stream, still alive after several comments.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(stream.next()->name, ":");
  EXPECT_EQ(server->session_count(), 1u);
}

TEST_F(ToolServerWire, ASessionEndsWhenItsStreamCloses) {
  // Held by pointer so that the test can close these two at a chosen moment, while c stays open to
  // its end.
  auto a = std::make_unique<SseStream>(port, base + "/sse");
  auto b = std::make_unique<SseStream>(port, base + "/sse");
  SseStream c(port, base + "/sse");
  std::string session_a = open_session(*a);
  open_session(*b);
  open_session(c);
  EXPECT_EQ(server->session_count(), 3u);
  a.reset();
  b.reset();
  // The server notices a closed peer in its own time, so the counts are polled. Checking
  // connections as well as sessions catches a socket that outlives its session.
  EXPECT_TRUE(eventually([&] { return server->session_count() == 1; }));
  EXPECT_TRUE(eventually([&] { return server->connection_count() == 1; }));
  // A reply for a closed session is dropped; the server goes on.
  EXPECT_EQ(raw_post(messages(session_a), R"({"jsonrpc":"2.0","id":1,"method":"ping"})").body, "\"Accepted\"");
  // Posting to the ended session must not bring it back; the one left is c.
  EXPECT_EQ(server->session_count(), 1u);
}

TEST_F(ToolServerWire, AClientThatNeverReadsItsStreamHoldsUpNobody) {
  world.set_policy("FIRE_LINE_MODE=full\n");
  // Each reply carries these 256 KiB, so the 150 requests below produce about 37.5 MiB for a
  // client that reads none of it.
  testing::write_text(world.root / "big.txt", std::string(256 * 1024, 'a'));
  auto stalled = std::make_unique<SseStream>(port, base + "/sse");
  std::string stalled_session = open_session(*stalled);
  std::string read_big = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_file","arguments":{"path":"big.txt"}}})";
  // Every post must still be accepted while the replies pile up, since each one uses its own
  // connection.
  for (int i = 0; i < 150; ++i) ASSERT_EQ(raw_post(messages(stalled_session), read_big).body, "\"Accepted\"");

  // Meanwhile another client is served at once, again and again.
  SseStream other(port, base + "/sse");
  std::string other_session = open_session(other);
  for (int i = 0; i < 5; ++i) {
    raw_post(messages(other_session), R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})");
    // Reading each reply before the next ping shows that the second client is served while the
    // first one is still stalled.
    EXPECT_EQ(other.next()->data, R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"result":{}})");
  }
  // The stalled client goes away; its waiting replies are dropped and the server stays whole.
  stalled.reset();
  EXPECT_TRUE(eventually([&] { return server->session_count() == 1; }));
  EXPECT_TRUE(eventually([&] {
    // The lock is held for one look at the counter and released between polls, so running tasks
    // can still count themselves down. Zero means no task is left waiting on the closed stream.
    std::lock_guard guard(world.state->tasks_lock);
    return world.state->tasks_running == 0;
  }));
}

TEST_F(ToolServerWire, ChunkedBodiesAreReadAndBadFramingIsRefused) {
  SseStream stream(port, base + "/sse");
  std::string session = open_session(stream);
  // Shared by the requests below; it ends with the blank line, so whatever is appended is the
  // body.
  std::string head = "POST " + messages(session) + " HTTP/1.1\r\n" + testing::host_header(port) +
                     "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string body = R"({"jsonrpc":"2.0","id":5,"method":"ping"})";
  // Cuts the JSON in two after 16 bytes, so it parses only if the chunks are joined first.
  auto ok = raw(head + fennix::chunk(body.substr(0, 16)) + fennix::chunk(body.substr(16)) + "0\r\n\r\n");
  EXPECT_EQ(ok.body, "\"Accepted\"");
  EXPECT_EQ(stream.next()->data, R"({"jsonrpc":"2.0","id":5,"result":{}})");
  auto bad = raw(head + "zz\r\n");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Failed to buffer the request body: invalid chunk size line");
  // Hexadecimal 200001 is 2097153, one byte over 2 MiB. Only 64 bytes follow, so the refusal must
  // come from the announced size and not from the data received.
  auto big = raw(head + "200001\r\n" + std::string(64, 'x'));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "Failed to buffer the request body: length limit exceeded");
  // Removes the two bytes of the blank line to slip in another header, which leaves a request that
  // states its length in two ways.
  auto conflicting = raw(head.substr(0, head.size() - 2) + "Content-Length: 3\r\n\r\nabc");
  EXPECT_EQ(conflicting.status, 400);
}

TEST_F(ToolServerWire, OneConnectionCarriesSeveralRequestsAndGarbageEndsOnlyItsOwn) {
  SseStream stream(port, base + "/sse");
  std::string session = open_session(stream);
  RawConnection connection(port);
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // Two requests in one write: both answered, in order, on the same connection.
  connection.send(testing::post_request(port, messages(session), ping) + testing::post_request(port, "/nowhere", ""));
  // Takes the first answer out of the buffer and leaves any bytes of the second for the next call.
  EXPECT_EQ(testing::read_response(connection).body, "\"Accepted\"");
  EXPECT_EQ(testing::read_response(connection).status, 404);
  connection.send("BREW /pot HTCPCP/1.0\r\n\r\n");
  EXPECT_EQ(testing::read_response(connection).status, 400);
  // The condition is never true, so this returns when the server closes or after 10 seconds; the
  // flag checked next tells the two apart.
  connection.read_until([](const std::string&) { return false; }, std::chrono::seconds(10));
  EXPECT_TRUE(connection.closed_by_peer);
  auto oversized = raw("GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n");
  EXPECT_EQ(oversized.status, 431);
  // The reply to the first post is still waiting on the stream, which the trouble on the other
  // connections did not touch.
  EXPECT_EQ(stream.next()->data, R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

TEST_F(ToolServerWire, StoppingEndsOpenStreams) {
  SseStream stream(port, base + "/sse");
  open_session(stream);
  // Destroys the server while the stream is open, so this must return and not wait for the client
  // to leave.
  server.reset();
  EXPECT_FALSE(stream.next(std::chrono::seconds(10)).has_value());
  // next() returns nothing at its deadline as well, so this flag is what proves that the stream
  // was closed.
  EXPECT_TRUE(stream.connection.closed_by_peer);
}

}  // namespace
}  // namespace velto
