// The entry that streams a chat from any provider kind: the cloud dialects and the local
// runtime. It sits above both, as the local runtime's chat is built on the cloud dialects'
// records and pump.
#pragma once

#include "providers/chat.hpp"

namespace velto {

// Streams the request's answer into its channel; never fails to its caller.
void stream_chat(const ChatRequest& request);

// The task body: stream_chat to its end, then the channel is closed.
void stream_chat_task(ChatRequest request);

}  // namespace velto
