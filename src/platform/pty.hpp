// A program attached to a pseudo-terminal: the Linux stand-in for a pseudo-console.
//
// The program is its own session leader, so its process group is the pane's job tree and
// one kill ends all of it. The end of output is the read on the master side failing with
// EIO (every holder of the terminal side is gone).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"

namespace velto::platform {

struct PtyCommand {
  std::filesystem::path program;            // an absolute or working-folder-relative path, resolved already
  std::vector<std::string> argv;            // argv[0] included
  std::optional<std::filesystem::path> cwd;  // none: the core's own working folder
  std::vector<std::string> env;             // the child's whole environment, NAME=VALUE
  uint16_t rows = 30;
  uint16_t cols = 100;
};

// Why a spawn failed: the pseudo-terminal could not be opened, or the program not started.
struct PtySpawnError {
  enum class Stage { open, start } stage;
  std::string cause;
};

class PtyProcess {
 public:
  PtyProcess(int master_fd, pid_t pid) : master_(master_fd), pid_(pid) {}
  ~PtyProcess();  // closes the master side; neither kills nor waits
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  int master_fd() const { return master_; }
  pid_t pid() const { return pid_; }

  Status resize(uint16_t rows, uint16_t cols) const;

  // SIGKILL to the program's whole process group. Harmless once the program is gone.
  void kill_group();

  // Blocks until the program has exited and reaps it. Safe beside kill_group on another
  // thread: the pid is not released until the kill can no longer reach a stranger.
  process::ExitStatus wait();

 private:
  int master_;
  pid_t pid_;
  std::mutex reap_lock_;
  bool reaped_ = false;
};

// Opens a pseudo-terminal of the given size and starts the program in it. The master side
// is non-blocking; callers poll it.
struct PtySpawnResult {
  std::shared_ptr<PtyProcess> process;
  std::optional<PtySpawnError> error;
};
PtySpawnResult pty_spawn(const PtyCommand& command);

}  // namespace velto::platform
