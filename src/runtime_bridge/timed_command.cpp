/*
 * Runs a command through process::run with a bounded limit and turns a timeout into a failure; a
 * command that ends with a non-zero exit code is still a result, with success false.
 */
#include "runtime_bridge/timed_command.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace velto {

Result<TimedCommandOutput> run_command_with_timeout(const process::SpawnOptions& command, uint64_t limit_ms) {
  constexpr uint64_t kFloorMs = 100;
  constexpr uint64_t kCeilingMs = uint64_t{1} << 40;  // keeps the deadline arithmetic finite
  // A limit_ms of 20 runs as 100 ms, while the timeout message still quotes 20.
  auto limit = std::chrono::milliseconds(std::clamp(limit_ms, kFloorMs, kCeilingMs));
  auto out = process::run(command, limit);
  if (!out) return out.failure();
  if (out->timed_out) return fail("command timed out after " + std::to_string(limit_ms) + "ms");
  TimedCommandOutput result;
  if (text::is_valid_utf8(out->out)) result.stdout_text = std::move(out->out);
  if (text::is_valid_utf8(out->err)) result.stderr_text = std::move(out->err);
  result.success = out->status.success();
  return result;
}

}  // namespace velto
