// Ranking the pieces of an index against the embedding of a query.
//
// Scores are bit-for-bit those of a plain loop that accumulates, in 32-bit floats and in
// component order, dot = Σ q·c, qq = Σ q² and cc = Σ c², and divides dot by √cc·√qq. The
// speed comes from scoring several chunks at once (one chunk per vector lane), never from
// reordering the sums of one chunk; this file is built without floating-point contraction.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "secondvelto/chunk.hpp"
#include "secondvelto/retrieved_note.hpp"

namespace velto {

// One score per chunk, in chunk order: 0 for an empty query, an embedding of another
// length, or a zero norm on either side.
std::vector<float> cosine_scores(const std::vector<Chunk>& chunks, std::span<const float> query);

// The same scores by the plain loop alone (the reference the vector paths must match).
std::vector<float> cosine_scores_scalar(const std::vector<Chunk>& chunks, std::span<const float> query);

// Indices of the best `k` scores, highest first; equal scores keep chunk order, and a NaN
// counts as equal to every score (a stable merge decides where it lands).
std::vector<size_t> top_score_indices(const std::vector<float>& scores, size_t k);

// Every chunk scored against the query, best first, at most k notes; no threshold.
std::vector<RetrievedNote> cosine_search(const std::vector<Chunk>& chunks, std::span<const float> query, size_t k);

}  // namespace velto
