/*
 * Builds the JSON descriptions of the tools a model is offered. tool_spec covers tools whose
 * arguments are plain typed values; update_plan and invoke_self take arrays, so the first is
 * completed after tool_spec and the second is written out whole. Tool names and argument keys must
 * match those that execute_tool_call, the guards and handle_tool_call look up, and each name sits
 * at the top level, where extract_text_tool_calls reads it.
 */
#include "agent/tool_catalog.hpp"

#include <initializer_list>
#include <utility>

namespace velto {
namespace {

using Property = std::pair<const char*, const char*>;  // name, JSON Schema type

// Copies the names and types into JSON values before returning, so the caller's brace lists need
// to live only for the call. A required key is not checked against the properties, and update_plan
// relies on that.
json tool_spec(const char* name, const char* description, std::initializer_list<Property> properties,
               std::initializer_list<const char*> required) {
  json props = json::object();
  // The pair {"path", "string"} becomes "path": {"type": "string"}.
  for (const auto& [key, type] : properties) props[key] = {{"type", type}};
  // Starting from an explicit array keeps "required" an empty list, not null, for tools such as
  // list_dir that require nothing.
  json needed = json::array();
  for (const char* key : required) needed.push_back(key);
  return {{"name", name},
          {"description", description},
          {"parameters", {{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(needed)}}}};
}

// A Property holds only a type name, which cannot describe an array of step objects, so steps is
// named as required first and its schema is filled in afterwards.
json update_plan_spec() {
  json spec = tool_spec("update_plan",
                        "Maintain a short, visible TODO plan for this task. Call it once up front to lay out your "
                        "steps, then again to mark progress (pass the FULL current plan each time). Keeps long "
                        "tasks coherent and lets the user watch your progress.",
                        {}, {"steps"});
  // Only step is required, so the schema lets a plan entry leave out its status.
  json step = {{"type", "object"},
               {"properties",
                {{"step", {{"type", "string"}}},
                 {"status", {{"type", "string"}, {"enum", json::array({"todo", "doing", "done"})}}}}},
               {"required", json::array({"step"})}};
  // Adds steps to the empty properties object from tool_spec; without this the schema would
  // require an argument it never describes.
  spec["parameters"]["properties"]["steps"] = {{"type", "array"}, {"items", std::move(step)}};
  return spec;
}

}  // namespace

std::vector<json> builtin_tool_specs() {
  std::vector<json> specs;
  // Reserves room only and enforces no count, so a tool added below needs kBuiltinToolCount raised
  // as well.
  specs.reserve(kBuiltinToolCount);
  // The path key is shared: remember_path reads it to mark a file as seen, and guard_tool_call
  // reads it to look that mark up. Under another key a read would leave no mark, and a later edit
  // of that file would be blocked.
  specs.push_back(tool_spec("read_file", "Read a UTF-8 text file (path relative to the workspace root).",
                            {{"path", "string"}}, {"path"}));
  // guard_tool_call scans the content argument for placeholder phrases when the file already
  // exists; under another key it would scan an empty text.
  specs.push_back(tool_spec(
      "write_file",
      "Create or overwrite a file (relative to workspace root) with the given content. Creates parent dirs.",
      {{"path", "string"}, {"content", "string"}}, {"path", "content"}));
  specs.push_back(tool_spec("edit",
                            "Replace a UNIQUE occurrence of old_str with new_str in a file. Errors instead of "
                            "misfiring if old_str is missing or matches more than once \u2014 include enough "
                            "surrounding context to identify exactly one location.",
                            {{"path", "string"}, {"old_str", "string"}, {"new_str", "string"}},
                            {"path", "old_str", "new_str"}));
  specs.push_back(tool_spec("apply_patch",
                            "Apply a standard unified diff (---/+++ and @@ hunks) to a file \u2014 the way to make "
                            "MULTIPLE edits in one call. Context-matched so it won't misfire; if it doesn't apply "
                            "cleanly you get a precise error \u2014 re-read the file and rebuild the diff against "
                            "current content.",
                            {{"path", "string"}, {"patch", "string"}}, {"path", "patch"}));
  specs.push_back(tool_spec("list_dir", "List entries in a directory relative to the workspace root (default root).",
                            {{"path", "string"}}, {}));
  specs.push_back(tool_spec("grep",
                            "Case-insensitive substring search across files under the workspace; returns matching "
                            "path:line.",
                            {{"pattern", "string"}}, {"pattern"}));
  specs.push_back(tool_spec("semantic_search",
                            "Find code by MEANING across the workspace (not exact text) \u2014 describe what you're "
                            "looking for. Complements grep; returns the most relevant code chunks with file paths. "
                            "Best when you don't know the exact symbol or string.",
                            {{"query", "string"}}, {"query"}));
  // Shared by definition and references; the list's backing array lives as long as this variable.
  // Types alone cannot say "line and character, or else symbol", so only path is required and the
  // descriptions state the choice.
  std::initializer_list<Property> position = {
      {"path", "string"}, {"line", "integer"}, {"character", "integer"}, {"symbol", "string"}};
  specs.push_back(tool_spec("definition",
                            "Jump to where a symbol is DEFINED (LSP). Give path and either line+character "
                            "(1-indexed) or the symbol name. Needs the language server installed (rust-analyzer / "
                            "typescript-language-server).",
                            position, {"path"}));
  specs.push_back(tool_spec("references",
                            "Find every USE of a symbol (LSP) before changing it. Give path and either "
                            "line+character (1-indexed) or the symbol name. Needs the language server installed.",
                            position, {"path"}));
  specs.push_back(tool_spec("outline",
                            "List a file's symbol structure (LSP documentSymbol) without reading the whole file. "
                            "Needs the language server installed.",
                            {{"path", "string"}}, {"path"}));
  // The destructive-command check reads its text from the command key, so the two must be renamed
  // together.
  specs.push_back(tool_spec("run_command",
                            "Run a shell command in the workspace root and return stdout+stderr+exit code. Use to "
                            "build, test, and run code.",
                            {{"command", "string"}}, {"command"}));
  specs.push_back(tool_spec("list_options",
                            "Browse the full tool catalog \u2014 every tool you have plus ones that are planned "
                            "(marked *). Optionally pass a category to focus (edit, search, code-intel, run, "
                            "memory, knowledge, delegate). Use when you're unsure what's available; you'll also get "
                            "a recommended tool automatically when you repeat without progress.",
                            {{"category", "string"}}, {}));
  specs.push_back(update_plan_spec());
  return specs;
}

// Kept out of the built-in list because only an agent whose context.invoke_self is set can run it;
// for others execute_tool_call answers that the tool is unknown.
json invoke_self_tool_spec() {
  json tasks = {{"type", "array"},
                {"items", json{{"type", "string"}}},
                {"description", "Independent subtask prompts \u2014 one subagent per item, all run in parallel."}};
  // The required list is spelled out with json::array, since braces around a single value can also
  // be taken for that value itself.
  return {
      {"name", "invoke_self"},
      {"description",
       "Spawn parallel copies of YOURSELF (subagents) to work concurrently on independent parts of a task, then "
       "collect their results. Each item in `tasks` becomes one subagent with your same model, system prompt, "
       "workspace, and tools. Use this to fan out / swarm: parallel diagnostic mapping, targeted healing across many "
       "files, building many components at once, processing many leads, etc. Subagents CAN themselves call "
       "invoke_self, so the swarm recurses to any depth (orchestrator \u2192 cohorts \u2192 workers) \u2014 bounded "
       "only by a global spawn budget and your API rate limits. Best with cloud models (Gemini); a large local swarm "
       "will exceed GPU memory."},
      {"parameters",
       {{"type", "object"}, {"properties", {{"tasks", std::move(tasks)}}}, {"required", json::array({"tasks"})}}}};
}

}  // namespace velto
