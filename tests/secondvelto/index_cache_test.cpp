/*
 * Checks the stored index cache: how strictly its JSON is read, how it is written, how the code
 * index file is named and how file times are taken. Parsing gives a whole cache or nothing, and
 * loading turns nothing into an empty cache for the requested model, so an unusable file is no
 * error to the caller. What is saved must parse back with the same floats.
 */
#include "secondvelto/index_cache.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "base/folders.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using testing::read_text;
using testing::TempHome;
using testing::write_text;

const std::string kModel = "nomic-embed-text";

// A valid cache with room for extra members. The first argument lands between two members and must
// end with a comma; the second follows the embedding and must begin with one.
std::string good_cache(const std::string& extra_top = "", const std::string& chunk_extra = "") {
  return R"({"version":1,"model":"nomic-embed-text",)" + extra_top + R"("files":{"/n/a.md":{"mtime":17,"chunks":[)" +
         R"({"path":"/n/a.md","chunk_index":0,"text":"alpha","embedding":[0.5,-1,2.0e0])" + chunk_extra + "}]}}}";
}

TEST(IndexCacheLoad, AcceptsTheShapeInAnyOrderWithUnknownMembersAnywhere) {
  const std::string texts[] = {
      good_cache(),
      R"({"files":{},"model":"nomic-embed-text","version":1})",
      good_cache(R"("extra":{"deep":[[[1]]],"x":null},)", R"(,"note":{"a":[1,{"b":2}]})"),
      R"( {"version":1,"model":"nomic-embed-text","files":{"f":{"other":true,"chunks":[],"mtime":0}}} )"
      "\n",
  };
  for (const auto& text : texts) EXPECT_TRUE(parse_index_cache(text, kModel)) << text;
  auto cache = parse_index_cache(good_cache(), kModel);
  ASSERT_TRUE(cache);
  const CachedFile& file = cache->files.at("/n/a.md");
  EXPECT_EQ(file.mtime, 17u);
  ASSERT_EQ(file.chunks.size(), 1u);
  EXPECT_EQ(file.chunks[0].text, "alpha");
  // Embedding numbers may be written as integers or with an exponent: -1 and 2.0e0 both become
  // floats.
  EXPECT_EQ(file.chunks[0].embedding, (std::vector<float>{0.5f, -1.0f, 2.0f}));
}

TEST(IndexCacheLoad, AnythingUnusableGivesAFreshCache) {
  const std::string good = good_cache();
  // One bad record rejects the whole text, so a half-read cache is not returned. The last row puts
  // 200 nested arrays in an unknown member, which is otherwise ignored, as the three levels in the
  // test above are.
  const std::string cases[] = {
      "",
      "not json",
      good.substr(0, good.size() - 3),                                   // truncated
      good + "x",                                                        // trailing text
      good + "{}",                                                       // a second value
      R"({"version":2,"model":"nomic-embed-text","files":{}})",          // another version
      R"({"version":1,"model":"other-model","files":{}})",               // another model
      R"({"version":1,"model":"Nomic-Embed-Text","files":{}})",          // model compared byte for byte
      R"({"version":1.0,"model":"nomic-embed-text","files":{}})",        // not an integer
      R"({"version":1,"version":1,"model":"nomic-embed-text","files":{}})",  // repeated member
      R"({"model":"nomic-embed-text","files":{}})",                      // missing member
      R"({"version":1,"model":"nomic-embed-text","files":[]})",          // wrong type
      R"({"version":1,"model":"nomic-embed-text","files":{"a":{"mtime":1,"chunks":[]},"a":{"mtime":1,"chunks":[]}}})",
      R"({"version":1,"model":"nomic-embed-text","files":{"a":{"mtime":-1,"chunks":[]}}})",
      R"({"version":1,"model":"nomic-embed-text","files":{"a":{"mtime":1}}})",
      R"({"version":1,"model":"nomic-embed-text","files":{"a":{"mtime":1,"chunks":[null]}}})",
      R"({"version":1,"model":"nomic-embed-text","files":{"a":{"mtime":1,"chunks":[{"path":"a","chunk_index":0,"text":"t"}]}}})",
      good_cache("", R"(,"text":"again")"),
      R"({"version":1,"model":"nomic-embed-text","files":{"a":{"mtime":1,"chunks":[{"path":"a","chunk_index":0,"text":"t","embedding":[1,null]}]}}})",
      R"({"version":1,"model":"nomic-embed-text","files":{"a":{"mtime":1,"chunks":[{"path":"a","chunk_index":0,"text":"t","embedding":[1,"2"]}]}}})",
      R"({"version":1,"model":"nomic-embed-text","files":{"a":{"mtime":1,"chunks":[{"path":7,"chunk_index":0,"text":"t","embedding":[]}]}}})",
      "[1,2]",
      "\xEF\xBB\xBF" + good,                                              // byte-order mark
      R"({"version":1,"model":"nomic-embed-text\xff","files":{}})",      // not UTF-8
      std::string(5000, '[') + std::string(5000, ']'),                   // nesting beyond the limit
      R"({"version":1,"model":"nomic-embed-text","files":{},"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
  };
  // The message is cut at 200 characters because the nesting rows run to thousands of brackets.
  for (const auto& text : cases) EXPECT_FALSE(parse_index_cache(text, kModel)) << text.substr(0, 200);
}

TEST(IndexCacheLoad, AMissingOrUnusableFileLoadsAsAnEmptyCacheForTheModel) {
  TempHome home;
  auto path = home.root() / "cache.json";
  // The null entry means that no file exists yet, so it has to come first: later rows leave their
  // file at the same path.
  for (const char* content : {static_cast<const char*>(nullptr), "{", R"({"version":1,"model":"x","files":{}})"}) {
    if (content) write_text(path, content);
    IndexCache cache = load_index_cache(path, kModel);
    EXPECT_EQ(cache.version, 1u);
    EXPECT_EQ(cache.model, kModel);
    EXPECT_TRUE(cache.files.empty());
  }
}

TEST(IndexCacheSave, WritesCompactShortestFloatsOwnerOnlyAndReadsBack) {
  TempHome home;
  auto path = home.root() / "deep" / "folder" / "cache.json";
  // The quote in the path and the control and accented characters in the text exercise escaping,
  // and the floats include the largest finite and the smallest normal value.
  std::vector<Chunk> chunks = {{"/w/a\"b.rs", 0, "line\n\ttab \u00e9", {0.1f, 1.0f, -2.5f, 1e-7f, 3.4028235e38f}},
                               {"/w/a\"b.rs", 1, "second", {0.0f, -0.0f, 0.3f, 7.0f, 1.17549435e-38f}}};
  CacheRecordView view{"/w/a\"b.rs", 42, chunks};
  save_index_cache(path, kModel, std::span<const CacheRecordView>(&view, 1));
  std::string text = read_text(path);
  // The first blank in the file must be the one right after "tab", so no spacing between members
  // comes before it.
  EXPECT_EQ(text.find(' '), text.find("tab") + 3) << "only the blank inside the text";
  // Floats get the fewest digits that read back as the same float: 0.1f is written as 0.1, not as
  // the longer expansion of its double value.
  EXPECT_NE(text.find("[0.1,1.0,-2.5,1e-07,3.4028235e+38]"), std::string::npos) << text;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask leaves the permission bits: read and write for the owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto back = parse_index_cache(text, kModel);
  ASSERT_TRUE(back);
  const auto& read = back->files.at("/w/a\"b.rs");
  EXPECT_EQ(read.mtime, 42u);
  ASSERT_EQ(read.chunks.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read.chunks[i].path, chunks[i].path);
    EXPECT_EQ(read.chunks[i].chunk_index, chunks[i].chunk_index);
    EXPECT_EQ(read.chunks[i].text, chunks[i].text);
    EXPECT_EQ(read.chunks[i].embedding, chunks[i].embedding);  // every float exactly
  }
  // Saving again replaces the file whole.
  save_index_cache(path, IndexCache{1, kModel, {}});
  EXPECT_EQ(read_text(path), R"({"version":1,"model":"nomic-embed-text","files":{}})");
}

// Asks Python for the hash of the text plus one byte 0xff, in hexadecimal. Writing every byte as
// an escape, such as \xc3\xa9 for an accented e, keeps quotes and backslashes in the text from
// disturbing the shell or the Python literal. An empty result means that the command gave no
// output.
std::string python_text_hash(const std::string& text) {
  std::string hex;
  for (unsigned char c : text) {
    // Four characters for the escape and one for the terminating zero.
    char byte[5];
    std::snprintf(byte, sizeof byte, "\\x%02x", c);
    hex += byte;
  }
  // Python's hash is signed; the remainder by 2**64 gives the same bits as an unsigned number,
  // printed without leading zeros.
  std::string command = "PYTHONHASHSEED=0 python3 -c 'print(format(hash(b\"" + hex + "\\xff\") % 2**64, \"x\"))'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return "";
  char line[64] = {};
  if (!std::fgets(line, sizeof line, pipe.get())) return "";
  std::string out(line);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(CodeIndexPath, IsNamedByTheTextHashOfTheLowerCasedWorkspace) {
  TempHome home;
  // Python 3.11 hashes bytes with SipHash-1-3 under key (0, 0) when PYTHONHASHSEED=0.
  for (const std::string workspace : {"/home/u/Proj", "C:\\Users\\U\\Code", "/srv/\u00c9t\u00e9/\u03a3\u039f\u03a6\u0399\u0391", ""}) {
    // The lower-cased forms are written out by hand so that the code's own lowering is not used to
    // check itself. They cover accented and Greek letters, and the backslashes stay.
    std::string expected = python_text_hash(
        workspace == "/home/u/Proj"   ? "/home/u/proj"
        : workspace.empty()           ? ""
        : workspace[0] == 'C'         ? "c:\\users\\u\\code"
                                      : "/srv/\u00e9t\u00e9/\u03c3\u03bf\u03c6\u03b9\u03b1");
    ASSERT_FALSE(expected.empty()) << "python3 is needed as the hash oracle";
    EXPECT_EQ(code_index_path(workspace), home.data_folder() / ("code_index_" + expected + ".json")) << workspace;
  }
  EXPECT_EQ(code_index_path("/A/b"), code_index_path("/a/B"));
  // Case is folded but separators are not, so the two slash styles name different index files.
  EXPECT_NE(code_index_path("C:\\x"), code_index_path("C:/x"));
}

TEST(FileMtime, WholeSecondsFollowingLinksAndZeroWhenUnreadable) {
  TempHome home;
  auto file = home.root() / "f.txt";
  write_text(file, "x");
  // The first entry is the access time and the second the modification time. They differ, so
  // reading the wrong one shows, and the 999999999 nanoseconds must be dropped, not rounded up to
  // 1700000124.
  timespec times[2] = {{1700000000, 900000000}, {1700000123, 999999999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(file_mtime_secs(file), 1700000123u);
  std::filesystem::create_symlink(file, home.root() / "link");
  EXPECT_EQ(file_mtime_secs(home.root() / "link"), 1700000123u);
  EXPECT_EQ(file_mtime_secs(home.root() / "missing"), 0u);
  // Five seconds before the epoch must give 0, the same answer as for an absent file, and not wrap
  // round to a huge unsigned number.
  timespec before_epoch[2] = {{-5, 0}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), before_epoch, 0), 0);
  EXPECT_EQ(file_mtime_secs(file), 0u);
}

}  // namespace
}  // namespace velto
