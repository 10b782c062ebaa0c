/*
 * Switches engine settings on a WebKitSettings object. Features are looked up by identifier in the
 * list the running engine reports, so an engine without the wanted feature costs a warning on
 * stderr and start-up goes on.
 */
#include "shell/view_settings.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace velto::shell {

WebKitFeature* find_engine_feature(WebKitFeatureList* features, const char* identifier) {
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0) return feature;
  }
  return nullptr;
}

bool disable_engine_feature(WebKitSettings* settings, const char* identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  WebKitFeature* feature = find_engine_feature(features, identifier);
  if (feature != nullptr) webkit_settings_set_feature_enabled(settings, feature, FALSE);
  // The feature belongs to this list, so the list is released after the feature's last use; the
  // return below compares the pointer with null and does not read through it.
  webkit_feature_list_unref(features);
  return feature != nullptr;
}

void apply_view_settings(WebKitSettings* settings) {
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (!disable_engine_feature(settings, "AsyncOverflowScrolling")) {
    std::fprintf(stderr,
                 "warning: the web engine has no \"AsyncOverflowScrolling\" setting; its scroll areas stay layers\n");
  }
}

}  // namespace velto::shell
