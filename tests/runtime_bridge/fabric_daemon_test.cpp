/*
 * Starts the fabric daemon with a fake go program and checks several ways the start can end: a
 * port already open, a missing source or program, a daemon that comes up, and one that does not
 * listen in time. An open port means no spawn. The fake go leaves a note with its folder and
 * arguments, from which the tests learn whether and how it ran.
 */
#include "runtime_bridge/fabric_daemon.hpp"

#include <thread>

#include "fakes/fake_programs.hpp"
#include "fakes/tcp_listener.hpp"
#include "runtime_bridge/fabric_fixture.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

// A daemon source folder and a fake `go` that notes where and how it was run.
class DaemonStartTest : public ::testing::Test {
 protected:
  // Declared first because source, record and the fake bin folder are built from its path, in
  // declaration order.
  testing::TempHome home;
  App app;
  fs::path source = home.root() / "fabric-orchestrator";
  fs::path record = home.root() / "go-ran";
  testing::ScopedEnv folder{"ZADORUZA_FABRIC_DAEMON_DIR", source.string()};
  testing::FakeBin bin{home.root() / "bin"};

  void add_source() { testing::write_text(source / "cmd" / "weftd" / "main.go", "package main\n"); }
  // `then` runs after the note is written.
  void fake_go(const std::string& then) {
    // The note is written under another name and then moved, so a test that waits for it does not
    // see it half written. It holds the working folder, a bar and the arguments.
    bin.add("go", "#!/bin/sh\necho \"$(pwd)|$*\" > '" + record.string() + ".tmp'; mv '" + record.string() + ".tmp' '" +
                      record.string() + "'\n" + then);
  }
  // Needed because the child runs on its own and may write its note after the start call has
  // returned.
  bool go_ran() {
    // A deadline that only matters when the child never ran.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(record);
  }
};

TEST_F(DaemonStartTest, AnOpenPortIsTakenForTheDaemonAndNothingIsSpawned) {
  add_source();
  fake_go("");
  fakes::FakeHttpServer daemon;
  daemon.on("GET", "/health", fakes::Script::respond(200, R"({"queueDepth":0})"));
  testing::ScopedEnv port("ZADORUZA_FABRIC_PORT", std::to_string(daemon.port()));
  auto reply = testing::call(app, "start_go_fabric_daemon");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["started"], false);
  EXPECT_EQ(reply.value["reachable"], true);
  EXPECT_EQ(reply.value["queueDepth"], 0);
  // Gives a wrongly started go time to leave its note before the check that there is none.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(record));

  // A port held by something that is no daemon still counts; its failure is the result.
  daemon.on("GET", "/health", fakes::Script::respond(404, "no"));
  auto other = testing::call(app, "start_go_fabric_daemon");
  ASSERT_TRUE(other.ok);
  EXPECT_EQ(other.value["reachable"], false);
  EXPECT_EQ(other.value["started"], false);
  EXPECT_EQ(other.value["error"], daemon.url("/health") + " returned 404 Not Found: no");
}

TEST_F(DaemonStartTest, RefusesWithoutTheSourceOrTheGoProgram) {
  testing::TcpListener refused(0, false);
  testing::ScopedEnv port("ZADORUZA_FABRIC_PORT", std::to_string(refused.port()));
  fake_go("");
  auto missing = testing::call(app, "start_go_fabric_daemon");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error(), "Go fabric daemon source not found under " + source.string());
  EXPECT_FALSE(fs::exists(record));

  // With the source present the start gets as far as the spawn, and fails there because no go
  // program can be found.
  add_source();
  testing::FakeBin nothing(home.root() / "empty-bin", false);
  auto unspawned = testing::call(app, "start_go_fabric_daemon");
  EXPECT_FALSE(unspawned.ok);
  EXPECT_EQ(unspawned.error(), "failed to spawn go fabric daemon: program not found: go");
}

// The Python server ends once it has answered a GET, not on a bare connection, so a port probe
// that just connects does not use it up before the health request. Its alarm ends it after 120
// seconds if no request comes.
TEST_F(DaemonStartTest, WaitsForTheSpawnedDaemonToOpenItsPort) {
  add_source();
  // The fake daemon serves one "/health" on the fabric port, then ends.
  fake_go(R"(exec python3 - <<'PY'
import http.server, os, signal
signal.alarm(120)
class Health(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'{"schema":"weftd.health.v1","queueDepth":2}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.server.done = True
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", int(os.environ["ZADORUZA_FABRIC_PORT"])), Health)
server.done = False
while not server.done:
    server.handle_request()
PY
)");
  // The port must be free, as the child binds it itself from the variable it inherits.
  testing::ScopedEnv port("ZADORUZA_FABRIC_PORT", std::to_string(testing::closed_port()));
  // The limit is generous here so a loaded machine cannot fail the test; the command's is 8 s.
  auto status = start_go_fabric_daemon(std::chrono::seconds(90));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["started"], true);
  EXPECT_EQ((*status)["reachable"], true);
  EXPECT_EQ((*status)["schema"], "weftd.health.v1");
  ASSERT_TRUE(go_ran());
  EXPECT_EQ(testing::read_text(record), source.string() + "|run ./cmd/weftd\n");
}

TEST_F(DaemonStartTest, ADaemonThatNeverListensIsReportedAndLeftRunning) {
  add_source();
  // Outlives the 600 ms limit, so the failure comes from the wait running out and not from the
  // child ending.
  fake_go("exec sleep 5\n");
  testing::TcpListener refused(0, false);
  testing::ScopedEnv port("ZADORUZA_FABRIC_PORT", std::to_string(refused.port()));
  auto status = start_go_fabric_daemon(std::chrono::milliseconds(600));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "started go run ./cmd/weftd but http://127.0.0.1:" + std::to_string(refused.port()) +
                                " did not become reachable within 8s");
  EXPECT_TRUE(go_ran());
}

TEST(DaemonFolder, DefaultsBesideTheSourceTree) {
  testing::ScopedEnv unset("ZADORUZA_FABRIC_DAEMON_DIR", std::nullopt);
  // The folder's sibling is this source tree: it holds the file that names the folder.
  auto beside_the_tree = [](const fs::path& folder) {
    if (!folder.is_absolute() || folder.filename() != "fabric-orchestrator") return false;
    // Looks through the siblings instead of naming one, so the test does not depend on what the
    // source tree's folder is called.
    for (const auto& entry : fs::directory_iterator(folder.parent_path())) {
      if (fs::exists(entry.path() / "src" / "runtime_bridge" / "fabric_daemon.cpp")) return true;
    }
    return false;
  };
  EXPECT_TRUE(beside_the_tree(fabric_daemon_folder())) << fabric_daemon_folder();
  // A value of spaces counts as unset.
  testing::ScopedEnv blank("ZADORUZA_FABRIC_DAEMON_DIR", "  ");
  EXPECT_TRUE(beside_the_tree(fabric_daemon_folder())) << fabric_daemon_folder();
}

}  // namespace
}  // namespace velto
