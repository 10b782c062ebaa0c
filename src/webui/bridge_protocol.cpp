/*
 * Translates the traffic between a page and the core, and controls when events leave. Inbound JSON
 * becomes one typed message or an error, and answer_once limits a request to a single reply.
 * Outbound events become ASCII records; WindowEventQueue holds them back until the page is ready,
 * and EventOutbox joins them into numbered parts, with one part under way at a time. The queue and
 * the outbox take no lock, so their callers must not use one object from several threads at once.
 */
#include "webui/bridge_protocol.hpp"

#include <unicode/utf8.h>

#include <atomic>
#include <memory>

namespace velto::webui {
namespace {

Failure malformed(const std::string& why) { return fail("malformed bridge message: " + why); }

Result<std::string> text_member(const ordered_json& message, const char* key) {
  auto found = message.find(key);
  if (found == message.end() || !found->is_string()) {
    return malformed(std::string("\"") + key + "\" must be a string");
  }
  return found->get<std::string>();
}

Result<BridgeMessage> decode_part(const ordered_json& message, std::string page) {
  auto call = message.find("call");
  // A negative number, a fraction or a quoted number is refused, so the read as uint64_t below
  // cannot change the value.
  if (call == message.end() || !call->is_number_unsigned()) return malformed("\"call\" must be a whole number");
  auto text = text_member(message, "text");
  if (!text) return text.failure();
  auto last = message.find("last");
  // A missing "last" counts as false, but an explicit null is refused.
  if (last != message.end() && !last->is_boolean()) return malformed("\"last\" must be true or false");
  return BridgeMessage{MessagePart{std::move(page), call->get<uint64_t>(), std::move(*text),
                                   last != message.end() && last->get<bool>()}};
}

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_shell_command(std::string_view cmd) { return cmd.starts_with("plugin:"); }

Result<BridgeMessage> decode_bridge_message(std::string_view text) {
  // Declared member order, so an emitted payload reaches the other windows as it was sent.
  auto parsed = parse_json_strict(text);
  if (!parsed) return malformed(parsed.error());
  const ordered_json& message = parsed->value;
  if (!message.is_object()) return malformed("expected an object");
  auto kind = text_member(message, "kind");
  if (!kind) return kind.failure();
  if (*kind == "invoke") {
    auto cmd = text_member(message, "cmd");
    if (!cmd) return cmd.failure();
    // Missing and null arguments both mean an empty object; an array or a scalar is an error.
    json args = json::object();
    if (auto found = message.find("args"); found != message.end() && !found->is_null()) {
      if (!found->is_object()) return malformed("\"args\" must be an object");
      args = json(*found);
    }
    std::vector<DuplicateMember> repeated;
    // The parser's paths start at the whole message. Those outside "args" are dropped and the rest
    // lose their first step, so args, x becomes x, relative to the arguments.
    for (auto& dup : parsed->duplicates) {
      if (dup.path.empty() || dup.path.front() != "args") continue;
      dup.path.erase(dup.path.begin());
      repeated.push_back(std::move(dup));
    }
    return BridgeMessage{InvokeMessage{std::move(*cmd), std::move(args), std::move(repeated)}};
  }
  if (*kind == "emit") {
    auto event = text_member(message, "event");
    if (!event) return event.failure();
    if (!valid_event_name(*event)) {
      return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    // An event without a payload carries null.
    ordered_json payload = nullptr;
    if (auto found = message.find("payload"); found != message.end()) payload = *found;
    return BridgeMessage{EmitMessage{std::move(*event), std::move(payload)}};
  }
  if (*kind == "ready" || *kind == "events" || *kind == "part") {
    // "page" is optional for these three kinds; without it the message holds an empty text.
    std::string page;
    if (auto found = message.find("page"); found != message.end()) {
      if (!found->is_string()) return malformed("\"page\" must be a string");
      page = found->get<std::string>();
    }
    if (*kind == "ready") return BridgeMessage{ReadyMessage{std::move(page)}};
    if (*kind == "events") return BridgeMessage{PullMessage{std::move(page)}};
    return decode_part(message, std::move(page));
  }
  return malformed("unknown kind \"" + *kind + "\"");
}

std::string reply_ok(const ordered_json& value) {
  ordered_json reply = ordered_json::object();
  reply["ok"] = true;
  reply["value"] = value;
  return dump_compact(reply);
}

std::string reply_error(const std::string& text) {
  ordered_json reply = ordered_json::object();
  reply["ok"] = false;
  reply["error"] = text;
  return dump_compact(reply);
}

namespace {

bool plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Writes exactly four hex digits, so a unit above 0xFFFF would lose its upper bits; callers split
// such code points first.
void append_escape(std::string& out, uint32_t unit) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// A JSON string in plain ASCII. Runs of printable ASCII, most of a terminal flood, are
// copied whole; the rest is escaped, an invalid UTF-8 sequence as U+FFFD.
void append_ascii_string(std::string& out, std::string_view text) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  out += '"';
  int32_t i = 0;
  while (i < size) {
    int32_t run = i;
    while (run < size && plain_ascii(data[run])) ++run;
    out.append(text.data() + i, static_cast<size_t>(run - i));
    // U8_NEXT reads a byte before it checks the length, so the loop must end here when the run
    // reaches the end of the text.
    if (run == size) break;
    i = run;
    UChar32 c;
    // Moves i past one code point, or past an ill-formed sequence with c negative, so each round
    // makes progress.
    U8_NEXT(data, i, size, c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0) {
      append_escape(out, 0xFFFD);
    } else if (c >= 0x10000) {
      append_escape(out, U16_LEAD(c));
      append_escape(out, U16_TRAIL(c));
    } else {
      append_escape(out, static_cast<uint32_t>(c));
    }
  }
  out += '"';
}

// The payload as ASCII JSON. A flat object of texts and scalars (every stream event) is
// written here, its long texts copied in runs; anything else by the JSON library.
void append_ascii_payload(std::string& out, const ordered_json& payload) {
  // The arguments ask for no indentation, ASCII output and a replacement character for invalid
  // UTF-8, where the library would throw by default.
  auto ascii = [](const ordered_json& value) { return value.dump(-1, ' ', true, ordered_json::error_handler_t::replace); };
  bool flat = payload.is_object();
  // One nested object, array or binary value sends the whole payload to the library. An empty
  // object stays flat and gives {}.
  for (auto it = payload.begin(); flat && it != payload.end(); ++it) flat = !it->is_structured() && !it->is_binary();
  if (!flat) {
    out += ascii(payload);
    return;
  }
  out += '{';
  bool first = true;
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    if (!first) out += ',';
    first = false;
    append_ascii_string(out, it.key());
    out += ':';
    if (it->is_string()) {
      append_ascii_string(out, it->get_ref<const std::string&>());
    } else {
      out += ascii(*it);
    }
  }
  out += '}';
}

}  // namespace

// The record is a two-element array: event "tick" with {"n":1} gives ["tick",{"n":1}].
std::string event_record(const std::string& event, const ordered_json& payload) {
  // The estimate only saves reallocations. Escapes can make the record longer, and the string then
  // grows as usual.
  size_t expected = 128;
  if (payload.is_object()) {
    for (const auto& value : payload) {
      if (value.is_string()) expected += value.get_ref<const std::string&>().size();
    }
  }
  std::string record;
  record.reserve(expected);
  record += '[';
  append_ascii_string(record, event);
  record += ',';
  append_ascii_payload(record, payload);
  record += ']';
  return record;
}

// Copies of the returned function share one Once. The atomic exchange lets the first call through
// and turns later ones into no-ops, even from other threads. When the last copy goes away
// unanswered, the destructor sends the fallback with ok = false, so the requester is not left
// waiting.
ReplyFn answer_once(ReplyFn reply, std::string fallback) {
  struct Once {
    ReplyFn reply;
    std::string fallback;
    std::atomic<bool> answered{false};
    ~Once() {
      if (!answered.exchange(true) && reply) reply(false, ordered_json(fallback));
    }
  };
  auto once = std::make_shared<Once>();
  once->reply = std::move(reply);
  once->fallback = std::move(fallback);
  return [once](bool ok, const ordered_json& value) {
    if (!once->answered.exchange(true)) once->reply(ok, value);
  };
}

// A returned record is the caller's to send now; nullopt means it was stored. With a limit of 3
// and a, b, c waiting, d pushes out a.
std::optional<std::string> WindowEventQueue::offer(std::string record) {
  if (ready_) return record;
  if (queue_.size() >= limit_) queue_.pop_front();  // a page that never gets ready must not grow us forever
  queue_.push_back(std::move(record));
  return std::nullopt;
}

// From here on offer stores nothing, so the returned backlog, oldest first, must be sent before
// any later record to keep the order.
std::vector<std::string> WindowEventQueue::mark_ready() {
  ready_ = true;
  std::vector<std::string> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

// The next page has to report ready again, and records held for the old one are discarded.
void WindowEventQueue::navigated() {
  ready_ = false;
  queue_.clear();
}

void EventOutbox::push(std::string record, Ticket ticket) {
  waiting_.push_back({std::move(record), std::move(ticket)});
}

std::optional<EventOutbox::Part> EventOutbox::take(size_t max_bytes, size_t max_records) {
  // A part under way blocks the next one until done or drop is called.
  if (running_ || waiting_.empty()) return std::nullopt;
  size_t count = 0;
  size_t bytes = 2;  // the brackets
  for (const Entry& entry : waiting_) {
    // The first record is exempt from the byte limit, or one oversized record would block the
    // queue for good. With max_bytes 20, two records of 8 bytes fit (2 + 9 + 9 = 20) and a third
    // waits. One comma too many is counted, so the reserved size suffices.
    if (count == max_records || (count > 0 && bytes + entry.record.size() + 1 > max_bytes)) break;
    bytes += entry.record.size() + 1;
    ++count;
  }
  Part part;
  part.serial = ++serial_;
  part.body.reserve(bytes);
  part.body += '[';
  for (size_t i = 0; i < count; ++i) {
    Entry& next = waiting_.front();
    if (i > 0) part.body += ',';
    part.body += next.record;
    // Tickets are held past the removal of their records, until the part is done or dropped.
    if (next.ticket) running_tickets_.push_back(std::move(next.ticket));
    waiting_.pop_front();
  }
  part.body += ']';
  running_ = true;
  return part;
}

void EventOutbox::done(uint64_t serial) {
  // A late confirmation must not release a newer part: if part 1 is dropped, the next one is
  // number 3 and done(1) has no effect.
  if (!running_ || serial != serial_) return;
  running_ = false;
  running_tickets_.clear();
}

// Forgets waiting records and the part under way alike, so take can start again without a call to
// done.
void EventOutbox::drop() {
  waiting_.clear();
  running_tickets_.clear();
  running_ = false;
  ++serial_;
}

}  // namespace velto::webui

