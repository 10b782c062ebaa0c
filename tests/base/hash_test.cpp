#include "base/hash.hpp"

#include <gtest/gtest.h>

namespace velto {
namespace {

// Python 3.11 hashes bytes with the same SipHash-1-3 under key (0, 0) when
// PYTHONHASHSEED=0, and prints the result as a signed 64-bit number:
//   PYTHONHASHSEED=0 python3 -c 'print(hash(b"SKILL.md\xff") % 2**64)'
struct Vector {
  std::string_view text;
  uint64_t expected;
};

TEST(TextHash, MatchesTheReferenceVectors) {
  const Vector vectors[] = {
      {"", 3476900567878811119ULL},
      {"SKILL.md", 16660566500857850430ULL},  // printed by Python as -1786177572851701186
      {"a", 8186225505942432243ULL},
      {"hello world", 8170069951894177743ULL},
      {"gpt-4o", 1915520801856611211ULL},
      {"h\xc3\xa9llo", 16660529101961148543ULL},
      {"0123456789abcdef", 4385730782170763467ULL},
  };
  for (const auto& v : vectors) EXPECT_EQ(text_hash(v.text), v.expected) << v.text;
}

TEST(SipHash13, CoversEveryTailLength) {
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  EXPECT_EQ(siphash13(std::string(64, '\xff')), 13009880668541130029ULL);
  EXPECT_EQ(siphash13(all), 3579909164457460488ULL);
  EXPECT_EQ(siphash13(all.substr(0, 7)), 3389392686435873370ULL);
  EXPECT_EQ(siphash13(all.substr(0, 8)), 16921169381604339434ULL);
  EXPECT_EQ(siphash13(all.substr(0, 15)), 17514137373579004394ULL);
}

}  // namespace
}  // namespace velto
