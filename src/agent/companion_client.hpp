// Client of the companion memory service "velto-services" on the loopback interface: the
// agent's tool catalogue, working memory, recommendations, compaction and code search.
// Every failure comes back as an error text and the agent carries on without the service.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"

namespace velto {

inline constexpr uint16_t kDefaultCompanionPort = 8799;
inline constexpr std::chrono::seconds kServicesDefaultTimeout{8};
inline constexpr std::chrono::seconds kServicesCompactTimeout{30};
inline constexpr std::chrono::seconds kServicesCodeSearchTimeout{20};

// VELTO_SERVICES_PORT read as a port number 1-65535 (untrimmed decimal); unset or anything
// else gives 8799. The set-up hook probes and starts the service on the same port.
uint16_t companion_service_port();

// "http://127.0.0.1:<port>".
std::string services_base_url();

// GET base URL + path with the 8 s limit; errors are labelled "velto-services".
Result<json> services_get(std::string_view path, const CancelToken& cancel = nullptr);

// POST the JSON body (keys in byte order) to base URL + path with the given limit.
Result<json> services_post(std::string_view path, const json& body, std::chrono::seconds timeout,
                           const CancelToken& cancel = nullptr);
Result<json> services_post_default(std::string_view path, const json& body, const CancelToken& cancel = nullptr);

// Working-memory records posted to "/record" by a detached task; the outcome is dropped.
// A tool call's text is "<tool> <arguments cut to 300 bytes> -> <result cut to 800 bytes>".
void record_tool_memory(const std::string& session, const std::string& tool, const std::string& arguments_json,
                        const std::string& result);
void record_plan_memory(const std::string& session, const std::string& text);

// "/catalog?planned=1", with "&category=<category, percent-encoded>" when one is given.
std::string catalog_path(std::string_view category);

// The catalogue reply rendered for the system prompt (no filter) or for `list_options`
// (categories whose key or label holds the filter, ignoring case); nothing when no category
// has an entry.
std::optional<std::string> tool_catalog_text(const json& reply, std::optional<std::string_view> filter);

}  // namespace velto
