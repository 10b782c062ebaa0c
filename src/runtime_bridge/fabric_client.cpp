/*
 * Sends JSON requests to the local daemon and turns each outcome into a parsed value or an error
 * text. Both public calls build a URL from the current base address and share one request
 * function, which checks transport, body and status in that order before parsing. The health probe
 * sits on top and turns failures into a status record, so its callers get JSON either way.
 */
#include "runtime_bridge/fabric_client.hpp"

#include <chrono>

#include "base/http_client.hpp"
#include "runtime_bridge/fabric_address.hpp"

namespace velto {
namespace {

using std::chrono::seconds;

// Plans, tasks and node views: a daemon's answers stay well within this.
constexpr size_t kReplyLimit = 8 * 1024 * 1024;

Result<json> fabric_request(const http::Request& request, std::chrono::milliseconds limit) {
  // No client or connection outlives the call; the limit covers connect, send and the body.
  http::Client client({.total_timeout = limit});
  http::Sent sent = client.send(request);
  if (!sent.response) return fail(sent.error);
  http::Response& response = *sent.response;
  // Only a success needs the complete body; for an error status an excerpt is enough for the
  // message.
  http::BodyText body = response.is_success() ? response.read_text(kReplyLimit) : response.read_excerpt();
  // Checked before the status, so a body that could not be read to its end reports its own error
  // even when the status was not 2xx.
  if (body.state != http::ReadState::end) return fail(body.error);
  if (!response.is_success()) {
    return fail(request.url + " returned " + http::status_text(sent.response->status()) + ": " + body.text);
  }
  return parse_json(body.text);
}

}  // namespace

Result<json> fabric_get_json(const std::string& path) {
  return fabric_request(http::Request::get(fabric_base_url() + path), seconds(3));
}

Result<json> fabric_post_json(const std::string& path, const json& body) {
  return fabric_request(http::Request::post_json(fabric_base_url() + path, dump_compact(body)), seconds(10));
}

json fabric_unreachable_status(const std::string& url, const std::string& error) {
  json status = {{"reachable", false}, {"started", false}, {"url", url}, {"error", error}};
  // These members are set to null so that a reader finds the same keys whether or not the daemon
  // answered.
  for (const char* member : {"schema", "compileCount", "queueDepth", "pausedTasks", "runningTasks", "completedTasks",
                             "failedTasks", "canceledTasks", "persistent", "storagePath", "startedAt", "updatedAt",
                             "compactionSchedule"}) {
    status[member] = nullptr;
  }
  return status;
}

json go_fabric_probe() {
  std::string url = fabric_base_url();
  auto reply = fabric_get_json("/health");
  if (!reply) return fabric_unreachable_status(url, reply.error());
  json status = std::move(*reply);
  // Setting a key on an array or a number would throw, so an answer that is no object passes
  // unchanged.
  if (status.is_object()) {
    status["reachable"] = true;
    status["started"] = false;
    status["url"] = url;
    status["error"] = nullptr;
  }
  return status;
}

}  // namespace velto
