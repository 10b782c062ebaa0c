// A stand-in for the claude and agy command-line assistants: a bash script whose last
// argument (the prompt) picks what it does.
//
//   chatty        its arguments, blank lines, a line with leading blanks, invalid UTF-8, a
//                 CRLF line, lines on standard error, and a last line without a line feed
//   exit:N        its arguments, then exit code N
//   sleep         starts a grandchild that writes its pid to $FAKE_ASSISTANT_PIDS, then sleeps
//   close-stdout  closes its standard output and keeps running
//   signal        ends itself with SIGTERM
#pragma once

#include <filesystem>

namespace velto::testing {

std::filesystem::path write_fake_assistant(const std::filesystem::path& folder);

}  // namespace velto::testing
