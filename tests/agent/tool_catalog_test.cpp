/*
 * Holds the tool specs, which are JSON objects, against the exact text expected of them: names and
 * order, descriptions and parameter schemas. Several checks pick a spec by its position, so they
 * depend on the order that the name list pins down. Schemas are compared as the compact text from
 * dump(), where object keys come out sorted, so the expected strings must list their keys in that
 * order too. Rewording a tool's description or changing its schema means changing the matching
 * text here. The invoke_self spec comes from a function of its own and is not among the built-in
 * ones.
 */
#include "agent/tool_catalog.hpp"

#include <gtest/gtest.h>

#include <iterator>

namespace velto {
namespace {

// The list is compared as a whole, so a tool that is added, dropped or moved fails here. The fixed
// positions in the next test then have to be adjusted as well.
TEST(ToolCatalog, ThirteenBuiltinToolsInModelOrder) {
  std::vector<std::string> names;
  // The JSON value is converted to std::string on the way in, which throws if a name is not a
  // string.
  for (const auto& spec : builtin_tool_specs()) names.push_back(spec["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"read_file", "write_file", "edit", "apply_patch", "list_dir", "grep",
                                             "semantic_search", "definition", "references", "outline", "run_command",
                                             "list_options", "update_plan"}));
}

TEST(ToolCatalog, ToolDescriptionsSerialiseWithSortedKeys) {
  auto specs = builtin_tool_specs();
  // Position 2 is edit. The dash is written as its three UTF-8 bytes because dump() by default
  // leaves non-ASCII text as it is instead of escaping it.
  EXPECT_EQ(specs[2].dump(),
            "{\"description\":\"Replace a UNIQUE occurrence of old_str with new_str in a file. Errors instead of "
            "misfiring if old_str is missing or matches more than once \xE2\x80\x94 include enough surrounding context "
            "to identify exactly one location.\",\"name\":\"edit\",\"parameters\":{\"properties\":{\"new_str\":{"
            "\"type\":\"string\"},\"old_str\":{\"type\":\"string\"},\"path\":{\"type\":\"string\"}},\"required\":["
            "\"path\",\"old_str\",\"new_str\"],\"type\":\"object\"}}");
  // list_dir can be called without arguments, and its schema says so with an empty "required"
  // array instead of leaving the key out.
  EXPECT_EQ(specs[4].dump(),
            "{\"description\":\"List entries in a directory relative to the workspace root (default root).\","
            "\"name\":\"list_dir\",\"parameters\":{\"properties\":{\"path\":{\"type\":\"string\"}},\"required\":[],"
            "\"type\":\"object\"}}");
  // Position 7 is definition. Only the path is required: the schema itself does not enforce that a
  // call gives either a position or a symbol name, which is stated in the description alone.
  EXPECT_EQ(specs[7]["parameters"].dump(),
            "{\"properties\":{\"character\":{\"type\":\"integer\"},\"line\":{\"type\":\"integer\"},\"path\":{\"type\":"
            "\"string\"},\"symbol\":{\"type\":\"string\"}},\"required\":[\"path\"],\"type\":\"object\"}");
  // Position 11 is list_options. A null value would not do here, as it does not equal an empty
  // array.
  EXPECT_EQ(specs[11]["parameters"]["required"], json::array());
  EXPECT_EQ(specs[12]["parameters"].dump(),
            "{\"properties\":{\"steps\":{\"items\":{\"properties\":{\"status\":{\"enum\":[\"todo\",\"doing\",\"done\"],"
            "\"type\":\"string\"},\"step\":{\"type\":\"string\"}},\"required\":[\"step\"],\"type\":\"object\"},\"type\":"
            "\"array\"}},\"required\":[\"steps\"],\"type\":\"object\"}");
  EXPECT_EQ(specs[10]["description"],
            "Run a shell command in the workspace root and return stdout+stderr+exit code. Use to build, test, and run "
            "code.");
}

// What the model reads to choose and fill its calls: every built-in tool, word for word.
TEST(ToolCatalog, EveryBuiltinToolIsDescribedWordForWord) {
  // The pointers do not own their text, so whatever they refer to has to outlive the table. The
  // parameters are compact JSON with sorted keys, ready to be compared with dump().
  struct Spec {
    const char* name;
    const char* description;
    const char* parameters;
  };
  // Shared by read_file and outline, which take nothing but a path. The table keeps the c_str() of
  // this string, so it must stay alive and unchanged until the loop has finished.
  const std::string text = R"({"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"})";
  // Shared by definition and references, under the same lifetime rule.
  const std::string symbol_lookup =
      R"({"properties":{"character":{"type":"integer"},"line":{"type":"integer"},"path":{"type":"string"},)"
      R"("symbol":{"type":"string"}},"required":["path"],"type":"object"})";
  const Spec expected[] = {
      {"read_file", "Read a UTF-8 text file (path relative to the workspace root).", text.c_str()},
      {"write_file",
       "Create or overwrite a file (relative to workspace root) with the given content. Creates parent dirs.",
       R"({"properties":{"content":{"type":"string"},"path":{"type":"string"}},"required":["path","content"],)"
       R"("type":"object"})"},
      {"edit",
       "Replace a UNIQUE occurrence of old_str with new_str in a file. Errors instead of misfiring if old_str is "
       "missing or matches more than once \u2014 include enough surrounding context to identify exactly one "
       "location.",
       R"({"properties":{"new_str":{"type":"string"},"old_str":{"type":"string"},"path":{"type":"string"}},)"
       R"("required":["path","old_str","new_str"],"type":"object"})"},
      {"apply_patch",
       "Apply a standard unified diff (---/+++ and @@ hunks) to a file \u2014 the way to make MULTIPLE edits in one "
       "call. Context-matched so it won't misfire; if it doesn't apply cleanly you get a precise error \u2014 re-read "
       "the file and rebuild the diff against current content.",
       R"({"properties":{"patch":{"type":"string"},"path":{"type":"string"}},"required":["path","patch"],)"
       R"("type":"object"})"},
      {"list_dir", "List entries in a directory relative to the workspace root (default root).",
       R"({"properties":{"path":{"type":"string"}},"required":[],"type":"object"})"},
      {"grep", "Case-insensitive substring search across files under the workspace; returns matching path:line.",
       R"({"properties":{"pattern":{"type":"string"}},"required":["pattern"],"type":"object"})"},
      {"semantic_search",
       "Find code by MEANING across the workspace (not exact text) \u2014 describe what you're looking for. "
       "Complements grep; returns the most relevant code chunks with file paths. Best when you don't know the exact "
       "symbol or string.",
       R"({"properties":{"query":{"type":"string"}},"required":["query"],"type":"object"})"},
      {"definition",
       "Jump to where a symbol is DEFINED (LSP). Give path and either line+character (1-indexed) or the symbol name. "
       "Needs the language server installed (rust-analyzer / typescript-language-server).",
       symbol_lookup.c_str()},
      {"references",
       "Find every USE of a symbol (LSP) before changing it. Give path and either line+character (1-indexed) or the "
       "symbol name. Needs the language server installed.",
       symbol_lookup.c_str()},
      {"outline",
       "List a file's symbol structure (LSP documentSymbol) without reading the whole file. Needs the language "
       "server installed.",
       text.c_str()},
      {"run_command",
       "Run a shell command in the workspace root and return stdout+stderr+exit code. Use to build, test, and run "
       "code.",
       R"({"properties":{"command":{"type":"string"}},"required":["command"],"type":"object"})"},
      {"list_options",
       "Browse the full tool catalog \u2014 every tool you have plus ones that are planned (marked *). Optionally "
       "pass a category to focus (edit, search, code-intel, run, memory, knowledge, delegate). Use when you're unsure "
       "what's available; you'll also get a recommended tool automatically when you repeat without progress.",
       R"({"properties":{"category":{"type":"string"}},"required":[],"type":"object"})"},
      {"update_plan",
       "Maintain a short, visible TODO plan for this task. Call it once up front to lay out your steps, then again "
       "to mark progress (pass the FULL current plan each time). Keeps long tasks coherent and lets the user watch "
       "your progress.",
       R"({"properties":{"steps":{"items":{"properties":{"status":{"enum":["todo","doing","done"],"type":"string"},)"
       R"("step":{"type":"string"}},"required":["step"],"type":"object"},"type":"array"}},"required":["steps"],)"
       R"("type":"object"})"},
  };
  auto specs = builtin_tool_specs();
  // Stops the test on a different count, since the loop runs to specs.size() and would read past
  // the end of the table if there were more specs than rows.
  ASSERT_EQ(specs.size(), std::size(expected));
  for (size_t i = 0; i < specs.size(); ++i) {
    const Spec& want = expected[i];
    // Reports the index, as the name is the very thing in doubt; the checks after it report the
    // expected name.
    EXPECT_EQ(specs[i]["name"], want.name) << i;
    EXPECT_EQ(specs[i]["description"], want.description) << want.name;
    // The dump() is needed: compared directly, a JSON object never equals a piece of text.
    EXPECT_EQ(specs[i]["parameters"].dump(), want.parameters) << want.name;
    // Three members are already compared above, so a size of three rules out any further key.
    EXPECT_EQ(specs[i].size(), 3u) << want.name;
  }
}

TEST(ToolCatalog, InvokeSelfDescription) {
  auto spec = invoke_self_tool_spec();
  EXPECT_EQ(spec["name"], "invoke_self");
  EXPECT_NE(spec["description"].get<std::string>().find("orchestrator \xE2\x86\x92 cohorts \xE2\x86\x92 workers"),
            std::string::npos);
  EXPECT_EQ(spec["description"],
            "Spawn parallel copies of YOURSELF (subagents) to work concurrently on independent parts of a task, then "
            "collect their results. Each item in `tasks` becomes one subagent with your same model, system prompt, "
            "workspace, and tools. Use this to fan out / swarm: parallel diagnostic mapping, targeted healing across "
            "many files, building many components at once, processing many leads, etc. Subagents CAN themselves call "
            "invoke_self, so the swarm recurses to any depth (orchestrator \u2192 cohorts \u2192 workers) \u2014 bounded "
            "only by a global spawn budget and your API rate limits. Best with cloud models (Gemini); a large local "
            "swarm will exceed GPU memory.");
  // Here the items are plain strings, one prompt each, unlike the step objects of update_plan. The
  // dash is again in raw bytes, as dump() writes it.
  EXPECT_EQ(spec["parameters"].dump(),
            "{\"properties\":{\"tasks\":{\"description\":\"Independent subtask prompts \xE2\x80\x94 one subagent per "
            "item, all run in parallel.\",\"items\":{\"type\":\"string\"},\"type\":\"array\"}},\"required\":[\"tasks\"],"
            "\"type\":\"object\"}");
}

}  // namespace
}  // namespace velto
