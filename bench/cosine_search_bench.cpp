// Similarity search over 10k and 100k chunks of 768 floats, three ways, each followed by the
// same top-5 selection and notes:
//   CosineSearch        the product's scan (several chunks per vector step, sums in order);
//   CosineScalarLoop    the plain in-order loop the scores are defined by;
//   CosineUnordered     an -O3 -march=native -ffast-math scan that may reorder the sums.
// The "bit_identical" counter is 1 when the product's scores equal the plain loop's bit for bit.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>

#include "secondvelto/cosine_search.hpp"

// Scores one random corpus with three scans and reports speed and bit equality. corpus() builds
// the chunks, the query and a row pointer table once per size, so the three scans see the same
// numbers. The product's search selects its own top chunks, while the two baselines return bare
// scores that notes_of() turns into notes inside the timed loop. Equality with the plain loop is
// checked after timing has ended.
void unordered_cosine_scan(const float* const* rows, size_t count, size_t dims, const float* query, float* scores);

namespace {

constexpr size_t kDims = 768;
constexpr size_t kTopK = 5;

struct Corpus {
  std::vector<velto::Chunk> chunks;
  // Points into the embedding buffers of the chunks, in the same order, so the chunks must not be
  // resized or refilled once this is set.
  std::vector<const float*> rows;
  std::vector<float> query;
};

const Corpus& corpus(size_t count) {
  // Inserting another size into a std::map leaves existing elements in place, so references
  // returned earlier stay valid.
  static std::map<size_t, Corpus> made;
  auto found = made.find(count);
  if (found != made.end()) return found->second;
  Corpus& out = made[count];
  std::mt19937 rng(42);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  out.chunks.resize(count);
  for (size_t i = 0; i < count; ++i) {
    auto& chunk = out.chunks[i];
    // Four chunks share a path: chunk 9 belongs to file2.rs and has chunk_index 1.
    chunk.path = "/w/src/file" + std::to_string(i / 4) + ".rs";
    chunk.chunk_index = i % 4;
    chunk.text = "chunk text " + std::to_string(i);
    // The embedding gets its final size before its address is stored in rows; growing it later
    // could leave that row dangling.
    chunk.embedding.resize(kDims);
    for (auto& x : chunk.embedding) x = normal(rng);
    out.rows.push_back(chunk.embedding.data());
  }
  out.query.resize(kDims);
  for (auto& x : out.query) x = normal(rng);
  return out;
}

std::vector<velto::RetrievedNote> notes_of(const Corpus& c, const std::vector<float>& scores) {
  std::vector<velto::RetrievedNote> notes;
  for (size_t index : velto::top_score_indices(scores, kTopK)) {
    notes.push_back({c.chunks[index].path, scores[index], c.chunks[index].text});
  }
  return notes;
}

void BM_CosineSearch(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(velto::cosine_search(c.chunks, c.query, kTopK));
  auto fast = velto::cosine_scores(c.chunks, c.query);
  auto plain = velto::cosine_scores_scalar(c.chunks, c.query);
  // Comparing bytes is stricter than comparing with ==: 0.0 and -0.0 count as different here.
  state.counters["bit_identical"] = std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(float)) == 0 ? 1 : 0;
  // The rate divides chunks scored by elapsed time: 10,000 chunks in 2 ms per iteration gives
  // 5,000,000 per second.
  state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(state.range(0)) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}

void BM_CosineScalarLoop(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(notes_of(c, velto::cosine_scores_scalar(c.chunks, c.query)));
  state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(state.range(0)) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}

void BM_CosineUnordered(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<size_t>(state.range(0)));
  // Allocated once and overwritten by each iteration, so the loop does not pay for a new score
  // buffer.
  std::vector<float> scores(c.chunks.size());
  for (auto _ : state) {
    unordered_cosine_scan(c.rows.data(), c.rows.size(), kDims, c.query.data(), scores.data());
    benchmark::DoNotOptimize(notes_of(c, scores));
  }
  auto plain = velto::cosine_scores_scalar(c.chunks, c.query);
  // Compares the scores left by the last iteration; a sum added in another order can round
  // differently, which turns this to 0.
  state.counters["bit_identical"] = std::memcmp(scores.data(), plain.data(), scores.size() * sizeof(float)) == 0 ? 1 : 0;
  state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(state.range(0)) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}

}  // namespace

// The embeddings alone take 30.72 MB for 10,000 chunks and 307.2 MB for 100,000, and both corpora
// stay in memory until the process exits.
BENCHMARK(BM_CosineSearch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CosineScalarLoop)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CosineUnordered)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
