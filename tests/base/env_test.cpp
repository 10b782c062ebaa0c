/*
 * Checks the wrappers around the process environment: which values count as present, how defaults
 * are filled in, what child processes inherit and how numbers are parsed. Apart from the number
 * parsing, the tests change the real environment of the test program, each under names of its own
 * so that they do not disturb each other. ScopedEnv holds a variable at a value, or unset for
 * nullopt, during a test; variables it does not cover are removed by hand.
 */
#include "base/env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "support/test_env.hpp"

namespace velto::env {
namespace {

using testing::ScopedEnv;

TEST(Env, UnsetNonUnicodeAndBlankRules) {
  ScopedEnv unset("VELTO_T_UNSET", std::nullopt);
  ScopedEnv blank("VELTO_T_BLANK", " \t");
  ScopedEnv padded("VELTO_T_PADDED", " v ");
  ScopedEnv binary("VELTO_T_BINARY", std::string("\xFF\xFE"));
  EXPECT_FALSE(get("VELTO_T_UNSET"));
  EXPECT_EQ(get("VELTO_T_BLANK"), " \t");
  EXPECT_FALSE(get_nonblank("VELTO_T_BLANK"));
  EXPECT_EQ(get_nonblank("VELTO_T_PADDED"), " v ");  // used untrimmed
  EXPECT_FALSE(get("VELTO_T_BINARY"));
}

// Blank and non-Unicode values are treated like unset ones, so the default replaces them.
TEST(Env, SetIfUnsetKeepsRealValuesOnly) {
  ScopedEnv real("VELTO_T_REAL", "keep");
  ScopedEnv blank("VELTO_T_BLANK2", "  ");
  ScopedEnv binary("VELTO_T_BIN2", std::string("\xFF"));
  set_if_unset("VELTO_T_REAL", "new");
  set_if_unset("VELTO_T_BLANK2", "new");
  set_if_unset("VELTO_T_BIN2", "new");
  EXPECT_EQ(get("VELTO_T_REAL"), "keep");
  EXPECT_EQ(get("VELTO_T_BLANK2"), "new");
  EXPECT_EQ(get("VELTO_T_BIN2"), "new");
  unset("VELTO_T_NEVER");
  set_if_unset("VELTO_T_NEVER", "x");
  EXPECT_EQ(get("VELTO_T_NEVER"), "x");
  unset("VELTO_T_NEVER");
}

TEST(Env, VariablesForOwnProcessesStayOutOfChildren) {
  ScopedEnv ours("VELTO_T_OWN", std::nullopt);
  ScopedEnv users("VELTO_T_USERS", "theirs");
  // Looks for a NAME=value entry among those a child would get, which can differ from what get
  // returns in this process.
  auto inherited = [](const std::string& entry) {
    auto all = snapshot();
    return std::find(all.begin(), all.end(), entry) != all.end();
  };
  set_for_own_processes_if_unset("VELTO_T_OWN", "1");
  set_for_own_processes_if_unset("VELTO_T_USERS", "1");
  EXPECT_EQ(get("VELTO_T_OWN"), "1");
  EXPECT_FALSE(inherited("VELTO_T_OWN=1"));
  EXPECT_TRUE(inherited("VELTO_T_USERS=theirs"));  // the user's own value is passed on unchanged
  set("VELTO_T_OWN", "2");                          // set plainly later: an ordinary variable again
  EXPECT_TRUE(inherited("VELTO_T_OWN=2"));
}

TEST(Env, ParseUnsignedIsUntrimmed) {
  struct Case {
    const char* text;
    std::optional<unsigned long long> value;
  };
  // The limit is inclusive: 65535 passes, 65536 does not. A leading plus is allowed but needs a
  // digit after it.
  for (const auto& c : {Case{"4", 4}, Case{"+4", 4}, Case{" 4", std::nullopt}, Case{"4 ", std::nullopt},
                        Case{"", std::nullopt}, Case{"+", std::nullopt}, Case{"-1", std::nullopt},
                        Case{"65535", 65535}, Case{"65536", std::nullopt}, Case{"0x10", std::nullopt}}) {
    EXPECT_EQ(parse_unsigned(c.text, 65535), c.value) << c.text;
  }
}

TEST(Env, ReadsAreSafeWhileAnotherThreadWrites) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Names repeat every 64 rounds and lengths every 200, so variables are overwritten with longer
    // and shorter values during the reads.
    for (int i = 0; !stop; ++i) set("VELTO_T_RACE_" + std::to_string(i % 64), std::string(i % 200, 'x'));
  });
  for (int i = 0; i < 20000; ++i) (void)get("VELTO_T_RACE_" + std::to_string(i % 64));
  stop = true;
  writer.join();
  for (int i = 0; i < 64; ++i) unset("VELTO_T_RACE_" + std::to_string(i));
}

}  // namespace
}  // namespace velto::env
