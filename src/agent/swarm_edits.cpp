/*
 * Keeps two process-wide tables for agents that change files at the same time: one remembers who
 * last edited each path text, the other holds a counted mutex per resolved path. Taking a file
 * lock registers a user under the table lock, then waits on the file's own mutex; release unlocks
 * that mutex first and lowers the count afterwards. The table lock is never held while waiting for
 * a file.
 */
#include "agent/swarm_edits.hpp"

#include <map>
#include <utility>

namespace velto {

struct FileChangeLock::Entry {
  std::mutex mutex;
  size_t users = 0;  // holders and waiters; the entry goes when the last one leaves
};

namespace {

using Clock = std::chrono::steady_clock;

struct EditRegistry {
  std::mutex lock;
  std::map<std::string, std::pair<std::string, Clock::time_point>> edits;  // path -> (agent, when)
};

EditRegistry& edit_registry() {
  static EditRegistry registry;
  return registry;
}

struct FileLocks {
  std::mutex lock;
  std::map<std::string, FileChangeLock::Entry> files;  // nodes stay put while in use
};

FileLocks& file_locks() {
  static FileLocks locks;
  return locks;
}

}  // namespace

std::optional<std::string> note_swarm_edit(const std::string& path, const std::string& agent_id) {
  EditRegistry& registry = edit_registry();
  const auto now = Clock::now();
  std::lock_guard guard(registry.lock);
  // The sweep runs before the lookup: after an edit by A at 0 s, B is warned at 299 s, but at 300
  // s the record is already gone.
  std::erase_if(registry.edits, [&](const auto& entry) { return now - entry.second.second >= kSwarmEditMemory; });
  std::optional<std::string> heads_up;
  if (auto found = registry.edits.find(path); found != registry.edits.end() && found->second.first != agent_id) {
    heads_up = "\n\n[swarm] Heads up: agent `" + found->second.first + "` is also editing " + path +
               ". Coordinate or pick a different file so you don't clobber each other.";
  }
  registry.edits[path] = {agent_id, now};
  return heads_up;
}

FileChangeLock lock_file_for_change(const std::filesystem::path& file) {
  std::error_code ec;
  // Resolving the path lets "a/../b.txt" and "b.txt" share one mutex; on an error the key is
  // tidied as text only.
  std::filesystem::path key = std::filesystem::weakly_canonical(file, ec);
  if (ec) key = file.lexically_normal();
  FileChangeLock::Entry* entry = nullptr;
  {
    FileLocks& locks = file_locks();
    std::lock_guard guard(locks.lock);
    entry = &locks.files[key.string()];
    // Counted before the wait, so a holder that releases meanwhile sees a nonzero count and leaves
    // the entry in place.
    ++entry->users;
  }
  entry->mutex.lock();
  return FileChangeLock(key.string(), entry);
}

FileChangeLock::FileChangeLock(FileChangeLock&& other) noexcept
    : key_(std::move(other.key_)), entry_(std::exchange(other.entry_, nullptr)) {}

FileChangeLock& FileChangeLock::operator=(FileChangeLock&& other) noexcept {
  if (this != &other) {
    // Must come first, while key_ still names the entry being given up.
    release();
    key_ = std::move(other.key_);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

void FileChangeLock::release() {
  if (entry_ == nullptr) return;
  // Clearing entry_ makes a second release, such as the destructor's, do nothing.
  Entry* entry = std::exchange(entry_, nullptr);
  // This user is still counted here, so nobody can erase the entry during the unlock.
  entry->mutex.unlock();
  FileLocks& locks = file_locks();
  std::lock_guard guard(locks.lock);
  if (--entry->users == 0) locks.files.erase(key_);
}

size_t file_change_locks_in_use() {
  FileLocks& locks = file_locks();
  std::lock_guard guard(locks.lock);
  return locks.files.size();
}

}  // namespace velto
