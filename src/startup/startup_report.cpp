// The "--smoke-out" report: the local runtime's candidate endpoints and the machine's
// hardware tier, written without opening a window or starting anything else.
#include <system_error>

#include "startup/startup.hpp"
#include "base/records.hpp"
#include "base/text.hpp"
#include "quarnex_client/local_endpoints.hpp"
#include "weights_bootstrap/tier_report.hpp"

namespace velto {
namespace {

constexpr const char* kDefaultBase = "http://127.0.0.1:11435";

// A runtime found on a loopback port other than the two defaults.
bool port0_active(const std::vector<std::string>& candidates) {
  for (const auto& base : candidates) {
    bool loopback = text::starts_with(base, "http://127.0.0.1:") || text::starts_with(base, "http://[::1]:");
    bool default_port = base.ends_with(":11435") || base.ends_with(":11434");
    if (loopback && !default_port) return true;
  }
  return false;
}

}  // namespace

int write_startup_report(const std::string& path) {
  const auto candidates = local_inference_candidates(kDefaultBase);
  auto tier = hardware_tier_report();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);

  if (!tier) {
    ordered_json failure = ordered_json::object();
    failure["error"] = tier.error();
    failure["ok"] = false;
    (void)write_text_atomic(path, dump_compact(failure));
    return 1;
  }
  json report = json::object();
  report["candidate_bases"] = candidates;
  report["hardware_tier"] = json(hardware_tier_report_json(*tier));
  report["ok"] = true;
  report["port0_active"] = port0_active(candidates);
  report["primary_base_url"] = candidates.empty() ? std::string(kDefaultBase) : candidates.front();
  report["product"] = "Quarnex";
  report["schema"] = "quarnex.desktop.startup_smoke.v1";
  report["version"] = "0.1.0";
  return write_text_atomic(path, dump_pretty(report)) ? 0 : 2;
}

}  // namespace velto
