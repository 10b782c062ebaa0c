// The process environment, read and written through one lock so that threads may read it
// while the set-up code writes fallback keys and proxy routes.
//
// A variable that is unset or not valid UTF-8 counts as unset everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::env {

std::optional<std::string> get(const std::string& name);

// The value when it is set and not blank after trimming; the value is returned untrimmed.
std::optional<std::string> get_nonblank(const std::string& name);

void set(const std::string& name, const std::string& value);
void unset(const std::string& name);

// Leaves the variable alone when it holds a non-blank value; sets it otherwise.
void set_if_unset(const std::string& name, const std::string& value);

// Like `set_if_unset`, for a variable meant for this process and the web view's own processes
// (WebKit starts them with this process's environment): when it is set here, `snapshot` leaves
// it out, so the programs started for the user and the agents do not inherit it.
void set_for_own_processes_if_unset(const std::string& name, const std::string& value);

// A copy of the environment as NAME=VALUE entries, for starting children.
std::vector<std::string> snapshot();

// Whether the variable holds a provider key, the core's "ZADORUZA_FALLBACK_" copy of one or
// the administration master key. Children that run model-chosen commands or third-party
// servers are started without these.
bool is_provider_secret(std::string_view name);

// Unsigned decimal, untrimmed; a leading '+' is accepted. Anything else is nullopt.
std::optional<unsigned long long> parse_unsigned(const std::string& text, unsigned long long max);

}  // namespace velto::env
