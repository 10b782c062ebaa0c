// The interface's files as the executable carries them: Brotli streams keyed by the path the
// page requests, looked up in constant time, with the fallbacks that let any unknown path
// land on the main page.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"

namespace velto::webui {

struct EmbeddedAsset {
  std::string_view key;  // "/index.html", "/assets/main-XXXXXXXX.js", ...
  const unsigned char* data;  // one Brotli stream
  size_t size;
  size_t raw_size;
};

// What the build-time packer emits: the entries and the script hashes in key byte order.
struct AssetManifest {
  std::span<const EmbeddedAsset> entries;
  std::span<const std::string_view> script_hashes;
};

class AssetTable {
 public:
  explicit AssetTable(const AssetManifest& manifest);

  const EmbeddedAsset* find(std::string_view key) const;

  // The request path with the fallbacks applied: the path, the path + ".html", the path +
  // "/index.html", then "/index.html". An empty path means the main page.
  const EmbeddedAsset* resolve(std::string_view request_path) const;

  // "'sha256-<base64>'" of every script, in the byte order of the keys.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }

  size_t size() const { return by_key_.size(); }

 private:
  std::unordered_map<std::string_view, const EmbeddedAsset*> by_key_;
  std::vector<std::string> script_hashes_;
};

// The asset's bytes; an error text when the stream is damaged or its length is not the
// recorded one.
Result<std::string> decompress(const EmbeddedAsset& asset);

// The content type of an asset: images and fonts by their first bytes, the rest by the
// key's extension; "application/octet-stream" when nothing fits.
std::string mime_type_for(std::string_view key, std::string_view bytes);

// "'sha256-" + Base64(SHA-256(script)) + "'", the form a content security policy lists.
std::string script_hash(std::string_view script);

bool is_page_key(std::string_view key);

}  // namespace velto::webui
