/*
 * Builds the JSON records of two inventory commands, both shaped by inventory_record. The first
 * command takes its models from list_local_models, while the second sends a single GET of its own
 * to "/v1/models". A failed lookup, a failed connection or an HTTP error status still yields a
 * record, with `reachable` false and the reason in `error`, so callers must read the record to
 * learn of it.
 */
#include "quarnex_client/inventory.hpp"

#include <chrono>

#include "app/app_state.hpp"
#include "base/env.hpp"
#include "base/http_client.hpp"
#include "base/time.hpp"
#include "quarnex_client/local_url.hpp"
#include "quarnex_client/model_list.hpp"

namespace velto {
namespace {

json inventory_record(const char* schema, const std::string& base_url, bool reachable, json models, json error) {
  json record = json::object();
  record["baseUrl"] = base_url;
  record["checkedAt"] = now_rfc3339();
  record["error"] = std::move(error);
  record["models"] = std::move(models);
  record["reachable"] = reachable;
  record["schema"] = schema;
  return record;
}

}  // namespace

// `baseUrl` repeats the configured setting, while list_local_models works out its own candidates
// from it, so the models may come from another address.
CommandResult quarnex_inventory_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  const std::string base_url = state->clone_config().local_base_url;
  auto models = list_local_models(base_url);
  const char* schema = "zadoruza.quarnex_inventory.v1";
  if (!models) return ordered_json(inventory_record(schema, base_url, false, json::array(), models.error()));
  return ordered_json(inventory_record(schema, base_url, true, *models, nullptr));
}

CommandResult llamacpp_inventory_command(CommandCall&) {
  const char* schema = "zadoruza.llamacpp_inventory.v1";
  const std::string base_url = env::get("LOCAL_INFERENCE_URL").value_or("http://127.0.0.1:11434");
  http::Client client({.connect_timeout = std::chrono::seconds(2), .total_timeout = std::chrono::seconds(2)});
  auto sent = client.send(http::Request::get(local_endpoint(base_url, "/v1/models")));
  if (!sent.response) return ordered_json(inventory_record(schema, base_url, false, json::array(), sent.error));
  auto body = read_local_json(*sent.response, kModelListReplyLimit);
  json models = json::array();
  if (body && body->is_object() && body->contains("data")) models = (*body)["data"];
  // Reachability follows the HTTP status alone: a 503 gives false, while a 200 whose body is not
  // JSON gives true with no models and a null error.
  bool reachable = sent.response->is_success();
  json error = reachable ? json(nullptr) : json(http::status_text(sent.response->status()));
  return ordered_json(inventory_record(schema, base_url, reachable, std::move(models), std::move(error)));
}

}  // namespace velto
