// The core's folders include one another only downward: no two include each other, directly
// or round a circle. Start-up sits on top of them all, so the rule is checked from here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using Arrows = std::map<std::string, std::set<std::string>>;

// For each folder of `root`, the other folders its files include ("folder/file.hpp").
Arrows include_arrows(const fs::path& root) {
  // Anchoring at the line start lets indented directives match but not ones behind `//`. The
  // captured part is the text before the first slash, so an include without a folder gives no
  // arrow.
  static const std::regex kInclude(R"(^\s*#\s*include\s+"([A-Za-z0-9_]+)/)");
  Arrows arrows;
  for (const auto& folder : fs::directory_iterator(root)) {
    if (!folder.is_directory()) continue;
    const std::string from = folder.path().filename().string();
    // Creates an entry even for a folder that includes nothing. `first_circle` looks folders up
    // with `at`, which throws on a missing key.
    arrows[from];
    for (const auto& file : fs::recursive_directory_iterator(folder.path())) {
      if (!file.is_regular_file()) continue;
      std::ifstream in(file.path());
      std::smatch match;
      for (std::string line; std::getline(in, line);) {
        if (!std::regex_search(line, match, kInclude)) continue;
        const std::string to = match[1];
        // Includes within the same folder are not arrows, and a name such as `nlohmann` that is no
        // folder under `root` is dropped. Every arrow therefore points to a folder that gets its
        // own entry.
        if (to != from && fs::is_directory(root / to)) arrows[from].insert(to);
      }
    }
  }
  return arrows;
}

// The first circle of arrows found, as "a -> b -> a"; empty when there is none.
std::string first_circle(const Arrows& arrows) {
  // `unseen` must stay first: `marks[...]` creates missing entries with value zero, which has to
  // mean not yet visited.
  enum class Mark { unseen, on_path, done };
  std::map<std::string, Mark> marks;
  std::vector<std::string> path;
  std::string circle;
  // A depth-first walk. A lambda cannot name itself, so it receives itself as `self` to recurse.
  auto visit = [&](auto& self, const std::string& folder) -> void {
    marks[folder] = Mark::on_path;
    path.push_back(folder);
    for (const auto& next : arrows.at(folder)) {
      if (!circle.empty()) return;
      // Meeting a folder that is still on the path closes a circle. With the path a, b, c and an
      // arrow back to a, the loop writes "a -> b -> c -> " and the next line adds the final "a".
      // Folders that led to the circle but are not part of it are left out.
      if (marks[next] == Mark::on_path) {
        for (auto at = std::find(path.begin(), path.end(), next); at != path.end(); ++at) circle += *at + " -> ";
        circle += next;
        return;
      }
      if (marks[next] == Mark::unseen) self(self, next);
    }
    path.pop_back();
    // A finished folder is not walked again, so two routes to the same folder, such as `base` in
    // the first case below, are not mistaken for a circle.
    marks[folder] = Mark::done;
  };
  // The map is sorted by name, so the walk starts at the same folder each time and the reported
  // circle is stable: "left -> right -> left", not the reverse. Starting from every unseen folder
  // covers parts that are not connected.
  for (const auto& [folder, _] : arrows) {
    if (circle.empty() && marks[folder] == Mark::unseen) visit(visit, folder);
  }
  return circle;
}

TEST(Layering, FindsCirclesOfIncludesBetweenFolders) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // path under the root -> text
    std::string circle;
  };
  const Case cases[] = {
      {"only downward",
       {{"top/a.cpp", "#include \"mid/b.hpp\"\n#include \"base/c.hpp\"\n"},
        {"mid/b.hpp", "#include \"base/c.hpp\"\n#include <vector>\n"},
        {"base/c.hpp", "#include \"base/d.hpp\"\n"}},
       ""},
      {"two folders include each other",
       {{"left/a.cpp", "#include \"right/b.hpp\"\n"}, {"right/b.cpp", "  #  include \"left/a.hpp\"\n"}},
       "left -> right -> left"},
      {"round a circle of three",
       {{"a/x.cpp", "#include \"b/y.hpp\"\n"}, {"b/y.cpp", "#include \"c/z.hpp\"\n"}, {"c/z.cpp", "#include \"a/x.hpp\"\n"}},
       "a -> b -> c -> a"},
      {"a file deeper in its folder counts, a name that is no folder does not",
       {{"a/deep/x.cpp", "#include \"b/y.hpp\"\n"}, {"b/y.cpp", "#include \"a/x.hpp\"\n#include \"nlohmann/json.hpp\"\n"}},
       "a -> b -> a"},
      {"an include commented out is none",
       {{"a/x.cpp", "// #include \"b/y.hpp\"\n"}, {"b/y.cpp", "#include \"a/x.hpp\"\n"}},
       ""},
  };
  for (const auto& c : cases) {
    // A new tree for each case keeps the folders of one from adding arrows to the next.
    testing::TempHome tree;
    for (const auto& [path, text] : c.files) {
      fs::create_directories((tree.root() / path).parent_path());
      testing::write_text(tree.root() / path, text);
    }
    EXPECT_EQ(first_circle(include_arrows(tree.root())), c.circle) << c.name;
  }
}

TEST(Layering, TheCoresFoldersIncludeOnlyDownward) {
  const fs::path src = fs::path(VELTO_SOURCE_DIR) / "src";
  const Arrows arrows = include_arrows(src);
  // An empty or wrong tree has no circles and would pass unnoticed, so two known folders must be
  // present first.
  ASSERT_TRUE(arrows.count("providers") && arrows.count("startup")) << "no source tree at " << src;
  EXPECT_EQ(first_circle(arrows), "");
}

}  // namespace
}  // namespace velto
