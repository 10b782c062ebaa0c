/*
 * Decodes a request body into a JsonRpcRequest or a refusal, and builds the reply around a result.
 * Text that is not JSON is refused with 400, JSON of the wrong shape with 422; the reply then
 * repeats the id taken from the request.
 */
#include "fennix_server/jsonrpc.hpp"

#include <algorithm>
#include <array>

#include "app/command.hpp"

namespace velto::fennix {
namespace {

constexpr std::array<std::string_view, 4> kMembers = {"jsonrpc", "id", "method", "params"};

BodyRefusal not_a_request(const std::string& reason) {
  return BodyRefusal{422, "Failed to deserialize the JSON body into the target type: " + reason};
}

}  // namespace

std::variant<JsonRpcRequest, BodyRefusal> decode_jsonrpc_request(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return BodyRefusal{400, "Failed to parse the request body as JSON: " + parsed.error()};
  const ordered_json& value = parsed->value;
  if (!value.is_object()) return not_a_request(invalid_type(json(value), "struct JsonRpcRequest"));
  // Repeats matter only for the request's own members; unknown ones are ignored entirely.
  for (const auto& duplicate : parsed->duplicates) {
    // An empty path marks a repeat at the top level, so repeated names nested inside params do not
    // refuse the request.
    if (duplicate.path.empty() && std::find(kMembers.begin(), kMembers.end(), duplicate.name) != kMembers.end()) {
      return not_a_request("duplicate field `" + duplicate.name + "`");
    }
  }
  JsonRpcRequest request;
  // The order decides which error is reported when both are missing: jsonrpc comes first. Its text
  // is stored without being compared to a version.
  for (const char* name : {"jsonrpc", "method"}) {
    auto found = value.find(name);
    if (found == value.end()) return not_a_request(std::string("missing field `") + name + "`");
    if (!found->is_string()) return not_a_request(invalid_type(json(*found), "a string"));
    (name == std::string_view("jsonrpc") ? request.jsonrpc : request.method) = found->get<std::string>();
  }
  if (auto id = value.find("id"); id != value.end()) request.id = json(*id);
  // A null params counts as absent, while an id is kept with whatever JSON type it has.
  if (auto params = value.find("params"); params != value.end() && !params->is_null()) request.params = json(*params);
  return request;
}

ordered_json jsonrpc_response(const JsonRpcRequest& request, const json& result) {
  // The ordered type writes the members in the order they are assigned here.
  ordered_json response = ordered_json::object();
  response["jsonrpc"] = "2.0";
  response["id"] = ordered_json(request.id);
  response["result"] = ordered_json(result);
  return response;
}

}  // namespace velto::fennix
