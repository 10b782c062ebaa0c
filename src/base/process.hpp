// Child processes started from an argument vector: no shell, PATH lookup only (never the
// working folder), each child in its own process group so a kill ends everything it started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/tasks.hpp"

namespace velto::process {

enum class Stdio { inherit, null, pipe };

struct SpawnOptions {
  std::vector<std::string> argv = {};  // argv[0] is the program: a path, or a name looked up in PATH
  std::optional<std::filesystem::path> cwd = std::nullopt;
  std::map<std::string, std::string> env = {};  // set on top of the current environment
  std::vector<std::string> env_remove = {};
  Stdio in = Stdio::null;
  Stdio out = Stdio::pipe;
  Stdio err = Stdio::pipe;
};

struct ExitStatus {
  int code = -1;   // the exit code when the child exited
  int signal = 0;  // the signal that ended it, else 0
  bool success() const { return signal == 0 && code == 0; }
  // The exit code, or 128 + signal for a child ended by a signal.
  int shell_code() const { return signal != 0 ? 128 + signal : code; }
};

class Child {
 public:
  Child() = default;
  Child(pid_t pid, int in_fd, int out_fd, int err_fd) : pid_(pid), in_(in_fd), out_(out_fd), err_(err_fd) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();  // closes the pipes; does not kill or wait

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  void close_stdin();

  ExitStatus wait();
  std::optional<ExitStatus> try_wait();
  // Signals the child's whole process group.
  void kill_group(int signal = 9) const;

 private:
  void close_all();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<ExitStatus> status_;
};

// The program's path: names with a slash are used as given; others are searched in the
// absolute folders of PATH only.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Fails with "program not found: <name>" or the operating-system error text.
Result<Child> spawn(const SpawnOptions& options);

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;
  bool cancelled = false;
  // Bytes read beyond `output_cap` and dropped, per stream.
  size_t out_dropped = 0;
  size_t err_dropped = 0;
};

// Runs the child to its end, draining both pipes; on time-out or cancellation the process
// group is killed and the flag set. Each stream keeps at most `output_cap` bytes; the rest
// is read and dropped, so a chatty child never blocks on a full pipe.
Result<Output> run(const SpawnOptions& options, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                   const CancelToken& cancel = nullptr, std::string_view input = {},
                   size_t output_cap = static_cast<size_t>(-1));

// Starts a helper that is never waited for by the caller; a thread reaps it.
Status spawn_detached(SpawnOptions options);

}  // namespace velto::process
