// JSON conventions of the core.
//
// `nlohmann::json` keeps object members byte-sorted (records assembled member by member);
// `nlohmann::ordered_json` keeps declared order (records of fixed shape). Doubles are
// written in shortest round-trip form with ".0" kept; non-finite numbers become null.
#pragma once

#include <nlohmann/json.hpp>  // precompiled: see CMakeLists.txt

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velto {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Compact text; bytes that are not UTF-8 are replaced with U+FFFD instead of failing.
std::string dump_compact(const json& value);
std::string dump_compact(const ordered_json& value);

// Pretty text with two-space indentation and no final newline (the file form).
std::string dump_pretty(const json& value);
std::string dump_pretty(const ordered_json& value);

// A member name that occurred more than once in one object. `path` names the enclosing
// objects from the top ("[]" for an array element), so callers decide which repeats matter.
struct DuplicateMember {
  std::vector<std::string> path;
  std::string name;
};

struct StrictParse {
  ordered_json value;  // the last occurrence of a repeated member wins
  std::vector<DuplicateMember> duplicates;
};

// Arrays and objects from outside may nest at most this deep, as in serde_json: deeper
// documents are refused before parsing, so nothing that walks a value (copies, dumps,
// comparisons) can run out of stack on hostile input.
inline constexpr size_t kMaxJsonDepth = 128;

// Fails with "recursion limit exceeded at line L column C" when the text nests deeper than
// kMaxJsonDepth; brackets inside strings do not count. Says nothing else about validity.
Status check_json_depth(std::string_view text);

// Parses one JSON document in declared member order. A leading byte-order mark is an
// error, as is anything but white space after the value.
Result<StrictParse> parse_json_strict(std::string_view text);

// Parses one JSON document; the parser's message names line and column on failure.
Result<json> parse_json(std::string_view text);

// As parse_json, for readers that only need to know whether the text was usable: a value
// that is_discarded() when it was not (malformed or too deep).
json parse_json_or_discarded(std::string_view text);
ordered_json parse_ordered_json_or_discarded(std::string_view text);

// A non-negative integer without fraction: parsed text holds it unsigned, values built in
// code may hold it signed.
inline bool is_count(const json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

// Widens a 32-bit float the way the records expect (0.7f is written 0.699999988079071).
inline double widen_float(float value) { return static_cast<double>(value); }

}  // namespace velto
