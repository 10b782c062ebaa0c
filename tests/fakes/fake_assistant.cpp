/*
 * Writes an executable bash script that plays a command-line assistant, so tests can run a real
 * child process with predictable output, exit codes and hangs.
 */
#include "fakes/fake_assistant.hpp"

#include <fstream>

namespace velto::testing {
namespace {

// ${!#} expands to the last argument: with three arguments it reads $3. The raw string leaves the
// backslashes for bash, whose printf turns \377 into a byte that valid UTF-8 cannot contain.
constexpr const char* kScript = R"SCRIPT(#!/bin/bash
prompt="${!#}"
print_args() { local i=0; for a in "$@"; do echo "arg[$i]=$a"; i=$((i+1)); done; }
case "$prompt" in
  chatty)
    print_args "$0" "$@"
    echo ""
    echo "   "
    echo "  leading blanks"
    printf 'bad:\377:end\n'
    printf 'crlf\r\n'
    echo "warn: one" >&2
    echo "   " >&2
    echo 'say "hi" \ there' >&2
    printf 'tail'
    ;;
  exit:*)
    print_args "$0" "$@"
    exit "${prompt#exit:}"
    ;;
  sleep)
    sleep 300 &
    echo "$!" >> "$FAKE_ASSISTANT_PIDS"
    echo "sleeping"
    sleep 300
    ;;
  close-stdout)
    exec 1>&-
    sleep 300
    ;;
  signal)
    echo "going"
    kill -TERM $$
    ;;
  *)
    print_args "$0" "$@"
    ;;
esac
)SCRIPT";

}  // namespace

std::filesystem::path write_fake_assistant(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  auto path = folder / "fake-assistant";
  // The temporary stream closes at the end of this statement, so the script is complete before
  // anyone runs it.
  std::ofstream(path, std::ios::binary) << kScript;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

}  // namespace velto::testing
