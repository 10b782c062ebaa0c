// Embedding vectors from the local inference runtime: its OpenAI-style endpoint first, then
// its Ollama-style one, across the candidate base URLs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"

namespace velto {

using Embedding = std::vector<float>;

// One vector per text, in the order of the texts. All texts travel in one request per
// attempt; a reply whose vector count differs from the texts fails the batch. A fired
// `cancel` ends the call at once with kEmbedCancelled.
Result<std::vector<Embedding>> local_embed(std::string_view configured_url, const std::string& model,
                                           const std::vector<std::string>& texts, const CancelToken& cancel = nullptr);

inline constexpr const char* kEmbedCancelled = "Quarnex embed cancelled";

// The reply decoders: "data"[i]."embedding" (OpenAI style, "data" required) and
// "embeddings" (Ollama style, absent meaning none).
Result<std::vector<Embedding>> decode_openai_embeddings(const json& reply);
Result<std::vector<Embedding>> decode_ollama_embeddings(const json& reply);

}  // namespace velto
