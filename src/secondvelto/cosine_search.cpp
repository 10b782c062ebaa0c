/*
 * Scores every chunk against a query and picks the best k. The query norm is computed once, chunks
 * of the right length are scored in blocks of eight or four where the processor allows, and the
 * remainder goes through the scalar loop. The indices of the best scores then lead back to the
 * chunks. All the scoring loops make the same additions in the same order for each chunk, so a
 * change to the arithmetic of one must be made in the others.
 */
#include "secondvelto/cosine_search.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velto {
namespace {

// Σ q² in component order.
float squared_norm(std::span<const float> q) {
  float sum = 0;
  for (float x : q) sum = sum + x * x;
  return sum;
}

// Shared by the scalar and vector paths so that their last steps round alike. The zero test avoids
// 0/0; a NaN norm passes it and yields NaN. For q = (3, 4) and c = (4, 3), dot is 24 and both
// norms are 25, giving 24 / (5 · 5) = 0.96. Rooting the product of the norms instead could round
// differently.
float finish_score(float dot, float cc, float qq, float sqrt_qq) {
  if (qq != 0 && cc != 0) return dot / (std::sqrt(cc) * sqrt_qq);
  return 0;
}

// Both arrays must hold at least dims floats; score_matching ensures this by comparing lengths.
float score_scalar(const float* q, const float* c, size_t dims, float qq, float sqrt_qq) {
  float dot = 0;
  float cc = 0;
  for (size_t i = 0; i < dims; ++i) {
    dot = dot + q[i] * c[i];
    cc = cc + c[i] * c[i];
  }
  return finish_score(dot, cc, qq, sqrt_qq);
}

// Borrows the query's floats, which must outlive it, and carries the norm and its root so that
// they are not recomputed for each chunk.
struct Query {
  const float* q;
  size_t dims;
  float qq;
  float sqrt_qq;
};

#if defined(__x86_64__)

// Four chunks per step, one per SSE lane (SSE2 is part of every x86-64).
void score_block4(const Query& query, const float* const* rows, float* out) {
  // Each lane holds the running sum of one chunk, so sums of different chunks never mix.
  __m128 dot = _mm_setzero_ps();
  __m128 cc = _mm_setzero_ps();
  size_t i = 0;
  // Takes only full groups of four components: with 10 dimensions this loop covers 0 to 7 and the
  // next one 8 and 9. The unaligned loads are needed because a vector of floats promises no
  // 16-byte alignment.
  for (; i + 4 <= query.dims; i += 4) {
    __m128 c0 = _mm_loadu_ps(rows[0] + i);
    __m128 c1 = _mm_loadu_ps(rows[1] + i);
    __m128 c2 = _mm_loadu_ps(rows[2] + i);
    __m128 c3 = _mm_loadu_ps(rows[3] + i);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);  // now c_j holds component i+j of the four chunks
    const __m128 columns[4] = {c0, c1, c2, c3};
    // Going through the columns in ascending order keeps each lane's additions in component order,
    // as in the scalar loop.
    for (int j = 0; j < 4; ++j) {
      __m128 qj = _mm_set1_ps(query.q[i + j]);
      // Multiply and add stay separate; a fused operation rounds once instead of twice and could
      // change the last bits.
      dot = _mm_add_ps(dot, _mm_mul_ps(qj, columns[j]));
      cc = _mm_add_ps(cc, _mm_mul_ps(columns[j], columns[j]));
    }
  }
  for (; i < query.dims; ++i) {
    __m128 c = _mm_setr_ps(rows[0][i], rows[1][i], rows[2][i], rows[3][i]);
    __m128 qi = _mm_set1_ps(query.q[i]);
    dot = _mm_add_ps(dot, _mm_mul_ps(qi, c));
    cc = _mm_add_ps(cc, _mm_mul_ps(c, c));
  }
  // _mm_store_ps requires 16-byte alignment, which a plain float array does not guarantee.
  alignas(16) float dots[4];
  alignas(16) float norms[4];
  _mm_store_ps(dots, dot);
  _mm_store_ps(norms, cc);
  for (int lane = 0; lane < 4; ++lane) out[lane] = finish_score(dots[lane], norms[lane], query.qq, query.sqrt_qq);
}

// Eight chunks per step, one per AVX lane; an 8×8 transpose turns eight rows of eight
// components into eight columns, which are then added in component order.
__attribute__((target("avx2"))) void score_block8(const Query& query, const float* const* rows, float* out) {
  // Only this function is compiled for AVX2, so it may be called only once has_avx2 has returned
  // true; elsewhere its instructions would be illegal.
  __m256 dot = _mm256_setzero_ps();
  __m256 cc = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 8 <= query.dims; i += 8) {
    __m256 r0 = _mm256_loadu_ps(rows[0] + i);
    __m256 r1 = _mm256_loadu_ps(rows[1] + i);
    __m256 r2 = _mm256_loadu_ps(rows[2] + i);
    __m256 r3 = _mm256_loadu_ps(rows[3] + i);
    __m256 r4 = _mm256_loadu_ps(rows[4] + i);
    __m256 r5 = _mm256_loadu_ps(rows[5] + i);
    __m256 r6 = _mm256_loadu_ps(rows[6] + i);
    __m256 r7 = _mm256_loadu_ps(rows[7] + i);
    // Unpacking works within each 128-bit half: t0 becomes r0[0] r1[0] r0[1] r1[1] in the low half
    // and the same pattern for components 4 and 5 in the high half.
    __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    __m256 t4 = _mm256_unpacklo_ps(r4, r5);
    __m256 t5 = _mm256_unpackhi_ps(r4, r5);
    __m256 t6 = _mm256_unpacklo_ps(r6, r7);
    __m256 t7 = _mm256_unpackhi_ps(r6, r7);
    // Joins the pairs into fours: s0 holds component 0 of rows 0-3 in its low half and component 4
    // in its high half. s1 to s3 do the same for components 1-3 and 5-7, and s4 to s7 for rows
    // 4-7.
    __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    // 0x20 joins the two low halves, giving components 0 to 3 of all eight rows; 0x31 joins the
    // high halves, giving components 4 to 7.
    const __m256 columns[8] = {
        _mm256_permute2f128_ps(s0, s4, 0x20), _mm256_permute2f128_ps(s1, s5, 0x20),
        _mm256_permute2f128_ps(s2, s6, 0x20), _mm256_permute2f128_ps(s3, s7, 0x20),
        _mm256_permute2f128_ps(s0, s4, 0x31), _mm256_permute2f128_ps(s1, s5, 0x31),
        _mm256_permute2f128_ps(s2, s6, 0x31), _mm256_permute2f128_ps(s3, s7, 0x31),
    };
    for (int j = 0; j < 8; ++j) {
      __m256 qj = _mm256_set1_ps(query.q[i + j]);
      dot = _mm256_add_ps(dot, _mm256_mul_ps(qj, columns[j]));
      cc = _mm256_add_ps(cc, _mm256_mul_ps(columns[j], columns[j]));
    }
  }
  // Handles the last dims % 8 components one at a time; setr puts row 0 in lane 0, matching the
  // order of the stored results.
  for (; i < query.dims; ++i) {
    __m256 c = _mm256_setr_ps(rows[0][i], rows[1][i], rows[2][i], rows[3][i], rows[4][i], rows[5][i], rows[6][i],
                              rows[7][i]);
    __m256 qi = _mm256_set1_ps(query.q[i]);
    dot = _mm256_add_ps(dot, _mm256_mul_ps(qi, c));
    cc = _mm256_add_ps(cc, _mm256_mul_ps(c, c));
  }
  alignas(32) float dots[8];
  alignas(32) float norms[8];
  _mm256_store_ps(dots, dot);
  _mm256_store_ps(norms, cc);
  for (int lane = 0; lane < 8; ++lane) out[lane] = finish_score(dots[lane], norms[lane], query.qq, query.sqrt_qq);
}

// The processor is asked once, on the first call, and the answer is kept.
bool has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

#endif

// Scores the chunks whose embedding has the query's length; the others keep 0.
void score_matching(const std::vector<Chunk>& chunks, const Query& query, std::vector<float>& scores, bool vectorised) {
  // Collecting the matching indices first lets chunks of other lengths be skipped without leaving
  // gaps in a block, and every row read below then has exactly query.dims floats.
  std::vector<size_t> matching;
  matching.reserve(chunks.size());
  for (size_t index = 0; index < chunks.size(); ++index) {
    if (chunks[index].embedding.size() == query.dims) matching.push_back(index);
  }
  size_t next = 0;
#if defined(__x86_64__)
  if (vectorised) {
    // With 21 matching chunks, eight lanes score two blocks and leave five for the scalar loop;
    // four lanes score five blocks and leave one.
    const size_t lanes = has_avx2() ? 8 : 4;
    const float* rows[8];
    float block[8];
    for (; next + lanes <= matching.size(); next += lanes) {
      for (size_t lane = 0; lane < lanes; ++lane) rows[lane] = chunks[matching[next + lane]].embedding.data();
      if (lanes == 8) {
        score_block8(query, rows, block);
      } else {
        score_block4(query, rows, block);
      }
      for (size_t lane = 0; lane < lanes; ++lane) scores[matching[next + lane]] = block[lane];
    }
  }
#else
  (void)vectorised;
#endif
  // Takes what the blocks left over, or every matching chunk when no vector path ran.
  for (; next < matching.size(); ++next) {
    scores[matching[next]] = score_scalar(query.q, chunks[matching[next]].embedding.data(), query.dims, query.qq,
                                          query.sqrt_qq);
  }
}

std::vector<float> scores_of(const std::vector<Chunk>& chunks, std::span<const float> q, bool vectorised) {
  // Chunks that are not scored keep 0 and stay in the ranking, where they come ahead of negative
  // scores.
  std::vector<float> scores(chunks.size(), 0.0f);
  if (q.empty()) return scores;
  float qq = squared_norm(q);
  Query query{q.data(), q.size(), qq, std::sqrt(qq)};
  score_matching(chunks, query, scores, vectorised);
  return scores;
}

// Stable bottom-up merge sort of indices by descending score: an element moves ahead of an
// earlier one only when its score is strictly greater, so a NaN never moves anything.
std::vector<size_t> stable_merge_by_score(const std::vector<float>& scores) {
  std::vector<size_t> order(scores.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::vector<size_t> spare(order.size());
  // Runs of length width are merged in pairs and the bounds are clamped to the end. For five
  // elements the passes use widths 1, 2 and 4, and a run without a partner is copied as it is.
  for (size_t width = 1; width < order.size(); width *= 2) {
    for (size_t left = 0; left < order.size(); left += 2 * width) {
      size_t mid = std::min(left + width, order.size());
      size_t right_end = std::min(left + 2 * width, order.size());
      size_t a = left;
      size_t b = mid;
      size_t out = left;
      while (a < mid && b < right_end) spare[out++] = scores[order[b]] > scores[order[a]] ? order[b++] : order[a++];
      while (a < mid) spare[out++] = order[a++];
      while (b < right_end) spare[out++] = order[b++];
    }
    // spare now holds the complete merged order, so swapping makes it the input of the next pass
    // without copying.
    order.swap(spare);
  }
  return order;
}

}  // namespace

std::vector<float> cosine_scores(const std::vector<Chunk>& chunks, std::span<const float> query) {
  return scores_of(chunks, query, true);
}

std::vector<float> cosine_scores_scalar(const std::vector<Chunk>& chunks, std::span<const float> query) {
  return scores_of(chunks, query, false);
}

// k is clamped first, so the resize calls only ever shorten the order.
std::vector<size_t> top_score_indices(const std::vector<float>& scores, size_t k) {
  k = std::min(k, scores.size());
  if (k == 0) return {};
  // A NaN would break the strict ordering that std::partial_sort requires, so the merge is used
  // instead. For scores {NaN, 2} it returns {0, 1}, because 2 > NaN is false.
  if (std::any_of(scores.begin(), scores.end(), [](float s) { return std::isnan(s); })) {
    std::vector<size_t> order = stable_merge_by_score(scores);
    order.resize(k);
    return order;
  }
  // Without NaN, descending score with ties in chunk order is a strict total order, so the
  // first k of a partial sort are those of the stable sort.
  std::vector<size_t> order(scores.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // The index settles ties: scores {0.5, 0.9, 0.5} with k = 2 give {1, 0}.
  auto before = [&](size_t a, size_t b) { return scores[a] > scores[b] || (scores[a] == scores[b] && a < b); };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(), before);
  order.resize(k);
  return order;
}

// Scores are parallel to chunks, so one index addresses both; only the chosen chunks have their
// text copied.
std::vector<RetrievedNote> cosine_search(const std::vector<Chunk>& chunks, std::span<const float> query, size_t k) {
  std::vector<float> scores = cosine_scores(chunks, query);
  std::vector<RetrievedNote> notes;
  for (size_t index : top_score_indices(scores, k)) notes.push_back({chunks[index].path, scores[index], chunks[index].text});
  return notes;
}

}  // namespace velto
