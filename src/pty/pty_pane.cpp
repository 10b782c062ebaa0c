#include "pty/pty_pane.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "app/app.hpp"
#include "app/event_backlog.hpp"
#include "base/records.hpp"
#include "base/text.hpp"
#include "base/utf8_stream.hpp"

namespace velto {
namespace {

constexpr size_t kReadBuffer = 64 * 1024;
// A batch is sent once it is this large, or once output stops coming at once.
constexpr size_t kBatchBytes = 256 * 1024;
// A read this large suggests the program has more to write: wait this long for it.
constexpr size_t kBusyRead = 2048;
constexpr int kBusyWaitMs = 1;
constexpr auto kBatchTime = std::chrono::milliseconds(8);

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

PaneChannel::PaneChannel(std::shared_ptr<platform::PtyProcess> process) : process_(std::move(process)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
}

PaneChannel::~PaneChannel() {
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

void PaneChannel::wake() {
  char byte = 1;
  ssize_t ignored = ::write(wake_write_, &byte, 1);  // a full pipe already wakes the reader
  (void)ignored;
}

void PaneChannel::close() {
  closed_ = true;
  wake();
}

Status PaneChannel::write(std::string_view bytes) {
  std::lock_guard guard(writer_lock_);
  size_t done = 0;
  // Input queued earlier goes first; only an empty queue may be bypassed.
  while (pending_.empty() && done < bytes.size()) {
    ssize_t n = ::write(process_->master_fd(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && !would_block(errno)) {
      return fail("pty write: " + os_error(errno));
    } else {
      break;
    }
  }
  if (done < bytes.size()) {
    pending_.append(bytes.substr(done));
    wake();
  }
  return {};
}

void PaneChannel::flush_pending() {
  std::lock_guard guard(writer_lock_);
  while (!pending_.empty()) {
    ssize_t n = ::write(process_->master_fd(), pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && !would_block(errno)) pending_.clear();  // nobody will ever read it
      return;
    }
  }
}

PaneChannel::Wait PaneChannel::wait_readable() {
  for (;;) {
    if (closed_) return Wait::closed;
    bool has_pending;
    {
      std::lock_guard guard(writer_lock_);
      has_pending = !pending_.empty();
    }
    pollfd fds[2] = {{process_->master_fd(), static_cast<short>(POLLIN | (has_pending ? POLLOUT : 0)), 0},
                     {wake_read_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Wait::failed;
    }
    if (fds[1].revents != 0) {
      char drain[64];
      while (::read(wake_read_, drain, sizeof drain) > 0) {
      }
    }
    if (closed_) return Wait::closed;
    if (fds[0].revents & POLLOUT) flush_pending();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return Wait::readable;
  }
}

namespace {

enum class ReadEnd { more, ended };

// Reads what the program has written into `batch`: at least one read's worth, then more
// while it keeps coming. `ended` once the terminal side is gone.
ReadEnd read_batch(int fd, std::string& buffer, std::string& batch) {
  auto started = std::chrono::steady_clock::now();
  size_t last = 0;
  while (batch.size() < kBatchBytes) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      last = static_cast<size_t>(n);
      batch.append(buffer.data(), last);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || !would_block(errno)) return ReadEnd::ended;  // EIO: every holder of the terminal side has gone
    // Nothing right now. A quiet program gets its bytes sent at once; a busy one is given
    // a moment to fill the batch, so a flood travels in a few large events.
    if (last < kBusyRead || std::chrono::steady_clock::now() - started >= kBatchTime) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kBusyWaitMs) <= 0) break;
    last = 0;
  }
  return ReadEnd::more;
}

void emit_output(App& app, const std::string& pane_id, std::string text) {
  if (text.empty()) return;
  ordered_json output;
  output["data"] = std::move(text);
  output["paneId"] = pane_id;
  app.emit("term-output", output);
}

}  // namespace

void pty_reader_loop(App& app, std::string pane_id, std::shared_ptr<PaneChannel> channel,
                     std::shared_ptr<std::mutex> terminals_lock, std::shared_ptr<TerminalMap> terminals) {
  text::Utf8StreamDecoder decoder;
  std::string buffer(kReadBuffer, '\0');
  std::string batch;
  batch.reserve(kBatchBytes + kReadBuffer);
  auto pane_closed = [&] { return channel->closed(); };
  for (;;) {
    if (!event_backlog(app).wait_for_room(kPaneBacklogLimit, pane_closed)) break;
    if (channel->wait_readable() != PaneChannel::Wait::readable) break;
    batch.clear();
    ReadEnd end = read_batch(channel->process()->master_fd(), buffer, batch);
    emit_output(app, pane_id, decoder.feed(batch));
    if (end == ReadEnd::ended) break;
  }
  emit_output(app, pane_id, decoder.finish());
  ordered_json exit_payload;
  exit_payload["paneId"] = pane_id;
  app.emit("term-exit", exit_payload);

  std::shared_ptr<PtyPane> removed;  // dropped after the lock is released
  {
    std::lock_guard guard(*terminals_lock);
    auto found = terminals->find(pane_id);
    if (found != terminals->end() && found->second->channel == channel) {
      removed = std::move(found->second);
      terminals->erase(found);
    }
  }
}

}  // namespace velto
