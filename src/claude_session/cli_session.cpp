/*
 * Runs a program once per session and turns its output into events. start_session registers a
 * token under the session id, spawns the child and starts two tasks: session_task reads standard
 * output, stderr_task standard error. The map and the token are shared between the commands and
 * the tasks: cancel_session only cancels the token, and CancelWake turns that into a readable
 * descriptor that wakes session_task, which kills the child. The id is registered before the spawn
 * and removed after the exit event.
 */
#include "claude_session/cli_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "app/app.hpp"
#include "base/env.hpp"
#include "base/process.hpp"
#include "base/records.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

constexpr size_t kReadBuffer = 8192;

// A descriptor that becomes readable once the token is cancelled, so a poll can wait for
// output and cancellation together. The pipe is shared with the token's callback, which
// may still fire while the waiter goes away.
class CancelWake {
 public:
  explicit CancelWake(CancelToken token) : token_(std::move(token)) {
    int fds[2];
    // Nothing reads the byte back, so the descriptor stays readable after a cancel, and O_NONBLOCK
    // keeps the cancelling thread from blocking on the write. If the pipe cannot be made, fd()
    // stays -1 and only cancelled() tells of a cancel.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    pipe_ = std::make_shared<Pipe>(fds[0], fds[1]);
    hook_ = token_->on_cancel([pipe = pipe_] {
      char byte = 1;
      ssize_t ignored = ::write(pipe->write_end, &byte, 1);
      (void)ignored;
    });
  }
  ~CancelWake() {
    if (hook_ != 0) token_->remove_callback(hook_);
  }
  // A copy would remove the same callback a second time.
  CancelWake(const CancelWake&) = delete;
  CancelWake& operator=(const CancelWake&) = delete;

  int fd() const { return pipe_ ? pipe_->read_end : -1; }
  bool cancelled() const { return token_->is_cancelled(); }

 private:
  struct Pipe {
    Pipe(int r, int w) : read_end(r), write_end(w) {}
    ~Pipe() {
      ::close(read_end);
      ::close(write_end);
    }
    int read_end, write_end;
  };
  CancelToken token_;
  std::shared_ptr<Pipe> pipe_;
  // 0 means that no callback was registered, as when the pipe could not be made.
  uint64_t hook_ = 0;
};

// Lines split at "\n", without the "\n" or a "\r" before it; the last line may lack its
// line feed. Bytes are kept as read: decoding is the caller's, and lossy.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  enum class Next { line, end, cancelled };

  // Hands out buffered lines before it polls again, so lines read before a cancel are still
  // delivered. After a poll the cancel descriptor is looked at before the output, so a program
  // that keeps writing cannot hold off a cancel.
  Next next(std::string& line, int cancel_fd = -1) {
    char chunk[kReadBuffer];
    for (;;) {
      if (take_line(line)) return Next::line;
      if (eof_) return Next::end;
      pollfd fds[2] = {{fd_, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
      if (::poll(fds, cancel_fd >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return Next::end;
      }
      if (cancel_fd >= 0 && fds[1].revents != 0) return Next::cancelled;
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Next::end;  // a read error ends the stream quietly
      // Not yet the end for the caller: the next take_line may still return a last line without a
      // line feed.
      if (n == 0) eof_ = true;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  // Example: "ab" arrives, then "c\nd". The first pass finds no line feed and sets scanned_ to 2;
  // the second starts there, finds it at 3, returns "abc" and leaves "d", which comes out only
  // once eof_ is set. An empty buffer at the end gives no line, so output that ends in a line feed
  // has no extra empty one.
  bool take_line(std::string& line) {
    size_t end = buffer_.find('\n', scanned_);
    if (end == std::string::npos) {
      scanned_ = buffer_.size();
      if (!eof_ || buffer_.empty()) return false;
      end = buffer_.size();
    }
    line.assign(buffer_, 0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    buffer_.erase(0, std::min(end + 1, buffer_.size()));
    scanned_ = 0;
    return true;
  }

  int fd_;
  std::string buffer_;
  size_t scanned_ = 0;
  bool eof_ = false;
};

std::string start_failure(const std::string& program, const std::string& cause) {
  return "could not start `" + program + "`: " + cause + " (installed + on PATH?)";
}

// Blocks until the child exits, still honouring a cancellation that arrives meanwhile (a
// program that closed its output may run on). `cancelled_now` runs once if that happens.
process::ExitStatus wait_for_exit(process::Child& child, CancelWake& wake, bool& killed,
                                  const std::function<void()>& cancelled_now) {
  // A pidfd becomes readable when the process exits, so one poll can wait for the exit and for a
  // cancel.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
  while (!killed) {
    // Asked before the token, so a child that has already exited keeps its own status even if a
    // cancel came too.
    if (auto done = child.try_wait()) {
      if (pidfd >= 0) ::close(pidfd);
      return *done;
    }
    if (wake.cancelled()) {
      child.kill_group(SIGKILL);
      killed = true;
      cancelled_now();
      break;
    }
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    // The sleep also covers a missing wake descriptor; either way the loop asks the child and the
    // token again after 20 ms.
    if (pidfd >= 0 && wake.fd() >= 0) {
      ::poll(fds, 2, -1);
    } else {
      ::usleep(20000);  // no pidfd on this kernel: look again shortly
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  // Reached once the child has been killed, here or by the caller, to collect its status.
  return child.wait();
}

// Exit 3 gives "session ended (exit 3)", SIGTERM gives 128 + 15 = 143, and a SIGKILL that is not
// ours gives 137. Exit 0 and a failed wait (a negative code without a signal) both give the plain
// text.
std::string exit_message(const process::ExitStatus& status, bool killed) {
  int code = status.code;
  // Our own kill reads as exit 1; any other signal as a shell reports it.
  if (status.signal != 0) code = (killed && status.signal == SIGKILL) ? 1 : 128 + status.signal;
  bool wait_failed = status.signal == 0 && status.code < 0;
  if (wait_failed || code == 0) return "session ended";
  return "session ended (exit " + std::to_string(code) + ")";
}

// Owns fd and closes it at the end. It runs apart from session_task, so its events may come after
// the exit event.
void stderr_task(App& app, const SessionFamily& family, const std::string& session_id, int fd) {
  LineReader reader(fd);
  std::string line;
  while (reader.next(line) == LineReader::Next::line) {
    std::string decoded = text::to_utf8_lossy(line);
    if (!text::is_blank(decoded)) emit_bridge_event(app, family, session_id, "stderr", decoded);
  }
  ::close(fd);
}

// Once killed is set, wait_for_exit skips its own check of the token, so a cancel is reported at
// most once, whether it comes while reading or after the output has ended.
void session_task(App& app, const SessionFamily& family, const std::string& session_id, process::Child& child,
                  const CancelToken& token, const std::shared_ptr<SessionMap>& sessions) {
  emit_bridge_event(app, family, session_id, "started", family.started_message);
  CancelWake wake(token);
  LineReader reader(child.stdout_fd());
  bool killed = false;
  auto report_cancel = [&] { emit_bridge_event(app, family, session_id, "cancelled", "session cancelled"); };
  std::string raw;
  for (;;) {
    auto next = reader.next(raw, wake.fd());
    if (next == LineReader::Next::line) {
      std::string line = text::to_utf8_lossy(raw);
      if (!text::is_blank(line)) emit_session_event(app, family, session_id, line, false);
      continue;
    }
    if (next == LineReader::Next::cancelled) {
      child.kill_group(SIGKILL);
      killed = true;
      report_cancel();
    }
    break;
  }
  auto status = wait_for_exit(child, wake, killed, report_cancel);
  emit_bridge_event(app, family, session_id, "exit", exit_message(status, killed));
  // Comes last, so a new session cannot take the id before this one's exit event is out.
  unregister_session(*sessions, session_id);
}

}  // namespace

std::string bridge_line(const std::string& subtype, const std::string& message) {
  json line;
  line["message"] = message;
  line["subtype"] = subtype;
  line["type"] = "bridge";
  return dump_compact(line);
}

// The line travels as a string even when it is JSON itself, so a receiver has to parse it
// separately. synthetic is true for bridge lines made here and false for the program's own output.
void emit_session_event(App& app, const SessionFamily& family, const std::string& session_id,
                        const std::string& line, bool synthetic) {
  ordered_json event;
  event["sessionId"] = session_id;
  event["line"] = line;
  event["synthetic"] = synthetic;
  app.emit(family.event_name, event);
}

void emit_bridge_event(App& app, const SessionFamily& family, const std::string& session_id,
                       const std::string& subtype, const std::string& message) {
  emit_session_event(app, family, session_id, bridge_line(subtype, message), true);
}

void unregister_session(SessionMap& sessions, const std::string& session_id) {
  std::lock_guard guard(sessions.lock);
  sessions.sessions.erase(session_id);
}

// The token is copied out so that its callbacks run without the map's lock. An unknown id is
// ignored, and the entry stays until session_task removes it.
void cancel_session(SessionMap& sessions, const std::string& session_id) {
  CancelToken token;
  {
    std::lock_guard guard(sessions.lock);
    auto found = sessions.sessions.find(session_id);
    if (found != sessions.sessions.end()) token = found->second;
  }
  if (token) token->cancel();
}

CommandResult start_session(App& app, const std::shared_ptr<SessionMap>& sessions, const SessionFamily& family,
                            SessionStart start) {
  const std::string& id = start.session_id;
  if (text::is_blank(id)) return fail("session id required");
  {
    std::lock_guard guard(sessions->lock);
    if (sessions->sessions.count(id) != 0) return fail("session " + id + " is already running");
  }
  std::string program = env::get_nonblank(family.program_variable).value_or(family.default_program);
  process::SpawnOptions options;
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), start.args_before_prompt.begin(), start.args_before_prompt.end());
  // The prompt is one argument after the flags, so spaces or line breaks in it do not split it.
  options.argv.push_back(start.prompt);
  if (start.cwd && !text::is_blank(*start.cwd)) options.cwd = *start.cwd;
  options.in = process::Stdio::null;
  options.out = process::Stdio::pipe;
  options.err = process::Stdio::pipe;

  auto token = CancellationToken::make();
  {
    // Done before the spawn, so a cancel that arrives while the program is starting finds a token.
    std::lock_guard guard(sessions->lock);
    sessions->sessions[id] = token;
  }
  auto child = process::find_program(program) ? process::spawn(options) : Result<process::Child>(fail(os_error(ENOENT)));
  if (!child) {
    std::string message = start_failure(program, child.error());
    // Frees the id for another try. The failure then goes out twice: as an event to the windows
    // and as the command's error to the caller.
    unregister_session(*sessions, id);
    emit_bridge_event(app, family, id, "spawn_error", message);
    return fail(message);
  }
  // The standard-error task reads its own copy, so the end of the session cannot close it under it.
  int err_fd = ::fcntl(child->stderr_fd(), F_DUPFD_CLOEXEC, 0);
  auto owned = std::make_shared<process::Child>(std::move(*child));
  if (err_fd >= 0) app.executor().spawn([&app, &family, id, err_fd] { stderr_task(app, family, id, err_fd); });
  // id refers into start, but capturing it by value copies the string, so the tasks can outlive
  // this call. app and family are captured by reference and must outlive both tasks; owned keeps
  // the child alive while session_task uses it.
  app.executor().spawn([&app, &family, id, owned, token, sessions] { session_task(app, family, id, *owned, token, sessions); });
  return ordered_json(nullptr);
}

}  // namespace velto
