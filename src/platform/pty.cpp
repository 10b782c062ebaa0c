#include "platform/pty.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/records.hpp"

namespace velto::platform {
namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

// Opens both sides close-on-exec from the first instant, so a child another thread starts
// meanwhile cannot inherit the terminal side and keep the pane's output open.
Status open_pty(Fd& master, Fd& slave, uint16_t rows, uint16_t cols) {
  master.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master.fd < 0) return fail(os_error(errno));
  if (::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0) return fail(os_error(errno));
  char name[128];
  if (::ptsname_r(master.fd, name, sizeof name) != 0) return fail(os_error(errno));
  slave.fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave.fd < 0) return fail(os_error(errno));
  winsize size{rows, cols, 0, 0};
  if (::ioctl(master.fd, TIOCSWINSZ, &size) != 0) return fail(os_error(errno));
  return {};
}

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

// Runs in the forked child of a threaded process: async-signal-safe calls only, every
// argument prepared by the parent. Never returns.
[[noreturn]] void exec_in_child(int slave, int master, int report, const char* program, char* const* argv,
                                char* const* envp, const char* cwd) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  int err = 0;
  if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) < 0) err = errno;
  for (int fd = 0; fd < 3 && err == 0; ++fd) {
    if (::dup2(slave, fd) < 0) err = errno;
  }
  if (err == 0) {
    ::close(master);
    if (slave > 2) ::close(slave);
    if (cwd != nullptr && ::chdir(cwd) != 0) err = errno;
  }
  if (err == 0) {
    ::execve(program, argv, envp);
    err = errno;
  }
  ssize_t ignored = ::write(report, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// Reads the child's exec report: 0 when the exec went through (the pipe closed on exec).
int read_exec_report(int fd) {
  int err = 0;
  size_t got = 0;
  while (got < sizeof err) {
    ssize_t n = ::read(fd, reinterpret_cast<char*>(&err) + got, sizeof err - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof err ? err : 0;
}

}  // namespace

PtyProcess::~PtyProcess() {
  if (master_ >= 0) ::close(master_);
}

Status PtyProcess::resize(uint16_t rows, uint16_t cols) const {
  winsize size{rows, cols, 0, 0};
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) return fail(os_error(errno));
  return {};
}

void PtyProcess::kill_group() {
  // Before the reap the leader's pid cannot be reused; after it the group id stays reserved
  // for as long as a member (a background job) still lives, which is what this reaches.
  std::lock_guard guard(reap_lock_);
  ::kill(-pid_, SIGKILL);
}

process::ExitStatus PtyProcess::wait() {
  // Wait without reaping first, so kill_group never races with the pid being released.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard guard(reap_lock_);
  process::ExitStatus status;
  int raw = 0;
  if (!reaped_ && ::waitpid(pid_, &raw, 0) == pid_) {
    if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  }
  reaped_ = true;
  return status;
}

PtySpawnResult pty_spawn(const PtyCommand& command) {
  Fd master, slave;
  if (auto opened = open_pty(master, slave, command.rows, command.cols); !opened) {
    return {nullptr, PtySpawnError{PtySpawnError::Stage::open, opened.error()}};
  }
  auto start_error = [](int err) { return PtySpawnResult{nullptr, PtySpawnError{PtySpawnError::Stage::start, os_error(err)}}; };

  // Everything the child touches exists before the fork.
  std::vector<std::string> argv = command.argv;
  std::vector<std::string> envp = command.env;
  auto argv_c = c_strings(argv);
  auto envp_c = c_strings(envp);
  std::string program = command.program.string();
  std::string cwd = command.cwd ? command.cwd->string() : std::string();
  const char* cwd_c = command.cwd ? cwd.c_str() : nullptr;

  int report_fds[2];
  if (::pipe2(report_fds, O_CLOEXEC) != 0) return start_error(errno);
  Fd report_read(report_fds[0]), report_write(report_fds[1]);

  pid_t pid = ::fork();
  if (pid < 0) return start_error(errno);
  if (pid == 0) {
    exec_in_child(slave.fd, master.fd, report_write.fd, program.c_str(), argv_c.data(), envp_c.data(), cwd_c);
  }
  slave.reset();
  report_write.reset();
  if (int err = read_exec_report(report_read.fd); err != 0) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return start_error(err);
  }
  int flags = ::fcntl(master.fd, F_GETFL);
  ::fcntl(master.fd, F_SETFL, flags | O_NONBLOCK);
  return {std::make_shared<PtyProcess>(master.release(), pid), std::nullopt};
}

}  // namespace velto::platform
