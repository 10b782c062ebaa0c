// Long messages come from a page in parts. WebKit copies what a page posts on the page's
// own thread, so a message of megabytes (a full artifact store pushed to the core) would
// hold the page for tens of milliseconds; the page sends the JSON text of such a message
// in slices instead, one a task, and the shell joins them here and decodes the whole.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "webui/bridge_protocol.hpp"

namespace velto::webui {

class MessageParts {
 public:
  // Adds a part: nothing while its call is unfinished, then the message its parts spell.
  // The whole is refused like any malformed message, and so is a part inside it.
  Result<std::optional<BridgeMessage>> add(MessagePart part);
  // The window shows a new document: the calls its old page left unfinished go.
  void clear() { calls_.clear(); }
  size_t unfinished() const { return calls_.size(); }

 private:
  // By page and call: a page reloaded in the middle of a call numbers its calls anew.
  std::map<std::pair<std::string, uint64_t>, std::string> calls_;
};

}  // namespace velto::webui
