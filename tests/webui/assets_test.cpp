/*
 * Checks how the built web interface is stored, looked up and served. A small set of files is
 * compressed into embedded entries, an AssetTable resolves request paths to those entries, and
 * serve_asset turns a resolved entry into a status, a body, a MIME type and a content policy. The
 * packing tests run the same chain from a folder on disk: pack it, decompress each result, then
 * emit the source text and blob files. Entries hold raw pointers to compressed bytes, so whoever
 * owns those bytes has to outlive the tables and contexts built on them.
 */
#include "webui/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_env.hpp"
#include "webui/app_context.hpp"
#include "webui/asset_pack.hpp"

namespace velto::webui {
namespace {

// A small built interface, compressed as the packer does it, held for the life of the test.
using Files = std::vector<std::pair<std::string, std::string>>;

// Owns the strings behind a manifest. The table and the context read through pointers into this
// object, so tests declare it before them and it is destroyed after them.
class FixtureAssets {
 public:
  // Fills the string vectors completely before taking a pointer into them. A push_back can
  // reallocate and move the strings, and a short string keeps its characters inside the string
  // object, so an address taken in the first loop could dangle by the end of it.
  explicit FixtureAssets(Files files) {
    for (auto& [key, raw] : files) {
      auto compressed = compress_brotli(raw, 5);
      EXPECT_TRUE(compressed.ok());
      streams_.push_back(std::move(*compressed));
      raws_.push_back(raw);
      keys_.push_back(key);
    }
    for (size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back(EmbeddedAsset{keys_[i], reinterpret_cast<const unsigned char*>(streams_[i].data()),
                                       streams_[i].size(), raws_[i].size()});
      if (keys_[i].ends_with(".js")) hashes_.push_back(script_hash(raws_[i]));
    }
    // A separate loop for the same reason: the views are taken once hashes_ has stopped growing.
    for (const auto& hash : hashes_) hash_views_.push_back(hash);
  }
  // Entries point into this object's strings: it never moves.
  FixtureAssets(const FixtureAssets&) = delete;
  // Declaring the copy operations also keeps the compiler from generating moves. standard_files()
  // can still return by value, because the object is constructed directly in the caller's
  // variable.
  FixtureAssets& operator=(const FixtureAssets&) = delete;

  AssetManifest manifest() const { return AssetManifest{entries_, hash_views_}; }
  std::vector<EmbeddedAsset>& entries() { return entries_; }

 private:
  std::vector<std::string> keys_, streams_, raws_, hashes_;
  std::vector<std::string_view> hash_views_;
  std::vector<EmbeddedAsset> entries_;
};

// The length is spelled out: 8 signature bytes and 4 filler bytes make 12.
const std::string kPng("\x89PNG\r\n\x1a\n....", 12);

// The set has a main page, a second page, a folder with its own index, two scripts whose hashes
// belong in the policy, and an empty file. The font starts with a zero byte, so it needs its
// explicit length of 8; a plain literal would end at once.
FixtureAssets standard_files() {
  return FixtureAssets(Files{{"/index.html", "<html>main</html>"},
                        {"/popout.html", "<html>popout</html>"},
                        {"/docs/index.html", "<html>docs</html>"},
                        {"/assets/main-abc.js", "console.log('main')"},
                        {"/assets/popout-def.js", "console.log('popout')"},
                        {"/assets/main-abc.css", "body{}"},
                        {"/velto-ide-logo.gif", kPng},
                        {"/assets/codicon.ttf", std::string("\0\1\0\0font", 8)},
                        {"/empty.txt", ""}});
}

struct ResolveCase {
  const char* path;
  const char* key;  // empty: nothing found
};

// GoogleTest finds this by argument lookup and names a failing case by its path.
void PrintTo(const ResolveCase& c, std::ostream* out) { *out << c.path; }

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, AppliesTheFallbacksInOrder) {
  auto files = standard_files();
  AssetTable table(files.manifest());
  const auto* asset = table.resolve(GetParam().path);
  // ASSERT rather than EXPECT, since the next line dereferences the pointer.
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->key, GetParam().key);
}

// Covers the exact key, a missing leading slash, an added ".html" ("/popout" gives
// "/popout.html"), a folder index with or without the trailing slash, and finally the main page
// for a path that matches nothing.
INSTANTIATE_TEST_SUITE_P(Paths, ResolveTest,
                         ::testing::Values(ResolveCase{"", "/index.html"}, ResolveCase{"/", "/index.html"},
                                           ResolveCase{"/popout.html", "/popout.html"},
                                           ResolveCase{"/popout", "/popout.html"},
                                           ResolveCase{"popout.html", "/popout.html"},
                                           ResolveCase{"/docs", "/docs/index.html"},
                                           ResolveCase{"/docs/", "/docs/index.html"},
                                           ResolveCase{"/no/such/file.js", "/index.html"},
                                           ResolveCase{"/assets/main-abc.js", "/assets/main-abc.js"}));

// The last fallback needs "/index.html" in the table. Without it an unknown path gives null, while
// the ".html" fallback still works.
TEST(AssetTable, WithoutAMainPageAnUnknownPathFindsNothing) {
  FixtureAssets files(Files{{"/popout.html", "p"}});
  AssetTable table(files.manifest());
  EXPECT_EQ(table.resolve("/nothing"), nullptr);
  EXPECT_EQ(table.resolve("/popout")->key, "/popout.html");
}

// raw_size was recorded from the uncompressed text, so this includes a length of 0 for
// "/empty.txt".
TEST(AssetTable, DecompressesEveryEntryToItsBytes) {
  auto files = standard_files();
  for (const auto& entry : files.entries()) {
    auto bytes = decompress(entry);
    ASSERT_TRUE(bytes.ok()) << entry.key;
    EXPECT_EQ(bytes->size(), entry.raw_size);
  }
}

TEST(AssetTable, ADamagedStreamOrAWrongLengthIsAnErrorNotACrash) {
  auto files = standard_files();
  // A copy of the entry that shares the intact stream. Only the recorded length changes, from 17
  // to 18, and that mismatch alone has to be reported as damage.
  EmbeddedAsset wrong_length = files.entries()[0];
  wrong_length.raw_size += 1;
  EXPECT_EQ(decompress(wrong_length).error(), "embedded asset /index.html is damaged");
  std::string garbage = "\xff\xfe not brotli at all";
  EmbeddedAsset damaged{"/x.js", reinterpret_cast<const unsigned char*>(garbage.data()), garbage.size(), 10};
  EXPECT_FALSE(decompress(damaged).ok());
  EmbeddedAsset truncated = files.entries()[0];
  // Half of a valid stream: decoding starts well and then runs out of input.
  truncated.size /= 2;
  EXPECT_FALSE(decompress(truncated).ok());
}

struct MimeCase {
  const char* key;
  std::string bytes;
  const char* type;
};

void PrintTo(const MimeCase& c, std::ostream* out) { *out << c.key; }

class MimeTest : public ::testing::TestWithParam<MimeCase> {};

TEST_P(MimeTest, ByContentForImagesAndFontsElseByExtension) {
  EXPECT_EQ(mime_type_for(GetParam().key, GetParam().bytes), GetParam().type);
}

// Recognised content wins over the name: PNG bytes under "/logo.gif" give image/png. Otherwise the
// extension decides, in either letter case, and a dot in a folder name such as "/folder.d/file"
// does not count as one.
INSTANTIATE_TEST_SUITE_P(
    Types, MimeTest,
    ::testing::Values(MimeCase{"/index.html", "<html>", "text/html; charset=utf-8"},
                      MimeCase{"/assets/a.js", "x", "text/javascript; charset=utf-8"},
                      MimeCase{"/assets/A.JS", "x", "text/javascript; charset=utf-8"},
                      MimeCase{"/assets/a.css", "x", "text/css; charset=utf-8"},
                      MimeCase{"/a.json", "{}", "application/json"},
                      MimeCase{"/a.wasm", "\0asm", "application/wasm"},
                      MimeCase{"/logo.gif", "GIF89a....", "image/gif"},
                      MimeCase{"/logo.gif", kPng, "image/png"},
                      MimeCase{"/noext", kPng, "image/png"},
                      MimeCase{"/favicon.ico", std::string("\0\0\1\0", 4), "image/x-icon"},
                      MimeCase{"/font.bin", std::string("\0\1\0\0", 4), "font/ttf"},
                      MimeCase{"/f.woff2", "wOF2xxxx", "font/woff2"},
                      MimeCase{"/icon.svg", "<svg/>", "image/svg+xml"},
                      MimeCase{"/archive.xyz", "PK..", "application/octet-stream"},
                      MimeCase{"/folder.d/file", "x", "application/octet-stream"}));

TEST(ScriptHash, IsTheBase64Sha256InPolicyQuotes) {
  EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // A SHA-256 digest has 32 bytes, which is 44 characters in Base64. With the 7 of "sha256-" and
  // two quotes that makes 53.
  EXPECT_EQ(script_hash("console.log('main')").size(), 53u);
}

TEST(ServeAsset, PagesCarryThePolicyWithEveryScriptHashOtherAssetsNone) {
  auto files = standard_files();
  auto context = build_app_context(files.manifest());
  auto page = serve_asset(context, "/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<html>main</html>");
  EXPECT_EQ(page.mime, "text/html; charset=utf-8");
  // The main page's policy lists the hashes of both scripts, not just of its own.
  EXPECT_NE(page.csp.find(script_hash("console.log('main')")), std::string::npos);
  EXPECT_NE(page.csp.find(script_hash("console.log('popout')")), std::string::npos);
  auto script = serve_asset(context, "/assets/main-abc.js");
  EXPECT_EQ(script.body, "console.log('main')");
  EXPECT_TRUE(script.csp.empty());
  // A fallback answer carries the key of the asset that was served, not the path that was asked
  // for, and it gets the policy like any other page.
  auto missing = serve_asset(context, "/missing/route");
  EXPECT_EQ(missing.key, "/index.html");
  EXPECT_EQ(missing.body, page.body);
  EXPECT_FALSE(missing.csp.empty());
  // "%2D" is an encoded "-", so the path has to be decoded before the lookup.
  auto encoded = serve_asset(context, "/assets/main%2Dabc.js");
  EXPECT_EQ(encoded.key, "/assets/main-abc.js");
  // An empty asset is still found: status 200 with no bytes, unlike the 404 below.
  auto empty = serve_asset(context, "/empty.txt");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
}

TEST(ServeAsset, NothingToServeIsNotFound) {
  FixtureAssets files(Files{{"/index.html", "<html></html>"}});
  FixtureAssets no_main(Files{{"/only.js", "x"}});
  auto context = build_app_context(files.manifest());
  // Swaps the table for one without a main page, so that no fallback is left for "/anything".
  context.assets = std::make_shared<const AssetTable>(no_main.manifest());
  auto response = serve_asset(context, "/anything");
  EXPECT_EQ(response.status, 404);
  EXPECT_TRUE(response.key.empty());
}

TEST(AssetPack, PacksAFolderInKeyOrderAndTheTableReadsItBack) {
  testing::TempHome home;
  auto dist = home.root() / "dist";
  testing::write_text(dist / "index.html", "<html>main</html>");
  testing::write_text(dist / "assets" / "main-1.js", "export const a = 1;");
  testing::write_text(dist / "assets" / "b.css", "body{}");
  testing::write_text(dist / "Z.png", kPng);
  auto packed = pack_folder(dist, 5);
  ASSERT_TRUE(packed.ok()) << packed.error();
  std::vector<std::string> keys;
  for (const auto& asset : *packed) keys.push_back(asset.key);
  // Keys sort by byte value, so "Z" comes before "a". This order also fixes the numbering below:
  // index 2 is "/assets/main-1.js".
  EXPECT_EQ(keys, (std::vector<std::string>{"/Z.png", "/assets/b.css", "/assets/main-1.js", "/index.html"}));
  for (const auto& asset : *packed) {
    // Compares two booleans: a hash is present exactly when the key ends in ".js".
    EXPECT_EQ(asset.script_hash.empty(), !asset.key.ends_with(".js")) << asset.key;
    EmbeddedAsset entry{asset.key, reinterpret_cast<const unsigned char*>(asset.compressed.data()),
                        asset.compressed.size(), asset.raw_size};
    auto bytes = decompress(entry);
    ASSERT_TRUE(bytes.ok());
    // Drops the leading slash, because joining an absolute path would discard dist.
    EXPECT_EQ(*bytes, testing::read_text(dist / asset.key.substr(1)));
  }
  EXPECT_EQ((*packed)[2].script_hash, script_hash("export const a = 1;"));

  auto source = emit_asset_source(*packed, home.root() / "blobs");
  ASSERT_TRUE(source.ok()) << source.error();
  for (size_t i = 0; i < packed->size(); ++i) {
    // Blob files are named by position in the packed list, and the emitted source refers to them
    // by path and numbers its symbols the same way, as in velto_asset_2.
    auto blob = home.root() / "blobs" / (std::to_string(i) + ".br");
    EXPECT_EQ(testing::read_text(blob), (*packed)[i].compressed);
    EXPECT_NE(source->find(blob.string()), std::string::npos);
  }
  EXPECT_NE(source->find("{\"/assets/main-1.js\", velto_asset_2, "), std::string::npos);
  EXPECT_NE(source->find((*packed)[2].script_hash), std::string::npos);
}

TEST(AssetPack, AMissingFolderIsAnError) {
  testing::TempHome home;
  EXPECT_EQ(pack_folder(home.root() / "nope", 5).error(), "not a folder: " + (home.root() / "nope").string());
}

}  // namespace
}  // namespace velto::webui
