#include "shell/view_settings.hpp"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <optional>

namespace velto::shell {
namespace {

// Whether the engine's feature is on in `settings`; nullopt if the engine has none by that name.
std::optional<bool> feature_enabled(WebKitSettings* settings, const char* identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  WebKitFeature* feature = find_engine_feature(features, identifier);
  std::optional<bool> enabled;
  if (feature != nullptr) enabled = webkit_settings_get_feature_enabled(settings, feature) != FALSE;
  webkit_feature_list_unref(features);
  return enabled;
}

struct Settings {
  WebKitSettings* settings = webkit_settings_new();
  ~Settings() { g_object_unref(settings); }
};

// The engine reads GTK's font settings as its settings are made, which needs a display (the
// suite runs under Xvfb, as the end-to-end tests do).
class ViewSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
};

TEST_F(ViewSettings, ScrollAreasScrollOnThePagesThreadAndThePageMayUseTheClipboard) {
  Settings fresh;
  // The engine's own defaults, which the app changes: if the engine stops having the
  // setting, scroll areas are layers again and this fails.
  ASSERT_EQ(feature_enabled(fresh.settings, "AsyncOverflowScrolling"), std::optional<bool>(true));
  ASSERT_EQ(feature_enabled(fresh.settings, "AsyncFrameScrolling"), std::optional<bool>(true));

  Settings applied;
  apply_view_settings(applied.settings);
  EXPECT_EQ(feature_enabled(applied.settings, "AsyncOverflowScrolling"), std::optional<bool>(false));
  EXPECT_TRUE(webkit_settings_get_javascript_can_access_clipboard(applied.settings));
  // Only that feature: the document's own scrolling stays on the compositor's thread.
  EXPECT_EQ(feature_enabled(applied.settings, "AsyncFrameScrolling"), std::optional<bool>(true));
}

TEST_F(ViewSettings, AFeatureTheEngineLacksIsReportedAndChangesNothing) {
  Settings settings;
  EXPECT_FALSE(disable_engine_feature(settings.settings, "NoSuchFeatureInAnyEngine"));
  EXPECT_FALSE(disable_engine_feature(settings.settings, "AsyncOverflow"));  // a prefix is not a name
  EXPECT_EQ(feature_enabled(settings.settings, "AsyncOverflowScrolling"), std::optional<bool>(true));
}

}  // namespace
}  // namespace velto::shell
