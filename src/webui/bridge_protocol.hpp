// The messages a page sends through the command bridge, and what the shell sends back.
//
// A page posts one JSON object per call:
//   {"kind":"invoke","cmd":<name>,"args":<object>}  a command (core or shell)
//   {"kind":"emit","event":<name>,"payload":<any>}  an event to every window
//   {"kind":"ready","page":<id>}                     the page listens; queued events may flow
//   {"kind":"events","page":<id>}                    the page asks for the events waiting
//   {"kind":"part","page":<id>,"call":<n>,"text":<slice>,"last":<bool>}
//                                                    a slice of a long message (MessageParts)
// and receives one reply per call, as a string: the JSON text of {"ok":true,"value":<any>} or
// {"ok":false,"error":<text>}, which the page parses.
//
// Events go to a ready page as answers to its "events" calls, which it makes one after the
// other: each answer is a string, the JSON text of the events waiting, `[["name",payload],...]`,
// held back until at least one waits; anything else (null) tells the page to stop asking
// (it is no longer the window's page). "page" names the document, which may outlive its
// window's next load. Replies and events travel as text because objects handed across as
// values do not keep their members' order, and one string is the cheapest value to hand across.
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

struct ReadyMessage {
  std::string page;
};

struct PullMessage {
  std::string page;
};

// A slice of the JSON text of a long message; the parts of a call come one after the other.
struct MessagePart {
  std::string page;
  uint64_t call = 0;
  std::string text;
  bool last = false;
};

using BridgeMessage = std::variant<InvokeMessage, EmitMessage, ReadyMessage, PullMessage, MessagePart>;

// Decodes one message; the error text says what is wrong, for the page's rejection.
Result<BridgeMessage> decode_bridge_message(std::string_view text);

// Event names as the interface uses them: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

// Commands the shell answers itself (windows); everything else goes to the dispatcher.
bool is_shell_command(std::string_view cmd);

std::string reply_ok(const ordered_json& value);
std::string reply_error(const std::string& text);

// One event as a page receives it: `["name",payload]`, in plain-ASCII JSON (text
// outside ASCII escaped), whatever the payload holds.
std::string event_record(const std::string& event, const ordered_json& payload);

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

  // The event record to send now, or nothing when it was queued.
  std::optional<std::string> offer(std::string record);
  // Marks the page ready and returns the queued records in order.
  std::vector<std::string> mark_ready();
  void navigated();
  bool ready() const { return ready_; }
  size_t pending() const { return queue_.size(); }

 private:
  bool ready_ = false;
  size_t limit_;
  std::deque<std::string> queue_;
};

// The event records on their way to one ready page. They go in parts, one part at a time:
// the next part leaves when the page has handled the previous one, so a flood moves at the
// page's pace and the page stays free between parts. Each record may carry a ticket (of
// the app's event backlog), held until the part it went in was handled or dropped.
class EventOutbox {
 public:
  using Ticket = std::shared_ptr<void>;
  struct Part {
    uint64_t serial = 0;
    std::string body;  // the records as one JSON array
  };

  void push(std::string record, Ticket ticket);
  // The next part (at least one record, then more while the part stays within `max_bytes`
  // and `max_records`), or nothing while a part is still out or nothing waits.
  std::optional<Part> take(size_t max_bytes, size_t max_records);
  // The page has handled part `serial` (or failed to): its tickets go. A stale serial, from
  // a part dropped since, changes nothing.
  void done(uint64_t serial);
  // The page is gone or replaced: everything waiting or running is dropped.
  void drop();

  bool running() const { return running_; }
  bool empty() const { return waiting_.empty(); }
  // The serial of the part out now (or of the last one).
  uint64_t serial() const { return serial_; }

 private:
  struct Entry {
    std::string record;
    Ticket ticket;
  };
  std::deque<Entry> waiting_;
  std::vector<Ticket> running_tickets_;
  bool running_ = false;
  uint64_t serial_ = 0;
};

}  // namespace velto::webui
