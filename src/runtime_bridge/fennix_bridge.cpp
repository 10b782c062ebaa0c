/*
 * Exchanges JSON files with an outside worker through two folders under one base folder.
 * Submitting writes a request named after a fresh transaction id, then polls for a response of the
 * same name until the wait is over. The status command only looks at the same paths and reports
 * what exists. The one state shared between calls is the last id given out, which a mutex guards.
 */
#include "runtime_bridge/fennix_bridge.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/folders.hpp"
#include "base/records.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

// The pause between two looks for the response: the default wait of 90000 ms allows at most 360
// looks.
constexpr auto kPollInterval = std::chrono::milliseconds(250);

struct BridgePaths {
  fs::path base;
  fs::path requests;
  fs::path responses;
  fs::path public_config;
};

// A missing or blank base folder falls back to the default one. Both commands derive their paths
// here, so status and submission agree on the layout.
BridgePaths bridge_paths(const std::optional<std::string>& base_dir) {
  fs::path base = base_dir && !text::is_blank(*base_dir) ? fs::path(*base_dir) : folders::file_drop_bridge_folder_default();
  return {base, base / "velto_ide_requests", base / "velto_ide_responses", base / "velto_ide_public_config.json"};
}

std::string shown(const fs::path& path) { return text::to_utf8_lossy(path.string()); }

// Reads the task names best-effort: a missing, unreadable or differently shaped config gives an
// empty list, and list items that are not text are dropped. The status command therefore never
// fails because of this file.
json announced_tasks(const fs::path& public_config) {
  json tasks = json::array();
  std::error_code ec;
  if (!fs::exists(public_config, ec)) return tasks;
  auto config = read_json_file(public_config);
  if (!config || !config->is_object()) return tasks;
  auto listed = config->find("tasks");
  if (listed == config->end() || !listed->is_array()) return tasks;
  for (const auto& item : *listed) {
    if (item.is_string()) tasks.push_back(item);
  }
  return tasks;
}

// "fennix-" + milliseconds, kept unique within the process so that two quick submissions
// never share (and overwrite) one request file.
std::string next_transaction_id() {
  static std::mutex lock;
  static uint64_t last = 0;
  std::lock_guard guard(lock);
  // Taking at least last + 1 keeps the ids rising even within one millisecond or after the clock
  // is set back. With last at 1000 and the clock at 1000 or 990, the next number is 1001.
  last = std::max(now_unix_ms(), last + 1);
  return "fennix-" + std::to_string(last);
}

// The fallback covers only an absent member or arguments that are not an object. A member that is
// present is returned as it is, null included.
json member_or(const json& args, const char* key, json otherwise) {
  if (!args.is_object()) return otherwise;
  auto found = args.find(key);
  return found == args.end() ? otherwise : *found;
}

}  // namespace

uint64_t fennix_timeout_ms(const json& args) {
  if (!args.is_object()) return kFennixDefaultTimeoutMs;
  auto found = args.find("timeoutMs");
  if (found == args.end() || !is_count(*found)) return kFennixDefaultTimeoutMs;
  // A longer wait is cut instead of refused: 700000 becomes 600000. Zero is a valid count and
  // stays 0.
  return std::min(found->get<uint64_t>(), kFennixMaxTimeoutMs);
}

CommandResult fennix_bridge_status_command(CommandCall& call) {
  BridgePaths paths = bridge_paths(call.args.opt_text("baseDir"));
  json tasks = announced_tasks(paths.public_config);
  std::error_code ec;
  bool base_exists = fs::exists(paths.base, ec);
  // All four paths must exist for "configured", the public config among them. Submission asks only
  // for the two folders, so it can work while this is false.
  bool configured = base_exists && fs::is_directory(paths.requests, ec) && fs::is_directory(paths.responses, ec) &&
                    fs::exists(paths.public_config, ec);
  return ordered_json(json{{"baseDir", shown(paths.base)},
                           {"configured", configured},
                           {"message", base_exists ? "Fennix bridge directories checked."
                                                   : "Fennix bridge base directory is not mounted or configured."},
                           {"publicConfig", shown(paths.public_config)},
                           {"requestDir", shown(paths.requests)},
                           {"responseDir", shown(paths.responses)},
                           {"tasks", std::move(tasks)}});
}

CommandResult fennix_submit_command(CommandCall& call) {
  json args = call.args.any("args");
  json task = member_or(args, "task", "");
  if (!task.is_string() || task.get<std::string>().empty()) return fail("Fennix task is empty");
  json base_dir = member_or(args, "baseDir", nullptr);
  // A base folder that is not text counts as not given, so the default folder is used.
  BridgePaths paths = bridge_paths(base_dir.is_string() ? std::optional(base_dir.get<std::string>()) : std::nullopt);
  std::error_code ec;
  if (!fs::is_directory(paths.requests, ec) || !fs::is_directory(paths.responses, ec)) {
    return fail("Fennix bridge request/response directories are not configured under " + shown(paths.base));
  }
  std::string tx_id = next_transaction_id();
  // The shared file name is what ties a response to its request, so both paths must be built from
  // the same id.
  fs::path request_path = paths.requests / (tx_id + ".json");
  fs::path response_path = paths.responses / (tx_id + ".json");
  // The inner "args" is a member of the command's own "args" argument and is passed on unchanged;
  // without it the worker gets an empty object.
  json request{{"args", member_or(args, "args", json::object())},
               {"requesterId", member_or(args, "requesterId", "zadoruza")},
               {"schema", "zadoruza.fennix_request.v1"},
               {"submittedAt", now_rfc3339()},
               {"task", task},
               {"txId", tx_id}};
  if (auto written = write_json_file(request_path, request); !written) return written.failure();

  uint64_t timeout_ms = fennix_timeout_ms(args);
  // The steady clock keeps the wait independent of changes to the system time.
  auto start = std::chrono::steady_clock::now();
  json response;
  for (;;) {
    // The deadline is checked before the folder, so a timeout of 0 writes the request and reports
    // a timeout without looking for a response.
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeout_ms)) {
      // A timeout is returned as a normal result with "ok" false, so the caller still learns the
      // transaction id and both paths. The request file is left in place.
      response = json{{"code", "timeout"},
                      {"error", "No Fennix response file appeared within " + std::to_string(timeout_ms) + "ms."},
                      {"ok", false}};
      break;
    }
    if (fs::exists(response_path, ec)) {
      auto read = read_json_file(response_path);
      // A response file that exists but cannot be read as JSON ends the command with that error;
      // it is not polled again.
      if (!read) return read.failure();
      response = std::move(*read);
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return ordered_json(json{{"requestPath", shown(request_path)},
                           {"response", std::move(response)},
                           {"responsePath", shown(response_path)},
                           {"txId", tx_id}});
}

}  // namespace velto
