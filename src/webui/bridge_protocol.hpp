// The messages a page sends through the command bridge, and what the shell sends back.
//
// A page posts one JSON object per call:
//   {"kind":"invoke","cmd":<name>,"args":<object>}  a command (core or shell)
//   {"kind":"emit","event":<name>,"payload":<any>}  an event to every window
//   {"kind":"ready"}                                 the page listens; queued events may flow
// and receives one reply per call: {"ok":true,"value":<any>} or {"ok":false,"error":<text>}.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velto::webui {

struct InvokeMessage {
  std::string cmd;
  json args;  // always an object
  // Members named more than once inside "args" (paths start below "args"); the parsed
  // value keeps only the last, so decoders that refuse repeats look here.
  std::vector<DuplicateMember> repeated;
};

struct EmitMessage {
  std::string event;
  ordered_json payload;
};

struct ReadyMessage {};

using BridgeMessage = std::variant<InvokeMessage, EmitMessage, ReadyMessage>;

// Decodes one message; the error text says what is wrong, for the page's rejection.
Result<BridgeMessage> decode_bridge_message(std::string_view text);

// Event names as the interface uses them: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

// Commands the shell answers itself (windows); everything else goes to the dispatcher.
bool is_shell_command(std::string_view cmd);

std::string reply_ok(const ordered_json& value);
std::string reply_error(const std::string& text);

// The script that hands one event to a page's listeners. Non-ASCII text is escaped, so the
// JSON is also valid script whatever the payload holds.
std::string event_delivery_script(const std::string& event, const ordered_json& payload);

// Wraps a reply function so that it answers exactly once: later calls are dropped, and when
// the last copy goes away unanswered, `fallback` is sent as the failure. Every call a page
// makes is thereby settled, whatever happens to the command.
using ReplyFn = std::function<void(bool ok, const ordered_json& value)>;
ReplyFn answer_once(ReplyFn reply, std::string fallback);

// Events for one window: delivered while its page is ready, queued before that, and the
// queue dropped when the window navigates (the new page never asked for them).
class WindowEventQueue {
 public:
  explicit WindowEventQueue(size_t limit = 10000) : limit_(limit) {}

  // The script to run now, or nothing when the event was queued.
  std::optional<std::string> offer(std::string script);
  // Marks the page ready and returns the queued scripts in order.
  std::vector<std::string> mark_ready();
  void navigated();
  bool ready() const { return ready_; }
  size_t pending() const { return queue_.size(); }

 private:
  bool ready_ = false;
  size_t limit_;
  std::deque<std::string> queue_;
};

// The event scripts on their way to one ready page. They go in parts, one part at a time:
// the next part leaves when the page has run the previous one, so a flood moves at the
// page's pace and the page stays free between parts. Each script may carry a ticket (of
// the app's event backlog), held until the part it went in has run or was dropped.
class EventOutbox {
 public:
  using Ticket = std::shared_ptr<void>;
  struct Part {
    uint64_t serial = 0;
    std::string script;  // the scripts joined, each followed by a line break
  };

  void push(std::string script, Ticket ticket);
  // The next part to run (at least one script, then more while the part stays within
  // `max_bytes` and `max_scripts`), or nothing while a part is still running or nothing waits.
  std::optional<Part> take(size_t max_bytes, size_t max_scripts);
  // The page has run part `serial` (or failed to): its tickets go. A stale serial, from a
  // part dropped since, changes nothing.
  void done(uint64_t serial);
  // The page is gone or replaced: everything waiting or running is dropped.
  void drop();

  bool running() const { return running_; }
  bool empty() const { return waiting_.empty(); }

 private:
  struct Entry {
    std::string script;
    Ticket ticket;
  };
  std::deque<Entry> waiting_;
  std::vector<Ticket> running_tickets_;
  bool running_ = false;
  uint64_t serial_ = 0;
};

}  // namespace velto::webui
