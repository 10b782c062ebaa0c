// What concurrently running agents (sub-agents of one swarm, or separate runs) share about
// the files they change: who changed which path lately, and one lock per file so that two
// agents never interleave their read-modify-write of the same file.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velto {

inline constexpr std::chrono::seconds kSwarmEditMemory{300};

// Records that `agent_id` changed `path` (the argument exactly as the model wrote it) and
// answers the heads-up when another agent changed the same path text within the last five
// minutes. Older records are forgotten on the way.
std::optional<std::string> note_swarm_edit(const std::string& path, const std::string& agent_id);

// Held while one tool call reads and rewrites a file, so that concurrent agents never lose
// each other's change. Locks of one path exclude each other; the path's entry lives only
// while someone holds or waits for it.
class FileChangeLock {
 public:
  FileChangeLock() = default;
  FileChangeLock(FileChangeLock&& other) noexcept;
  FileChangeLock& operator=(FileChangeLock&& other) noexcept;
  FileChangeLock(const FileChangeLock&) = delete;
  FileChangeLock& operator=(const FileChangeLock&) = delete;
  ~FileChangeLock() { release(); }
  void release();

  struct Entry;

 private:
  friend FileChangeLock lock_file_for_change(const std::filesystem::path& file);
  FileChangeLock(std::string key, Entry* entry) : key_(std::move(key)), entry_(entry) {}
  std::string key_;
  Entry* entry_ = nullptr;
};

// Blocks until no other agent changes `file` (resolved inside the workspace).
FileChangeLock lock_file_for_change(const std::filesystem::path& file);

// Paths with a lock held or awaited right now.
size_t file_change_locks_in_use();

}  // namespace velto
