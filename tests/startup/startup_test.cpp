/*
 * Covers small start-up decisions: the automation flag, building the window context on a separate
 * thread, and handing a chat to a running window. Failures are checked by message or by a false
 * result.
 */
#include "startup/startup.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace velto {
namespace {

TEST(Startup, AutomationIsOnlyTheExactFlagAfterTheProgram) {
  EXPECT_TRUE(automation_requested({"velto-ide", "--automation"}));
  EXPECT_TRUE(automation_requested({"velto-ide", "/work", "--automation", "--automation"}));
  // The first element is the program's name and is skipped, so a flag in that place does not
  // count.
  EXPECT_FALSE(automation_requested({"--automation"}));
  EXPECT_FALSE(automation_requested({"velto-ide", "--automation=1", "automation"}));
}

TEST(Startup, TheContextIsBuiltOnItsOwnThread) {
  static const unsigned char kStream[] = {0x06};
  const webui::EmbeddedAsset entries[] = {{"/index.html", kStream, 1, 0}};
  auto context = build_context_on_own_thread(webui::AssetManifest{entries, {}});
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ(context->main_window.title, "Velto IDE");
  EXPECT_EQ(context->assets->size(), 1u);
}

// An empty manifest lacks the index page; the error must reach the caller from the other thread.
TEST(Startup, AContextThatCannotBeBuiltReportsWhy) {
  auto context = build_context_on_own_thread(webui::AssetManifest{});
  ASSERT_FALSE(context.ok());
  EXPECT_EQ(context.error(), "the embedded assets have no /index.html");
}

TEST(Startup, NoHandOverWithoutAChatToOpenOrWithoutADisplay) {
  LocalBootIntent plain;
  EXPECT_FALSE(hand_over_to_running_window(plain));
  testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  LocalBootIntent chat;
  chat.open_local_chat = true;
  EXPECT_FALSE(hand_over_to_running_window(chat));
}

}  // namespace
}  // namespace velto
