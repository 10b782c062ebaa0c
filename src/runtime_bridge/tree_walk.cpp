/*
 * Walks a tree one folder at a time: open_next_folder reads a whole folder into current_, and next
 * hands out its entries, putting subfolders on the stack for later. A folder's files therefore
 * come before anything in its subfolders, and of the subfolders a and b, listed in that order, b
 * is entered first.
 */
#include "runtime_bridge/tree_walk.hpp"

#include <algorithm>
#include <system_error>

#include "base/text.hpp"

namespace velto {
namespace fs = std::filesystem;

// The skipped names are held as views, so their text must outlive the walk.
TreeWalk::TreeWalk(fs::path root, std::vector<std::string_view> skipped)
    : root_(std::move(root)), skipped_(std::move(skipped)) {
  // The empty relative path marks the root, so its entries get no leading slash.
  stack_.push_back(Folder{root_, ""});
}

bool TreeWalk::open_next_folder() {
  while (!stack_.empty()) {
    Folder folder = std::move(stack_.back());
    stack_.pop_back();
    current_.clear();
    index_ = 0;
    current_relative_ = folder.relative;
    std::error_code ec;
    fs::directory_iterator it(folder.path, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      current_.push_back(*it);
    }
    return true;
  }
  return false;
}

std::optional<WalkEntry> TreeWalk::next(bool stop_before_folder) {
  for (;;) {
    while (index_ >= current_.size()) {
      if (stack_.empty() || stop_before_folder) return std::nullopt;
      if (!open_next_folder()) return std::nullopt;
    }
    const fs::directory_entry& entry = current_[index_++];
    std::string name = text::to_utf8_lossy(entry.path().filename().string());
    if (std::find(skipped_.begin(), skipped_.end(), name) != skipped_.end()) continue;
    std::string relative = current_relative_.empty() ? name : current_relative_ + "/" + name;
    std::error_code ec;
    // is_directory follows links, so the link test is what keeps a link to a folder from being
    // entered.
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      stack_.push_back(Folder{entry.path(), relative});
      continue;
    }
    WalkEntry out;
    out.path = entry.path();
    out.regular_file = entry.is_regular_file(ec);  // follows a link to a file
    out.relative_forward = relative;
    std::replace(out.relative_forward.begin(), out.relative_forward.end(), '\\', '/');
    out.relative = std::move(relative);
    out.name = std::move(name);
    return out;
  }
}

}  // namespace velto
