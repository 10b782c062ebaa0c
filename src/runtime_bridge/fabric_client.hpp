// The client of the task-fabric daemon: every fabric request goes through the two calls
// below (a fresh client per call, bounded in time), and the daemon's status record.
#pragma once

#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velto {

// GET <base URL><path>, 3 s in all. Fails with the transport's text, with
// "<url> returned <code reason>: <body>" outside 2xx, or with the JSON parser's message.
Result<json> fabric_get_json(const std::string& path);

// POST of the body as compact JSON, 10 s in all; fails as fabric_get_json does.
Result<json> fabric_post_json(const std::string& path, const json& body);

// The status record when the daemon cannot be reached: "reachable" and "started" false,
// the URL, the error, and the health members the system names as null.
json fabric_unreachable_status(const std::string& url, const std::string& error);

// GET "/health": an object answer with "reachable" true, "started" false, "url" and
// "error" null set in it; any other JSON as it came; the failure record otherwise.
json go_fabric_probe();

}  // namespace velto
