/*
 * Builds the configuration from environment variables with fallbacks, and registers the shared
 * states with the application. Commands later fetch these states by type, so registration has to
 * come before the first command that needs one.
 */
#include "app/app_state.hpp"

#include "app/app.hpp"
#include "base/env.hpp"
#include "base/folders.hpp"
#include "base/private_temp.hpp"
#include "base/text.hpp"

namespace velto {

std::optional<std::string> env_api_key(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = env::get(name);
    if (!value) continue;
    // A blank first name ends the search instead of trying the next: GEMINI_API_KEY set to spaces
    // hides a filled GOOGLE_API_KEY.
    if (text::is_blank(*value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::filesystem::path default_index_cache_path() {
  if (auto folder = folders::app_data_folder()) return *folder / "secondvelto_index.json";
  // A fixed name goes into this process's private temporary folder, never the shared one.
  if (auto folder = folders::private_temp_folder()) return *folder / "zadoruza_secondvelto_index.json";
  return folders::temp_folder() / "zadoruza-secondvelto" / "zadoruza_secondvelto_index.json";
}

std::string default_secondvelto_root() {
  if (auto desktop = folders::desktop_folder()) return (*desktop / "SecondVelto").string();
  return (folders::temp_folder() / "SecondVelto").string();
}

AppConfig build_app_config() {
  AppConfig config;
  // Unlike the keys below, a blank value here counts as unset and gives the default folder.
  config.secondvelto_root = env::get_nonblank("HOLMVANE_SECONDVELTO_ROOT").value_or(default_secondvelto_root());
  config.index_cache_path = default_index_cache_path();
  config.anthropic_key = env_api_key({"ANTHROPIC_API_KEY"});
  config.openai_key = env_api_key({"OPENAI_API_KEY"});
  config.gemini_key = env_api_key({"GEMINI_API_KEY", "GOOGLE_API_KEY"});
  config.xai_key = env_api_key({"XAI_API_KEY", "GROK_API_KEY"});
  config.openrouter_key = env_api_key({"OPENROUTER_API_KEY"});
  config.mistral_key = env_api_key({"MISTRAL_API_KEY"});
  config.groq_key = env_api_key({"GROQ_API_KEY"});
  return config;
}

size_t run_permit_count() {
  constexpr unsigned long long kMaxPermits = 1ULL << 30;  // far beyond any real need
  auto raw = env::get("ZADORUZA_MAX_CONCURRENCY");
  if (!raw) return 48;
  auto parsed = env::parse_unsigned(*raw, ~0ULL);
  // Zero permits would let no run start, so 0 gets the default just as invalid text does.
  if (!parsed || *parsed == 0) return 48;
  // A huge value is lowered, not refused: 5000000000 gives 1073741824.
  return static_cast<size_t>(std::min(*parsed, kMaxPermits));
}

// Call it once per App: the registry keeps the first object of a type, so a second call would
// return asks that commands never see.
std::shared_ptr<PendingAsks> register_session_states(App& app) {
  auto& states = app.states();
  auto asks = std::make_shared<PendingAsks>();
  states.manage(asks);
  states.manage(std::make_shared<EnclaveManager>());
  states.manage(std::make_shared<ClaudeSessions>());
  states.manage(std::make_shared<AntigravitySessions>());
  states.manage(std::make_shared<LanServerState>());
  return asks;
}

void register_app_state(App& app) {
  // The environment is read here, once; later changes to the variables do not reach the stored
  // configuration.
  app.states().manage(std::make_shared<AppState>(run_permit_count(), build_app_config()));
}

void register_managed_states(App& app) {
  register_session_states(app);
  register_app_state(app);
}

}  // namespace velto
