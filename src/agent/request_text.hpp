// One JSON request sent and its answer read, with the error texts every peer of the agent
// runtime (model providers, the local runtimes, the companion service) is reported by.
#pragma once

#include <string_view>

#include "base/http_client.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"

namespace velto {

// Replies larger than this are refused rather than held in memory.
inline constexpr size_t kMaxReplyBytes = 64u * 1024 * 1024;

// The parsed JSON body of a 2xx answer. Failures: "<label>: <transport error>",
// "<label> <status> <reason>: <body>" for any other status, "<label> parse: <error>" for a
// 2xx body that is not JSON (nesting deeper than 128 levels included).
Result<json> send_request_text(const http::Client& client, const http::Request& request, std::string_view label,
                               const CancelToken& cancel = nullptr);

}  // namespace velto
