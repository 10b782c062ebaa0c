/*
 * Puts a time limit around the embeddings client by passing it a token that combines the limit
 * with the caller's cancellation; the single-query form goes through the same path.
 */
#include "secondvelto/embedding_requests.hpp"

#include "base/time_limit.hpp"

namespace velto {

Result<std::vector<Embedding>> embed_texts(const std::string& base_url, const std::string& model,
                                           const std::vector<std::string>& texts, const CancelToken& cancel,
                                           std::chrono::milliseconds limit) {
  TimeLimit deadline(limit, cancel);
  auto vectors = local_embed(base_url, model, texts, deadline.token());
  // A reply that arrived is returned even if the limit has just passed. Other failures keep the
  // client's own text.
  if (!vectors && deadline.expired()) {
    // The cast drops fractions, so 1500 ms is reported as 1 s.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return fail("Quarnex embed timed out after " + std::to_string(seconds) + " s");
  }
  return vectors;
}

Result<Embedding> embed_query(const std::string& base_url, const std::string& model, const std::string& query,
                              const CancelToken& cancel, std::chrono::milliseconds limit) {
  auto vectors = embed_texts(base_url, model, {query}, cancel, limit);
  if (!vectors) return vectors.failure();
  if (vectors->empty()) return Embedding{};
  return std::move(vectors->front());
}

}  // namespace velto
