/*
 * Answers embedding requests over a scripted HTTP server, with two routes that share one handler
 * and differ only in the shape of the reply. The handler runs on the server's connection threads
 * while the test thread changes settings and reads counts, so the vector function and the batches
 * sit behind a mutex and the mode and counters are atomic.
 */
#include "fakes/fake_embedding_runtime.hpp"

#include <nlohmann/json.hpp>

#include "base/hash.hpp"

namespace velto::fakes {

FakeEmbeddingRuntime::FakeEmbeddingRuntime(size_t dims) : dims_(dims) {
  vectors_ = [this](const std::string& text) { return hashed_vector(text, dims_); };
  server_.on("POST", "/v1/embeddings", [this](const RecordedRequest& request) { return answer(request, false); });
  server_.on("POST", "/api/embed", [this](const RecordedRequest& request) { return answer(request, true); });
}

void FakeEmbeddingRuntime::set_vectors(VectorFn fn) {
  std::lock_guard guard(lock_);
  vectors_ = std::move(fn);
}

std::vector<std::vector<std::string>> FakeEmbeddingRuntime::batches() const {
  std::lock_guard guard(lock_);
  return batches_;
}

void FakeEmbeddingRuntime::reset_counts() {
  std::lock_guard guard(lock_);
  batches_.clear();
  texts_ = 0;
  requests_ = 0;
}

std::vector<float> FakeEmbeddingRuntime::hashed_vector(const std::string& text, size_t dims) {
  std::vector<float> out(dims);
  for (size_t j = 0; j < dims; ++j) {
    uint64_t h = text_hash(text + "#" + std::to_string(j));
    // The remainder lies in 0 to 2048, so 0 becomes -1.0, 1024 becomes 0.0 and 2048 becomes 1.0.
    // Steps of 1/1024 are exact in a float.
    out[j] = static_cast<float>(static_cast<int>(h % 2049) - 1024) / 1024.0f;
  }
  return out;
}

Script FakeEmbeddingRuntime::answer(const RecordedRequest& request, bool ollama_style) {
  // Read once, so a mode change in the middle of a request cannot mix two behaviours in one reply.
  Mode mode = mode_;
  if (mode == Mode::stall) return Script::never_answer();
  if (mode == Mode::fail) return Script::respond(500, R"({"error":"model not loaded"})");
  // With exceptions turned off, malformed JSON gives a discarded value, which fails the is_object
  // test and ends as a 400.
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("input") || !body["input"].is_array()) {
    return Script::respond(400, R"({"error":"input must be a list"})");
  }
  std::vector<std::string> texts = body["input"].get<std::vector<std::string>>();
  std::vector<std::vector<float>> vectors;
  {
    // The vector function runs under the lock, so it must not call set_vectors, batches or
    // reset_counts, which would deadlock.
    std::lock_guard guard(lock_);
    for (const auto& text : texts) vectors.push_back(vectors_(text));
    batches_.push_back(texts);
  }
  // Dropped after the batch was recorded, so the counts still cover the full input: three texts
  // count as three but return two vectors.
  if (mode == Mode::short_list && !vectors.empty()) vectors.pop_back();
  texts_ += texts.size();
  ++requests_;
  std::string list = "[";
  for (size_t i = 0; i < vectors.size(); ++i) {
    if (i != 0) list += ',';
    std::string numbers = "[";
    for (size_t j = 0; j < vectors[i].size(); ++j) {
      if (j != 0) numbers += ',';
      // The number is written as text because 1e39 is above the float maximum of about 3.4e38 and
      // could not be held in the vector.
      numbers += mode == Mode::huge_numbers && j == 0 ? std::string("1e39") : nlohmann::json(vectors[i][j]).dump();
    }
    numbers += ']';
    list += ollama_style ? numbers : R"({"object":"embedding","index":)" + std::to_string(i) + R"(,"embedding":)" + numbers + "}";
  }
  list += ']';
  std::string reply = ollama_style ? R"({"model":"m","embeddings":)" + list + "}" : R"({"object":"list","data":)" + list + "}";
  return Script::respond(200, reply, {{"Content-Type", "application/json"}});
}

}  // namespace velto::fakes
