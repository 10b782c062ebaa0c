// Where the local inference runtime listens and how to talk to it. Nothing is cached: the
// environment, the working folder, the home folder and the port files are read at every call,
// so a runtime that starts, stops or moves is found by the next call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.hpp"

namespace velto {

// The base URLs to try, in order: never empty, no duplicates, no trailing slash.
std::vector<std::string> local_inference_candidates(std::string_view configured_url);

// True when ZADORUZA_LOCAL_INFERENCE_BACKEND forces the Ollama-style interface.
bool local_backend_is_ollama();

// A new client for one call to the runtime: 3 s to connect, no overall limit.
http::Client local_http_client();

}  // namespace velto
