// The recall block: retrieved notes rendered into text that goes in front of a prompt,
// within a budget of note characters.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "secondvelto/retrieved_note.hpp"

namespace velto {

inline constexpr size_t kDefaultRecallBudget = 1600;

// ZADORUZA_RECALL_BUDGET_CHARS, trimmed, as an unsigned decimal; 1600 when missing or not a
// number. 0 means unlimited. Read at every call.
size_t recall_budget_chars();

// Per note: "[{label}: {shown path}]  (relevance {score:.2})\n", a share of the remaining
// budget of its text, and "\n\n"; once less than 80 characters remain, one closing line
// "[{n} more notes omitted: over recall budget]\n". Paths under `root` are shown relative.
std::string format_recall(const std::vector<RetrievedNote>& notes, const std::string& root, const std::string& label,
                          size_t budget);

// format_recall with the label "SecondVelto" and the budget of recall_budget_chars().
std::string format_secondvelto_recall(const std::vector<RetrievedNote>& notes, const std::string& root);

}  // namespace velto
