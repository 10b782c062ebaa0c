#include "platform/painting.hpp"

#include <system_error>

#include "base/env.hpp"

namespace velto::platform {
namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// Read by WebKit's allocator: when set at all, every allocation goes to the C library's malloc.
constexpr const char* kSystemAllocator = "Malloc";
// Read by the C library's allocator: freed memory stays with the process for its next
// allocation (never trimmed, and blocks up to 32 MiB come from the heap, not from mappings of
// their own that are unmapped when freed).
constexpr const char* kAllocatorTunables = "GLIBC_TUNABLES";
constexpr const char* kKeepFreedMemory = "glibc.malloc.trim_threshold=1073741824:glibc.malloc.mmap_threshold=33554432";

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
  if (env::get(kCpuPainting) != "1") return;
  env::set_for_own_processes_if_unset(kSystemAllocator, "1");
  env::set_for_own_processes_if_unset(kAllocatorTunables, kKeepFreedMemory);
}

}  // namespace velto::platform
