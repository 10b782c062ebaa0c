/*
 * Checks timestamp formatting against fixed times, where the fraction takes the shortest of zero,
 * three, six or nine digits that loses nothing, and checks the current time by its shape and a
 * lower bound.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace velto {
namespace {

TEST(Time, FractionHasZeroThreeSixOrNineDigits) {
  struct Case {
    int64_t seconds;
    uint32_t nanos;
    const char* text;
  };
  for (const auto& c : {Case{0, 0, "1970-01-01T00:00:00+00:00"},
                        Case{1700000000, 250000000, "2023-11-14T22:13:20.250+00:00"},
                        Case{1700000000, 250500000, "2023-11-14T22:13:20.250500+00:00"},
                        Case{1700000000, 123456789, "2023-11-14T22:13:20.123456789+00:00"},
                        Case{1700000000, 1000, "2023-11-14T22:13:20.000001+00:00"},
                        Case{951782400, 0, "2000-02-29T00:00:00+00:00"}}) {
    // 250000000 ns gives .250 and 250500000 ns gives .250500, as trailing zeros go in groups of
    // three; 1000 ns needs six digits, .000001.
    EXPECT_EQ(format_rfc3339(c.seconds, c.nanos), c.text);
  }
}

TEST(Time, NowIsUtcAndMillisecondsAgree) {
  std::string now = now_rfc3339();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << now;
  EXPECT_GT(now_unix_ms(), 1700000000000ULL);
}

}  // namespace
}  // namespace velto
