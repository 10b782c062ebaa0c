/*
 * Turns retrieval hits into JSON in two forms that differ in how the score is written: one keeps
 * the short decimal of the 32-bit value, the other widens it. Both write null for a score that is
 * not finite, since JSON has no NaN or infinity.
 */
#include "secondvelto/retrieved_note.hpp"

#include <charconv>
#include <cmath>

namespace velto {

std::string float32_text(float value) {
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string out(buffer, written.ptr);
  // to_chars writes 1 with neither point nor exponent, so it becomes "1.0"; "1e-07" has its
  // exponent and stays as it is.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

ordered_json float32_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The double nearest to the float's shortest decimal prints as that decimal again.
  std::string digits = float32_text(value);
  // For 0.8f the digits are "0.8", while a plain cast to double would print as 0.800000011920929.
  double widened = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), widened);
  return widened;
}

ordered_json serialize_retrieved_notes(const std::vector<RetrievedNote>& notes) {
  ordered_json out = ordered_json::array();
  for (const auto& note : notes) {
    out.push_back(ordered_json{{"path", note.path}, {"score", float32_json(note.score)}, {"text", note.text}});
  }
  return out;
}

void serialize_notes_field(ordered_json& object, const std::vector<RetrievedNote>& notes) {
  object["notes"] = serialize_retrieved_notes(notes);
}

json retrieved_notes_json(const std::vector<RetrievedNote>& notes) {
  json out = json::array();
  for (const auto& note : notes) {
    json score = std::isfinite(note.score) ? json(widen_float(note.score)) : json(nullptr);
    out.push_back(json{{"path", note.path}, {"score", std::move(score)}, {"text", note.text}});
  }
  return out;
}

}  // namespace velto
