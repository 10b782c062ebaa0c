// One child process under a time-limit, both output streams drained while it runs.
#pragma once

#include <cstdint>
#include <string>

#include "base/process.hpp"
#include "base/result.hpp"

namespace velto {

struct TimedCommandOutput {
  std::string stdout_text;  // empty when the stream is not valid UTF-8
  std::string stderr_text;
  bool success = false;  // exit code 0
};

// Runs the command to its end. After the limit (at least 100 ms) the child's whole process
// group is killed and the call fails with "command timed out after <limit_ms>ms".
Result<TimedCommandOutput> run_command_with_timeout(const process::SpawnOptions& command, uint64_t limit_ms);

}  // namespace velto
