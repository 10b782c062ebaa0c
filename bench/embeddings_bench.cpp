// Client overhead of one embeddings round trip through a fake local runtime on 127.0.0.1:
// request building, the exchange, and decoding 768-dimension vectors, per batch size.
#include <benchmark/benchmark.h>

#include "base/env.hpp"
#include "fakes/fake_http_server.hpp"
#include "quarnex_client/embeddings.hpp"

namespace {

// Sends batches of equal texts to a fake server and checks that one vector comes back per text.
// The reply is built once per batch size, before timing, and the client finds the server through
// an environment variable set for the run.
std::string reply_for(int texts) {
  std::string vector = "[";
  // The values repeat every 97 places, from -0.04 at i = 0 up to 0.056 at i = 96.
  for (int i = 0; i < 768; ++i) vector += (i ? "," : "") + std::to_string(0.001 * (i % 97) - 0.04);
  vector += "]";
  std::string body = R"({"object":"list","data":[)";
  for (int i = 0; i < texts; ++i) {
    body += (i ? "," : "") + std::string(R"({"object":"embedding","index":)") + std::to_string(i) +
            R"(,"embedding":)" + vector + "}";
  }
  return body + R"(],"model":"nomic-embed-text"})";
}

void BM_LocalEmbedRoundTrip(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  velto::fakes::FakeHttpServer runtime;
  runtime.on("POST", "/v1/embeddings", velto::fakes::Script::respond(200, reply_for(count)));
  velto::env::set("LOCAL_INFERENCE_URL", runtime.url());
  velto::env::unset("ZADORUZA_LOCAL_INFERENCE_BACKEND");
  std::vector<std::string> texts(count, std::string(400, 'w'));
  for (auto _ : state) {
    auto vectors = velto::local_embed("http://127.0.0.1:11435", "nomic-embed-text", texts);
    if (!vectors || vectors->size() != static_cast<size_t>(count)) state.SkipWithError("embedding failed");
    benchmark::DoNotOptimize(vectors);
  }
  state.counters["texts_per_s"] = benchmark::Counter(static_cast<double>(count) * state.iterations(),
                                                     benchmark::Counter::kIsRate);
  // The inverted rate is seconds per text: 16 texts in 4 ms are 4,000 texts per second, or 0.00025
  // s each.
  state.counters["s_per_text"] = benchmark::Counter(static_cast<double>(count) * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The fake server ends with this function, so its address must not remain for later benchmarks
  // in the process.
  velto::env::unset("LOCAL_INFERENCE_URL");
}
// Wall time is used because the client spends part of a round trip waiting, which its CPU time
// would miss.
BENCHMARK(BM_LocalEmbedRoundTrip)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
