/*
 * Checks the LAN server commands from outside: a test starts the server through the dispatcher,
 * reads the real port from the shared LanServerState, and then talks to it with curl or headless
 * Chromium over loopback. The fixture builds a small dist folder for the server, with links in it
 * that lead outside. Replies are compared with what the status command and the network show
 * afterwards. A plain test at the end hands route tables and address lists straight to
 * choose_lan_address, with no server.
 */
#include "display_phases/lan_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "base/process.hpp"
#include "display_phases/lan_address.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::call;

std::string base64_decode(const std::string& text) {
  auto run = process::run({.argv = {"base64", "-d"}}, std::chrono::seconds(10), nullptr, text);
  return run ? run->out : "";
}

// Status 0 means that no HTTP status line was read, which is how the tests tell that nothing
// answers on a port.
struct Fetched {
  int status = 0;
  std::string headers;
  std::string body;
};

// curl on the loopback address only; --path-as-is keeps "../" as sent.
Fetched fetch(uint16_t port, const std::string& path, const std::vector<std::string>& extra = {}) {
  // "-D -" puts the response headers on the same output as the body, so one capture holds both,
  // divided by the first blank line.
  std::vector<std::string> argv = {"curl", "-s", "--path-as-is", "-D", "-", "--max-time", "10"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  auto run = process::run({.argv = argv}, std::chrono::seconds(20));
  Fetched out;
  if (!run) return out;
  auto split = run->out.find("\r\n\r\n");
  out.headers = run->out.substr(0, split);
  out.body = split == std::string::npos ? "" : run->out.substr(split + 4);
  std::smatch m;
  if (std::regex_search(out.headers, m, std::regex(R"(^HTTP/1\.1 (\d+))"))) out.status = std::stoi(m[1]);
  return out;
}

// A listening socket on an ephemeral port of every IPv4 address, as another program would hold it.
struct HeldPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
  HeldPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~HeldPort() { ::close(fd); }
};

// The temporary closes its socket when the return statement ends, after its port has been read, so
// the number comes back with the port released for the server to bind.
uint16_t free_port() { return HeldPort().port; }

// Members are built in this order, so the paths can use home, and are destroyed in reverse, so the
// app goes before home does.
class LanServerTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  App app;
  fs::path resource = home.root() / "app" / "resources";
  fs::path dist = resource / "dist";
  std::shared_ptr<LanServerState> state;

  void SetUp() override {
    register_managed_states(app);
    state = app.states().get<LanServerState>();
    state->resource_folder = resource;
    testing::write_text(dist / "index.html",
                        "<!doctype html><html><head><title>served</title><script type=\"module\" "
                        "src=\"/assets/main.js\"></script></head><body><div id=\"app\"></div></body></html>");
    // The product is left for a browser to work out: 42 appears nowhere in the source, so finding
    // it in a page proves that the script ran.
    testing::write_text(dist / "assets" / "main.js", "document.getElementById('app').textContent = 'script ran: ' + (6 * 7);");
    testing::write_text(dist / "docs" / "index.html", "docs page");
    testing::write_text(home.root() / "app" / "secret.txt", "outside");
    fs::create_symlink(home.root() / "app" / "secret.txt", dist / "linked.txt");
    fs::create_directory_symlink(home.root() / "app", dist / "linked-folder");
  }

  // gtest calls this even after a failed ASSERT in the test body, so it must also work when no
  // server is running.
  void TearDown() override { call(app, "stop_lan_server"); }

  // Gives the port the socket really has, which differs from the reported one when port 0 was
  // asked for. 0 stands for no bound port.
  uint16_t bound_port() {
    std::lock_guard guard(state->lock);
    return state->bound_port.value_or(0);
  }

  json status() { return json::parse(call(app, "lan_server_status").value.dump()); }
};

TEST_F(LanServerTest, StatusBeforeAnyStartAndStopWithoutAServer) {
  EXPECT_EQ(call(app, "lan_server_status").value.dump(), R"({"running":false,"port":null,"lan_ip":null,"url":null})");
  EXPECT_TRUE(call(app, "stop_lan_server").value.is_null());
  EXPECT_EQ(status()["running"], false);
}

TEST_F(LanServerTest, ServesTheFolderAndNothingOutsideIt) {
  auto started = call(app, "start_lan_server", {{"port", 0}});
  ASSERT_TRUE(started.ok) << started.error();
  auto& info = started.value;
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "port", "lan_ip", "qr_png_b64", "dist_dir"}));
  // The reply repeats the requested 0, in the URL as well, so the port for the requests below has
  // to come from the state.
  EXPECT_EQ(info["port"], 0);
  EXPECT_EQ(info["url"], "http://" + info["lan_ip"].get<std::string>() + ":0");
  EXPECT_EQ(info["dist_dir"], dist.string());
  uint16_t port = bound_port();
  ASSERT_NE(port, 0);

  auto index = fetch(port, "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("<title>served</title>"), std::string::npos);
  EXPECT_NE(index.headers.find("Content-Type: text/html"), std::string::npos);
  for (const char* header : {"Access-Control-Allow-Origin: *", "Access-Control-Allow-Methods: *",
                             "Access-Control-Allow-Headers: *", "Access-Control-Expose-Headers: *"}) {
    EXPECT_NE(index.headers.find(header), std::string::npos) << header;
  }
  auto script = fetch(port, "/assets/main.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_NE(script.headers.find("Content-Type: text/javascript"), std::string::npos);
  EXPECT_EQ(fetch(port, "/docs").body, "docs page");
  // A browser's request: the file comes back as it is, never compressed on the fly.
  for (const char* encodings : {"gzip, deflate, br, zstd", "gzip", "br"}) {
    auto accepted = fetch(port, "/assets/main.js", {"-H", std::string("Accept-Encoding: ") + encodings});
    EXPECT_EQ(accepted.status, 200) << encodings;
    EXPECT_EQ(accepted.headers.find("Content-Encoding"), std::string::npos) << encodings;
    EXPECT_EQ(accepted.body, "document.getElementById('app').textContent = 'script ran: ' + (6 * 7);") << encodings;
    // The script is 70 bytes long, so this length shows that the uncompressed file was sent.
    EXPECT_NE(accepted.headers.find("Content-Length: 70"), std::string::npos) << accepted.headers;
  }
  auto head = fetch(port, "/assets/main.js", {"-I"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body.find("getElementById"), std::string::npos);

  struct Case {
    std::string path;
    std::vector<std::string> extra;
    int status;
  };
  // Dot segments, links out of dist and an encoded null byte get the same 404 as a missing file.
  // The method counts before the path: PUT on /x gives 405 and OPTIONS on /anything gives 200,
  // though neither file exists.
  const std::vector<Case> cases = {
      {"/missing.js", {}, 404},
      {"/../secret.txt", {}, 404},
      {"/%2e%2e/secret.txt", {}, 404},
      {"/assets/%2E%2E/%2e%2e/secret.txt", {}, 404},
      {"/assets/..%2f..%2fsecret.txt", {}, 404},
      {"/linked.txt", {}, 404},
      {"/linked-folder/secret.txt", {}, 404},
      {"/index.html%00.js", {}, 404},
      {"/", {"-X", "POST"}, 405},
      {"/", {"-X", "DELETE"}, 405},
      {"/x", {"-X", "PUT", "--data", "x"}, 405},
      {"/anything", {"-X", "OPTIONS"}, 200},
  };
  for (const auto& c : cases) {
    auto got = fetch(port, c.path, c.extra);
    EXPECT_EQ(got.status, c.status) << c.path;
    // The file outside dist holds just this word, so it would show up in the body if a link were
    // followed. The CORS header is expected on refusals too.
    EXPECT_EQ(got.body.find("outside"), std::string::npos) << c.path;
    EXPECT_NE(got.headers.find("Access-Control-Allow-Origin: *"), std::string::npos) << c.path;
  }
  EXPECT_TRUE(fetch(port, "/", {"-X", "OPTIONS"}).body.empty());
}

TEST_F(LanServerTest, QrCodeDecodesToTheUrlAndChromiumRunsTheServedPage) {
  auto started = call(app, "start_lan_server", {{"port", 0}});
  ASSERT_TRUE(started.ok) << started.error();
  // The field holds the base64 of an SVG document, not of a PNG, as the check for an XML start
  // shows.
  std::string svg = base64_decode(started.value["qr_png_b64"]);
  ASSERT_EQ(svg.rfind("<?xml", 0), 0u);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, std::regex(R"re(<svg[^>]* width="(\d+)" height="(\d+)")re")));
  int side = std::stoi(m[1]);
  EXPECT_EQ(m[1], m[2]);
  // Each module is 8 pixels wide. A side of 264, for example, is 33 modules; taking off 8 and 17
  // leaves 8, a multiple of 4.
  EXPECT_EQ(side % 8, 0);
  EXPECT_EQ((side / 8 - 8 - 17) % 4, 0) << "a QR symbol is 17 + 4k modules plus the 8 of the quiet zone";

  fs::path profile = home.root() / "chromium-profile";
  std::vector<std::string> chromium = {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                       "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                       "--disable-sync", "--user-data-dir=" + profile.string()};
  // Chromium draws the SVG; zbarimg reads the picture back.
  fs::path svg_file = home.root() / "qr.svg";
  fs::path png = home.root() / "qr.png";
  testing::write_text(svg_file, svg);
  auto shot = chromium;
  shot.insert(shot.end(), {"--screenshot=" + png.string(), "--window-size=" + std::to_string(side + 40) + "," +
                                                               std::to_string(side + 40),
                           "file://" + svg_file.string()});
  ASSERT_TRUE(process::run({.argv = shot}, std::chrono::seconds(90)));
  auto decoded = process::run({.argv = {"zbarimg", "--raw", "-q", png.string()}}, std::chrono::seconds(30));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->out, started.value["url"].get<std::string>() + "\n");

  auto dump = chromium;
  // The port comes from the state because the advertised URL ends in :0. --dump-dom prints the
  // page as its scripts have left it, not the source.
  dump.insert(dump.end(), {"--dump-dom", "http://127.0.0.1:" + std::to_string(bound_port()) + "/"});
  auto page = process::run({.argv = dump}, std::chrono::seconds(90));
  ASSERT_TRUE(page);
  EXPECT_NE(page->out.find("script ran: 42"), std::string::npos) << page->out;
}

TEST_F(LanServerTest, RestartStopsTheOldServerAndAPortInUseFails) {
  uint16_t first = free_port();
  uint16_t second = free_port();
  ASSERT_TRUE(call(app, "start_lan_server", {{"port", first}}).ok);
  EXPECT_EQ(fetch(first, "/").status, 200);
  ASSERT_TRUE(call(app, "start_lan_server", {{"port", second}}).ok);
  EXPECT_EQ(fetch(second, "/").status, 200);
  EXPECT_EQ(status()["port"], second);
  EXPECT_EQ(status()["url"], "http://" + status()["lan_ip"].get<std::string>() + ":" + std::to_string(second));
  // The old server may take a moment to let go of its port, so this tries up to 100 times with 20
  // ms between tries, about 2 seconds of waiting.
  for (int i = 0; i < 100 && fetch(first, "/").status != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(fetch(first, "/").status, 0) << "the first server still answers";

  HeldPort held;
  auto refused = call(app, "start_lan_server", {{"port", held.port}});
  EXPECT_EQ(refused.error(), "bind 0.0.0.0:" + std::to_string(held.port) + " failed: Address already in use (os error 98)");
  // The failed start has still ended the server on the second port: the status is back to its
  // empty form, and that port must go quiet.
  EXPECT_EQ(status(), json::parse(R"({"running":false,"port":null,"lan_ip":null,"url":null})"));
  for (int i = 0; i < 100 && fetch(second, "/").status != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(fetch(second, "/").status, 0);

  ASSERT_TRUE(call(app, "start_lan_server", {{"port", second}}).ok);
  ASSERT_TRUE(call(app, "stop_lan_server").ok);
  EXPECT_EQ(status()["running"], false);
}

TEST_F(LanServerTest, FindsTheBuiltFolderUpTheTreeButNotPastAnIncompleteOne) {
  fs::path deep = home.root() / "app" / "a" / "b" / "c";
  fs::create_directories(deep);
  state->resource_folder = deep;
  // The search begins at a/b/c, finds no dist there or in b, and stops at a/dist. The dist made in
  // SetUp lies under app/resources, off this path.
  testing::write_text(home.root() / "app" / "a" / "dist" / "index.html", "found up the tree");
  auto started = call(app, "start_lan_server", {{"port", 0}});
  ASSERT_TRUE(started.ok) << started.error();
  EXPECT_EQ(started.value["dist_dir"], (home.root() / "app" / "a" / "dist").string());
  EXPECT_EQ(fetch(bound_port(), "/").body, "found up the tree");

  fs::create_directories(deep / "dist");  // present but incomplete: it wins, and fails
  auto refused = call(app, "start_lan_server", {{"port", 0}});
  EXPECT_EQ(refused.error(),
            "dist/ not found at " + (deep / "dist").string() + ". Run `npm run build` first, then start the server.");
  // The first server is gone too, although the second start failed for want of a complete folder.
  EXPECT_EQ(status()["running"], false);
}

TEST(LanAddress, FirstAddressOfAnInterfaceWithADefaultRoute) {
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  const std::string wlan_default = "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
  const std::string eth_default = "eth0\t00000000\t010010AC\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  const std::string eth_local = "eth0\t000010AC\t00000000\t0001\t0\t0\t100\t0000FFFF\t0\t0\t0\n";
  const std::vector<InterfaceAddress> addresses = {
      {"lo", "127.0.0.1"}, {"eth0", "172.16.0.5"}, {"wlan0", "192.168.1.20"}, {"eth0", "172.16.0.6"}};
  struct Case {
    std::string table;
    std::vector<InterfaceAddress> addresses;
    std::string expected;
  };
  // In the second case the table names wlan0 first, but eth0 leads the address list, and the first
  // of its two addresses is the answer. Cases without a match, the empty table included, fall back
  // to 127.0.0.1.
  const std::vector<Case> cases = {
      {header + eth_local, addresses, "127.0.0.1"},                       // no default route
      {header + wlan_default + eth_default, addresses, "172.16.0.5"},    // the interface listed first wins
      {header + wlan_default, addresses, "192.168.1.20"},
      {header + wlan_default, {{"lo", "127.0.0.1"}, {"eth0", "172.16.0.5"}}, "127.0.0.1"},  // no IPv4 on it
      {"", addresses, "127.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_lan_address(c.table, c.addresses), c.expected) << c.table;
}

}  // namespace
}  // namespace velto
