/*
 * Checks how JSON is written and read: number and member formats on output, and on input which
 * texts the parsers refuse and how they say so. The plain, strict and discarding readers share one
 * nesting limit, so the same deep texts go through all of them; the strict one also reports
 * repeated members.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velto {
namespace {

TEST(JsonForm, FloatsAreShortestRoundTripWithThePointKept) {
  struct Case {
    double value;
    const char* text;
  };
  // Widening keeps the float's exact value: the float nearest 0.7 prints as the double
  // 0.699999988079071, not as 0.7. Infinity and NaN have no JSON form and become null.
  for (const auto& c : {Case{2.0, "2.0"}, Case{0.1, "0.1"}, Case{widen_float(0.7f), "0.699999988079071"},
                        Case{-0.0, "-0.0"}, Case{1e300, "1e+300"},
                        Case{std::numeric_limits<double>::quiet_NaN(), "null"},
                        Case{std::numeric_limits<double>::infinity(), "null"}}) {
    EXPECT_EQ(dump_compact(json(c.value)), c.text);
  }
}

TEST(JsonForm, SortedAndDeclaredOrder) {
  json sorted;
  sorted["b"] = 1;
  sorted["B"] = 2;
  sorted["a"] = 3;
  sorted["\xC3\xA9"] = 4;  // bytes above ASCII sort after
  EXPECT_EQ(dump_compact(sorted), "{\"B\":2,\"a\":3,\"b\":1,\"\xC3\xA9\":4}");
  ordered_json declared;
  declared["b"] = 1;
  declared["a"] = 2;
  EXPECT_EQ(dump_compact(declared), R"({"b":1,"a":2})");
}

TEST(JsonForm, PrettyFormHasTwoSpacesAndNoFinalNewline) {
  ordered_json value = {{"a", json::array()}, {"b", {{"c", 1}}}, {"d", json::object()}};
  EXPECT_EQ(dump_pretty(value), "{\n  \"a\": [],\n  \"b\": {\n    \"c\": 1\n  },\n  \"d\": {}\n}");
}

TEST(JsonForm, TextThatIsNotUtf8IsReplacedNotThrown) {
  // The literal is split after FF because b is a hexadecimal digit and would be taken into the
  // escape.
  EXPECT_EQ(dump_compact(json(std::string("a\xFF" "b"))), "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_EQ(dump_compact(json("line\nbreak")), R"("line\nbreak")");
}

TEST(StrictParse, ReportsEveryRepeatedMemberWithItsPath) {
  auto parsed = parse_json_strict(R"({"a":1,"a":2,"list":[{"x":1,"x":2}],"o":{"y":1,"y":2}})");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->duplicates.size(), 3u);
  EXPECT_TRUE(parsed->duplicates[0].path.empty());
  EXPECT_EQ(parsed->duplicates[0].name, "a");
  // The path leads to the object that holds the repeat, and is empty at the top level. "[]" stands
  // for an element of an array, without its index.
  EXPECT_EQ(parsed->duplicates[1].path, (std::vector<std::string>{"list", "[]"}));
  EXPECT_EQ(parsed->duplicates[2].path, (std::vector<std::string>{"o"}));
  EXPECT_EQ(parsed->value["a"], 2);  // the last occurrence wins
}

TEST(StrictParse, RejectsByteOrderMarkTrailingTextAndEmptyInput) {
  for (const char* bad : {"\xEF\xBB\xBF{}", "{} x", "", "{\"a\":}", "[1,]"}) {
    EXPECT_FALSE(parse_json_strict(bad)) << bad;
  }
  EXPECT_TRUE(parse_json_strict(" {} \n"));
}

TEST(ParseJson, FailureNamesLineAndColumn) {
  auto parsed = parse_json("{\n  \"a\": nope\n}");
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("line 2, column"), std::string::npos) << parsed.error();
}

TEST(JsonDepth, NestingBeyondTheLimitIsRefusedByEveryReader) {
  auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  std::string at_limit = nested(kMaxJsonDepth, '[', ']');
  std::string beyond = nested(kMaxJsonDepth + 1, '[', ']');
  // Deep enough that a parser recursing once per bracket without a limit could run out of stack.
  std::string huge = "{\"a\":" + nested(200000, '[', ']') + "}";
  EXPECT_TRUE(parse_json(at_limit));
  EXPECT_TRUE(parse_json_strict(at_limit));
  for (const std::string& text : {beyond, huge}) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << parsed.error();
    EXPECT_FALSE(parse_json_strict(text));
    EXPECT_TRUE(parse_json_or_discarded(text).is_discarded());
    EXPECT_TRUE(parse_ordered_json_or_discarded(text).is_discarded());
  }
  // The column shows where reading stopped: the 129th bracket is the first beyond kMaxJsonDepth,
  // so the limit is 128.
  EXPECT_EQ(parse_json(beyond).error(), "recursion limit exceeded at line 1 column 129");
  // Objects count like arrays; brackets inside strings (escaped quotes included) do not.
  std::string objects;
  // The <= opens one object more than the limit allows.
  for (size_t i = 0; i <= kMaxJsonDepth; ++i) objects += "{\"k\":";
  objects += "0" + std::string(kMaxJsonDepth + 1, '}');
  EXPECT_FALSE(parse_json(objects));
  std::string quoted = "[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]";
  auto in_string = parse_json(quoted);
  ASSERT_TRUE(in_string) << in_string.error();
  // 500 brackets, the escaped quote as one character, and 500 braces make 1001.
  EXPECT_EQ(in_string->at(0).get<std::string>().size(), 1001u);
}

}  // namespace
}  // namespace velto
