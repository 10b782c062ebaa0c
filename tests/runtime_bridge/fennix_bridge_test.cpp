/*
 * Exercises a bridge that talks through files: a submission writes a JSON request into one folder
 * and waits for a file of the same name to appear in another, until a timeout. The tests play the
 * other side either by leaving the response out or by running a thread that polls for the request
 * and answers it. Each test uses its own temporary base folder, and calls make_bridge() when it
 * needs both folders to exist.
 */
#include "runtime_bridge/fennix_bridge.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/records.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

class FennixBridgeTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  App app;
  fs::path base = home.root() / "bridge";

  // Not part of a SetUp, because several tests depend on one or both folders being absent.
  void make_bridge() {
    fs::create_directories(base / "velto_ide_requests");
    fs::create_directories(base / "velto_ide_responses");
  }
  testing::Reply submit(json args) { return testing::call(app, "fennix_submit", json{{"args", std::move(args)}}); }
  // The error code form does not throw, so a missing request folder counts as zero requests.
  size_t requests_written() const {
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it(base / "velto_ide_requests", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
};

TEST_F(FennixBridgeTest, TaskIsCheckedBeforeTheFolders) {
  // Arguments that are not an object, or a task that is not text, get the same message as an empty
  // task instead of a decoding error. No base folder is set up here, so any check of the folders
  // made first would give a different error.
  for (json args : {json::object(), json{{"task", ""}}, json{{"task", 3}}, json("task"), json(nullptr)}) {
    auto reply = submit(args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), "Fennix task is empty") << args;
  }
}

TEST_F(FennixBridgeTest, MissingResponseFolderWritesNothing) {
  // Only the request folder exists. Both are required before anything is written, otherwise a
  // request would be left that no one can answer.
  fs::create_directories(base / "velto_ide_requests");
  auto reply = submit(json{{"task", "scan"}, {"baseDir", base.string()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "Fennix bridge request/response directories are not configured under " + base.string());
  EXPECT_EQ(requests_written(), 0u);
}

TEST_F(FennixBridgeTest, ZeroTimeOutWritesTheRequestAndReturnsAtOnce) {
  make_bridge();
  // A task of one space is accepted and sent as it is: only the empty string counts as empty.
  auto reply = submit(json{{"task", " "}, {"baseDir", base.string()}, {"timeoutMs", 0}});
  ASSERT_TRUE(reply.ok) << reply.error();
  std::string tx = reply.value["txId"];
  EXPECT_EQ(tx.rfind("fennix-", 0), 0u);
  EXPECT_EQ(reply.value["requestPath"], (base / "velto_ide_requests" / (tx + ".json")).string());
  EXPECT_EQ(reply.value["responsePath"], (base / "velto_ide_responses" / (tx + ".json")).string());
  // Running out of time is not a failed command. The reply is ok and the timeout is described
  // inside the response, with the limit in its text.
  EXPECT_EQ(reply.value["response"], ordered_json({{"code", "timeout"},
                                                    {"error", "No Fennix response file appeared within 0ms."},
                                                    {"ok", false}}));
  auto request = read_json_file(base / "velto_ide_requests" / (tx + ".json"));
  ASSERT_TRUE(request);
  // Neither args nor requesterId was given, so the request file shows their defaults.
  EXPECT_EQ((*request)["args"], json::object());
  EXPECT_EQ((*request)["requesterId"], "zadoruza");
  EXPECT_EQ((*request)["schema"], "zadoruza.fennix_request.v1");
  EXPECT_EQ((*request)["task"], " ");
  EXPECT_EQ((*request)["txId"], tx);
  // Two submissions in a row never share a transaction.
  auto again = submit(json{{"task", "t"}, {"baseDir", base.string()}, {"timeoutMs", 0}});
  EXPECT_NE(again.value["txId"], reply.value["txId"]);
  EXPECT_EQ(requests_written(), 2u);
}

TEST_F(FennixBridgeTest, ReturnsTheWorkersResponse) {
  make_bridge();
  // The worker answers whatever request appears, under the same name.
  std::thread worker([&] {
    // Gives up after 200 rounds of 20 ms, about 4 seconds, so that join() returns even if no
    // request is ever written.
    for (int i = 0; i < 200; ++i) {
      std::error_code ec;
      for (fs::directory_iterator it(base / "velto_ide_requests", ec); !ec && it != fs::directory_iterator(); ++it) {
        if (it->path().extension() != ".json") continue;
        // The response comes at least 300 ms after the request is seen, so the submission must
        // really wait. Had the timeout "soon" been read as 0, the result would be the timeout
        // response.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // A failed ASSERT here leaves only the lambda, not the test, which then goes on to join
        // the thread.
        ASSERT_TRUE(write_json_file(base / "velto_ide_responses" / it->path().filename(),
                                    json{{"ok", true}, {"echo", read_json_file(it->path()).value()["args"]}}));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // A timeout that is not a non-negative integer falls back to the (long) default.
  auto reply = submit(json{{"task", "scan"}, {"baseDir", base.string()}, {"timeoutMs", "soon"},
                           {"args", {{"q", 1}}}, {"requesterId", {{"who", "me"}}}});
  // Has to come before the ASSERT below. Returning from the test with a thread still joinable
  // would end the whole process.
  worker.join();
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["response"], ordered_json::parse(R"({"echo":{"q":1},"ok":true})"));
}

TEST_F(FennixBridgeTest, UnparsableResponseFailsWithTheParserText) {
  make_bridge();
  std::thread worker([&] {
    // At most 500 rounds of 20 ms, about 10 seconds, which stays within the 20 second timeout of
    // the submission.
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      for (fs::directory_iterator it(base / "velto_ide_requests", ec); !ec && it != fs::directory_iterator(); ++it) {
        if (it->path().extension() != ".json") continue;
        testing::write_text(base / "velto_ide_responses" / it->path().filename(), "{half");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto reply = submit(json{{"task", "scan"}, {"baseDir", base.string()}, {"timeoutMs", 20000}});
  worker.join();
  EXPECT_FALSE(reply.ok);
  // Only a fragment is searched for, since the position and details are the JSON library's
  // wording.
  EXPECT_NE(reply.error().find("parse error"), std::string::npos) << reply.error();
}

TEST(FennixTimeout, DefaultsAndCeiling) {
  EXPECT_EQ(fennix_timeout_ms(json{{"timeoutMs", 1500}}), 1500u);
  // Text, negative, fractional and null values all give the default rather than an error or a
  // clamped number.
  for (json bad : {json("1500"), json(-1), json(2.5), json(nullptr)}) {
    EXPECT_EQ(fennix_timeout_ms(json{{"timeoutMs", bad}}), kFennixDefaultTimeoutMs) << bad;
  }
  // The largest unsigned 64-bit value is a valid non-negative integer, so it is cut to the maximum
  // and does not fall back to the default.
  EXPECT_EQ(fennix_timeout_ms(json::parse(R"({"timeoutMs":18446744073709551615})")), kFennixMaxTimeoutMs);
}

TEST_F(FennixBridgeTest, StatusReportsFoldersAndAnnouncedTasks) {
  // A blank baseDir counts as not given, so the path becomes the Fennix folder under the home,
  // which does not exist here.
  auto absent = testing::call(app, "fennix_bridge_status", json{{"baseDir", "  "}});
  ASSERT_TRUE(absent.ok);
  EXPECT_EQ(absent.value["baseDir"], (home.root() / "Fennix").string());
  EXPECT_EQ(absent.value["configured"], false);
  EXPECT_EQ(absent.value["message"], "Fennix bridge base directory is not mounted or configured.");

  // The base folder now exists without its two subfolders. It is still not configured, but the
  // message changes, which tells the two states apart.
  fs::create_directories(base);
  auto bare = testing::call(app, "fennix_bridge_status", json{{"baseDir", base.string()}});
  EXPECT_EQ(bare.value["configured"], false);
  EXPECT_EQ(bare.value["message"], "Fennix bridge directories checked.");
  EXPECT_EQ(bare.value["tasks"], ordered_json::array());

  make_bridge();
  testing::write_text(base / "velto_ide_public_config.json", R"({"tasks":["scan",3,"fix"]})");
  auto ready = testing::call(app, "fennix_bridge_status", json{{"baseDir", base.string()}});
  EXPECT_EQ(ready.value["configured"], true);
  // The 3 is skipped because it is not text, and the remaining names keep their order.
  EXPECT_EQ(ready.value["tasks"], ordered_json({"scan", "fix"}));
  EXPECT_EQ(ready.value["requestDir"], (base / "velto_ide_requests").string());
  // A config file that cannot be parsed gives an empty task list, just like a missing one.
  testing::write_text(base / "velto_ide_public_config.json", "not json");
  EXPECT_EQ(testing::call(app, "fennix_bridge_status", json{{"baseDir", base.string()}}).value["tasks"],
            ordered_json::array());
}

}  // namespace
}  // namespace velto
