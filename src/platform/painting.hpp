// How the web view paints on this machine.
#pragma once

#include <filesystem>

namespace velto::platform {

// Without a GPU render node (renderD* in `dri_folder`) Mesa draws with llvmpipe, which
// compiles every new shader with LLVM while the page's main thread waits for it (half a
// second and more, the first time a kind of text or shape is drawn). WebKit paints faster on
// the CPU there. A value the user set is kept. Call before the first web view starts its web
// process.
void prefer_cpu_painting_without_gpu(const std::filesystem::path& dri_folder = "/dev/dri");

}  // namespace velto::platform
