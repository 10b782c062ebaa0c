// Depth-first walk of a folder tree with a stack of folders, entries in the order the file
// system lists them. Folder links are not followed (a link is an entry, never a folder to
// enter), so link loops cannot trap the walk; unreadable folders are skipped.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

struct WalkEntry {
  std::filesystem::path path;    // the root joined with the relative path
  std::string relative;          // relative to the root, platform separators, lossy UTF-8
  std::string relative_forward;  // the same with every backslash turned into a slash
  std::string name;              // the entry's own name, lossy UTF-8
  bool regular_file = false;     // a regular file, or a link to one
};

class TreeWalk {
 public:
  // Entries whose name is exactly one of `skipped` are ignored with everything below them.
  TreeWalk(std::filesystem::path root, std::vector<std::string_view> skipped);

  // The next entry that is not a folder. `stop_before_folder` is asked each time a new
  // folder would be opened: true ends the walk there.
  std::optional<WalkEntry> next(bool stop_before_folder);

 private:
  struct Folder {
    std::filesystem::path path;
    std::string relative;
  };
  bool open_next_folder();

  std::filesystem::path root_;
  std::vector<std::string_view> skipped_;
  std::vector<Folder> stack_;
  std::vector<std::filesystem::directory_entry> current_;
  std::string current_relative_;
  size_t index_ = 0;
};

}  // namespace velto
