// Embedding requests of the knowledge subsystem: the local embeddings client under a time
// limit per request, so a runtime that accepts a request and never answers cannot hold an
// index build, a search or a run forever.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/tasks.hpp"
#include "quarnex_client/embeddings.hpp"

namespace velto {

inline constexpr std::chrono::seconds kEmbedRequestLimit{120};

// One request for the texts. Fails with the embeddings client's text, with
// "Quarnex embed timed out after {n} s" when the limit passed, or with kEmbedCancelled when
// `cancel` fired.
Result<std::vector<Embedding>> embed_texts(const std::string& base_url, const std::string& model,
                                           const std::vector<std::string>& texts, const CancelToken& cancel = nullptr,
                                           std::chrono::milliseconds limit = kEmbedRequestLimit);

// The query's vector: the first one returned, or an empty vector when none came back.
Result<Embedding> embed_query(const std::string& base_url, const std::string& model, const std::string& query,
                              const CancelToken& cancel = nullptr, std::chrono::milliseconds limit = kEmbedRequestLimit);

}  // namespace velto
