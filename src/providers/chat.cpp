/*
 * Decodes image attachments and earlier conversation turns from JSON, accepting an object or a
 * two-element array. Both decoders share one pair reader and differ only in record name and keys.
 * The first problem found becomes the failure text.
 */
#include "providers/chat.hpp"

#include <array>

#include "app/command.hpp"

namespace velto {
namespace {

// A record of two text fields, read from an object by key (others ignored) or from an
// array of exactly two strings in field order.
Result<std::array<std::string, 2>> decode_text_pair(const json& value, const char* record,
                                                    const std::array<const char*, 2>& keys) {
  std::string expected = std::string("struct ") + record;
  std::array<std::string, 2> out;
  if (value.is_array()) {
    if (value.size() != 2) {
      // Three elements for ImageData give "invalid length 3, expected struct ImageData with 2
      // elements".
      return fail("invalid length " + std::to_string(value.size()) + ", expected " + expected + " with 2 elements");
    }
    for (size_t i = 0; i < 2; ++i) {
      if (!value[i].is_string()) return fail(invalid_type(value[i], "a string"));
      out[i] = value[i].get<std::string>();
    }
    return out;
  }
  if (!value.is_object()) return fail(invalid_type(value, expected));
  // Types are checked before presence, so {"b64": 5} is reported as a wrong type and not as a
  // missing `mime`.
  for (size_t i = 0; i < 2; ++i) {
    auto found = value.find(keys[i]);
    if (found == value.end()) continue;
    if (!found->is_string()) return fail(invalid_type(*found, "a string"));
    out[i] = found->get<std::string>();
  }
  for (size_t i = 0; i < 2; ++i) {
    if (!value.contains(keys[i])) return fail(std::string("missing field `") + keys[i] + "`");
  }
  return out;
}

}  // namespace

Result<ImageData> decode_image_data(const json& value) {
  // The keys must stand in ImageData's field order, as the result is built by position.
  auto pair = decode_text_pair(value, "ImageData", {"mime", "b64"});
  if (!pair) return pair.failure();
  return ImageData{std::move((*pair)[0]), std::move((*pair)[1])};
}

Result<HistoryTurn> decode_history_turn(const json& value) {
  auto pair = decode_text_pair(value, "HistoryTurn", {"role", "content"});
  if (!pair) return pair.failure();
  return HistoryTurn{std::move((*pair)[0]), std::move((*pair)[1])};
}

}  // namespace velto
