#include "fakes/recording_program.hpp"

#include <fstream>
#include <sstream>
#include <thread>

namespace velto::testing {

RecordingProgram::RecordingProgram(const std::filesystem::path& bin_folder, const std::string& name)
    : log_(bin_folder / (name + ".log")) {
  std::filesystem::create_directories(bin_folder);
  auto path = bin_folder / name;
  // One record per call: a count of arguments, then the arguments, written in one go.
  std::ofstream(path) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.tmp.$$\"\n"
                         "cat \"$0.tmp.$$\" >> '" << log_.string() << "'\nrm -f \"$0.tmp.$$\"\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::vector<std::vector<std::string>> RecordingProgram::calls(size_t calls, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      size_t count = std::stoul(line);
      std::vector<std::string> args(count);
      for (auto& arg : args) std::getline(in, arg);
      out.push_back(std::move(args));
    }
    if (out.size() >= calls || std::chrono::steady_clock::now() > deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace velto::testing
