/*
 * Interprets the process's arguments and a greeting file, and answers the interface's questions
 * about how the program was started. The intent is derived from both, stored once, and then served
 * by its command, which replies with the defaults if nothing was stored. The initial workspace is
 * not stored: its command reads the arguments and tests for existence at each call.
 */
#include "app/boot_intent.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/env.hpp"
#include "base/folders.hpp"
#include "base/records.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

// The flag guards the store alone; reading takes no lock, so the store must be finished before
// other threads ask.
std::once_flag g_intent_once;
std::optional<LocalBootIntent> g_intent;

}  // namespace

ordered_json boot_intent_to_json(const LocalBootIntent& intent) {
  ordered_json out = ordered_json::object();
  out["startup"] = intent.startup;
  out["open_local_chat"] = intent.open_local_chat;
  out["lane"] = intent.lane;
  out["engine"] = intent.engine;
  // The key is present even without a greeting, with null as its value.
  out["hello"] = intent.hello ? ordered_json(*intent.hello) : ordered_json(nullptr);
  return out;
}

std::optional<std::string> scan_smoke_out(const std::vector<std::string>& args) {
  const std::string flag = "--smoke-out";
  const std::string joined = "--smoke-out=";
  for (size_t i = 0; i < args.size(); ++i) {
    std::optional<std::string> value;
    if (args[i] == flag) {
      if (i + 1 >= args.size()) return std::nullopt;
      value = args[++i];  // the next argument is the value, whatever it looks like
    } else if (text::starts_with(args[i], joined)) {
      value = args[i].substr(joined.size());
    }
    if (value) {
      std::string trimmed = text::trim(*value);
      // A blank value does not end the scan: "--smoke-out=" followed by "--smoke-out=/tmp/r" gives
      // "/tmp/r". A bare flag as the last argument has no value and gives none.
      if (!trimmed.empty()) return trimmed;
    }
  }
  return std::nullopt;
}

LocalBootIntent derive_boot_intent(const std::vector<std::string>& args, std::optional<std::string> greeting) {
  LocalBootIntent intent;
  for (const auto& arg : args) {
    if (!text::is_valid_utf8(arg)) continue;  // the flags compare Unicode text only
    if (arg == "--startup") intent.startup = true;
    if (arg == "--open-local-chat" || text::contains(arg, "open-local-chat") || text::contains(arg, "open-chat") ||
        text::contains(arg, "zadoruza://")) {
      intent.open_local_chat = true;
    }
  }
  // A start with "--startup" implies the chat, wherever the flag stands. Lane and engine keep
  // their defaults, as no argument sets them.
  intent.open_local_chat = intent.open_local_chat || intent.startup;
  intent.hello = std::move(greeting);
  return intent;
}

std::filesystem::path greeting_file_path() {
  if (auto local = env::get("LOCALAPPDATA")) return std::filesystem::path(*local) / "velto-ide" / "local_hello.txt";
  return folders::temp_folder() / "velto-ide-local_hello.txt";
}

std::optional<std::string> read_greeting(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  std::string trimmed = text::trim(*bytes);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> initial_workspace(const std::vector<std::string>& args) {
  // Starts at 1 because the program's own path would normally exist and be taken for the
  // workspace.
  for (size_t i = 1; i < args.size(); ++i) {
    const auto& arg = args[i];
    if (arg.empty() || arg[0] == '-') continue;
    std::error_code ec;
    // The error code form keeps a failed lookup from throwing; such an argument is passed over.
    if (std::filesystem::exists(arg, ec)) return arg;
  }
  return std::nullopt;
}

void store_boot_intent(const LocalBootIntent& intent) {
  std::call_once(g_intent_once, [&] { g_intent = intent; });
}

std::optional<LocalBootIntent> stored_boot_intent() { return g_intent; }

std::vector<std::string> process_arguments() {
  auto bytes = read_file("/proc/self/cmdline");
  std::vector<std::string> args;
  if (!bytes) return args;
  size_t start = 0;
  for (size_t i = 0; i < bytes->size(); ++i) {
    // The kernel ends each argument with a zero byte: "velto\0--startup\0" gives two entries, and
    // an empty argument stays as an empty string, so positions are kept.
    if ((*bytes)[i] == '\0') {
      args.push_back(bytes->substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

CommandResult get_local_boot_intent_command(CommandCall&) {
  return boot_intent_to_json(stored_boot_intent().value_or(LocalBootIntent{}));
}

CommandResult get_initial_workspace_command(CommandCall&) {
  auto workspace = initial_workspace(process_arguments());
  // A Linux path may hold bytes that are not UTF-8, which the JSON library refuses to serialise,
  // hence the lossy conversion.
  return workspace ? ordered_json(text::to_utf8_lossy(*workspace)) : ordered_json(nullptr);
}

}  // namespace velto
