/*
 * Sends JSON requests to the companion service on loopback and renders its tool catalogue as
 * prompt text. Each request builds its URL from the port read at that moment and goes out through
 * a client made for that one call with its own time limit. Memory records take the same POST path,
 * but from a background task whose result is discarded, so callers neither wait for them nor learn
 * of a failure.
 */
#include "agent/companion_client.hpp"

#include <vector>

#include "agent/conversation.hpp"
#include "agent/request_text.hpp"
#include "base/env.hpp"
#include "base/percent_encoding.hpp"
#include "base/text.hpp"
#include "providers/provider_table.hpp"

namespace velto {
namespace {

constexpr std::string_view kLabel = "velto-services";
constexpr size_t kToolArgumentsCut = 300;
constexpr size_t kToolResultCut = 800;

http::Client services_client(std::chrono::seconds timeout) {
  // Starts from the shared client's options so that only the total time limit differs.
  http::ClientOptions options = shared_http_client().options();
  options.total_timeout = timeout;
  return http::Client(options);
}

void post_in_background(json body) {
  // The task owns the body, because it can still be running after the caller has returned.
  Executor::global().spawn([body = std::move(body)] { (void)services_post_default("/record", body); });
}

// Unreserved characters stay as they are; everything else is escaped, so a category can
// never add query members or change the path.
std::optional<std::string> catalog_line(const std::string& label, const json& tools) {
  // Tools "a" and "b", the second one planned, under the label "Files" give "  Files: a, b*".
  // Entries without a string name are skipped, and a category left with no names gives nothing.
  if (!tools.is_array()) return std::nullopt;
  std::string entries;
  for (const auto& tool : tools) {
    if (!tool.is_object() || !tool.contains("name") || !tool["name"].is_string()) continue;
    if (!entries.empty()) entries += ", ";
    entries += tool["name"].get<std::string>();
    auto status = tool.find("status");
    if (status != tool.end() && status->is_string() && status->get<std::string>() == "planned") entries += "*";
  }
  if (entries.empty()) return std::nullopt;
  return "  " + label + ": " + entries;
}

}  // namespace

uint16_t companion_service_port() {
  auto raw = env::get("VELTO_SERVICES_PORT");
  if (!raw) return kDefaultCompanionPort;
  auto port = env::parse_unsigned(*raw, 65535);
  // Zero passes the parse but is not a port to connect to. The cast below relies on the 65535
  // limit given to the parse.
  if (!port || *port == 0) return kDefaultCompanionPort;
  return static_cast<uint16_t>(*port);
}

std::string services_base_url() { return "http://127.0.0.1:" + std::to_string(companion_service_port()); }

Result<json> services_get(std::string_view path, const CancelToken& cancel) {
  http::Request request = http::Request::get(services_base_url() + std::string(path));
  return send_request_text(services_client(kServicesDefaultTimeout), request, kLabel, cancel);
}

Result<json> services_post(std::string_view path, const json& body, std::chrono::seconds timeout,
                           const CancelToken& cancel) {
  http::Request request = http::Request::post_json(services_base_url() + std::string(path), dump_compact(body));
  return send_request_text(services_client(timeout), request, kLabel, cancel);
}

Result<json> services_post_default(std::string_view path, const json& body, const CancelToken& cancel) {
  return services_post(path, body, kServicesDefaultTimeout, cancel);
}

void record_tool_memory(const std::string& session, const std::string& tool, const std::string& arguments_json,
                        const std::string& result) {
  // Each part is cut on its own, so long arguments cannot crowd out the result; a truncation
  // marker adds to the stated limits.
  std::string text = tool + " " + truncate_with_marker(arguments_json, kToolArgumentsCut) + " -> " +
                     truncate_with_marker(result, kToolResultCut);
  post_in_background({{"kind", "tool"}, {"meta", {{"tool", tool}}}, {"session", session}, {"text", std::move(text)}});
}

void record_plan_memory(const std::string& session, const std::string& text) {
  post_in_background({{"kind", "plan"}, {"session", session}, {"text", text}});
}

std::string catalog_path(std::string_view category) {
  std::string path = "/catalog?planned=1";
  // Encoding keeps a category such as "a&b" inside one query value, as "a%26b".
  if (!category.empty()) path += "&category=" + percent_encode(category);
  return path;
}

std::optional<std::string> tool_catalog_text(const json& reply, std::optional<std::string_view> filter) {
  if (!reply.is_object()) return std::nullopt;
  auto categories = reply.find("categories");
  if (categories == reply.end() || !categories->is_object()) return std::nullopt;
  auto labels = reply.find("labels");
  std::string wanted = filter ? text::to_lower(*filter) : std::string();
  std::vector<std::string> lines;
  for (const auto& [key, tools] : categories->items()) {
    // The key stands in as the label when the reply has no labels object or no string for this
    // key.
    std::string label = key;
    if (labels != reply.end() && labels->is_object()) {
      auto named = labels->find(key);
      if (named != labels->end() && named->is_string()) label = named->get<std::string>();
    }
    // Key and label are both lower-cased here because the filter already is; a match in either one
    // keeps the category.
    if (filter && !text::contains(text::to_lower(key), wanted) && !text::contains(text::to_lower(label), wanted)) {
      continue;
    }
    if (auto line = catalog_line(label, tools)) lines.push_back(std::move(*line));
  }
  // A reply whose categories were all filtered out or empty gives nothing, so the heading never
  // appears without entries.
  if (lines.empty()) return std::nullopt;
  std::string out =
      "\n\nTOOL CATALOG (* = planned/coming; call list_options with a category to expand; you'll also get a "
      "recommended tool automatically when you repeat without progress):\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out;
}

}  // namespace velto
