/*
 * Checks how the settings record travels between the interface and its JSON file. Loading falls
 * back to a default record when the file is absent or unreadable, and in the second case moves the
 * file aside first. Saving checks the arguments, removes credentials and writes known members
 * ahead of the others. The rest covers permissions, a folder that cannot be made, and a save
 * killed at different moments, which must leave either the old text or the new one.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app_state.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::call;
using testing::read_text;
using testing::TempHome;
using testing::write_text;

class SettingsTest : public ::testing::Test {
 protected:
  TempHome home;
  App app;
  std::filesystem::path file() const { return home.data_folder() / "settings.json"; }
  void SetUp() override { register_managed_states(app); }
};

// Compared as text, so the order of the members counts too. Keys default to empty strings, while
// the optional pelk members are null, which keeps "not set" apart from false.
constexpr const char* kDefaultReply =
    R"({"anthropicKey":"","openaiKey":"","geminiKey":"","openrouterKey":"","mistralKey":"","groqKey":"",)"
    R"("providerAccounts":[],"pelkPath":null,"pelkAutoStart":null,"pelkPreferRotatingProxy":null})";

TEST_F(SettingsTest, NoFileGivesTheDefaultRecord) {
  auto reply = call(app, "load_settings");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value.dump(), kDefaultReply);
}

TEST_F(SettingsTest, KnownMembersComeFirstThenExtrasInByteOrder) {
  write_text(file(), R"({"theme":"dark","pelkAutoStart":false,"alpha":1,"Zeta":2})");
  auto reply = call(app, "load_settings");
  ASSERT_TRUE(reply.ok);
  std::string expected = kDefaultReply;
  // 20 is the length of the replaced text: 15 for the quoted name, 1 for the colon and 4 for null.
  expected.replace(expected.find("\"pelkAutoStart\":null"), 20, "\"pelkAutoStart\":false");
  // Takes off the closing brace so that the extra members can be appended before a new one.
  expected.pop_back();
  // In byte order upper case precedes lower case, so "Zeta" comes before "alpha", whatever the
  // order in the file.
  expected += R"(,"Zeta":2,"alpha":1,"theme":"dark"})";
  EXPECT_EQ(reply.value.dump(), expected);
}

struct BadFile {
  const char* name;
  std::string content;
};

// GoogleTest finds this through the argument's type and prints the name alone; otherwise a failure
// could dump the 400,000 brackets of the nested case.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second Test base
// beside the one from SettingsTest.
class BadSettingsFile : public SettingsTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadSettingsFile, ReadsAsDefaultsAndIsSetAside) {
  write_text(file(), GetParam().content);
  auto reply = call(app, "load_settings");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value.dump(), kDefaultReply);
  // The unreadable file is kept beside, so a later save cannot destroy what the user had.
  EXPECT_FALSE(std::filesystem::exists(file()));
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.data_folder())) {
    // rfind with position 0 tests for a prefix, leaving the rest of the name open.
    if (entry.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) {
      ++aside;
      EXPECT_EQ(read_text(entry.path()), GetParam().content);
    }
  }
  EXPECT_EQ(aside, 1);
}

// One flaw is enough to reject the whole file. Null is refused for a key, although saved files
// hold null for the optional pelk members. The last argument turns the names into test names, so
// they have to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSettingsFile,
    ::testing::Values(BadFile{"NullKey", R"({"anthropicKey":null})"},
                      BadFile{"DuplicateKnownKey", R"({"pelkPath":"a","pelkPath":"b"})"},
                      BadFile{"DuplicateAccountMember", R"({"providerAccounts":[{"route":"a","route":"b"}]})"},
                      BadFile{"TrailingText", R"({"theme":"dark"} x)"},
                      BadFile{"ByteOrderMark", "\xEF\xBB\xBF{}"},
                      BadFile{"NotUtf8", "{\"theme\":\"\xFF\"}"},
                      BadFile{"NotAnObject", "[1,2]"},
                      BadFile{"AccountNotAnObject", R"({"providerAccounts":["x"]})"},
                      BadFile{"FlagNotBoolean", R"({"pelkAutoStart":"yes"})"},
                      BadFile{"Empty", ""},
                      // Deep enough to overflow the stack of anything that recursed over it.
                      BadFile{"NestedTooDeep", R"({"theme":)" + std::string(200000, '[') + std::string(200000, ']') + "}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only known members must be unique. For the others the last value wins, inside nested objects as
// well.
TEST_F(SettingsTest, RepeatedUnknownMembersAreNotAnError) {
  write_text(file(), R"({"theme":"a","theme":"b","layout":{"x":1,"x":2}})");
  auto reply = call(app, "load_settings");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value["theme"], "b");
  EXPECT_EQ(reply.value["layout"]["x"], 2);
}

TEST_F(SettingsTest, SaveRefusesAKnownMemberGivenTwiceAndWritesNothing) {
  struct Case {
    const char* settings;
    const char* reason;  // empty: accepted
  };
  // The accepted case has to stay last: it creates the file, and the refused cases check that no
  // file exists.
  const Case cases[] = {
      {R"({"pelkPath":"a","pelkPath":"b"})", "duplicate field `pelkPath`"},
      {R"({"openaiKey":"","theme":"x","openaiKey":""})", "duplicate field `openaiKey`"},
      {R"({"providerAccounts":[{"accountId":"a","route":"r","accountId":"b"}]})", "duplicate field `accountId`"},
      {R"({"theme":"a","theme":"b","layout":{"x":1,"x":2}})", ""},
  };
  for (const auto& c : cases) {
    // The request is built as text because a json object holds one value per name, so the
    // duplicate would be lost before it reached the command.
    auto reply = testing::call_text(
        app, std::string(R"({"kind":"invoke","cmd":"save_settings","args":{"settings":)") + c.settings + "}}");
    if (*c.reason == '\0') {
      EXPECT_TRUE(reply.ok) << c.settings << ": " << reply.error();
      continue;
    }
    EXPECT_EQ(reply.error(), std::string("invalid args `settings` for command `save_settings`: ") + c.reason);
    EXPECT_FALSE(std::filesystem::exists(file())) << c.settings;
  }
  EXPECT_EQ(call(app, "load_settings").value["theme"], "b");
}

TEST_F(SettingsTest, SaveDropsCredentialsAndWritesTheFileForm) {
  // Names are matched by substring and without regard to case, so "Monkey" and "secretary" go
  // along with "apiKey" and "accessTOKEN". The rule does not reach into accounts, where secretSlot
  // has to survive.
  json settings = {{"openaiKey", "sk-live"},
                   {"apiKey", "a"},
                   {"Monkey", "b"},
                   {"accessTOKEN", "c"},
                   {"secretary", "d"},
                   {"editorFont", "mono"},
                   {"meshMaxSummaryTokens", 4096},  // numbers are not credentials
                   {"providerAccounts",
                    {{{"route", "api-key"}, {"accountId", "w"}, {"secretSlot", "openai"}, {"note", 1}}}},
                   {"pelkPath", "/opt/pelk"}};
  auto saved = call(app, "save_settings", {{"settings", settings}});
  ASSERT_TRUE(saved.ok) << saved.error();
  // A known key is blanked but keeps its place, while an unknown credential disappears. The
  // account gains its missing members as empty strings, and its own extras follow the known ones
  // in byte order.
  EXPECT_EQ(read_text(file()),
            "{\n"
            "  \"anthropicKey\": \"\",\n"
            "  \"openaiKey\": \"\",\n"
            "  \"geminiKey\": \"\",\n"
            "  \"openrouterKey\": \"\",\n"
            "  \"mistralKey\": \"\",\n"
            "  \"groqKey\": \"\",\n"
            "  \"providerAccounts\": [\n"
            "    {\n"
            "      \"accountId\": \"w\",\n"
            "      \"providerId\": \"\",\n"
            "      \"ragNodeId\": \"\",\n"
            "      \"accountLabel\": \"\",\n"
            "      \"route\": \"api-key\",\n"
            "      \"note\": 1,\n"
            "      \"secretSlot\": \"openai\"\n"
            "    }\n"
            "  ],\n"
            "  \"pelkPath\": \"/opt/pelk\",\n"
            "  \"pelkAutoStart\": null,\n"
            "  \"pelkPreferRotatingProxy\": null,\n"
            "  \"editorFont\": \"mono\",\n"
            "  \"meshMaxSummaryTokens\": 4096\n"
            "}");
  auto reply = call(app, "load_settings");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value["openaiKey"], "");
  // Accounts keep the members the interface stores in them.
  EXPECT_EQ(reply.value["providerAccounts"][0]["secretSlot"], "openai");
}

TEST_F(SettingsTest, SettingsAndTheirFolderArePrivate) {
  ASSERT_TRUE(call(app, "save_settings", {{"settings", json::object()}}).ok);
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home.data_folder().c_str(), &st), 0);
  // The folder needs the owner's execute bit to be entered, hence 0700 where the file has 0600.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsTest, SaveFailsWithItsTextWhenTheFolderCannotBeMade) {
  // A file where the data folder should be.
  std::filesystem::remove_all(home.data_folder());
  write_text(home.data_folder(), "not a folder");
  auto reply = call(app, "save_settings", {{"settings", json::object()}});
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error().rfind("mkdir settings dir: ", 0), 0u) << reply.error();
}

TEST_F(SettingsTest, InterruptedSaveLeavesOneWholeFile) {
  ASSERT_TRUE(save_settings(UserSettings{}).ok());
  const std::string old_text = read_text(file());
  UserSettings big;
  // About 60 bytes a member makes more than a megabyte, which gives the kill a real chance to land
  // during the write. None of the names contains a credential word, so nothing is dropped and
  // new_text is what a full save writes.
  for (int i = 0; i < 20000; ++i) big.extra["member" + std::to_string(i)] = std::string(40, 'x');
  const std::string new_text = dump_pretty(settings_to_json(big));
  // The delays spread the kill from before the save to around its end. Where it lands varies
  // between runs, so both texts are accepted; once a child has finished, later rounds start from
  // the new text.
  for (int delay_us : {0, 50, 200, 1000, 3000, 10000}) {
    pid_t pid = ::fork();
    // The child leaves through _exit, which skips destructors. A normal return would run the
    // fixture's teardown in the child and remove the home that the parent still uses.
    if (pid == 0) {
      (void)save_settings(big);
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(delay_us));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been reaped by now, so no writer is left that could change the file during the
    // read.
    std::string now = read_text(file());
    EXPECT_TRUE(now == old_text || now == new_text) << "torn file after " << delay_us << "us";
  }
}

}  // namespace
}  // namespace velto
