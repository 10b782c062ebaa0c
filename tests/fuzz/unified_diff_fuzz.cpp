// Feeds arbitrary bytes to the unified-diff parser and applier as a model's patch would
// reach them: the text before the first NUL is the file, the rest the patch.
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/unified_diff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string_view text = split == std::string_view::npos ? std::string_view() : input.substr(0, split);
  std::string_view patch = split == std::string_view::npos ? input : input.substr(split + 1);
  auto diff = velto::parse_unified_diff(patch);
  if (!diff) return 0;
  auto outcome = velto::apply_unified_diff(text, *diff);
  if (!outcome.applied && (outcome.failed_hunk == 0 || outcome.failed_hunk > diff->hunks.size())) __builtin_trap();
  return 0;
}
