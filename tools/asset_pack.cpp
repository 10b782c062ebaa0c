// Build-time tool: packs the built interface into the executable's asset table.
//   asset_pack <built folder> <output .cpp> <blob folder> [brotli quality]
#include <cstdio>
#include <string>

#include "base/records.hpp"
#include "webui/asset_pack.hpp"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: %s <built folder> <output .cpp> <blob folder> [quality]\n", argv[0]);
    return 2;
  }
  int quality = argc == 5 ? std::stoi(argv[4]) : 11;
  auto assets = velto::webui::pack_folder(argv[1], quality);
  if (!assets) {
    std::fprintf(stderr, "asset_pack: %s\n", assets.error().c_str());
    return 1;
  }
  auto source = velto::webui::emit_asset_source(*assets, argv[3]);
  if (!source) {
    std::fprintf(stderr, "asset_pack: %s\n", source.error().c_str());
    return 1;
  }
  auto written = velto::write_text_atomic(argv[2], *source);
  if (!written) {
    std::fprintf(stderr, "asset_pack: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
