/*
 * Runs the HTTP client against local fake servers and checks what a caller can rely on. Sending a
 * request yields a response whose body is still to be read, an error text, or a cancelled mark;
 * the body then comes whole through read_text, cut through read_excerpt, or line by line through
 * BodyLines. Scripts tell the fake server what to send, where to cut it and when to go quiet. The
 * last tests need no server and feed the line splitter and the UTF-8 decoder directly.
 */
#include "base/http_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <random>
#include <thread>

#include "base/text.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/tcp_listener.hpp"

namespace velto::http {
namespace {

using fakes::FakeHttpServer;
using fakes::Script;
using fakes::UnansweredPort;
using namespace std::chrono_literals;

// Room for every body these tests read whole.
constexpr size_t kAnyTestBody = 1024 * 1024;

// Collects lines until next reports any other state, whose text is dropped. A failure or a
// cancellation therefore looks the same here as a normal end.
std::vector<std::string> all_lines(ChunkSource& source) {
  BodyLines lines(source);
  std::vector<std::string> out;
  for (;;) {
    auto read = lines.next();
    if (read.state != LineState::line) break;
    out.push_back(read.text);
  }
  return out;
}

TEST(HttpClient, GetReturnsStatusHeadersAndBodyAndSendsTheHeadersGiven) {
  FakeHttpServer server;
  server.on("GET", "/hello", Script::respond(200, "hi there", {{"X-Reply", "yes"}}));
  Request request = Request::get(server.url("/hello?q=1"));
  request.headers.emplace_back("X-Asked", "please");
  auto sent = Client().send(request);
  ASSERT_TRUE(sent.response) << sent.error;
  EXPECT_EQ(sent.response->status(), 200);
  EXPECT_EQ(sent.response->header("x-reply"), "yes");
  auto body = sent.response->read_text(kAnyTestBody);
  EXPECT_EQ(body.state, ReadState::end);
  EXPECT_EQ(body.text, "hi there");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/hello?q=1");
  EXPECT_EQ(seen[0].header("X-Asked"), "please");
}

TEST(HttpClient, PostJsonSendsTheBodyWholeWithoutWaitingForContinue) {
  FakeHttpServer server;
  server.on("POST", "/chat", Script::respond(201, "{}"));
  std::string big(3 * 1024 * 1024, 'x');  // large enough that libcurl would ask for 100 Continue
  std::string body = "{\"text\":\"" + big + "\"}";
  auto sent = Client().send(Request::post_json(server.url("/chat"), body, {{"Authorization", "Bearer k"}}));
  ASSERT_TRUE(sent.response) << sent.error;
  EXPECT_EQ(sent.response->status(), 201);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer k");
  // By default libcurl adds "Expect: 100-continue" to large bodies; the client would then hold
  // back the body until the server replies or a wait runs out.
  EXPECT_FALSE(seen[0].header("Expect"));
}

TEST(HttpClient, ErrorStatusesAreResponsesNotFailures) {
  FakeHttpServer server;
  server.on("GET", "/missing", Script::respond(404, "nothing here"));
  auto sent = Client().send(Request::get(server.url("/missing")));
  ASSERT_TRUE(sent.response);
  EXPECT_FALSE(sent.response->is_success());
  EXPECT_EQ(sent.response->status(), 404);
  EXPECT_EQ(sent.response->read_text(kAnyTestBody).text, "nothing here");
}

TEST(HttpClient, StatusTextHasTheReasonPhraseOrSaysItIsUnknown) {
  const std::pair<long, const char*> cases[] = {{200, "200 OK"},
                                                {401, "401 Unauthorized"},
                                                {404, "404 Not Found"},
                                                {429, "429 Too Many Requests"},
                                                {500, "500 Internal Server Error"},
                                                {503, "503 Service Unavailable"},
                                                {299, "299 <unknown status code>"},
                                                {599, "599 <unknown status code>"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
}

TEST(HttpClient, TransportFailuresAreTextsAndNeverQuoteTheUrl) {
  auto refused = Client().send(Request::get("http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/x"));
  EXPECT_FALSE(refused.response);
  EXPECT_FALSE(refused.cancelled);
  EXPECT_FALSE(refused.error.empty());
  // These addresses are empty, without a host, of a scheme other than HTTP, or no address at all.
  // A key in the query must not leak into the error text, which a caller may show or log.
  for (std::string url : {"", "/v1/models:stream?key=SECRET", "ftp://127.0.0.1/x?key=SECRET", "not a url key=SECRET"}) {
    auto sent = Client().send(Request::get(url));
    EXPECT_FALSE(sent.response) << url;
    EXPECT_FALSE(sent.error.empty()) << url;
    EXPECT_EQ(sent.error.find("SECRET"), std::string::npos) << sent.error;
  }
}

TEST(HttpClient, ABodyCutShortIsAReadFailureAfterTheBytesThatCame) {
  FakeHttpServer server;
  Script script;
  // The head promises 100 bytes, but the connection closes after the seven of "partial"; the
  // caller gets those seven along with the failure.
  script.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\npartial");
  server.on("GET", "/short", script);
  auto sent = Client().send(Request::get(server.url("/short")));
  ASSERT_TRUE(sent.response);
  auto body = sent.response->read_text(kAnyTestBody);
  EXPECT_EQ(body.state, ReadState::failed);
  EXPECT_EQ(body.text, "partial");
  EXPECT_FALSE(body.error.empty());
}

// A peer (or a proxy before it) that answers with far more than the job needs: reading
// stops at the limit, so neither what is held nor the text handed on grows with the body.
TEST(HttpClient, BoundedReadsStopAtTheirLimitWhateverThePeerSends) {
  constexpr size_t kMiB = 1024 * 1024;
  constexpr uint64_t kBody = 64 * kMiB;
  const std::string x_piece(kMiB, 'x');
  struct Case {
    const char* name;
    // With a length announced, the excerpt can state how much was left out without reading it: 64
    // MiB less kQuotedBodyLimit. Without one, the amount is unknown and the note gives no number.
    std::optional<uint64_t> announced;  // Content-Length, or none (the body ends at close)
    bool excerpt;                       // read_excerpt() or read_text(1 MiB)
    ReadState state;
    std::string text;
    std::string error;
  } cases[] = {
      {"quoted, length announced", kBody, true, ReadState::end,
       std::string(kQuotedBodyLimit, 'x') + "\u2026 [" + std::to_string(kBody - kQuotedBodyLimit) + " more bytes left out]",
       ""},
      {"quoted, length unknown", std::nullopt, true, ReadState::end,
       std::string(kQuotedBodyLimit, 'x') + "\u2026 [the rest of the body was left out]", ""},
      {"whole reply refused", kBody, false, ReadState::failed, "", "reply body exceeds 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    Script script = Script::head(401, c.announced);
    script.send_repeated(x_piece, kBody / kMiB);
    server.on("GET", "/huge", script);
    {
      // The response lives in this inner block only; the connection has to be given up by its end,
      // or the wait below would not succeed.
      auto sent = Client().send(Request::get(server.url("/huge")));
      ASSERT_TRUE(sent.response) << sent.error;
      BodyText body = c.excerpt ? sent.response->read_excerpt() : sent.response->read_text(kMiB);
      EXPECT_EQ(body.state, c.state);
      EXPECT_EQ(body.text, c.text);
      EXPECT_EQ(body.error, c.error);
    }
    // The connection was dropped at the limit: the peer got to write little of its body
    // (what the sockets' buffers took), nowhere near all of it.
    ASSERT_TRUE(server.wait_for_no_connections());
    EXPECT_LT(server.bytes_written(), kBody / 2);
  }
}

TEST(HttpClient, BodiesUpToTheLimitAreReadWholeAndCutsKeepCharactersWhole) {
  struct Case {
    std::string body;  // "€" is three bytes
    size_t limit;
    // The note counts the bytes given up to keep a character whole as well. "ab€" has 5 bytes and
    // a limit of 4 falls inside the sign, so the text is cut back to 2 bytes and 3 are left out.
    // In "ab€!" with a limit of 5 the sign fits, and 1 byte is left out.
    std::string excerpt;
    // A body of exactly the limit still ends normally; one byte more is a failure for read_text.
    ReadState whole_state;
  } cases[] = {
      {"0123456789", 10, "0123456789", ReadState::end},
      {"0123456789A", 10, "0123456789\u2026 [1 more bytes left out]", ReadState::failed},
      {"ab\u20ac", 4, "ab\u2026 [3 more bytes left out]", ReadState::failed},
      {"ab\u20ac!", 5, "ab\u20ac\u2026 [1 more bytes left out]", ReadState::failed},
      {"", 0, "", ReadState::end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakeHttpServer server;
    server.on("GET", "/body", Script::respond(500, c.body));
    auto quoted = Client().send(Request::get(server.url("/body")));
    ASSERT_TRUE(quoted.response);
    EXPECT_EQ(quoted.response->read_excerpt(c.limit).text, c.excerpt);
    // A second request, as the excerpt has already consumed the body of the first response.
    auto whole = Client().send(Request::get(server.url("/body")));
    ASSERT_TRUE(whole.response);
    BodyText read = whole.response->read_text(c.limit);
    EXPECT_EQ(read.state, c.whole_state);
    if (read.state == ReadState::end) {
      EXPECT_EQ(read.text, c.body);
    }
  }
  EXPECT_EQ(size_text(64 * 1024), "64 KiB");
  EXPECT_EQ(size_text(17 * 1024 * 1024), "17 MiB");
  EXPECT_EQ(size_text(1000), "1000 bytes");
}

// By default the 302 itself is the response, so the caller sees the redirect; the new address is
// followed only with the option set.
TEST(HttpClient, RedirectsAreFollowedOnlyWhenAsked) {
  FakeHttpServer server;
  server.on("GET", "/old", Script::respond(302, "", {{"Location", "/new"}}));
  server.on("GET", "/new", Script::respond(200, "moved"));
  auto plain = Client().send(Request::get(server.url("/old")));
  ASSERT_TRUE(plain.response);
  EXPECT_EQ(plain.response->status(), 302);
  ClientOptions follow;
  follow.follow_redirects = true;
  auto followed = Client(follow).send(Request::get(server.url("/old")));
  ASSERT_TRUE(followed.response);
  EXPECT_EQ(followed.response->status(), 200);
  EXPECT_EQ(followed.response->read_text(kAnyTestBody).text, "moved");
}

TEST(HttpClient, StreamedBodyArrivesAsDecodedLinesWhereverThePiecesAreCut) {
  // "é" is two bytes, "€" three; the cuts fall inside them, inside "data:" and between CR and LF.
  const std::string body = "data: caf\xC3\xA9\r\ndata: 5\xE2\x82\xAC\n\nbad \xFF byte\nno final newline";
  FakeHttpServer server;
  Script script = Script::stream_head();
  // The cuts are byte offsets: 10 falls between the two bytes of "é", 12 between CR and LF, 22
  // before the last byte of "€". An unfinished character must be held until the rest comes, or it
  // would turn into U+FFFD.
  script.send_cut(body, {3, 10, 11, 12, 19, 20, 22, 23, 30});
  server.on("GET", "/stream", script);
  auto sent = Client().send(Request::get(server.url("/stream")));
  ASSERT_TRUE(sent.response);
  auto lines = all_lines(*sent.response);
  // Only LF ends a line, so the CR stays in the text. The bad byte becomes U+FFFD, and the last
  // words, which no newline ends, are not returned as a line.
  std::vector<std::string> expected = {"data: caf\xC3\xA9\r", "data: 5\xE2\x82\xAC", "", "bad \xEF\xBF\xBD byte"};
  EXPECT_EQ(lines, expected);
}

TEST(HttpClient, TimeOutsEndTheRequestWithATransportFailure) {
  UnansweredPort silent_connect;
  ClientOptions connect;
  connect.connect_timeout = 200ms;
  auto connecting = Client(connect).send(Request::get(silent_connect.url("/")));
  EXPECT_FALSE(connecting.response);
  // A time-out leaves this false, which lets a caller tell it from its own cancellation.
  EXPECT_FALSE(connecting.cancelled);
  EXPECT_FALSE(connecting.error.empty());

  FakeHttpServer server;
  server.on("GET", "/slow", Script::never_answer());
  ClientOptions total;
  // Here the connection is made but no head comes, so a connect time-out cannot help and the total
  // one has to end the wait.
  total.total_timeout = 200ms;
  auto waiting = Client(total).send(Request::get(server.url("/slow")));
  EXPECT_FALSE(waiting.response);
  EXPECT_FALSE(waiting.error.empty());
}

// Fires the token shortly after the request has started, from another thread.
struct LateCancel {
  // Declared before thread, since members are built in order and the thread copies the token as it
  // starts.
  CancelToken token = CancellationToken::make();
  std::thread thread{[t = token] {
    std::this_thread::sleep_for(100ms);
    t->cancel();
  }};
  // Destroying a thread that has not been joined would end the program; the join also keeps the
  // cancel from outlasting its own case.
  ~LateCancel() { thread.join(); }
};

TEST(HttpClient, CancellationEndsEveryPhase) {
  {
    UnansweredPort port;  // connecting; libcurl's own connect time-out is far away
    LateCancel cancel;
    auto sent = Client().send(Request::get(port.url("/")), cancel.token);
    EXPECT_TRUE(sent.cancelled);
  }
  FakeHttpServer server;
  server.on("GET", "/silent", Script::never_answer());
  Script stall = Script::stream_head();
  stall.send("data: one\n").stall();
  server.on("GET", "/stall", stall);
  {
    LateCancel cancel;  // waiting for the head
    auto sent = Client().send(Request::get(server.url("/silent")), cancel.token);
    EXPECT_TRUE(sent.cancelled);
  }
  {
    // The first line has to be read before the delay begins, so this case starts its own thread
    // later instead of using LateCancel, whose clock runs from its construction.
    auto token = CancellationToken::make();  // mid-body
    auto sent = Client().send(Request::get(server.url("/stall")), token);
    ASSERT_TRUE(sent.response);
    BodyLines lines(*sent.response);
    auto first = lines.next();
    EXPECT_EQ(first.state, LineState::line);
    EXPECT_EQ(first.text, "data: one");
    std::thread later([token] {
      std::this_thread::sleep_for(100ms);
      token->cancel();
    });
    EXPECT_EQ(lines.next().state, LineState::cancelled);
    later.join();
  }
  {
    auto token = CancellationToken::make();
    // Cancelled before the send: this has to be noticed without an answer, as the server never
    // gives one on this path.
    token->cancel();
    auto sent = Client().send(Request::get(server.url("/silent")), token);
    EXPECT_TRUE(sent.cancelled);
  }
}

TEST(HttpClient, PrivateChannelsAreHttpsOrLoopbackHttp) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.example.com/v1", true},
      {"HTTPS://api.example.com/v1", true},
      {"http://127.0.0.1:8080/v1", true},
      {"http://127.5.6.7/v1", true},
      {"http://localhost:1234/v1", true},
      {"http://[::1]:11434/api", true},
      {" http://127.0.0.1:1/x ", true},
      {"http://api.example.com/v1", false},
      {"http://10.0.0.2:8080/v1", false},
      {"http://127.0.0.1.example.com/v1", false},
      {"http://localhost.example.com/v1", false},
      {"/v1beta/models", false},
      {"", false},
      {"ftp://127.0.0.1/x", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(is_private_channel(url), expected) << url;
}

// Hands out the given pieces one per call, then reports the end however often it is asked, so line
// splitting can be tested without a network.
class ScriptedSource : public ChunkSource {
 public:
  explicit ScriptedSource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  BodyChunk next_chunk() override {
    if (next_ >= pieces_.size()) return {ReadState::end, {}, {}};
    return {ReadState::data, pieces_[next_++], {}};
  }

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
};

TEST(BodyLines, AnOverlongLineIsAFailureNotUnboundedGrowth) {
  // The limit is 64: after two pieces 80 bytes are waiting without a newline, and the newline in
  // the third piece comes too late.
  ScriptedSource source({std::string(40, 'a'), std::string(40, 'b'), "\n"});
  BodyLines lines(source, 64);
  auto read = lines.next();
  EXPECT_EQ(read.state, LineState::failed);
  EXPECT_NE(read.text.find("64"), std::string::npos);
}

TEST(Utf8StreamDecoder, AnySplitDecodesLikeTheWholeStream) {
  std::mt19937 random(7);
  // Valid characters of one to four bytes, mixed with broken input: a byte that never occurs in
  // UTF-8, sequences cut short, a lone continuation byte, an encoded surrogate (ED A0 80) and a
  // value above U+10FFFF (F4 90 80 80).
  const std::string alphabet[] = {"a", "\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xC3",
                                  "\xE2\x82", "\xF0\x9F", "\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    size_t parts = random() % 12;
    for (size_t i = 0; i < parts; ++i) bytes += alphabet[random() % std::size(alphabet)];
    text::Utf8StreamDecoder decoder;
    std::string streamed;
    size_t at = 0;
    while (at < bytes.size()) {
      // One to three bytes at a time, so a four-byte character never arrives in one piece.
      size_t take = 1 + random() % 3;
      streamed += decoder.feed(std::string_view(bytes).substr(at, take));
      at += take;
    }
    // An incomplete sequence at the very end may still be waiting for more bytes; finish settles
    // it, as the whole-text decoder does.
    streamed += decoder.finish();
    ASSERT_EQ(streamed, text::to_utf8_lossy(bytes)) << "round " << round;
  }
}

}  // namespace
}  // namespace velto::http
