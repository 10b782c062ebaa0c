// Looks at this process's children in the process table: tests use it to prove that no
// child is left behind unreaped.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velto::testing {

struct ChildEntry {
  pid_t pid;
  char state;
};

inline std::vector<ChildEntry> child_processes() {
  std::vector<ChildEntry> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // pid (comm) state ppid ...: comm may hold blanks and parentheses, so parse after the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) out.push_back({static_cast<pid_t>(std::stol(stat)), state});
  }
  return out;
}

inline std::vector<pid_t> zombie_children() {
  std::vector<pid_t> out;
  for (const auto& child : child_processes()) {
    if (child.state == 'Z') out.push_back(child.pid);
  }
  return out;
}

// Children are reaped by threads of their own; give them a moment.
inline bool no_zombies_within(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!zombie_children().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline bool no_children_within(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!child_processes().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace velto::testing
