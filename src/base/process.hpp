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
  // Leaves out every variable that holds a provider key (env::is_provider_secret).
  bool without_provider_secrets = false;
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
  bool out_truncated = false;  // more was printed than the cap kept
  bool err_truncated = false;
};

struct RunLimits {
  std::optional<std::chrono::milliseconds> timeout = std::nullopt;
  CancelToken cancel = nullptr;
  // Bytes kept of each stream (0: all). The rest is still read, so the child never blocks
  // on a full pipe, and dropped.
  size_t output_cap = 0;
  // When the child ends, whatever it left running in its process group is killed and the
  // streams are read only a moment longer: a background process that holds the pipes open
  // cannot keep the caller waiting.
  bool end_group_with_child = false;
};

// Runs the child to its end, draining both pipes; on time-out or cancellation the process
// group is killed and the flag set.
Result<Output> run(const SpawnOptions& options, const RunLimits& limits, std::string_view input = {});
Result<Output> run(const SpawnOptions& options, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                   const CancelToken& cancel = nullptr, std::string_view input = {});

// Starts a helper that is never waited for by the caller; a thread reaps it.
Status spawn_detached(SpawnOptions options);

}  // namespace velto::process
