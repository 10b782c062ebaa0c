// A unified diff of one file (---/+++ headers, @@ hunks) parsed and applied to a text.
// The file names in the headers are ignored: the caller says which text the diff is for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velto {

struct DiffLine {
  char kind = ' ';  // ' ' context, '-' removed, '+' added
  std::string text;  // without the kind character and the line feed; a "\r" stays
  bool no_newline = false;  // followed by "\ No newline at end of file"
};

struct DiffHunk {
  size_t old_start = 0;
  size_t old_count = 0;
  size_t new_start = 0;
  size_t new_count = 0;
  std::vector<DiffLine> lines;
};

struct UnifiedDiff {
  std::vector<DiffHunk> hunks;
};

// Lines before the first "--- ", "+++ " or "@@ " line are skipped. Fails with a short
// reason: "unable to parse hunk header", "multiple '---' lines", "expected end of hunk", ...
Result<UnifiedDiff> parse_unified_diff(std::string_view patch);

struct PatchOutcome {
  bool applied = false;
  std::string text;        // the patched text when applied
  size_t failed_hunk = 0;  // 1-based number of the first hunk that matched nowhere
};

// Context and removed lines must match the text's lines exactly, carriage returns
// included. A hunk is tried first where its header (shifted by the hunks before it) puts
// it, then ever further away on both sides, never before the end of the previous hunk.
PatchOutcome apply_unified_diff(std::string_view text, const UnifiedDiff& diff);

}  // namespace velto
