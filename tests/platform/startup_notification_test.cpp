#include "platform/startup_notification.hpp"

#include <gtest/gtest.h>

namespace velto::platform {
namespace {

TEST(StartupNotification, AsksForTheDefaultActionWithTheTwoTexts) {
  auto command = startup_notification_command();
  ASSERT_GE(command.size(), 3u);
  EXPECT_EQ(command.front(), "notify-send");
  EXPECT_NE(std::find(command.begin(), command.end(), "--action=default=Open chat"), command.end());
  EXPECT_EQ(command[command.size() - 2], "Quarnex local is online");
  EXPECT_EQ(command.back(), "Velto IDE local lane ready — click to open chat. (Not Antigravity.)");
}

TEST(StartupNotification, OnlyTheActivatedActionOpensTheChat) {
  EXPECT_TRUE(notification_activated("default\n"));
  EXPECT_TRUE(notification_activated("default"));
  EXPECT_FALSE(notification_activated(""));
  EXPECT_FALSE(notification_activated("\n"));
  EXPECT_FALSE(notification_activated("0\n"));
  EXPECT_FALSE(notification_activated("defaults\n"));
}

}  // namespace
}  // namespace velto::platform
