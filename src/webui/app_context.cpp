/*
 * Assembles the application context from constants and the asset manifest, then answers questions
 * about it: the policy text, the windows that may call the core, the URIs that are the app's own,
 * and the reply to a path. Building throws unless /index.html exists, the entry on which path
 * resolution falls back. A request runs through percent decoding, lookup, decompression and type
 * detection, and pages also get the policy text. The functions that take a context only read it.
 */
#include "webui/app_context.hpp"

#include <stdexcept>

#include "base/folders.hpp"
#include "base/percent_encoding.hpp"

namespace velto::webui {
namespace {

// Keywords such as 'self' carry their own single quotes, because content_security_policy joins the
// sources exactly as they stand here.
std::vector<CspDirective> policy_directives() {
  // No content-delivery host: every library is bundled, nothing is fetched at run time.
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'unsafe-inline'", "'unsafe-eval'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"connect-src",
       {"'self'", "http://127.0.0.1:*", "ws://127.0.0.1:*", "https://api.quarnex.dev", "https://quarnex.dev",
        "https://api.openai.com", "https://generativelanguage.googleapis.com", "https://api.x.ai",
        "https://openrouter.ai", "https://api.mistral.ai", "https://api.groq.com"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"font-src", {"'self'", "data:"}},
      {"worker-src", {"'self'", "blob:"}},
      {"frame-src", {"'none'"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'self'"}},
  };
}

ordered_json plugin_settings() {
  ordered_json plugins = ordered_json::object();
  plugins["shell"] = ordered_json{{"open", true}};
  ordered_json updater = ordered_json::object();
  // Data only: there is no update feed to reach from here.
  updater["endpoints"] = ordered_json::array({"https://releases.zadoruza.dev/velto-ide/{{target}}/{{current_version}}"});
  updater["pubkey"] = "dmVsdG8taWRlLXVwZGF0ZXM=";
  updater["windows"] = ordered_json{{"installMode", "passive"}};
  plugins["updater"] = updater;
  return plugins;
}

bool label_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

AppContext build_app_context(const AssetManifest& manifest) {
  AppContext context;
  context.product_name = "Velto IDE";
  context.version = "1.0.0";
  context.identifier = folders::kAppIdentifier;
  context.package_name = "velto-ide";
  context.package_version = "1.0.0";
  context.package_description = "ZadorUZA — local multi-agent IDE with a SecondVelto-attached coding Qwen";
  // The numbers are positional: 1600 by 1000 is the window's size, 800 by 600 its minimum.
  context.main_window = WindowSettings{"main", "index.html", std::string(kMainWindowTitle), 1600, 1000, 800, 600};
  context.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  context.csp = policy_directives();
  context.plugins = plugin_settings();
  context.assets = std::make_shared<const AssetTable>(manifest);
  if (context.assets->find("/index.html") == nullptr) {
    throw std::runtime_error("the embedded assets have no /index.html");
  }
  return context;
}

std::string content_security_policy(const AppContext& context) {
  std::string policy;
  for (const auto& directive : context.csp) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    for (const auto& source : directive.sources) policy += " " + source;
    if (directive.name == "script-src" && context.assets) {
      for (const auto& hash : context.assets->script_hashes()) policy += " " + hash;
    }
  }
  return policy;
}

bool valid_window_label(std::string_view label) {
  // The limit counts bytes: 128 pass, 129 fail.
  if (label.empty() || label.size() > 128) return false;
  for (char c : label) {
    if (!label_char(c)) return false;
  }
  return true;
}

bool window_may_call_core(std::string_view label) {
  constexpr std::string_view kPopout = "popout-";
  if (label == "main") return true;
  // The bare prefix is refused, so "popout-" fails and "popout-1" passes. The length limit covers
  // the 7 characters of the prefix too, which leaves 121 for the rest.
  return label.size() > kPopout.size() && label.starts_with(kPopout) && valid_window_label(label);
}

bool is_app_page(std::string_view uri) {
  return uri.size() > kAppOrigin.size() && uri.starts_with(kAppOrigin) && uri[kAppOrigin.size()] == '/';
}

AssetResponse serve_asset(const AppContext& context, std::string_view path) {
  AssetResponse response;
  // Keys are plain paths, so escapes must go before the lookup: "/a%20b.js" has to become "/a
  // b.js".
  std::string decoded = percent_decode(path);
  const EmbeddedAsset* asset = context.assets ? context.assets->resolve(decoded) : nullptr;
  // An unknown path does not end here when the context was built above: it resolves to the main
  // page with status 200. This branch keeps the default status 404.
  if (asset == nullptr) {
    response.mime = "text/plain; charset=utf-8";
    response.body = "not found";
    return response;
  }
  auto bytes = decompress(*asset);
  if (!bytes) {
    response.status = 500;
    response.mime = "text/plain; charset=utf-8";
    response.body = bytes.error();
    return response;
  }
  response.status = 200;
  response.key = std::string(asset->key);
  response.body = std::move(bytes).value();
  // The type can depend on the unpacked bytes, so the body must be filled in first.
  response.mime = mime_type_for(asset->key, response.body);
  if (is_page_key(asset->key)) response.csp = content_security_policy(context);
  return response;
}

}  // namespace velto::webui
