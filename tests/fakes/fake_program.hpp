// Fake command-line programs for tests: a shell script installed under a name in a folder
// that the test puts first on PATH.
#pragma once

#include <filesystem>
#include <string>

namespace velto::fakes {

// Writes `#!/bin/sh` + `body` to dir/name, executable.
void install_fake_program(const std::filesystem::path& dir, const std::string& name, const std::string& body);

// The local runtime's tool: records its arguments (one per line) in $FAKE_QUARNEX_LOG and a
// copy of the file after "-f" in $FAKE_QUARNEX_LOG.modelfile, prints $FAKE_QUARNEX_STDOUT and
// $FAKE_QUARNEX_STDERR, and exits with $FAKE_QUARNEX_EXIT (0 when unset).
void install_fake_quarnex(const std::filesystem::path& dir);

}  // namespace velto::fakes
