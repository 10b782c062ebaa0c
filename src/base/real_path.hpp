// Paths confined to a root folder by their real location, so that neither ".." nor a
// symbolic link leads out of it.
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace velto {

// The real path of `path` (a relative one is taken from `root`): symbolic links are
// resolved as far as the path exists, and the rest, ".." included, is applied lexically.
// Fails with "<path> is outside the workspace" when it does not lie in (or at) the real
// root, and with the system's text when the root cannot be resolved.
Result<std::filesystem::path> real_path_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace velto
