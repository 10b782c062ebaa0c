/*
 * Finds the models the local runtime offers by asking each candidate base in turn.
 * list_local_models makes up to two passes, "/v1/models" and then "/api/tags", and `ask` turns
 * each reply into an Attempt whose phase decides whether to stop with the models, go on or give
 * up. The backend setting can skip the first pass.
 */
#include "quarnex_client/model_list.hpp"

#include "app/app_state.hpp"
#include "base/http_client.hpp"
#include "quarnex_client/local_endpoints.hpp"
#include "quarnex_client/local_url.hpp"

namespace velto {
namespace {

// `answered` means the body was JSON, even if it held no models; `next` means no response or a
// non-2xx status; `failed` means a 2xx body that could not be read or parsed.
enum class Phase { answered, next, failed };

struct Attempt {
  Phase phase = Phase::next;
  std::vector<std::string> models;
  std::string error;
};

// One GET of a list endpoint; a 2xx body that is not JSON ends the whole search.
Attempt ask(const std::string& url, const char* list, const char* item, bool record_failures) {
  Attempt out;
  auto sent = local_http_client().send(http::Request::get(url));
  if (!sent.response) {
    out.error = sent.error;
    return out;
  }
  if (!sent.response->is_success()) {
    if (record_failures) out.error = "Quarnex /api/tags failed (" + http::status_text(sent.response->status()) + ")";
    return out;
  }
  auto body = read_local_json(*sent.response, kModelListReplyLimit);
  if (!body) {
    out.phase = Phase::failed;
    out.error = body.error();
    return out;
  }
  out.models = json_model_ids(*body, list, item);
  out.phase = Phase::answered;
  return out;
}

}  // namespace

// Elements without a text under `item` are skipped: for "id", [{"id": "a"}, {"id": 5}, "b"] gives
// just "a".
std::vector<std::string> json_model_ids(const json& reply, const char* list, const char* item) {
  std::vector<std::string> out;
  if (!reply.is_object()) return out;
  auto found = reply.find(list);
  if (found == reply.end() || !found->is_array()) return out;
  for (const auto& element : *found) {
    if (!element.is_object()) continue;
    auto value = element.find(item);
    if (value != element.end() && value->is_string()) out.push_back(value->get<std::string>());
  }
  return out;
}

Result<std::vector<std::string>> list_local_models(std::string_view configured_url) {
  const auto candidates = local_inference_candidates(configured_url);
  if (!local_backend_is_ollama()) {
    for (const auto& base : candidates) {
      Attempt attempt = ask(local_endpoint(base, "/v1/models"), "data", "id", false);
      if (attempt.phase == Phase::failed) return fail(attempt.error);
      // A list without a usable identifier sends the search on to the next candidate.
      if (attempt.phase == Phase::answered && !attempt.models.empty()) return attempt.models;
    }
  }
  // Unlike the first pass, this one accepts an empty list as the answer, so a runtime with no
  // models gives success. Each `next` overwrites the error, leaving that of the last candidate to
  // report.
  std::optional<std::string> last_error;
  for (const auto& base : candidates) {
    Attempt attempt = ask(local_endpoint(base, "/api/tags"), "models", "name", true);
    if (attempt.phase == Phase::failed) return fail(attempt.error);
    if (attempt.phase == Phase::answered) return attempt.models;
    last_error = attempt.error;
  }
  return fail(last_error.value_or("Quarnex /api/tags unreachable"));
}

CommandResult list_models_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  std::string base_url = state->clone_config().local_base_url;
  auto models = list_local_models(base_url);
  if (!models) return models.failure();
  return ordered_json(*models);
}

}  // namespace velto
