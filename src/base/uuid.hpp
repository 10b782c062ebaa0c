// Random identifiers.
#pragma once

#include <string>

namespace velto {

// A random UUID version 4 in canonical text form: 36 characters, lower-case hexadecimal
// with hyphens.
std::string random_uuid_v4();

}  // namespace velto
