/*
 * Guards the C environment functions with one mutex and copies values out before releasing it, so
 * readers hold no pointer that a later write could invalidate. A second piece of shared state, the
 * set of names kept for this process, is changed under the same lock and filters the snapshot
 * handed to children. Code that calls getenv or setenv directly bypasses both.
 */
#include "base/env.hpp"

#include <cstdlib>
#include <mutex>
#include <set>

#include "base/text.hpp"

extern char** environ;

namespace velto::env {
namespace {

// Created on first use, so it also works during static initialisation. The mutex is not recursive:
// a function holding it must not call `get` or the setters.
std::mutex& env_lock() {
  static std::mutex lock;
  return lock;
}

// Variables set by `set_for_own_processes_if_unset`; guarded by env_lock.
std::set<std::string, std::less<>>& own_process_variables() {
  static std::set<std::string, std::less<>> names;
  return names;
}

// Sets the variable unless it holds a non-blank value; true when it was set. Call under env_lock.
bool set_unless_held(const std::string& name, const std::string& value) {
  const char* current = std::getenv(name.c_str());
  // A value that is blank or not valid UTF-8 does not count as held and is overwritten.
  if (current != nullptr && text::is_valid_utf8(current) && !text::is_blank(current)) return false;
  ::setenv(name.c_str(), value.c_str(), 1);
  return true;
}

}  // namespace

std::optional<std::string> get(const std::string& name) {
  std::lock_guard guard(env_lock());
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  std::string out(value);
  if (!text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<std::string> get_nonblank(const std::string& name) {
  // `get` takes the lock itself, so none is taken here.
  auto value = get(name);
  if (!value || text::is_blank(*value)) return std::nullopt;
  return value;
}

void set(const std::string& name, const std::string& value) {
  std::lock_guard guard(env_lock());
  ::setenv(name.c_str(), value.c_str(), 1);
  // A plain set makes the variable inheritable again, even if it was kept for this process before.
  own_process_variables().erase(name);
}

void unset(const std::string& name) {
  std::lock_guard guard(env_lock());
  ::unsetenv(name.c_str());
  own_process_variables().erase(name);
}

void set_if_unset(const std::string& name, const std::string& value) {
  std::lock_guard guard(env_lock());
  set_unless_held(name, value);
}

void set_for_own_processes_if_unset(const std::string& name, const std::string& value) {
  std::lock_guard guard(env_lock());
  // A value that was already there is not recorded, so one inherited from the parent still reaches
  // children.
  if (set_unless_held(name, value)) own_process_variables().insert(name);
}

std::vector<std::string> snapshot() {
  std::lock_guard guard(env_lock());
  const auto& own = own_process_variables();
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (own.count(text.substr(0, text.find('='))) == 0) out.emplace_back(text);
  }
  return out;
}

bool is_provider_secret(std::string_view name) {
  static constexpr std::string_view kSecrets[] = {
      "ANTHROPIC_API_KEY", "OPENAI_API_KEY",  "GEMINI_API_KEY", "GOOGLE_API_KEY",       "XAI_API_KEY",
      "GROK_API_KEY",      "OPENROUTER_API_KEY", "MISTRAL_API_KEY", "GROQ_API_KEY", "VELTO_IDE_MASTER_KEY",
  };
  for (std::string_view secret : kSecrets) {
    if (name == secret) return true;
  }
  return text::starts_with(name, "ZADORUZA_FALLBACK_");
}

std::optional<unsigned long long> parse_unsigned(const std::string& text, unsigned long long max) {
  size_t i = 0;
  if (!text.empty() && text[0] == '+') i = 1;
  // Rejects both "" and a lone "+".
  if (i >= text.size()) return std::nullopt;
  unsigned long long value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying: with max 255 and value 25, digit 5 passes (25 > 25 is false) and
    // digit 6 fails (25 > 24).
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace velto::env
