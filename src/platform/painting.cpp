#include "platform/painting.hpp"

#include <system_error>

#include "base/env.hpp"

namespace velto::platform {
namespace {

bool has_gpu_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

}  // namespace

void prefer_cpu_painting_without_gpu(const std::filesystem::path& dri_folder) {
  if (!has_gpu_render_node(dri_folder)) env::set_if_unset("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
}

}  // namespace velto::platform
