/*
 * Installs shell scripts that stand in for command-line programs. The general installer writes any
 * body, and the second function uses it for a tool driven by environment variables.
 */
#include "fakes/fake_program.hpp"

#include <fstream>

namespace velto::fakes {

void install_fake_program(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
  std::filesystem::create_directories(dir);
  std::filesystem::path path = dir / name;
  {
    // The inner scope closes the file before it can be run, since Linux refuses to execute a file
    // still open for writing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body;
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
}

void install_fake_quarnex(const std::filesystem::path& dir) {
  // The log is emptied first, so it holds only the latest run. The empty loop leaves the last
  // argument in $last.
  install_fake_program(dir, "quarnex", R"(
if [ -n "$FAKE_QUARNEX_LOG" ]; then
  : > "$FAKE_QUARNEX_LOG"
  for arg in "$@"; do printf '%s\n' "$arg" >> "$FAKE_QUARNEX_LOG"; done
  for last; do :; done
  cp "$last" "$FAKE_QUARNEX_LOG.modelfile" 2>/dev/null
fi
printf '%s' "$FAKE_QUARNEX_STDOUT"
printf '%s' "$FAKE_QUARNEX_STDERR" >&2
exit "${FAKE_QUARNEX_EXIT:-0}"
)");
}

}  // namespace velto::fakes
