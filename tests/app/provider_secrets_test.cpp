/*
 * Checks the store that keeps provider keys as one JSON object, under names joined from provider
 * and account, and the commands that consult it. Tests write or read the file directly beside the
 * commands, which fixes its exact form on disk as well as the replies. The account check combines
 * launch arguments, stored accounts from the settings and the saved secrets. The provider status
 * merges keys found in the environment at registration with secrets looked up when it is asked, so
 * the moment of register_managed_states matters.
 */
#include "app/provider_secrets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app_state.hpp"
#include "app/settings.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::call;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_text;

class SecretsTest : public ::testing::Test {
 protected:
  TempHome home;
  App app;
  std::filesystem::path file() const { return home.data_folder() / "provider_secrets.json"; }
  void SetUp() override { register_managed_states(app); }
  testing::Reply save(const std::string& provider, const std::string& account, const std::string& secret) {
    return call(app, "save_provider_secret", {{"provider", provider}, {"account", account}, {"secret", secret}});
  }
  testing::Reply status(const std::string& provider, const std::string& account) {
    return call(app, "provider_secret_status", {{"provider", provider}, {"account", account}});
  }
};

TEST(ProviderSecretKey, TrimsAndLowerCasesEachSide) {
  struct Case {
    const char* provider;
    const char* account;
    const char* key;
  };
  // The colon is not escaped, so "a:b" with "c" and "a" with "b:c" give the same key. Trimming and
  // lower-casing go beyond ASCII: the no-break and ideographic spaces are removed, and a capital
  // sigma at the end of a word becomes ς.
  for (const auto& c : {Case{" OpenAI ", "Work", "openai:work"}, Case{"a:b", "c", "a:b:c"}, Case{"a", "b:c", "a:b:c"},
                        Case{"\u00A0ÉCOLE\u3000", "ΣΑΣ", "école:σας"}}) {
    EXPECT_EQ(provider_secret_key(c.provider, c.account), c.key);
  }
}

TEST_F(SecretsTest, SavedSecretIsFoundUnderTheFoldedKeyAndKeptVerbatim) {
  ASSERT_TRUE(save(" OpenAI ", "Work", "  sk-1  ").ok);
  auto reply = status("openai", " work");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, true);
  // Only the key is folded. The secret keeps its surrounding blanks, since altering it could make
  // it a different credential.
  EXPECT_EQ(read_text(file()), "{\n  \"openai:work\": \"  sk-1  \"\n}");
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits. What is left must be 0600, so no other user can read the
  // secrets.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SecretsTest, BlankSecretIsRefusedBeforeAnyFileAccess) {
  auto reply = save("openai", "work", " \t ");
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "secret is empty");
  // A refused save must not leave even an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SecretsTest, OnlyNonBlankStringsCount) {
  // Written by hand, because the save command refuses a blank secret and so could not produce the
  // first entry. Such entries read as absent and not as an error.
  write_text(file(), R"({"a:blank":"  ","a:number":5,"other":{"kept":true}})");
  EXPECT_EQ(status("a", "blank").value, false);
  EXPECT_EQ(status("a", "number").value, false);
  EXPECT_EQ(status("a", "missing").value, false);
  // Members no command wrote are carried over when the file is rewritten.
  ASSERT_TRUE(save("a", "new", "s").ok);
  auto stored = json::parse(read_text(file()));
  EXPECT_EQ(stored["other"], json({{"kept", true}}));
  EXPECT_EQ(stored["a:number"], 5);
}

TEST_F(SecretsTest, DeleteWithoutAFileCreatesAnEmptyObject) {
  ASSERT_TRUE(call(app, "delete_provider_secret", {{"provider", "x"}, {"account", "y"}}).ok);
  // Deleting what was never saved succeeds and still writes the file, so a missing file is treated
  // as an empty object.
  EXPECT_EQ(read_text(file()), "{}");
  ASSERT_TRUE(save("x", "y", "s").ok);
  // Deletion folds its arguments as saving does: "X" and "Y " remove the entry stored as "x:y".
  ASSERT_TRUE(call(app, "delete_provider_secret", {{"provider", "X"}, {"account", "Y "}}).ok);
  EXPECT_EQ(status("x", "y").value, false);
}

TEST_F(SecretsTest, NonObjectFileReadsAsNoSecretsAndIsReplacedOnSave) {
  // This parses as JSON but is no object, so it counts as an empty store and the save overwrites
  // it. Text that does not parse is handled differently, by failing.
  write_text(file(), "[1]");
  EXPECT_EQ(status("a", "b").value, false);
  ASSERT_TRUE(save("a", "b", "s").ok);
  EXPECT_EQ(read_text(file()), "{\n  \"a:b\": \"s\"\n}");
}

TEST_F(SecretsTest, InvalidFileFailsEveryCommandAndIsLeftAlone) {
  write_text(file(), "{broken");
  // All three commands run before the loop body starts, so the last line checks the file after a
  // save and a delete have both been tried.
  for (const auto& reply : {status("a", "b"), save("a", "b", "s"),
                            call(app, "delete_provider_secret", {{"provider", "a"}, {"account", "b"}})}) {
    ASSERT_FALSE(reply.ok);
    EXPECT_NE(reply.error().find("parse error"), std::string::npos) << reply.error();
  }
  EXPECT_EQ(read_text(file()), "{broken");
}

// Gives the argument set with blank identifiers and a fixed team and squad; rank is left out so
// the default case can show it as null. Overrides replace members or add new ones. The object test
// is needed because update throws on any other kind of value.
json acl_args(json overrides) {
  json args = {{"providerId", ""}, {"accountId", ""}, {"secretSlot", ""}, {"ragNodeId", ""}, {"team", "t"},
               {"squad", "s"}};
  if (overrides.is_object()) args.update(overrides);
  return args;
}

TEST_F(SecretsTest, AccountCheckWithoutStoredAccounts) {
  struct Case {
    json args;
    const char* expected;
  };
  // A blank accountId is answered as "default". A provider without a stored policy only brings a
  // warning and stays ok. Naming a secretSlot with no saved secret sets ok to false, and that
  // warning is then the one shown. With neither given, there is no warning at all.
  const Case cases[] = {
      {acl_args({{"providerId", "openai"}}),
       R"({"accountId":"default","accountLabel":"default","ok":true,"providerId":"openai","ragNodeId":"","rank":null,"squad":"s","team":"t","warning":"no persisted provider-account policy found for openai; using launch request defaults"})"},
      {acl_args({{"secretSlot", "openai"}, {"accountId", "work"}, {"rank", 3}}),
       R"({"accountId":"work","accountLabel":"work","ok":false,"providerId":"","ragNodeId":"","rank":3,"squad":"s","team":"t","warning":"provider account work uses api-key route but no saved secret exists for openai"})"},
      {acl_args(json::object()),
       R"({"accountId":"default","accountLabel":"default","ok":true,"providerId":"","ragNodeId":"","rank":null,"squad":"s","team":"t","warning":null})"},
  };
  for (const auto& c : cases) {
    auto reply = call(app, "validate_provider_account_acl", c.args);
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value.dump(), c.expected);
  }
}

TEST_F(SecretsTest, AccountCheckUsesStoredAccounts) {
  UserSettings settings;
  // The values stand in the order account id, provider id, node id, label, route and extra
  // members. The second account has no id, so it can be matched only through its node.
  settings.provider_accounts = {
      ProviderAccount{"work", "openai", "", "Work account", "login", json::object()},
      ProviderAccount{"", "anthropic", "node-7", "", "api-key", json::object()},
      ProviderAccount{"keyed", "openai", "", "", "api-key", json::object()},
  };
  ASSERT_TRUE(save_settings(settings).ok());
  // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
  // lambda that returns one.
  auto run = [&](json overrides) {
    auto reply = call(app, "validate_provider_account_acl", acl_args(std::move(overrides)));
    EXPECT_TRUE(reply.ok) << reply.error();
    return reply.value;
  };
  // A login route is never tested for a secret.
  auto by_id = run({{"accountId", "work"}, {"secretSlot", "openai"}});
  EXPECT_EQ(by_id["accountLabel"], "Work account");
  EXPECT_EQ(by_id["ok"], true);
  EXPECT_TRUE(by_id["warning"].is_null());
  // Matching is case-sensitive although secret keys are folded.
  EXPECT_EQ(run({{"accountId", "Work"}, {"providerId", "x"}})["warning"],
            "no persisted provider-account policy found for x; using launch request defaults");
  // Matched through the node: identifier from the argument, route and label from the account.
  auto by_node = run({{"ragNodeId", "node-7"}, {"secretSlot", "anthropic"}});
  EXPECT_EQ(by_node["accountId"], "default");
  EXPECT_EQ(by_node["ok"], false);
  // Folded, this is "anthropic:default", the pair that the check builds from the slot and the
  // defaulted account id. The same request therefore turns from refused to ok.
  ASSERT_TRUE(call(app, "save_provider_secret", {{"provider", "Anthropic"}, {"account", "DEFAULT"}, {"secret", "k"}}).ok);
  EXPECT_EQ(run({{"ragNodeId", "node-7"}, {"secretSlot", "anthropic"}})["ok"], true);
  // An api-key account with an empty slot is not tested.
  EXPECT_EQ(run({{"accountId", "keyed"}})["ok"], true);
}

TEST_F(SecretsTest, ProviderStatusReadsOnlyTheKeysFoundAtSetUp) {
  // A second App is needed because SetUp has already registered the fixture's own one, under the
  // environment of the test run.
  App fresh;
  {
    ScopedEnv openai("OPENAI_API_KEY", " sk ");
    ScopedEnv gemini("GEMINI_API_KEY", "  ");
    ScopedEnv google("GOOGLE_API_KEY", "g");
    ScopedEnv anthropic("ANTHROPIC_API_KEY", std::nullopt);
    ScopedEnv grok("GROK_API_KEY", "x");
    ScopedEnv xai("XAI_API_KEY", std::nullopt);
    // The variables are restored when this block ends, so the true values below can come only from
    // what was read here.
    register_managed_states(fresh);
  }
  auto reply = call(fresh, "provider_status");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value["openai"], true);
  EXPECT_EQ(reply.value["gemini"], false);  // a blank first variable hides the second
  // The GROK_API_KEY variable alone is enough for xai, as XAI_API_KEY is unset here.
  EXPECT_EQ(reply.value["xai"], true);
  EXPECT_EQ(reply.value["anthropic"], false);
  EXPECT_EQ(reply.value["quarnex"], true);
  std::string order;
  for (const auto& [name, value] : reply.value.items()) order += name + ",";
  // The reply keeps its members in a fixed order, and the joined string pins that order as well as
  // the set of names.
  EXPECT_EQ(order, "quarnex,lmstudio,localai,llamacpp,anthropic,openai,gemini,xai,openrouter,mistral,groq,");
}

// The key routes follow the keys a request would use: one saved in Settings counts as a
// configured one, under the provider's name and the account Settings saves it under.
TEST_F(SecretsTest, AKeySavedInSettingsMakesItsProviderUsable) {
  // Asks afresh on each use, so a secret saved or deleted in between must show without registering
  // the App again.
  auto usable = [&](const char* provider) {
    auto reply = call(app, "provider_status");
    EXPECT_TRUE(reply.ok) << reply.error();
    return reply.value[provider].get<bool>();
  };
  // Without this check, a key already in the environment would make the later true result prove
  // nothing.
  ASSERT_FALSE(usable("mistral"));
  ASSERT_TRUE(save("mistral", "work", "mk").ok);
  EXPECT_FALSE(usable("mistral"));  // another account is not the one runs take
  ASSERT_TRUE(save(" Mistral", "Default", "mk").ok);
  EXPECT_TRUE(usable("mistral"));
  EXPECT_FALSE(usable("groq"));
  ASSERT_TRUE(call(app, "delete_provider_secret", {{"provider", "mistral"}, {"account", "default"}}).ok);
  EXPECT_FALSE(usable("mistral"));
  // A secrets file that does not read leaves the configured keys as they are.
  write_text(file(), "{not json");
  // Unlike the secret commands, which fail on such a file, the status still has to succeed, as the
  // helper expects an ok reply.
  EXPECT_FALSE(usable("mistral"));
}

}  // namespace
}  // namespace velto
