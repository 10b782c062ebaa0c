#include "runtime_bridge/network_routes.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_programs.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

class NetworkRoutesTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  App app;
  testing::FakeBin bin{home.root() / "bin"};
  std::filesystem::path argv_file = home.root() / "npx-args";

  // A fake npx that records its arguments and prints `output` with the exit code.
  void npx(const std::string& output, int code) {
    testing::write_text(home.root() / "npx-out", output);
    bin.add("npx", "#!/bin/sh\necho \"$*\" > '" + argv_file.string() + "'\ncat '" + (home.root() / "npx-out").string() +
                       "'\nexit " + std::to_string(code) + "\n");
  }
};

TEST_F(NetworkRoutesTest, OneJsonValueIsTheResultWhateverTheExitCode) {
  npx("\n\n  {\"z\":1,\"a\":[true]}  \n", 3);
  auto lock = testing::call(app, "lock_network_routes");
  ASSERT_TRUE(lock.ok) << lock.error();
  EXPECT_EQ(lock.value.dump(), R"({"z":1,"a":[true]})");
  EXPECT_EQ(testing::read_text(argv_file), "--no-install tsx src/conductor/NetworkRouteLockCommand.ts --lock\n");
  auto verify = testing::call(app, "verify_network_routes");
  EXPECT_EQ(verify.value.dump(), R"({"z":1,"a":[true]})");
  EXPECT_EQ(testing::read_text(argv_file), "--no-install tsx src/conductor/NetworkRouteLockCommand.ts --verify\n");
}

TEST_F(NetworkRoutesTest, OtherOutputGivesTheFallbackObject) {
  struct Case {
    std::string output;
    int code;
    std::string lock;
    std::string verify;
  } cases[] = {
      {"{\"a\":1}\n{\"b\":2}\n", 0, R"({"ok":true,"raw":"{\"a\":1}\n{\"b\":2}\n"})", R"({"raw":"{\"a\":1}\n{\"b\":2}\n"})"},
      {"routes locked\n", 1, R"({"ok":false,"raw":"routes locked\n"})", R"({"raw":"routes locked\n"})"},
      {"", 0, R"({"ok":true,"raw":""})", R"({"raw":""})"},
      {"bad \xff byte", 0, "{\"ok\":true,\"raw\":\"bad \xef\xbf\xbd byte\"}", "{\"raw\":\"bad \xef\xbf\xbd byte\"}"},
  };
  for (const auto& c : cases) {
    npx(c.output, c.code);
    EXPECT_EQ(testing::call(app, "lock_network_routes").value.dump(), c.lock);
    EXPECT_EQ(testing::call(app, "verify_network_routes").value.dump(), c.verify);
  }
}

TEST_F(NetworkRoutesTest, MissingNpxIsAnError) {
  testing::FakeBin empty(home.root() / "empty", false);
  auto reply = testing::call(app, "lock_network_routes");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "program not found: npx");
}

}  // namespace
}  // namespace velto
