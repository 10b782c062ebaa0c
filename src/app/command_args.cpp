/*
 * Turns a command's JSON payload into typed C++ values, or into the failure text the caller reads.
 * The value accessors find their key through required or optional, check the JSON type and, for
 * numbers, the range, and only then convert. Nothing is coerced, so the string "5" is refused
 * where a number is wanted. Failures leave as an ArgumentError whose text error_text has wrapped
 * with the key and the command name. The reader holds only pointers to the payload and the list of
 * repeats, so both must outlive it.
 */
#include <limits>
#include <nlohmann/json.hpp>

#include "app/command.hpp"

namespace velto {

// Arrays and objects are named without their contents, so a large argument still gives a short
// message.
std::string describe_unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    // The JSON parser stores a literal without a minus sign as unsigned, and values above
    // INT64_MAX fit only there, so the two integer kinds are read separately.
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    // dump writes 2.5 as `2.5`, where std::to_string would give `2.500000`.
    case json::value_t::number_float: return "floating point `" + json(value.get<double>()).dump() + "`";
    case json::value_t::string: return "string " + dump_compact(value);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

// For a value of the right JSON type outside the accepted range: 70000 read as u16 gives "invalid
// value: integer `70000`, expected u16".
std::string invalid_value(const json& value, std::string_view expected) {
  return "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

std::string ArgReader::error_text(const char* key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

const json* ArgReader::optional(const char* key) const {
  // required throws for a null payload, so control never reaches the dereference below with a null
  // pointer.
  if (payload_ == nullptr) required(key);  // throws the bytes-payload text
  // A payload that is not an object has no members, so an optional argument counts as absent,
  // while required reports the same key as missing.
  if (!payload_->is_object()) return nullptr;
  auto found = payload_->find(key);
  if (found == payload_->end() || found->is_null()) return nullptr;
  return &*found;
}

// The reference points into the payload and is not a copy. A null value is returned as found, so
// the accessor's own type check has to refuse it: text then fails with "invalid type: null,
// expected a string".
const json& ArgReader::required(const char* key) const {
  if (payload_ == nullptr) {
    throw ArgumentError(error_text(key, "command " + command_ + " expected a value for key " + key +
                                            " but the IPC call used a bytes payload"));
  }
  if (payload_->is_object()) {
    auto found = payload_->find(key);
    if (found != payload_->end()) return *found;
  }
  throw ArgumentError(error_text(key, "command " + command_ + " missing required key " + key));
}

// A non-integer such as 2.5 is a type error, while an integer that does not fit falls through to
// the value error at the end. The type name is used only in the message; the limit comes from max
// alone.
uint64_t ArgReader::unsigned_in_range(const char* key, const json& value, uint64_t max, const char* type) const {
  if (is_count(value)) {
    uint64_t n = value.get<uint64_t>();
    if (n <= max) return n;
  } else if (!value.is_number_integer()) {
    throw ArgumentError(error_text(key, invalid_type(value, type)));
  }
  throw ArgumentError(error_text(key, invalid_value(value, type)));
}

int64_t ArgReader::signed_in_range(const char* key, const json& value, int64_t min, int64_t max,
                                   const char* type) const {
  // is_number_integer is also true for unsigned values, so the second test keeps this branch to
  // the signed kind.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    int64_t n = value.get<int64_t>();
    if (n >= min && n <= max) return n;
  } else if (value.is_number_unsigned()) {
    // Compared as unsigned before the cast, so a number above INT64_MAX cannot wrap to a negative
    // one and pass. For i32, 3000000000 exceeds 2147483647 and ends in the value error. min is not
    // tested here, which is right only while callers pass a min of zero or below.
    uint64_t n = value.get<uint64_t>();
    if (n <= static_cast<uint64_t>(max)) return static_cast<int64_t>(n);
  } else {
    throw ArgumentError(error_text(key, invalid_type(value, type)));
  }
  throw ArgumentError(error_text(key, invalid_value(value, type)));
}

std::string ArgReader::text(const char* key) const {
  const json& value = required(key);
  if (!value.is_string()) throw ArgumentError(error_text(key, invalid_type(value, "a string")));
  return value.get<std::string>();
}

std::optional<std::string> ArgReader::opt_text(const char* key) const {
  const json* value = optional(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) throw ArgumentError(error_text(key, invalid_type(*value, "a string")));
  return value->get<std::string>();
}

bool ArgReader::boolean(const char* key) const {
  const json& value = required(key);
  if (!value.is_boolean()) throw ArgumentError(error_text(key, invalid_type(value, "a boolean")));
  return value.get<bool>();
}

std::optional<bool> ArgReader::opt_bool(const char* key) const {
  const json* value = optional(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) throw ArgumentError(error_text(key, invalid_type(*value, "a boolean")));
  return value->get<bool>();
}

uint16_t ArgReader::u16(const char* key) const {
  // The range check has already thrown for anything above 65535, so the narrowing cast loses
  // nothing.
  return static_cast<uint16_t>(unsigned_in_range(key, required(key), 65535, "u16"));
}

uint32_t ArgReader::u32(const char* key) const {
  return static_cast<uint32_t>(unsigned_in_range(key, required(key), 4294967295ULL, "u32"));
}

uint64_t ArgReader::u64(const char* key) const {
  return unsigned_in_range(key, required(key), std::numeric_limits<uint64_t>::max(), "u64");
}

std::optional<uint64_t> ArgReader::opt_u64(const char* key) const {
  const json* value = optional(key);
  if (value == nullptr) return std::nullopt;
  return unsigned_in_range(key, *value, std::numeric_limits<uint64_t>::max(), "u64");
}

int32_t ArgReader::i32(const char* key) const {
  return static_cast<int32_t>(signed_in_range(key, required(key), INT32_MIN, INT32_MAX, "i32"));
}

int64_t ArgReader::i64(const char* key) const {
  return signed_in_range(key, required(key), INT64_MIN, INT64_MAX, "i64");
}

std::optional<int64_t> ArgReader::opt_i64(const char* key) const {
  const json* value = optional(key);
  if (value == nullptr) return std::nullopt;
  return signed_in_range(key, *value, INT64_MIN, INT64_MAX, "i64");
}

std::vector<std::string> ArgReader::repeated_members(const char* key) const {
  std::vector<std::string> names;
  for (const auto& dup : repeats_inside(key)) {
    // An empty remaining path means the repeat sits directly in the argument and not in something
    // nested within it.
    if (dup.path.empty()) names.push_back(dup.name);
  }
  return names;
}

std::vector<DuplicateMember> ArgReader::repeats_inside(const char* key) const {
  std::vector<DuplicateMember> inside;
  if (repeated_ == nullptr) return inside;
  for (const auto& dup : *repeated_) {
    // An empty path is a repeat among the top-level arguments themselves, which lies inside none
    // of them.
    if (dup.path.empty() || dup.path.front() != key) continue;
    // Drops the leading key: with key "settings", a repeat of "theme" at path settings, ui comes
    // out with path ui, and one at path settings comes out with an empty path.
    inside.push_back({std::vector<std::string>(dup.path.begin() + 1, dup.path.end()), dup.name});
  }
  return inside;
}

json ArgReader::any(const char* key) const { return required(key); }

std::optional<json> ArgReader::opt_any(const char* key) const {
  const json* value = optional(key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

json ArgReader::list(const char* key) const {
  const json& value = required(key);
  // Only the container is checked; the caller must check the items.
  if (!value.is_array()) throw ArgumentError(error_text(key, invalid_type(value, "a sequence")));
  return value;
}

std::vector<std::string> ArgReader::text_list(const char* key) const {
  const json& value = required(key);
  if (!value.is_array()) throw ArgumentError(error_text(key, invalid_type(value, "a sequence")));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    // One wrong item rejects the whole list, and the message describes that item without its
    // position: ["a", 3] gives "invalid type: integer `3`, expected a string".
    if (!item.is_string()) throw ArgumentError(error_text(key, invalid_type(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::map<std::string, std::string> ArgReader::text_map(const char* key) const {
  const json& value = required(key);
  if (!value.is_object()) throw ArgumentError(error_text(key, invalid_type(value, "a map")));
  std::map<std::string, std::string> out;
  for (const auto& [name, item] : value.items()) {
    if (!item.is_string()) throw ArgumentError(error_text(key, invalid_type(item, "a string")));
    out.emplace(name, item.get<std::string>());
  }
  return out;
}

}  // namespace velto
