// The environment variables through which the core holds provider keys. Children that run
// other people's code (MCP servers, language servers, agent commands) start without them.
#pragma once

#include <string>
#include <vector>

namespace velto {

// The names to remove from a child's environment: the vendors' key variables, the master
// key, and every "ZADORUZA_FALLBACK_" copy set in the current environment.
std::vector<std::string> provider_key_variables();

}  // namespace velto
