// The document-start script that gives every page of the app its globals:
// window.__VELTO__ = {invoke, listen, emit, ready}. Its presence is the in-shell flag.
#pragma once

namespace velto::shell {

extern const char* const kPageGlobalsScript;

// The name of the script message handler the globals post to.
inline constexpr const char* kBridgeHandler = "velto";

}  // namespace velto::shell
