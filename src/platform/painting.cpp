#include "platform/painting.hpp"

#include <system_error>

#include "base/env.hpp"

namespace velto::platform {
namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// Read by WebKit's allocator: when set at all, every allocation goes to the C library's malloc.
constexpr const char* kSystemAllocator = "Malloc";

bool has_gpu_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

}  // namespace

void prefer_cpu_painting_without_gpu(const std::filesystem::path& dri_folder) {
  if (!has_gpu_render_node(dri_folder)) env::set_for_own_processes_if_unset(kCpuPainting, "1");
  if (env::get(kCpuPainting) == "1") env::set_for_own_processes_if_unset(kSystemAllocator, "1");
}

}  // namespace velto::platform
