/*
 * Renders retrieved notes as one block of text, sharing a character budget among them so that the
 * first long note cannot use up all of it. Each share is worked out from what is still unspent, so
 * characters a short note leaves over pass to the notes after it. Headers, blank lines and the
 * closing omission line are not charged, so the block can be longer than the budget.
 */
#include "secondvelto/recall.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/env.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

constexpr size_t kMinimumShare = 80;

std::string shown_path(const std::string& path, const std::string& root_slashed) {
  std::string slashed = text::to_forward_slashes(path);
  if (!slashed.starts_with(root_slashed)) return path;
  std::string_view rest = std::string_view(slashed).substr(root_slashed.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return std::string(rest);
}

// Two decimals in fixed notation; printf rounds the float's exact value.
std::string two_decimals(float score) {
  if (std::isnan(score)) return "NaN";
  if (std::isinf(score)) return score > 0 ? "inf" : "-inf";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(score));
  return buffer;
}

}  // namespace

size_t recall_budget_chars() {
  auto raw = env::get("ZADORUZA_RECALL_BUDGET_CHARS");
  if (!raw) return kDefaultRecallBudget;
  auto parsed = env::parse_unsigned(text::trim(*raw), ~0ULL);
  return parsed ? static_cast<size_t>(*parsed) : kDefaultRecallBudget;
}

std::string format_recall(const std::vector<RetrievedNote>& notes, const std::string& root, const std::string& label,
                          size_t budget) {
  std::string out;
  if (notes.empty()) return out;
  const std::string root_slashed = text::to_forward_slashes(root);
  size_t remaining = budget;
  const size_t count = notes.size();
  for (size_t b = 0; b < count; ++b) {
    const RetrievedNote& note = notes[b];
    if (budget != 0 && remaining < kMinimumShare) {
      out += "[" + std::to_string(count - b) + " more notes omitted: over recall budget]\n";
      break;
    }
    out += "[" + label + ": " + shown_path(note.path, root_slashed) + "]  (relevance " + two_decimals(note.score) + ")\n";
    if (budget == 0) {
      out += note.text;
    } else {
      size_t left = count - b;
      // With a budget of 200 and three long notes, the first share is max(200 / 3, 80) = 80 and
      // the second max(120 / 2, 80) = 80. The 40 characters then left are below the minimum, so
      // the third note is only counted as omitted.
      size_t allowance = std::min(remaining, std::max(remaining / left, kMinimumShare));
      std::string taken = text::first_chars(note.text, allowance);
      remaining -= std::min(remaining, text::char_count(taken));
      out += taken;
    }
    out += "\n\n";
  }
  return out;
}

std::string format_secondvelto_recall(const std::vector<RetrievedNote>& notes, const std::string& root) {
  return format_recall(notes, root, "SecondVelto", recall_budget_chars());
}

}  // namespace velto
