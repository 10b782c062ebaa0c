// A long-lived child spoken to over its standard input and output (protocol servers): every
// write and read has a deadline, the child lives in its own process group, and the group is
// killed and the child reaped when the object goes away or the process ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "base/process.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"

namespace velto::process {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// How a read ended: with data, because the child closed its output, because the deadline
// passed, or because the caller's token was cancelled.
enum class ReadEnd { data, closed, timed_out, cancelled };

struct ReadResult {
  ReadEnd end = ReadEnd::data;
  std::string data;
};

// The write error when the child no longer reads its input (it closed it, or ended).
inline constexpr const char* kChildInputClosed = "the child closed its input";

class StdioChild {
 public:
  // Starts the program with piped standard input and output; standard error follows
  // `options.err`. Fails with the spawn error text.
  static Result<StdioChild> start(SpawnOptions options);

  StdioChild() = default;
  StdioChild(StdioChild&& other) noexcept;
  StdioChild& operator=(StdioChild&& other) noexcept;
  ~StdioChild() { stop(); }

  pid_t pid() const { return child_.pid(); }
  bool running() const { return running_; }

  // Writes all of `bytes`; a child that stops reading holds the write at most until the
  // deadline ("timed out writing to the server"). A closed pipe is an error, never SIGPIPE.
  Status write(std::string_view bytes, Deadline deadline);

  // The next line without its line feed (a last line without one counts). A line longer
  // than `max_line` bytes fails with "line longer than <max_line> bytes".
  Result<ReadResult> read_line(size_t max_line, Deadline deadline, const CancelToken& cancel = nullptr);

  // Exactly `count` bytes; ReadEnd::closed when the output ends first.
  Result<ReadResult> read_exact(size_t count, Deadline deadline, const CancelToken& cancel = nullptr);

  // Whether the child has ended (it is not reaped here, so its group can still be killed).
  bool has_exited() const;

  // Closes the child's input, gives it up to `grace` to end on its own, kills its whole
  // process group and reaps it. Safe to call more than once.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

 private:
  // Reads what is available into the buffer.
  Result<ReadEnd> fill(Deadline deadline, const CancelToken& cancel);
  std::string_view buffered() const { return std::string_view(buffer_).substr(start_); }
  std::string take(size_t count, size_t skip);
  bool leader_exited() const;

  Child child_;
  bool running_ = false;
  bool output_closed_ = false;
  std::string buffer_;
  size_t start_ = 0;
};

// Kills the process group of every StdioChild still running. The exit path calls it, since
// the process ends without unwinding the objects that own them.
void kill_running_stdio_children();

}  // namespace velto::process
