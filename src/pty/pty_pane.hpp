// One running terminal pane and the thread that carries its output to the windows.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "app/app_state.hpp"
#include "base/result.hpp"
#include "platform/pty.hpp"

namespace velto {

// Bytes of events the windows have not run yet beyond which a pane stops reading its program.
constexpr size_t kPaneBacklogLimit = 4 * 1024 * 1024;

// The pane's input and output, shared by the pane record and its reader thread.
//
// Input never blocks the caller: what the terminal cannot take at once waits here and the
// reader thread writes it as room appears, so a program that stops reading stalls only
// its own pane (and the one command thread stays free).
class PaneChannel {
 public:
  explicit PaneChannel(std::shared_ptr<platform::PtyProcess> process);
  ~PaneChannel();
  PaneChannel(const PaneChannel&) = delete;
  PaneChannel& operator=(const PaneChannel&) = delete;

  Status write(std::string_view bytes);
  Status resize(uint16_t rows, uint16_t cols) const { return process_->resize(rows, cols); }
  void kill() { process_->kill_group(); }
  // Tells the reader to stop: the pane is gone, whatever the program still writes.
  void close();
  bool closed() const { return closed_; }

  const std::shared_ptr<platform::PtyProcess>& process() const { return process_; }

  // The reader's side.
  enum class Wait { readable, closed, failed };
  Wait wait_readable();
  // Hands pending input to the terminal; drops it when the terminal is gone.
  void flush_pending();

 private:
  void wake();
  std::shared_ptr<platform::PtyProcess> process_;
  int wake_read_ = -1, wake_write_ = -1;
  std::mutex writer_lock_;  // one per pane: a full terminal holds up nobody else
  std::string pending_;
  std::atomic<bool> closed_{false};
};

struct PtyPane {
  explicit PtyPane(std::shared_ptr<PaneChannel> io) : channel(std::move(io)) {}
  // Dropping the pane closes it, which ends its reader.
  ~PtyPane() { channel->close(); }
  std::shared_ptr<PaneChannel> channel;
};

// The reader thread's body: "term-output" for what the program writes, then exactly one
// "term-exit"; at the end it removes its own pane from the map, never a newer pane under
// the same identifier.
//
// Output is decoded as one stream (a character split between two reads arrives whole) and
// sent in batches: what is there at once, and during a flood what comes within a few
// milliseconds, goes out as one event. While the windows are behind with earlier events
// the reader stops reading, so the program waits instead of the memory growing.
void pty_reader_loop(App& app, std::string pane_id, std::shared_ptr<PaneChannel> channel,
                     std::shared_ptr<std::mutex> terminals_lock, std::shared_ptr<TerminalMap> terminals);

}  // namespace velto
