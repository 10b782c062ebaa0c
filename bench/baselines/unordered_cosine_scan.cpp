// The unordered baseline of the similarity benchmark, built with -O3 -march=native
// -ffast-math: the compiler may reorder and fuse the sums of each dot product, which is what
// the product's scan must not do. Plain arrays only, so no shared inline code is built with
// these flags.
#include <cmath>
#include <cstddef>

void unordered_cosine_scan(const float* const* rows, size_t count, size_t dims, const float* query, float* scores) {
  float qq = 0;
  for (size_t i = 0; i < dims; ++i) qq += query[i] * query[i];
  const float sqrt_qq = std::sqrt(qq);
  for (size_t c = 0; c < count; ++c) {
    const float* row = rows[c];
    float dot = 0;
    float cc = 0;
    for (size_t i = 0; i < dims; ++i) {
      dot += query[i] * row[i];
      cc += row[i] * row[i];
    }
    scores[c] = (qq != 0 && cc != 0) ? dot / (std::sqrt(cc) * sqrt_qq) : 0.0f;
  }
}
