/*
 * Obtains one vector per text from a local runtime over HTTP, trying each candidate address in
 * turn. Unless the backend check rules it out, the first round uses the OpenAI-style endpoint; a
 * second round uses the runtime's own endpoint. An address that cannot be reached or answers with
 * an error status gives way to the next, while cancellation or an undecodable successful reply
 * ends the whole call.
 */
#include "quarnex_client/embeddings.hpp"

#include "base/float32.hpp"
#include "base/http_client.hpp"
#include "quarnex_client/local_endpoints.hpp"
#include "quarnex_client/local_url.hpp"

namespace velto {
namespace {

Failure decode_error(const std::string& reason) { return fail("error decoding response body: " + reason); }

// `where` is the value's place in the reply, such as "data[2].embedding", and serves only the
// error text. Whole numbers are accepted too, and an empty list gives an empty vector.
Result<Embedding> decode_vector(const json& value, const std::string& where) {
  if (!value.is_array()) return decode_error(where + " is not a list of numbers");
  Embedding out;
  out.reserve(value.size());
  for (const auto& number : value) {
    if (!number.is_number()) return decode_error(where + " holds a value that is not a number");
    out.push_back(narrow_to_float(number.get<double>()));
  }
  return out;
}

// With `member`, each element is an object holding its vector under that name, as in
// [{"embedding":[1,2]}]; without it, each element is the vector itself, as in [[1,2]]. Order is
// kept, and one bad element fails the whole batch.
Result<std::vector<Embedding>> decode_vectors(const json& list, const std::string& name,
                                              const char* member = nullptr) {
  if (!list.is_array()) return decode_error("`" + name + "` is not a list");
  std::vector<Embedding> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    std::string where = name + "[" + std::to_string(i) + "]";
    const json* value = &list[i];
    if (member != nullptr) {
      if (!value->is_object() || !value->contains(member)) return decode_error("missing field `" + std::string(member) + "` in " + where);
      value = &(*value)[member];
      where += "." + std::string(member);
    }
    auto vector = decode_vector(*value, where);
    if (!vector) return vector.failure();
    out.push_back(std::move(*vector));
  }
  return out;
}

// A vector of a few thousand numbers takes tens of KiB as JSON text. A reply may hold this
// base and this much more for each text of the batch: room for far longer vectors, and a
// bound on what a runtime can make an index build hold.
constexpr size_t kReplyBaseBytes = 8 * 1024 * 1024;
// A batch of 32 texts may thus bring a reply of up to 40 MiB.
constexpr size_t kReplyBytesPerText = 1024 * 1024;

// `next` lets the caller try another address, whereas `failed` stops it from trying any more.
enum class Phase { answered, next, failed };

// The error may be empty with `next`, when the caller asked for refusals not to be recorded.
struct Attempt {
  Phase phase = Phase::next;
  std::vector<Embedding> vectors;
  std::string error;
};

using Decoder = Result<std::vector<Embedding>> (*)(const json&);

Attempt post(const std::string& url, const std::string& body, size_t texts, Decoder decode, bool record_failures,
             const CancelToken& cancel) {
  Attempt out;
  auto sent = local_http_client().send(http::Request::post_json(url, body), cancel);
  // Tested before the missing response, so that a cancelled request is not taken for an
  // unreachable address and followed by another attempt.
  if (sent.cancelled || (cancel && cancel->is_cancelled())) {
    out.phase = Phase::failed;
    out.error = kEmbedCancelled;
    return out;
  }
  if (!sent.response) {
    out.error = sent.error;
    return out;
  }
  if (!sent.response->is_success()) {
    // The first round ignores the text of a refusal, so the excerpt is read only when the caller
    // will use it.
    if (record_failures) {
      std::string text = sent.response->read_excerpt().text;
      out.error = "Quarnex embed failed (" + http::status_text(sent.response->status()) + "): " + text;
    }
    return out;
  }
  auto reply = read_local_json(*sent.response, kReplyBaseBytes + texts * kReplyBytesPerText);
  // Cancellation can also arrive while the body is being read; checking here reports it as such
  // and not as a broken reply.
  if (cancel && cancel->is_cancelled()) {
    out.phase = Phase::failed;
    out.error = kEmbedCancelled;
    return out;
  }
  // Failing to read the reply and failing to decode it are treated alike: this address accepted
  // the request, so no other is tried.
  auto vectors = reply ? decode(*reply) : Result<std::vector<Embedding>>(reply.failure());
  if (!vectors) {
    out.phase = Phase::failed;
    out.error = vectors.error();
    return out;
  }
  out.phase = Phase::answered;
  out.vectors = std::move(*vectors);
  return out;
}

// Vectors are paired with texts by position, so a count that differs would pair them wrongly.
Result<std::vector<Embedding>> checked(std::vector<Embedding> vectors, size_t texts) {
  if (vectors.size() != texts) {
    return fail("Quarnex embed returned " + std::to_string(vectors.size()) + " vectors for " + std::to_string(texts) +
                " texts");
  }
  return vectors;
}

}  // namespace

Result<std::vector<Embedding>> decode_openai_embeddings(const json& reply) {
  if (!reply.is_object() || !reply.contains("data")) return decode_error("missing field `data`");
  return decode_vectors(reply["data"], "data", "embedding");
}

Result<std::vector<Embedding>> decode_ollama_embeddings(const json& reply) {
  if (!reply.is_object()) return decode_error("the reply is not an object");
  // A missing or null list becomes zero vectors, which the count check in local_embed then reports
  // as a mismatch, for example 0 vectors for 3 texts.
  if (!reply.contains("embeddings") || reply["embeddings"].is_null()) return std::vector<Embedding>{};
  return decode_vectors(reply["embeddings"], "embeddings");
}

Result<std::vector<Embedding>> local_embed(std::string_view configured_url, const std::string& model,
                                           const std::vector<std::string>& texts, const CancelToken& cancel) {
  if (texts.empty()) return std::vector<Embedding>{};
  ordered_json request = ordered_json::object();
  request["input"] = texts;
  request["model"] = model;
  // Both endpoints take the same two members, so one body serves every attempt.
  const std::string body = dump_compact(request);
  const auto candidates = local_inference_candidates(configured_url);

  if (!local_backend_is_ollama()) {
    for (const auto& base : candidates) {
      Attempt attempt = post(local_endpoint(base, "/v1/embeddings"), body, texts.size(), decode_openai_embeddings, false, cancel);
      if (attempt.phase == Phase::failed) return fail(attempt.error);
      if (attempt.phase == Phase::answered) return checked(std::move(attempt.vectors), texts.size());
    }
  }
  // Each failed attempt overwrites the error, so the last address tried is the one reported. The
  // fixed text at the end is used only when there are no candidates at all.
  std::optional<std::string> last_error;
  for (const auto& base : candidates) {
    Attempt attempt = post(local_endpoint(base, "/api/embed"), body, texts.size(), decode_ollama_embeddings, true, cancel);
    if (attempt.phase == Phase::failed) return fail(attempt.error);
    if (attempt.phase == Phase::answered) return checked(std::move(attempt.vectors), texts.size());
    last_error = attempt.error;
  }
  return fail(last_error.value_or("Quarnex embed unreachable"));
}

}  // namespace velto
