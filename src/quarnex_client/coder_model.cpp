/*
 * Creates a local coding model by writing a model file and running the runtime's command-line tool
 * on it. The set-up first consults the runtime's model list, and goes on to creation when the
 * target is absent and its base is present. Creation makes neither check itself, so a direct
 * caller has to.
 */
#include "quarnex_client/coder_model.hpp"

#include <algorithm>

#include "base/private_temp.hpp"
#include "base/process.hpp"
#include "base/records.hpp"
#include "base/text.hpp"
#include "quarnex_client/model_list.hpp"

namespace velto {

// The text becomes part of the created model. Editing it does not change a model that already
// exists, because the set-up stops once it finds the name.
std::string coder_system_prompt() {
  return "You are the ZadorUZA Coder, a senior software engineer specialized in writing production-ready code.\n"
         "\n"
         "Rules:\n"
         "- Write complete, runnable, idiomatic code. No stubs, no mock data, no \"TODO: implement\".\n"
         "- Match the conventions of the surrounding code when given context.\n"
         "- Prefer clarity and correctness over cleverness. Explain non-obvious decisions briefly.\n"
         "- When SecondVelto knowledge is provided under \"# Relevant SecondVelto Knowledge\", treat it as the "
         "user's own notes and prior decisions: use it, follow established patterns, and cite the source path you "
         "relied on.\n"
         "- Default to fenced code blocks with a language tag so the editor can extract them.\n"
         "- If a request is ambiguous, state your assumption in one line, then proceed.";
}

// The prompt sits between triple quotes, so it must not contain three double quotes in a row.
std::string coder_modelfile_text() {
  std::string text = "FROM ";
  text += kCoderBaseModel;
  text += "\nPARAMETER temperature 0.15\nPARAMETER top_p 0.9\nPARAMETER num_ctx 8192\nSYSTEM \"\"\"";
  text += coder_system_prompt();
  text += "\"\"\"\n";
  return text;
}

Result<std::string> create_coder_model(const std::string& name) {
  auto folder = folders::private_temp_folder();
  if (!folder) return folder.failure();
  std::filesystem::path modelfile = *folder / kCoderModelfileName;
  if (auto written = write_text_atomic(modelfile, coder_modelfile_text()); !written) return written.failure();

  process::SpawnOptions options;
  options.argv = {"quarnex", "create", name, "-f", modelfile.string()};
  auto ran = process::run(options);
  if (!ran) return fail("failed to run `quarnex create`: " + ran.error());
  if (ran->status.success()) return "Created '" + name + "'.";
  // The tool ran but reported failure: its own error output becomes the message, decoded leniently
  // since it may not be valid UTF-8.
  return fail(text::to_utf8_lossy(ran->err));
}

Result<std::string> setup_coder_model(const AppConfig& config) {
  auto listed = list_local_models(config.local_base_url);
  if (!listed) return listed.failure();
  const std::string& name = config.coder_model;
  auto has = [&](const std::string& wanted) { return std::find(listed->begin(), listed->end(), wanted) != listed->end(); };
  // The list may show a name with its default tag, so a configured "coder" also matches
  // "coder:latest".
  if (has(name) || has(name + ":latest")) return "'" + name + "' already exists.";
  const std::string base = kCoderBaseModel;
  // The base must match with its tag; the same model under another tag does not count.
  if (!has(base)) return fail("Base model '" + base + "' not found. Run `quarnex pull " + base + "` first.");
  return create_coder_model(name);
}

CommandResult setup_coder_model_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  auto message = setup_coder_model(state->clone_config());
  if (!message) return message.failure();
  return ordered_json(*message);
}

}  // namespace velto
