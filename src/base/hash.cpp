/*
 * Computes a keyed hash by absorbing the input in 8-byte words, then one last word holding the
 * tail and length, before the final mixing. Words are assembled byte by byte in little-endian
 * order, so results do not depend on the machine. Stored identifiers rely on these values, so
 * changing a constant, rotation or round count would orphan them.
 */
#include "base/hash.hpp"

#include <cstring>

namespace velto {
namespace {

// `b` must be 1 to 63; 0 would shift by the full width, which is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;

  SipState(uint64_t k0, uint64_t k1)
      : v0(k0 ^ 0x736f6d6570736575ULL),
        v1(k1 ^ 0x646f72616e646f6dULL),
        v2(k0 ^ 0x6c7967656e657261ULL),
        v3(k1 ^ 0x7465646279746573ULL) {}

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  // One compression round per word: the "1" of SipHash-1-3.
  void absorb(uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }

  uint64_t finish() {
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

uint64_t load_le(const unsigned char* p, size_t n) {
  uint64_t word = 0;
  for (size_t i = 0; i < n; ++i) word |= static_cast<uint64_t>(p[i]) << (8 * i);
  return word;
}

}  // namespace

uint64_t siphash13(std::string_view bytes, uint64_t k0, uint64_t k1) {
  SipState state(k0, k1);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t whole = bytes.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) state.absorb(load_le(data + i, 8));
  // The tail has at most 7 bytes, leaving the top byte free for the length modulo 256: "abc" gives
  // 0x0300000000636261. An input of whole words still gets this extra word.
  uint64_t last = load_le(data + whole, bytes.size() - whole) | (static_cast<uint64_t>(bytes.size() & 0xff) << 56);
  state.absorb(last);
  return state.finish();
}

uint64_t text_hash(std::string_view text) {
  std::string buffer;
  buffer.reserve(text.size() + 1);
  buffer.append(text);
  buffer.push_back('\xff');
  return siphash13(buffer);
}

}  // namespace velto
