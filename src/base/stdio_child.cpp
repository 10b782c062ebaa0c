/*
 * Runs a child as a server reached through its standard input and output, with deadlines on
 * reading, writing and stopping. start makes both pipes non-blocking, so write and fill try the
 * call first and poll in short slices when it would block. fill appends to buffer_, while
 * read_line and read_exact decide when enough has arrived and take it from start_ onwards. The pid
 * is kept in a mutex-guarded registry for the whole process from start until stop, which lets
 * kill_running_stdio_children reach the children without their objects.
 */
#include "base/stdio_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "base/records.hpp"

namespace velto::process {
namespace {

using std::chrono::milliseconds;

// Waits are cut into slices so that a cancelled token is seen promptly.
constexpr milliseconds kPollSlice{50};
constexpr size_t kReadChunk = 65536;

std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}

std::set<pid_t>& registry() {
  static std::set<pid_t> pids;
  return pids;
}

void track(pid_t pid) {
  std::lock_guard guard(registry_lock());
  registry().insert(pid);
}

void untrack(pid_t pid) {
  std::lock_guard guard(registry_lock());
  registry().erase(pid);
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// With 120 ms left this gives 50, with 20 ms it gives 20, and past the deadline 0; a negative
// value would make poll wait without limit.
int poll_timeout(Deadline deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp(left, milliseconds(0), kPollSlice).count());
}

// Writes with SIGPIPE blocked on this thread, so a child that has gone away gives EPIPE
// instead of ending the whole process; a SIGPIPE raised by our write is consumed.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    // A SIGPIPE that was pending before the block is left for its owner. A new one is consumed
    // before the mask is restored, or it would be delivered at that moment.
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec zero{0, 0};
        sigtimedwait(&pipe_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

}  // namespace

Result<StdioChild> StdioChild::start(SpawnOptions options) {
  options.in = Stdio::pipe;
  options.out = Stdio::pipe;
  auto child = spawn(options);
  if (!child) return child.failure();
  StdioChild out;
  out.child_ = std::move(*child);
  out.running_ = true;
  set_nonblocking(out.child_.stdin_fd());
  set_nonblocking(out.child_.stdout_fd());
  track(out.child_.pid());
  return out;
}

// running_ is cleared in the source, so its stop returns at once and only the new object ends the
// child.
StdioChild::StdioChild(StdioChild&& other) noexcept
    : child_(std::move(other.child_)),
      running_(std::exchange(other.running_, false)),
      output_closed_(other.output_closed_),
      buffer_(std::move(other.buffer_)),
      start_(std::exchange(other.start_, 0)) {}

StdioChild& StdioChild::operator=(StdioChild&& other) noexcept {
  if (this != &other) {
    stop();
    child_ = std::move(other.child_);
    running_ = std::exchange(other.running_, false);
    output_closed_ = other.output_closed_;
    buffer_ = std::move(other.buffer_);
    start_ = std::exchange(other.start_, 0);
  }
  return *this;
}

// After a time-out or error, part of the bytes may already be in the pipe, so sending the whole
// message again would repeat them.
Status StdioChild::write(std::string_view bytes, Deadline deadline) {
  int fd = child_.stdin_fd();
  if (fd < 0) return fail("the server's input is closed");
  SigpipeBlock no_sigpipe;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) return fail(kChildInputClosed);
    if (n < 0 && errno != EAGAIN) return fail(os_error(errno));
    if (Clock::now() >= deadline) return fail("timed out writing to the server");
    pollfd entry{fd, POLLOUT, 0};
    ::poll(&entry, 1, poll_timeout(deadline));
  }
  return {};
}

Result<ReadEnd> StdioChild::fill(Deadline deadline, const CancelToken& cancel) {
  if (output_closed_) return ReadEnd::closed;
  int fd = child_.stdout_fd();
  char chunk[kReadChunk];
  for (;;) {
    // Tried before the token and deadline are looked at, so data already waiting is returned even
    // when the deadline has passed.
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      // Consumed bytes are dropped only once they fill half the buffer: of 100 bytes, start_ at 60
      // moves 40 down, while at 30 nothing moves. Erasing after each short line would copy the
      // rest repeatedly.
      if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
      return ReadEnd::data;
    }
    if (n == 0) {
      output_closed_ = true;
      return ReadEnd::closed;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(os_error(errno));
    if (cancel && cancel->is_cancelled()) return ReadEnd::cancelled;
    if (Clock::now() >= deadline) return ReadEnd::timed_out;
    pollfd entry{fd, POLLIN, 0};
    ::poll(&entry, 1, poll_timeout(deadline));
  }
}

// With "ab", a line feed and "cd" buffered, take(2, 1) returns "ab" and leaves start_ at 3, before
// "cd".
std::string StdioChild::take(size_t count, size_t skip) {
  std::string out = buffer_.substr(start_, count);
  start_ += count + skip;
  if (start_ >= buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return out;
}

Result<ReadResult> StdioChild::read_line(size_t max_line, Deadline deadline, const CancelToken& cancel) {
  size_t searched = 0;
  for (;;) {
    auto pending = buffered();
    size_t newline = pending.find('\n', searched);
    if (newline != std::string_view::npos) {
      // The line feed is not counted, so a line of exactly max_line bytes passes.
      if (newline > max_line) return fail("line longer than " + std::to_string(max_line) + " bytes");
      return ReadResult{ReadEnd::data, take(newline, 1)};
    }
    if (pending.size() > max_line) return fail("line longer than " + std::to_string(max_line) + " bytes");
    // Searched bytes are not scanned again; the offset stays valid because fill drops only what
    // lies before start_.
    searched = pending.size();
    auto more = fill(deadline, cancel);
    if (!more) return more.failure();
    if (*more == ReadEnd::closed) {
      // A last line without a line feed still counts as data; the next call reports closed.
      if (!buffered().empty()) return ReadResult{ReadEnd::data, take(buffered().size(), 0)};
      return ReadResult{ReadEnd::closed, {}};
    }
    if (*more != ReadEnd::data) return ReadResult{*more, {}};
  }
}

Result<ReadResult> StdioChild::read_exact(size_t count, Deadline deadline, const CancelToken& cancel) {
  while (buffered().size() < count) {
    auto more = fill(deadline, cancel);
    if (!more) return more.failure();
    // The bytes gathered so far stay buffered, so a later call goes on from them.
    if (*more != ReadEnd::data) return ReadResult{*more, {}};
  }
  return ReadResult{ReadEnd::data, take(count, 0)};
}

bool StdioChild::has_exited() const { return !running_ || leader_exited(); }

bool StdioChild::leader_exited() const {
  siginfo_t info{};
  // WNOWAIT leaves an ended child unreaped, so its pid cannot be reused before stop has sent its
  // signals. While it still runs, waitid returns 0 and si_pid stays 0; an error counts as exited.
  if (::waitid(P_PID, static_cast<id_t>(child_.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == child_.pid();
}

void StdioChild::stop(std::chrono::milliseconds grace) {
  if (!running_) return;
  running_ = false;
  child_.close_stdin();
  auto deadline = Clock::now() + grace;
  // Output is read and thrown away during the grace period, so the child does not hang on a full
  // pipe while finishing. End of output cuts the period short.
  while (!leader_exited() && Clock::now() < deadline) {
    pollfd entry{child_.stdout_fd(), POLLIN, 0};
    ::poll(&entry, 1, poll_timeout(deadline));
    char sink[4096];
    if (::read(child_.stdout_fd(), sink, sizeof sink) == 0) break;
  }
  // The group takes whatever the server started; the child itself too, in case it left
  // the group.
  child_.kill_group(SIGKILL);
  ::kill(child_.pid(), SIGKILL);
  child_.wait();
  untrack(child_.pid());
}

// Only sends signals: reaping and removal from the registry are left to stop. The negative pid
// addresses the child's process group.
void kill_running_stdio_children() {
  std::lock_guard guard(registry_lock());
  for (pid_t pid : registry()) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
}

}  // namespace velto::process
