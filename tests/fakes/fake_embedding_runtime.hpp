// A stand-in for the local inference runtime's two embeddings interfaces on 127.0.0.1:
// POST /v1/embeddings ({"data":[{"embedding":[...]}]}) and POST /api/embed
// ({"embeddings":[[...]]}). Vectors are a pure function of each text, so a test can predict
// scores; it counts what it embedded and can be told to fail, answer a short list, stall,
// or send numbers beyond the 32-bit float range.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_http_server.hpp"

namespace velto::fakes {

class FakeEmbeddingRuntime {
 public:
  enum class Mode { answer, fail, short_list, stall, huge_numbers };
  using VectorFn = std::function<std::vector<float>(const std::string& text)>;

  explicit FakeEmbeddingRuntime(size_t dims = 8);

  // The base URL to put in LOCAL_INFERENCE_URL.
  std::string url() const { return server_.url(); }

  void set_mode(Mode mode) { mode_ = mode; }
  void set_vectors(VectorFn fn);

  // Requests that reached the runtime, answered or not; waits until `count` have.
  size_t received() const { return server_.requests().size(); }
  bool wait_for_received(size_t count) const { return server_.wait_for_requests(count); }

  // Texts and requests answered with vectors so far.
  size_t texts_embedded() const { return texts_; }
  size_t requests() const { return requests_; }
  // The texts of every answered request, in arrival order.
  std::vector<std::vector<std::string>> batches() const;
  void reset_counts();

  // Components k/1024 with k in [-1024, 1024], from the text hash of the text and position.
  static std::vector<float> hashed_vector(const std::string& text, size_t dims);

 private:
  Script answer(const RecordedRequest& request, bool ollama_style);

  size_t dims_;
  std::atomic<Mode> mode_{Mode::answer};
  std::atomic<size_t> texts_{0};
  std::atomic<size_t> requests_{0};
  mutable std::mutex lock_;
  VectorFn vectors_;
  std::vector<std::vector<std::string>> batches_;
  FakeHttpServer server_;  // last: stops before the members its responders use
};

}  // namespace velto::fakes
