/*
 * Starts programs with posix_spawn, each as the leader of its own process group, and keeps their
 * pipe ends, pid and exit status in a Child. spawn prepares and starts the program; run builds on
 * it to feed input, collect output, enforce the limits and reap the child, while spawn_detached
 * leaves the reaping to a background thread. Group kills have to come before the reaping, because
 * the group id stays reserved only until then.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/env.hpp"
#include "base/records.hpp"

namespace velto::process {
namespace fs = std::filesystem;
namespace {

// Sets one field at most: the code after a normal exit, the signal after a death by signal.
ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

// Resetting to -1 makes a second call harmless, so the destructor may run after close_stdin.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Overridden names are dropped from the inherited entries first, so that no name appears twice.
// The explicit entries come last and pass no filter: a name in both env and env_remove ends up
// set.
std::vector<std::string> child_environment(const SpawnOptions& options) {
  std::vector<std::string> out;
  for (auto& entry : env::snapshot()) {
    std::string name = entry.substr(0, entry.find('='));
    bool removed = options.env.count(name) > 0 || (options.without_provider_secrets && env::is_provider_secret(name));
    for (const auto& gone : options.env_remove) removed = removed || gone == name;
    if (!removed) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : options.env) out.push_back(name + "=" + value);
  return out;
}

// The pointers refer into items, which must stay alive and unchanged until the spawn call is over.
// The final null ends the array, as exec requires.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

// Sets up one standard stream of the child. Returns the child's end of a new pipe (to be
// closed in the parent once the child runs), or -1; `parent_end` receives our end.
Result<int> plan_stream(posix_spawn_file_actions_t* actions, Stdio mode, int child_fd, int& parent_end) {
  if (mode == Stdio::inherit) return -1;
  if (mode == Stdio::null) {
    posix_spawn_file_actions_addopen(actions, child_fd, "/dev/null", child_fd == 0 ? O_RDONLY : O_WRONLY, 0);
    return -1;
  }
  int fds[2];
  // Close-on-exec keeps both ends out of other children, where a stray write end would hold back
  // end of file. The dup2 below gives this child a copy without the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  int child_end = child_fd == 0 ? fds[0] : fds[1];
  parent_end = child_fd == 0 ? fds[1] : fds[0];
  posix_spawn_file_actions_adddup2(actions, child_end, child_fd);
  return child_end;
}

}  // namespace

// The source is left with -1 everywhere, so its destructor closes nothing and its kill_group does
// nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    close_all();
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    status_ = other.status_;
  }
  return *this;
}

// Closes the pipes only; the process is neither killed nor reaped, so the owner must call wait or
// try_wait to avoid a zombie.
Child::~Child() { close_all(); }

void Child::close_all() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

void Child::close_stdin() { close_fd(in_); }

// The first result is stored and returned from then on, as a child can be reaped only once. A
// failure other than an interruption returns an empty status without storing it.
ExitStatus Child::wait() {
  if (status_) return *status_;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return ExitStatus{};
  }
  status_ = decode_status(raw);
  return *status_;
}

std::optional<ExitStatus> Child::try_wait() {
  if (status_) return status_;
  int raw = 0;
  // With WNOHANG waitpid returns 0 while the child runs, so status_ stays empty and the caller
  // gets nullopt.
  pid_t done = ::waitpid(pid_, &raw, WNOHANG);
  if (done == pid_) status_ = decode_status(raw);
  // Already reaped elsewhere: nothing is left to wait for.
  if (done < 0 && errno == ECHILD) status_ = ExitStatus{};
  return status_;
}

void Child::kill_group(int signal) const {
  // A negative pid addresses the whole group, whose id equals the child's pid. Once a status is
  // stored that id may belong to others, so no signal is sent.
  if (pid_ > 0 && !status_) ::kill(-pid_, signal);
}

std::optional<fs::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is returned unchecked; a missing file shows up only when spawning.
  if (name.find('/') != std::string_view::npos) return fs::path(name);
  std::string path = env::get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder.front() != '/') continue;  // never the working folder
    fs::path candidate = fs::path(folder) / std::string(name);
    // Searchable directories also pass the X_OK test, hence the second check.
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<Child> spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return fail("no program given");
  auto program = find_program(options.argv[0]);
  if (!program) return fail("program not found: " + options.argv[0]);

  // Everything the child needs is built before it exists.
  std::vector<std::string> argv = options.argv;
  std::vector<std::string> envp = child_environment(options);
  auto argv_c = c_strings(argv);
  auto envp_c = c_strings(envp);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigfillset(&default_signals);
  // Blocked and ignored signals survive exec, so the child gets an empty mask and default handling
  // instead of the parent's settings.
  posix_spawnattr_setsigmask(&attr, &no_signals);
  posix_spawnattr_setsigdefault(&attr, &default_signals);
  // Group 0 means a new group named after the child's pid, which kill_group relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  int ends[3] = {-1, -1, -1};
  std::vector<int> child_ends;
  Stdio modes[3] = {options.in, options.out, options.err};
  std::optional<std::string> error;
  for (int fd = 0; fd < 3 && !error; ++fd) {
    auto planned = plan_stream(&actions, modes[fd], fd, ends[fd]);
    if (!planned) {
      error = planned.error();
    } else if (*planned >= 0) {
      child_ends.push_back(*planned);
    }
  }
  // File actions run before exec, so a relative program path containing a slash is resolved from
  // this folder.
  if (!error && options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  pid_t pid = -1;
  if (!error) {
    int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv_c.data(), envp_c.data());
    // posix_spawn returns the error number itself instead of setting errno.
    if (rc != 0) error = os_error(rc);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Needed after success too: while the parent holds a write end of the output pipes, reading them
  // never reaches end of file.
  for (int fd : child_ends) ::close(fd);
  if (error) {
    for (int& fd : ends) close_fd(fd);
    return fail(*error);
  }
  return Child(pid, ends[0], ends[1], ends[2]);
}

namespace {

// Whether the child has ended, without reaping it: until it is reaped its process group id
// cannot be handed to another process, so the group can still be killed safely.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child unreaped. If it still runs, the call succeeds and si_pid keeps the
  // zero set above; ECHILD counts as ended.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid != 0;
}

// A descriptor that becomes readable when the child ends, so a wait for its end can sit in
// poll() beside the pipes; -1 where the kernel has none (waits then fall back to polling).
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

// How long the streams are still read after the child ended and its group was killed: what
// the group wrote is already in the pipes, only a process that left the group can add more.
constexpr std::chrono::milliseconds kDrainAfterExit{500};
// Caps each poll in run, and so how late a cancellation or time-out is noticed there.
constexpr int kPollMs = 50;

}  // namespace

Result<Output> run(const SpawnOptions& options, const RunLimits& limits, std::string_view input) {
  SpawnOptions piped = options;
  piped.out = Stdio::pipe;
  piped.err = Stdio::pipe;
  if (!input.empty()) piped.in = Stdio::pipe;
  auto child = spawn(piped);
  if (!child) return child.failure();
  if (!input.empty()) {
    // Small inputs only: written before draining, so a child that never reads must not be fed megabytes.
    ssize_t ignored = ::write(child->stdin_fd(), input.data(), input.size());
    (void)ignored;
  }
  // Lets a child that reads to end of file finish; does nothing when stdin was not piped.
  child->close_stdin();

  using Clock = std::chrono::steady_clock;
  Output output;
  auto deadline = limits.timeout ? Clock::now() + *limits.timeout : Clock::time_point::max();
  // Records the reason in output, which the code after the read loop consults as well.
  auto must_stop = [&] {
    if (limits.cancel && limits.cancel->is_cancelled()) output.cancelled = true;
    if (limits.timeout && Clock::now() >= deadline) output.timed_out = true;
    return output.cancelled || output.timed_out;
  };
  auto stop = [&] { child->kill_group(SIGKILL); };
  int pidfd = open_pidfd(child->pid());
  int fds[2] = {child->stdout_fd(), child->stderr_fd()};
  std::string* sinks[2] = {&output.out, &output.err};
  bool* truncated[2] = {&output.out_truncated, &output.err_truncated};
  bool open[2] = {true, true};
  std::optional<Clock::time_point> drain_until;
  // Runs once. Descendants that inherited the pipes could hold them open long after the child, so
  // the group is killed and a time limit put on the remaining reads.
  auto child_ended = [&] {
    if (!drain_until) {
      stop();
      drain_until = Clock::now() + kDrainAfterExit;
    }
  };
  char buf[65536];
  while (open[0] || open[1]) {
    if (must_stop()) {
      stop();
      break;
    }
    // Without a pidfd the end of the child is checked once per round.
    if (limits.end_group_with_child && !drain_until && pidfd < 0 && has_exited(child->pid())) child_ended();
    if (drain_until && Clock::now() >= *drain_until) break;
    pollfd polls[3];
    nfds_t count = 0;
    // Maps poll slots back to streams, with 2 for the pidfd. Once stdout has closed, slot 0 is
    // stderr (1) and slot 1 the pidfd (2).
    int index_of[3];
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      polls[count] = pollfd{fds[i], POLLIN, 0};
      index_of[count++] = i;
    }
    if (limits.end_group_with_child && !drain_until && pidfd >= 0) {
      polls[count] = pollfd{pidfd, POLLIN, 0};
      index_of[count++] = 2;
    }
    if (::poll(polls, count, kPollMs) < 0 && errno != EINTR) break;
    for (nfds_t p = 0; p < count; ++p) {
      if (polls[p].revents == 0) continue;
      int i = index_of[p];
      if (i == 2) {
        child_ended();
        continue;
      }
      ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n > 0) {
        size_t keep = static_cast<size_t>(n);
        if (limits.output_cap > 0) {
          // With a cap of 100 and 90 bytes stored, a read of 30 keeps 10 and sets the flag.
          // Reading goes on past the cap, so the child does not block on a full pipe.
          size_t room = limits.output_cap - std::min(limits.output_cap, sinks[i]->size());
          if (keep > room) {
            keep = room;
            *truncated[i] = true;
          }
        }
        sinks[i]->append(buf, keep);
      } else if (n == 0 || errno != EINTR) {
        // End of file or a read error retires the stream; the descriptor itself stays with child.
        open[i] = false;
      }
    }
  }
  // A child may close both streams and keep running; the limit still holds for it.
  while (!output.cancelled && !output.timed_out && !has_exited(child->pid())) {
    if (must_stop()) {
      stop();
      break;
    }
    // Both waits are short so that must_stop is asked again soon.
    if (pidfd >= 0) {
      pollfd wait_end{pidfd, POLLIN, 0};
      ::poll(&wait_end, 1, kPollMs);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Reaches group members that outlived the child. It must precede wait, after which kill_group
  // sends nothing.
  if (limits.end_group_with_child) stop();
  if (pidfd >= 0) ::close(pidfd);
  // Reaps the child, blocking until it has really ended, also after a kill.
  output.status = child->wait();
  return output;
}

Result<Output> run(const SpawnOptions& options, std::optional<std::chrono::milliseconds> timeout,
                   const CancelToken& cancel, std::string_view input) {
  return run(options, RunLimits{.timeout = timeout, .cancel = cancel}, input);
}

Status spawn_detached(SpawnOptions options) {
  // Nobody would read or feed these pipes, and a full one would block the program.
  if (options.out == Stdio::pipe) options.out = Stdio::null;
  if (options.err == Stdio::pipe) options.err = Stdio::null;
  if (options.in == Stdio::pipe) options.in = Stdio::null;
  auto child = spawn(options);
  if (!child) return child.failure();
  // The thread owns the Child and reaps it when it ends. The returned status therefore tells only
  // whether the program started.
  std::thread([child = std::move(*child)]() mutable { child.wait(); }).detach();
  return {};
}

}  // namespace velto::process
