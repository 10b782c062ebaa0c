/*
 * Resolves the root and the path to their real locations first, then accepts the path only if its
 * leading components are exactly those of the root.
 */
#include "base/real_path.hpp"

#include <algorithm>

namespace velto {

namespace fs = std::filesystem;

Result<fs::path> real_path_inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return fail(root.string() + ": " + ec.message());
  fs::path real = fs::weakly_canonical(path.is_absolute() ? path : real_root / path, ec);
  if (ec) return fail(path.string() + ": " + ec.message());
  // Compared component by component, so "/ws2" is not inside "/ws".
  auto inside = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
  // The root itself passes, since all its components match.
  if (inside.first != real_root.end()) return fail(path.string() + " is outside the workspace");
  return real;
}

}  // namespace velto
