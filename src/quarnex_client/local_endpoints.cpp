/*
 * Works out which base URLs to try for the local runtime. A pinned LOCAL_INFERENCE_URL wins, then
 * a configured URL that is not one of the stock addresses, and each of these is returned alone.
 * Otherwise the list is made of the bases announced in port files, followed by the defaults. The
 * file also reads the backend setting and makes the HTTP client used with these URLs.
 */
#include "quarnex_client/local_endpoints.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/env.hpp"
#include "base/folders.hpp"
#include "base/json.hpp"
#include "base/records.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultBases[] = {"http://127.0.0.1:11435", "http://127.0.0.1:11434"};
// Stock addresses that count as "not configured": a setting equal to one of them leaves port file
// discovery on instead of pinning the runtime to that address.
constexpr const char* kUnconfigured[] = {"http://127.0.0.1:11435", "http://localhost:11435", "http://127.0.0.1:11434",
                                         "http://localhost:11434"};
// Components of the runtime announce their ports in these files, in this order of preference.
constexpr const char* kPortFiles[] = {"brisel-control", "conduit", "fluxen"};

std::string trim_url(std::string_view url) {
  std::string out = text::trim(url);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

fs::path ports_below(const fs::path& folder) { return folder / ".quarnex" / "runtime" / "ports"; }

// The parent of a root folder is the root itself, so the second test keeps the same folder from
// being listed twice.
bool has_parent(const fs::path& path) { return path.has_parent_path() && path.parent_path() != path; }

// Folders in order of preference: the override, the working folder with up to two of its
// ancestors, then the home folder. From /a/b/c the search covers /a/b/c, /a/b and /a.
std::vector<fs::path> port_folders() {
  std::vector<fs::path> folders;
  if (auto dir = env::get_nonblank("QUARNEX_RUNTIME_PORTS_DIR")) folders.emplace_back(text::trim(*dir));
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (!error) {
    folders.push_back(ports_below(cwd));
    if (has_parent(cwd)) {
      fs::path parent = cwd.parent_path();
      folders.push_back(ports_below(parent));
      if (has_parent(parent)) folders.push_back(ports_below(parent.parent_path()));
    }
  }
  if (auto home = folders::home_folder()) folders.push_back(ports_below(*home));
  return folders;
}

// The base URL a port file announces, when its host and port are acceptable.
std::optional<std::string> announced_base(const fs::path& file) {
  auto bytes = read_file(file);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  auto parsed = parse_json(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& record = *parsed;
  std::string host = "127.0.0.1";
  if (auto found = record.find("host"); found != record.end() && found->is_string()) host = text::trim(found->get<std::string>());
  // Only loopback addresses are accepted, so a port file cannot send requests to another machine;
  // even "localhost" is turned down.
  if (host != "127.0.0.1" && host != "::1") return std::nullopt;
  auto port = record.find("port");
  // Non-negative integers parse as unsigned; strings, negatives and fractions do not.
  if (port == record.end() || !port->is_number_unsigned()) return std::nullopt;
  uint64_t number = port->get<uint64_t>();
  if (number < 1 || number > 65535) return std::nullopt;
  return "http://" + (host == "::1" ? std::string("[::1]") : host) + ":" + std::to_string(number);
}

void append_unique(std::vector<std::string>& list, std::string url) {
  if (std::find(list.begin(), list.end(), url) == list.end()) list.push_back(std::move(url));
}

}  // namespace

std::vector<std::string> local_inference_candidates(std::string_view configured_url) {
  if (auto pinned = env::get("LOCAL_INFERENCE_URL")) {
    std::string url = trim_url(*pinned);
    if (!url.empty()) return {url};
  }
  std::string configured = trim_url(configured_url);
  if (!configured.empty() && std::find(std::begin(kUnconfigured), std::end(kUnconfigured), configured) ==
                                 std::end(kUnconfigured)) {
    return {configured};
  }
  std::vector<std::string> list;
  const auto folders = port_folders();
  // The name is the outer loop, so a "brisel-control" file in the home folder still outranks a
  // "conduit" file in the working folder.
  for (const char* name : kPortFiles) {
    for (const auto& folder : folders) {
      if (auto base = announced_base(folder / (std::string(name) + ".json"))) append_unique(list, std::move(*base));
    }
  }
  for (const char* base : kDefaultBases) append_unique(list, base);
  return list;
}

bool local_backend_is_ollama() {
  std::string backend = text::ascii_lower(text::trim(env::get("ZADORUZA_LOCAL_INFERENCE_BACKEND").value_or("quarnex")));
  return backend == "ollama" || backend == "force-ollama";
}

http::Client local_http_client() {
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(3);
  return http::Client(options);
}

}  // namespace velto
