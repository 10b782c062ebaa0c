// A program that only writes its arguments, one per line, to a log and exits: put first on
// PATH in place of a desktop helper such as xdg-open.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velto::testing {

class RecordingProgram {
 public:
  RecordingProgram(const std::filesystem::path& bin_folder, const std::string& name);
  // Each call's arguments; waits until `calls` calls have been logged (or the time-out).
  std::vector<std::vector<std::string>> calls(size_t calls = 0,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::filesystem::path log_;
};

}  // namespace velto::testing
