// The compiled application context: the product's identity, the main window, the content
// security policy, the plugin settings, the window permission rule and the embedded assets.
// Nothing of it is read at run time and nothing changes while the process runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "webui/assets.hpp"

namespace velto::webui {

struct WindowSettings {
  std::string label;
  std::string url;  // an asset path relative to the app's origin
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the application data folder
  std::string package_name;
  std::string package_version;
  std::string package_description;
  WindowSettings main_window;
  std::vector<std::string> icons;
  std::vector<CspDirective> csp;
  ordered_json plugins;
  std::shared_ptr<const AssetTable> assets;
};

inline constexpr std::string_view kAppOrigin = "velto://localhost";
inline constexpr std::string_view kMainWindowTitle = "Velto IDE";

// Builds the context around the embedded assets. Throws when the manifest is unusable (a
// missing main page), which start-up treats as a failed context.
AppContext build_app_context(const AssetManifest& manifest);

// The policy of a page: the directives in order, the script hashes added to script-src.
std::string content_security_policy(const AppContext& context);

// Only the main window and pop-outs ("popout-" + [A-Za-z0-9_-]+) may call the core.
bool window_may_call_core(std::string_view label);

// A pop-out label as the interface builds it, and any label a window may carry at all.
bool valid_window_label(std::string_view label);

// True for a document of the app's own origin ("velto://localhost/...").
bool is_app_page(std::string_view uri);

struct AssetResponse {
  int status = 404;
  std::string key;   // the asset served, empty when none
  std::string mime;
  std::string body;
  std::string csp;   // only for pages
};

// Answers one request of a window for `path` (the URI's path, without query).
AssetResponse serve_asset(const AppContext& context, std::string_view path);

}  // namespace velto::webui
