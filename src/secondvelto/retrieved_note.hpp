// One retrieval hit, and the JSON forms in which hits leave the core.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"

namespace velto {

struct RetrievedNote {
  std::string path;
  float score = 0;
  std::string text;
};

// The shortest decimal that reads back as the same 32-bit value, with ".0" kept on whole
// numbers ("0.8", "1.0", "1e-07"); "null" when the value is not finite.
std::string float32_text(float value);

// The same number as a JSON value that is written in that shortest form, or null.
ordered_json float32_json(float value);

// [{"path", "score", "text"}, ...] with 32-bit scores (search results, run events, the
// remote search result).
ordered_json serialize_retrieved_notes(const std::vector<RetrievedNote>& notes);

// {"notes": [...]} merged into an enclosing object that already holds its earlier members.
void serialize_notes_field(ordered_json& object, const std::vector<RetrievedNote>& notes);

// As serialize_retrieved_notes, with each score widened to a 64-bit float (pre-flight).
json retrieved_notes_json(const std::vector<RetrievedNote>& notes);

}  // namespace velto
