// Stable 64-bit hashes for record identifiers that must not change between runs or builds
// (skill ids, control-plane lane ids, code-index cache names).
#pragma once

#include <cstdint>
#include <string_view>

namespace velto {

// SipHash-1-3 of `bytes` under the 128-bit key (k0, k1).
uint64_t siphash13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0);

// The text hash of the records: SipHash-1-3 with key (0, 0) over the UTF-8 bytes followed
// by one 0xFF byte (the terminator keeps "ab"+"c" apart from "a"+"bc" in composite keys).
uint64_t text_hash(std::string_view text);

}  // namespace velto
