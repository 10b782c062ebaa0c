// Small pieces every call to the local runtime shares: endpoint URLs and whole JSON bodies.
#pragma once

#include <string>
#include <string_view>

#include "base/http_client.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace velto {

// The base URL without its trailing slashes, followed by `path`.
std::string local_endpoint(std::string_view base, std::string_view path);

// How much a model list or an inventory may hold: far more than any runtime or provider
// lists, far less than a peer could make us buffer.
inline constexpr size_t kModelListReplyLimit = 8 * 1024 * 1024;

// The whole body, at most `limit` bytes, parsed as JSON; the reading or parsing error's text
// otherwise.
Result<json> read_local_json(http::Response& response, size_t limit);

}  // namespace velto
