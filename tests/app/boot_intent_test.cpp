/*
 * Checks how the command line and a greeting file become the boot intent, and how the first
 * workspace is picked from the same arguments. derive_boot_intent builds the value,
 * store_boot_intent keeps it, and get_local_boot_intent replies with it as JSON. The stored value
 * belongs to the process and not to an App, so a check of the default reply has to run before
 * anything is stored.
 */
#include "app/boot_intent.hpp"

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::TempHome;
using testing::write_text;
using Args = std::vector<std::string>;

TEST(SmokeOutScan, TakesTheFirstNonBlankValue) {
  struct Case {
    Args args;
    std::optional<std::string> path;
  };
  // The argument after a bare --smoke-out is taken as it stands, even when it looks like an
  // option. A blank value does not end the scan: in the second row it moves on and finds out.json.
  // Outer spaces are trimmed and inner ones kept.
  const Case cases[] = {
      {{"velto-ide", "--smoke-out", "--smoke-out=x.json"}, "--smoke-out=x.json"},
      {{"velto-ide", "--smoke-out", "  ", "--smoke-out=out.json"}, "out.json"},
      {{"velto-ide", "--smoke-out=  spaced name.json  "}, "spaced name.json"},
      {{"velto-ide", "--smoke-out"}, std::nullopt},
      {{"velto-ide", "--smoke-out="}, std::nullopt},
      {{"velto-ide", "--smoke-out", "-r.json"}, "-r.json"},
      {{"--smoke-out=self.json"}, "self.json"},  // the program's own path is scanned too
      {{"velto-ide", "--smoke-outx=a"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_smoke_out(c.args), c.path) << ::testing::PrintToString(c.args);
}

TEST(BootFlags, StartupAndOpenChatForms) {
  struct Case {
    Args args;
    bool startup;
    bool open_chat;
  };
  // --startup opens the chat as well. The open-chat forms match anywhere inside an argument, which
  // is why a folder name in argv[0] is enough, and --startup is case-sensitive.
  const Case cases[] = {
      {{"velto-ide"}, false, false},
      {{"velto-ide", "zadoruza://open-chat"}, false, true},
      {{"velto-ide", "--startup"}, true, true},
      {{"velto-ide", "--open-local-chat"}, false, true},
      {{"velto-ide", "x-open-chat-y"}, false, true},
      {{"/opt/open-local-chat/velto-ide"}, false, true},  // argv[0] counts
      {{"velto-ide", "--Startup"}, false, false},
      {{"velto-ide", "zadoruza://anything"}, false, true},
  };
  for (const auto& c : cases) {
    auto intent = derive_boot_intent(c.args, std::nullopt);
    EXPECT_EQ(intent.startup, c.startup) << ::testing::PrintToString(c.args);
    EXPECT_EQ(intent.open_local_chat, c.open_chat) << ::testing::PrintToString(c.args);
  }
}

TEST(Greeting, FileIsTrimmedAndBlankMeansNone) {
  TempHome home;
  // Without this variable the greeting is looked for in the temporary folder, under a longer file
  // name.
  testing::ScopedEnv local("LOCALAPPDATA", std::nullopt);
  auto path = greeting_file_path();
  EXPECT_EQ(path, home.root() / "tmp" / "velto-ide-local_hello.txt");
  EXPECT_FALSE(read_greeting(path));
  write_text(path, "  \n hello there \t\n");
  EXPECT_EQ(read_greeting(path), "hello there");
  write_text(path, " \n\t ");
  EXPECT_FALSE(read_greeting(path));
  // A byte that is not valid UTF-8 discards the whole greeting, not just that byte.
  write_text(path, "hi \xFF");
  EXPECT_FALSE(read_greeting(path));
  testing::ScopedEnv set("LOCALAPPDATA", (home.root() / "local").string());
  EXPECT_EQ(greeting_file_path(), home.root() / "local" / "velto-ide" / "local_hello.txt");
}

TEST(BootIntent, ReplyKeepsDeclaredOrderAndNullGreeting) {
  LocalBootIntent intent = derive_boot_intent({"velto-ide", "--startup"}, std::nullopt);
  // Comparing the dumped text also checks the order of the keys, which a comparison of parsed
  // objects could miss.
  EXPECT_EQ(boot_intent_to_json(intent).dump(),
            R"({"startup":true,"open_local_chat":true,"lane":"local","engine":"quarnex","hello":null})");
  intent.hello = "hi";
  EXPECT_EQ(boot_intent_to_json(intent)["hello"], "hi");
}

TEST(BootIntent, CommandRepliesTheDefaultBeforeAnyStoreAndTheFirstStoreAfter) {
  App app;
  // This call must stay ahead of the stores below, since the cell cannot be emptied again.
  auto before = testing::call(app, "get_local_boot_intent");
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.value.dump(),
            R"({"startup":false,"open_local_chat":false,"lane":"local","engine":"quarnex","hello":null})");
  store_boot_intent(derive_boot_intent({"x", "--startup"}, "hello"));
  store_boot_intent(derive_boot_intent({"x"}, std::nullopt));  // dropped: the cell is write-once
  auto after = testing::call(app, "get_local_boot_intent");
  EXPECT_EQ(after.value["startup"], true);
  EXPECT_EQ(after.value["hello"], "hello");
}

TEST(InitialWorkspace, FirstExistingNonOptionArgumentAsTyped) {
  TempHome home;
  auto folder = home.root() / "project";
  std::filesystem::create_directories(folder);
  auto relative = std::filesystem::relative(folder);
  // The option is skipped, the missing path fails the existence check, and the folder is returned
  // with its trailing slash, not normalised.
  EXPECT_EQ(initial_workspace({"velto-ide", "-v", (home.root() / "missing").string(), folder.string() + "/"}),
            folder.string() + "/");
  // A relative path is resolved against the current folder for the check but returned as typed.
  EXPECT_EQ(initial_workspace({"velto-ide", relative.string()}), relative.string());
  EXPECT_FALSE(initial_workspace({"velto-ide", "-v", "--startup"}));
  EXPECT_FALSE(initial_workspace({folder.string()}));  // the program's own path never counts
}

TEST(InitialWorkspace, CommandReadsThisProcessArguments) {
  App app;
  // The arguments depend on how the test program was started, so the expected value is computed
  // from them; no match must become a JSON null.
  auto args = process_arguments();
  ASSERT_FALSE(args.empty());
  auto reply = testing::call(app, "get_initial_workspace");
  ASSERT_TRUE(reply.ok);
  auto expected = initial_workspace(args);
  EXPECT_EQ(reply.value, expected ? ordered_json(*expected) : ordered_json(nullptr));
}

}  // namespace
}  // namespace velto
