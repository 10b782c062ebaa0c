/*
 * Finds embedded files by path, unpacks them and names their content type. AssetTable indexes the
 * manifest in its constructor, and its lookups return pointers to the manifest's entries, not
 * copies. A file that is served goes through resolve, decompress and mime_type_for in that order,
 * since the last may need the unpacked bytes. The free functions keep no state between calls.
 */
#include "webui/assets.hpp"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>

namespace velto::webui {
namespace {

std::string_view extension_of(std::string_view key) {
  size_t slash = key.rfind('/');
  size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/c" has no extension, while "/x.tar.gz"
  // gives "gz".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

bool has_prefix(std::string_view bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && bytes.substr(0, magic.size()) == magic;
}

// Images and fonts are told by their content, as a browser's sniffer would.
std::string sniff(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (has_prefix(bytes, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (has_prefix(bytes, "GIF87a"sv) || has_prefix(bytes, "GIF89a"sv)) return "image/gif";
  if (has_prefix(bytes, "\xff\xd8\xff"sv)) return "image/jpeg";
  // Bytes 4 to 7 hold the RIFF length, which varies, so they are skipped.
  if (bytes.size() >= 12 && has_prefix(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) return "image/webp";
  // The sv suffix matters: as a plain C string this prefix would end at its first zero byte,
  // become empty and match every input.
  if (has_prefix(bytes, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (has_prefix(bytes, "\x00\x01\x00\x00"sv) || has_prefix(bytes, "true"sv)) return "font/ttf";
  if (has_prefix(bytes, "OTTO"sv)) return "font/otf";
  if (has_prefix(bytes, "wOFF"sv)) return "font/woff";
  if (has_prefix(bytes, "wOF2"sv)) return "font/woff2";
  return {};
}

// The match is exact, so the caller must pass lower case. An unknown extension gives an empty
// text.
std::string by_extension(std::string_view ext) {
  static const std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain; charset=utf-8"},
      {"webmanifest", "application/manifest+json"},
  }};
  for (const auto& [known, type] : kTypes) {
    if (known == ext) return std::string(type);
  }
  return {};
}

}  // namespace

AssetTable::AssetTable(const AssetManifest& manifest) {
  by_key_.reserve(manifest.entries.size());
  // The map keeps views and pointers into the array behind the span, so that array must outlive
  // the table. If a key occurs twice, emplace keeps the first entry.
  for (const auto& entry : manifest.entries) by_key_.emplace(entry.key, &entry);
  for (auto hash : manifest.script_hashes) script_hashes_.emplace_back(hash);
}

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  auto found = by_key_.find(key);
  return found == by_key_.end() ? nullptr : found->second;
}

const EmbeddedAsset* AssetTable::resolve(std::string_view request_path) const {
  std::string path(request_path.empty() ? "index.html" : request_path);
  if (path.front() != '/') path.insert(path.begin(), '/');
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // "/docs/" is tried as "/docs/", "/docs/.html", "/docs/index.html" and "/index.html". For "/"
  // the folder becomes empty, or the third candidate would start with two slashes.
  for (const std::string& candidate : {path, path + ".html", (folder == "/" ? "" : folder) + "/index.html",
                                       std::string("/index.html")}) {
    if (const auto* asset = find(candidate)) return asset;
  }
  return nullptr;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  size_t written = out.size();
  // A zero-length output buffer is still valid for an empty file.
  auto* target = reinterpret_cast<uint8_t*>(out.empty() ? nullptr : out.data());
  std::array<uint8_t, 1> scratch{};
  // The spare byte only gives the decoder a real address. The capacity stays 0, so a stream that
  // holds data still fails.
  if (target == nullptr) {
    target = scratch.data();
    written = 0;
  }
  auto status = BrotliDecoderDecompress(asset.size, asset.data, &written, target);
  // A stream can decode without error and still be shorter than recorded, which the length test
  // catches. One that is too long fails in the decoder for lack of room.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || written != asset.raw_size) {
    return fail("embedded asset " + std::string(asset.key) + " is damaged");
  }
  return out;
}

std::string mime_type_for(std::string_view key, std::string_view bytes) {
  std::string ext(extension_of(key));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string type = by_extension(ext);
  // Images and fonts: trust the bytes over the name.
  if (type.empty() || type.starts_with("image/") || type.starts_with("font/")) {
    // SVG is text without a fixed signature, so its name decides. Otherwise a ".png" that holds
    // WebP bytes is sent as image/webp, and an unknown extension is sniffed too, while a ".js"
    // keeps its type whatever it holds.
    if (type != "image/svg+xml") {
      std::string sniffed = sniff(bytes);
      if (!sniffed.empty()) return sniffed;
    }
  }
  return type.empty() ? "application/octet-stream" : type;
}

std::string script_hash(std::string_view script) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest.data());
  // The 32 digest bytes give 4 * 11 = 44 Base64 characters. EVP_EncodeBlock also writes a closing
  // zero byte, hence the + 1, but leaves it out of the length it returns.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
  int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<size_t>(length)) + "'";
}

bool is_page_key(std::string_view key) { return key.ends_with(".html"); }

}  // namespace velto::webui
