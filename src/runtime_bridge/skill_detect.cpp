/*
 * Builds a list of skill signals from two sources: fixed marker paths tested directly under the
 * root, then a tree walk that adds one signal for each SKILL.md it meets. Marker signals therefore
 * come first and do not depend on the file cap. Both sources use the same builder, so the signals
 * share one shape.
 */
#include "runtime_bridge/skill_detect.hpp"

#include <filesystem>
#include <system_error>

#include "base/hash.hpp"
#include "runtime_bridge/tree_walk.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

// A threshold for opening further folders, not a hard limit on the count.
constexpr uint64_t kFileCap = 1000;

struct SignalSpec {
  std::string id;
  std::string label;
  double confidence;
  std::string reason;
  std::vector<std::string> evidence;
  std::string recommended_skill;
  std::string rag_node_id;
};

json signal(const SignalSpec& spec) {
  return json{{"activation_packet",
               {{"ragNodeId", spec.rag_node_id},
                {"reason", spec.reason},
                {"schema", "zadoruza.skill_activation_packet.v1"},
                {"skill", spec.recommended_skill}}},
              {"confidence", spec.confidence},
              {"evidence", spec.evidence},
              {"id", spec.id},
              {"label", spec.label},
              {"permissions", {"read-context"}},
              {"rag_node_id", spec.rag_node_id},
              {"reason", spec.reason},
              {"recommended_skill", spec.recommended_skill}};
}

bool exists_below(const fs::path& root, const char* relative) {
  std::error_code ec;
  return fs::exists(root / relative, ec);
}

void add_marker_signals(const fs::path& root, json& signals) {
  // The desktop shell this workspace kind is built on: its sources and their build file.
  constexpr const char* kShellMarker = "src/shell/CMakeLists.txt";
  if (exists_below(root, kShellMarker)) {
    signals.push_back(signal({"webkitgtk-desktop-shell", "WebKitGTK desktop shell", 0.94,
                              "Workspace contains src/shell/CMakeLists.txt.", {kShellMarker},
                              "browser:control-in-app-browser", "rag:skill:webkitgtk"}));
  }
  if (exists_below(root, "package.json")) {
    signals.push_back(signal({"node-typescript", "Node/TypeScript project", 0.86, "Workspace contains package.json.",
                              {"package.json"}, "openai-docs", "rag:skill:typescript"}));
  }
  // Both files share one signal: the evidence names those found, while the reason text stays the
  // same. With AGENTS.md alone, the evidence holds that one name.
  std::vector<std::string> governance;
  for (const char* name : {"AGENTS.md", "BLACKBOARD.md"}) {
    if (exists_below(root, name)) governance.emplace_back(name);
  }
  if (!governance.empty()) {
    signals.push_back(signal({"multi-agent-governance", "Multi-agent governance files", 0.9,
                              "Workspace contains AGENTS.md or BLACKBOARD.md.", governance, "holmvane-hard-check",
                              "rag:skill:governance"}));
  }
}

// The id comes from a hash of the relative path, so it does not depend on the order of the walk or
// on what else was found.
json skill_file_signal(const std::string& relative) {
  return signal({"skill-md-" + std::to_string(text_hash(relative)), "Repo-local skill", 0.88,
                 "Workspace contains a SKILL.md file.", {relative}, "skill-creator", "rag:skill:repo-local"});
}

}  // namespace

Result<json> workspace_skill_detect(const std::string& root) {
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) return fail("workspace root is not a directory: " + root);
  json signals = json::array();
  add_marker_signals(root, signals);
  TreeWalk walk(root, {".git", "node_modules", "target"});
  uint64_t counted = 0;
  // The cap takes effect when the walk needs a new folder, so a folder already opened is listed to
  // its end. A root with 1500 files directly in it counts all 1500, then no subfolder is opened
  // and capped is true; with exactly 1000 the walk goes on.
  while (auto entry = walk.next(counted > kFileCap)) {
    if (entry->name == "SKILL.md") signals.push_back(skill_file_signal(entry->relative));
    // Counts each entry the walk returns, links to folders included, not just the SKILL.md files.
    ++counted;
  }
  return json{{"capped", counted > kFileCap},
              {"ok", true},
              {"root", root},
              {"scanned_files", counted},
              {"schema", "zadoruza.workspace_skill_detect.v1"},
              {"signals", std::move(signals)}};
}

CommandResult workspace_skill_detect_command(CommandCall& call) {
  std::string root = call.args.text("root");
  auto report = workspace_skill_detect(root);
  if (!report) return report.failure();
  return ordered_json(*report);
}

}  // namespace velto
