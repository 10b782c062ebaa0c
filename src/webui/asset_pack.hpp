// The build-time half of the embedded assets: every file of the built interface compressed
// with Brotli, the script hashes computed, and the C++ table that carries them emitted.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velto::webui {

struct PackedAsset {
  std::string key;         // "/" + the path relative to the built folder
  std::string compressed;  // one Brotli stream
  size_t raw_size = 0;
  std::string script_hash;  // for ".js" keys only
};

Result<std::string> compress_brotli(std::string_view bytes, int quality);

// Every regular file under `folder`, in the byte order of the keys.
Result<std::vector<PackedAsset>> pack_folder(const std::filesystem::path& folder, int quality);

// Writes each stream to `blob_folder` and returns the source of the table, which pulls the
// streams in with the assembler's .incbin (each blob's SHA-256 is part of the text, so a
// compiler cache sees every change).
Result<std::string> emit_asset_source(const std::vector<PackedAsset>& assets, const std::filesystem::path& blob_folder);

}  // namespace velto::webui
