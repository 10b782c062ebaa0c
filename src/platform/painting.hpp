// How the web view paints on this machine.
#pragma once

#include <filesystem>

namespace velto::platform {

// Without a GPU render node (renderD* in `dri_folder`) Mesa draws with llvmpipe, which
// compiles every new shader with LLVM while the page's main thread waits for it (half a
// second and more, the first time a kind of text or shape is drawn). WebKit paints faster on
// the CPU there.
//
// Painting on the CPU, WebKit's own allocator gives each repainted tile's pixels back to the
// system when they are freed, and the next paint faults them in and zeroes them again: about a
// quarter of the page's long frames under streaming text. The C library's malloc keeps them, so
// WebKit's processes use it whenever the web view paints on the CPU, told to keep every block
// freed: by default it still gives the heap's top back and unmaps large blocks, and the zeroed
// buffers a frame paints into are then fresh pages, faulted in while the page waits. Where
// faults are dear (12-30 us a page in the virtual machines here) one such frame took 40-60 ms.
//
// Values the user set are kept, and none of these variables reaches the programs the IDE
// starts. Call before the first web view starts its web process.
void prefer_cpu_painting_without_gpu(const std::filesystem::path& dri_folder = "/dev/dri");

}  // namespace velto::platform
