#include "webui/asset_pack.hpp"

#include <brotli/encode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/records.hpp"
#include "webui/assets.hpp"

namespace velto::webui {
namespace {

std::string hex_sha256(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// A C++ string literal of any text (keys, paths), escaped byte by byte where needed.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

Result<std::string> compress_brotli(std::string_view bytes, int quality) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

Result<std::vector<PackedAsset>> pack_folder(const std::filesystem::path& folder, int quality) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return fail("not a folder: " + folder.string());
  std::vector<std::filesystem::path> files;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) return fail("cannot list " + folder.string() + ": " + ec.message());
  std::vector<PackedAsset> assets(files.size());
  std::vector<std::string> errors;
  std::mutex errors_lock;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < files.size(); i = next++) {
      auto bytes = read_file(files[i]);
      auto compressed = bytes ? compress_brotli(*bytes, quality) : Result<std::string>(bytes.failure());
      if (!compressed) {
        std::lock_guard guard(errors_lock);
        errors.push_back(files[i].string() + ": " + compressed.error());
        continue;
      }
      PackedAsset& asset = assets[i];
      asset.key = "/" + files[i].lexically_relative(folder).generic_string();
      asset.raw_size = bytes->size();
      asset.compressed = std::move(*compressed);
      if (asset.key.ends_with(".js")) asset.script_hash = script_hash(*bytes);
    }
  };
  std::vector<std::thread> workers;
  unsigned count = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);
  for (auto& worker : workers) worker.join();
  if (!errors.empty()) return fail(errors.front());
  std::sort(assets.begin(), assets.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return assets;
}

Result<std::string> emit_asset_source(const std::vector<PackedAsset>& assets, const std::filesystem::path& blob_folder) {
  std::error_code ec;
  std::filesystem::create_directories(blob_folder, ec);
  std::ostringstream out;
  out << "// Generated from the built interface by the asset packer; do not edit.\n"
      << "#include \"webui/embedded_assets.hpp\"\n\n"
      << "__asm__(\".section .rodata.velto_assets,\\\"a\\\"\\n\"\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    auto blob = std::filesystem::absolute(blob_folder / (std::to_string(i) + ".br"));
    auto written = write_text_atomic(blob, assets[i].compressed);
    if (!written) return written.failure();
    out << "        \".balign 16\\n.globl velto_asset_" << i << "\\n.hidden velto_asset_" << i << "\\nvelto_asset_"
        << i << ":\\n\"\n"
        << "        \"# " << hex_sha256(assets[i].compressed) << "\\n\"\n"
        << "        \".incbin \\\"\" " << cpp_literal(blob.string()) << " \"\\\"\\n\"\n";
  }
  out << "        \".previous\\n\");\n\n";
  for (size_t i = 0; i < assets.size(); ++i) out << "extern \"C\" const unsigned char velto_asset_" << i << "[];\n";
  out << "\nnamespace velto::webui {\nnamespace {\n\n"
      << "const EmbeddedAsset kAssets[] = {\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    out << "    {" << cpp_literal(assets[i].key) << ", velto_asset_" << i << ", " << assets[i].compressed.size() << "u, "
        << assets[i].raw_size << "u},\n";
  }
  if (assets.empty()) out << "    {\"\", nullptr, 0u, 0u},\n";
  out << "};\n\nconst std::string_view kScriptHashes[] = {\n";
  size_t hashes = 0;
  for (const auto& asset : assets) {
    if (asset.script_hash.empty()) continue;
    out << "    " << cpp_literal(asset.script_hash) << ",\n";
    ++hashes;
  }
  if (hashes == 0) out << "    \"\",\n";
  out << "};\n\n}  // namespace\n\n"
      << "const AssetManifest& embedded_asset_manifest() {\n"
      << "  static const AssetManifest manifest{std::span<const EmbeddedAsset>(kAssets, " << assets.size() << "u),\n"
      << "                                      std::span<const std::string_view>(kScriptHashes, " << hashes << "u)};\n"
      << "  return manifest;\n}\n\n}  // namespace velto::webui\n";
  return out.str();
}

}  // namespace velto::webui
