#include "agent/swarm_edits.hpp"

#include <map>
#include <memory>
#include <utility>

namespace velto {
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
  std::map<std::string, std::shared_ptr<std::mutex>> files;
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
  std::erase_if(registry.edits, [&](const auto& entry) { return now - entry.second.second >= kSwarmEditMemory; });
  std::optional<std::string> heads_up;
  if (auto found = registry.edits.find(path); found != registry.edits.end() && found->second.first != agent_id) {
    heads_up = "\n\n[swarm] Heads up: agent `" + found->second.first + "` is also editing " + path +
               ". Coordinate or pick a different file so you don't clobber each other.";
  }
  registry.edits[path] = {agent_id, now};
  return heads_up;
}

std::unique_lock<std::mutex> lock_file_for_change(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path key = std::filesystem::weakly_canonical(file, ec);
  if (ec) key = file.lexically_normal();
  std::shared_ptr<std::mutex> mutex;
  {
    FileLocks& locks = file_locks();
    std::lock_guard guard(locks.lock);
    auto& slot = locks.files[key.string()];
    if (!slot) slot = std::make_shared<std::mutex>();
    mutex = slot;
  }
  // The map keeps the mutex alive for the process, so the lock stays valid after return.
  return std::unique_lock<std::mutex>(*mutex);
}

}  // namespace velto
