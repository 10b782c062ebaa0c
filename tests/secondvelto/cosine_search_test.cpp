/*
 * Checks cosine scoring and ranking against independent answers: a plain float loop for the scores
 * and a full stable sort for the top k. Scoring gives one float per chunk in index order, ranking
 * turns those floats into chunk indices, and the search combines both into notes. Chunks are
 * labelled "p" and "t" plus their index, which shows where a note came from.
 */
#include "secondvelto/cosine_search.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace velto {
namespace {

using Vector = std::vector<float>;

// The plain loop the scores are defined by, written out here as the oracle.
float reference_score(const Vector& q, const Vector& c) {
  if (q.empty() || q.size() != c.size()) return 0;
  float dot = 0, qq = 0, cc = 0;
  for (size_t i = 0; i < q.size(); ++i) {
    // Product and sum are two steps with a rounding each. A fused multiply-add rounds once and can
    // change the last bit, which the bitwise comparison would report.
    float product = q[i] * c[i];
    dot = dot + product;
    float q2 = q[i] * q[i];
    qq = qq + q2;
    float c2 = c[i] * c[i];
    cc = cc + c2;
  }
  // A zero norm would otherwise lead to 0 / 0, a NaN.
  if (qq != 0 && cc != 0) {
    // The roots are taken before multiplying: with both sums at 1e20 their product overflows a
    // float, while the roots give 1e10 * 1e10 = 1e20.
    float denominator = std::sqrt(cc) * std::sqrt(qq);
    return dot / denominator;
  }
  return 0;
}

std::vector<Chunk> chunks_of(const std::vector<Vector>& vectors) {
  std::vector<Chunk> chunks;
  for (size_t i = 0; i < vectors.size(); ++i) chunks.push_back({"p" + std::to_string(i), 0, "t" + std::to_string(i), vectors[i]});
  return chunks;
}

Vector random_vector(std::mt19937& rng, size_t dims) {
  std::uniform_real_distribution<float> spread(-3.0f, 3.0f);
  Vector v(dims);
  for (auto& x : v) x = spread(rng);
  return v;
}

TEST(CosineScores, EqualThePlainLoopBitForBitAtEveryLengthAndCount) {
  std::mt19937 rng(7);
  // Lengths and counts lie on and around multiples of 4, 8 and 16, so code working in blocks meets
  // full blocks as well as leftovers, such as the one element left of 17.
  for (size_t dims : {1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 64u, 768u}) {
    for (size_t count : {0u, 1u, 3u, 4u, 5u, 8u, 9u, 17u, 33u}) {
      Vector query = random_vector(rng, dims);
      std::vector<Vector> vectors;
      for (size_t i = 0; i < count; ++i) vectors.push_back(random_vector(rng, dims));
      auto chunks = chunks_of(vectors);
      auto fast = cosine_scores(chunks, query);
      auto plain = cosine_scores_scalar(chunks, query);
      ASSERT_EQ(fast.size(), count);
      for (size_t i = 0; i < count; ++i) {
        float expected = reference_score(query, vectors[i]);
        // Comparing bits tells 0.0 from -0.0, which == would treat as equal.
        EXPECT_EQ(std::bit_cast<uint32_t>(fast[i]), std::bit_cast<uint32_t>(expected)) << dims << "/" << count << "/" << i;
        EXPECT_EQ(std::bit_cast<uint32_t>(plain[i]), std::bit_cast<uint32_t>(expected));
      }
    }
  }
}

TEST(CosineScores, MismatchedLengthsEmptyQueriesAndZeroNormsScoreZero) {
  // Usable and unusable vectors are mixed, so a chunk that scores 0 for its length must not shift
  // the scores of those after it.
  std::vector<Vector> vectors = {{1, 2}, {1, 2, 3}, {0, 0}, {}, {4, 5}, {1, 1}, {2, 2}, {3, 1}, {1, 0}, {0, 1}};
  auto chunks = chunks_of(vectors);
  auto scores = cosine_scores(chunks, Vector{1, 1});
  for (size_t i = 0; i < vectors.size(); ++i) EXPECT_EQ(scores[i], reference_score({1, 1}, vectors[i])) << i;
  EXPECT_EQ(scores[1], 0.0f);
  EXPECT_EQ(scores[2], 0.0f);
  for (float s : cosine_scores(chunks, Vector{})) EXPECT_EQ(s, 0.0f);
  for (float s : cosine_scores(chunks, Vector{0, 0})) EXPECT_EQ(s, 0.0f);
}

TEST(CosineSearch, BestFirstTiesInIndexOrderAndNoThreshold) {
  // Scores: 0.6, 1, -1, 1, 0 (mismatched), 0.6.
  std::vector<Vector> vectors = {{3, 4}, {1, 0}, {-2, 0}, {5, 0}, {1, 2, 3}, {6, 8}};
  auto chunks = chunks_of(vectors);
  auto notes = cosine_search(chunks, Vector{1, 0}, 10);
  std::vector<std::string> order;
  for (const auto& note : notes) order.push_back(note.path);
  // p1 and p3 tie at 1 and p0 and p5 at 0.6, each pair in index order. The mismatched p4 scores 0
  // and so ranks above p2 at -1.
  EXPECT_EQ(order, (std::vector<std::string>{"p1", "p3", "p0", "p5", "p4", "p2"}));
  EXPECT_EQ(notes[0].text, "t1");
  EXPECT_EQ(notes[0].score, 1.0f);
  EXPECT_EQ(cosine_search(chunks, Vector{1, 0}, 2).size(), 2u);
  EXPECT_TRUE(cosine_search(chunks, Vector{1, 0}, 0).empty());
  // An empty query scores everything 0: the first k chunks in index order.
  auto unscored = cosine_search(chunks, Vector{}, 3);
  ASSERT_EQ(unscored.size(), 3u);
  EXPECT_EQ(unscored[2].path, "p2");
}

TEST(CosineSearch, TopKOfALargeIndexEqualsTheFullStableSort) {
  std::mt19937 rng(11);
  std::vector<Vector> vectors;
  for (int i = 0; i < 500; ++i) {
    // Few distinct directions, so many scores tie exactly.
    Vector v = {static_cast<float>(rng() % 3), static_cast<float>(rng() % 3), 1};
    vectors.push_back(v);
  }
  auto chunks = chunks_of(vectors);
  Vector query = {1, 2, 0.5f};
  auto scores = cosine_scores(chunks, query);
  std::vector<size_t> all(scores.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  // The stable sort leaves equal scores in index order, the tie rule that the top k must
  // reproduce.
  std::stable_sort(all.begin(), all.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  // A small k can cut through a group of ties, and 900 exceeds the 500 chunks, where the full list
  // is expected.
  for (size_t k : {1u, 7u, 100u, 500u, 900u}) {
    auto top = top_score_indices(scores, k);
    std::vector<size_t> expected(all.begin(), all.begin() + std::min<size_t>(k, all.size()));
    EXPECT_EQ(top, expected) << k;
  }
}

TEST(CosineSearch, NaNScoresAreSafeAndNeverMoveOtherNotes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> scores = {0.2f, nan, 0.9f, nan, 0.5f, 0.9f};
  // NaN compares false with everything, so a bare "greater than" is no valid sort order here.
  // Indices 2 and 5 tie at 0.9 and keep their order.
  auto order = top_score_indices(scores, 6);
  ASSERT_EQ(order.size(), 6u);
  // Every finite score keeps its relative order against the others.
  std::vector<size_t> finite;
  for (size_t i : order) {
    if (!std::isnan(scores[i])) finite.push_back(i);
  }
  EXPECT_EQ(finite, (std::vector<size_t>{2, 5, 4, 0}));
  // Overflowing sums make inf / inf, a NaN score; the search still answers and the note's
  // score is written as null.
  std::vector<Vector> vectors = {{1, 0}, {3e38f, 3e38f}};
  // For p0 the dot product is 3e38 but the query norm is infinite, so it scores 0 and still comes
  // before the NaN of p1.
  auto notes = cosine_search(chunks_of(vectors), Vector{3e38f, 3e38f}, 2);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].path, "p0");
  EXPECT_TRUE(std::isnan(notes[1].score));
  EXPECT_EQ(serialize_retrieved_notes(notes)[1].dump(), R"({"path":"p1","score":null,"text":"t1"})");
}

}  // namespace
}  // namespace velto
