/*
 * Builds small corpora in a temporary home and checks the returned index, the progress events, the
 * requests reaching the fake runtime and the cache file. A build walks the root, takes over cached
 * records whose path and time still match, embeds the other pieces and saves the cache. Root and
 * cache path stay the same within a test, so a second build starts warm, and the runtime's counts
 * are running totals across builds.
 */
#include "secondvelto/index_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "base/records.hpp"
#include "secondvelto/corpus_filters.hpp"
#include "secondvelto/index_cache.hpp"
#include "support/knowledge_fixture.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using fakes::FakeEmbeddingRuntime;
using testing::read_text;

// The defaulted comparison lets a whole list of events be checked at once.
struct Progress {
  uint64_t done;
  uint64_t total;
  std::string message;
  bool operator==(const Progress&) const = default;
};

class IndexBuilder : public testing::KnowledgeTest {
 protected:
  fs::path root = folder("notes");
  // The cache lies outside the notes folder, so the walk cannot pick it up as a corpus file.
  fs::path cache = home.root() / "caches" / "cache.json";
  std::vector<Progress> progress;

  // Runs one build with the fixture's settings. The progress list is cleared first and so
  // describes the latest build only. The root is passed as text, which lets a test spell the same
  // folder in another way.
  Result<CorpusIndex> build(CorpusFilter filter = is_secondvelto_file, const CancelToken& cancel = nullptr,
                            std::string root_text = "") {
    progress.clear();
    CorpusBuildRequest request{runtime.url(), root_text.empty() ? root.string() : root_text, "nomic-embed-text", cache,
                               filter,
                               [this](uint64_t done, uint64_t total, const std::string& message) {
                                 progress.push_back({done, total, message});
                               },
                               cancel};
    return build_corpus_index(request);
  }
};

TEST_F(IndexBuilder, ReportsEachFileBeforeItThenDoneAndCountsWhatItDid) {
  auto a = put(root / "a.md", "alpha note");
  auto b = put(root / "sub" / "b.md", "beta note");
  put(root / "skip.txt", "not a note");
  auto built = build();
  ASSERT_TRUE(built) << built.error();
  // The order of folder entries depends on the file system, so the expected order is taken from
  // the walk itself.
  auto files = collect_corpus_files(root, is_secondvelto_file);
  ASSERT_EQ(files.size(), 2u);
  // The first number counts the files finished before the event: 0 and 1 for the two files, then 2
  // of 2 with "done".
  EXPECT_EQ(progress, (std::vector<Progress>{{0, 2, files[0].string()}, {1, 2, files[1].string()}, {2, 2, "done"}}));
  EXPECT_EQ(index_stats_json(built->stats).dump(),
            R"({"files":2,"chunks":2,"embedded":2,"reused":0,"root":")" + root.string() + "\"}");
  ASSERT_EQ(built->chunks.size(), 2u);
  EXPECT_EQ(built->chunks[0].path, files[0].string());
  EXPECT_EQ(built->chunks[0].embedding, FakeEmbeddingRuntime::hashed_vector(built->chunks[0].text, 8));
  auto saved = load_index_cache(cache, "nomic-embed-text");
  EXPECT_EQ(saved.files.size(), 2u);
  EXPECT_EQ(saved.files.at(a.string()).mtime, 1700000000u);
  EXPECT_EQ(saved.files.at(b.string()).chunks[0].text, "beta note");
}

TEST_F(IndexBuilder, UnchangedFilesAreReusedByPathAndModificationTime) {
  auto a = put(root / "a.md", "alpha");
  auto b = put(root / "b.md", "beta");
  ASSERT_TRUE(build());
  ASSERT_EQ(runtime.texts_embedded(), 2u);

  auto warm = build();
  ASSERT_TRUE(warm);
  EXPECT_EQ(runtime.texts_embedded(), 2u) << "a warm build embeds nothing";
  EXPECT_EQ(warm->stats.reused, 2u);
  EXPECT_EQ(warm->stats.embedded, 0u);

  // Rewritten within the same second: the old chunks stay. A new second: embedded again.
  put(a, "alpha changed", 1700000000);
  put(b, "beta changed", 1700000001);
  auto third = build();
  ASSERT_TRUE(third);
  // Two texts from the first build plus b.md, whose time moved on by a second; a.md kept its time
  // and its old chunk.
  EXPECT_EQ(runtime.texts_embedded(), 3u);
  std::vector<std::string> texts;
  for (const auto& chunk : third->chunks) texts.push_back(chunk.text);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"alpha", "beta changed"}));

  // The same root spelled differently changes every path text: nothing is reused.
  ASSERT_TRUE(build(is_secondvelto_file, nullptr, (home.root() / "." / "notes").string()));
  // Joining paths keeps the "." in the text, so both files are embedded again on top of the three
  // texts so far.
  EXPECT_EQ(runtime.texts_embedded(), 5u);
}

TEST_F(IndexBuilder, EmbedsInBatchesOf16AndNumbersEachFilesPieces) {
  std::string code;
  // Each function is about 610 characters long, past the 550 at which a declaration starts a new
  // piece, so twenty functions give twenty pieces and batches of 16 and 4.
  for (int i = 0; i < 20; ++i) code += "def f" + std::to_string(i) + "():\n" + std::string(600, 'x') + "\n";
  put(root / "big.py", code);
  auto built = build(is_indexable_code_file);
  ASSERT_TRUE(built) << built.error();
  auto batches = runtime.batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 16u);
  EXPECT_EQ(batches[1].size(), 4u);
  ASSERT_EQ(built->chunks.size(), 20u);
  // Numbering runs on across the batch border: the first piece of the second batch is 16, not 0.
  for (uint64_t i = 0; i < 20; ++i) EXPECT_EQ(built->chunks[i].chunk_index, i);
  EXPECT_EQ(built->chunks[3].text, "def f3():\n" + std::string(600, 'x'));
}

TEST_F(IndexBuilder, AnEmbeddingsFailureFailsTheWholeBuildAndKeepsTheOldCache) {
  put(root / "a.md", "alpha");
  ASSERT_TRUE(build());
  const std::string before = read_text(cache);
  // a.md is already cached, so only this file is sent, hence "1 texts" in the second error.
  put(root / "b.md", "beta");
  struct Case {
    FakeEmbeddingRuntime::Mode mode;
    std::string error;
  } cases[] = {
      {FakeEmbeddingRuntime::Mode::fail, R"(Quarnex embed failed (500 Internal Server Error): {"error":"model not loaded"})"},
      {FakeEmbeddingRuntime::Mode::short_list, "Quarnex embed returned 0 vectors for 1 texts"},
  };
  // A failed build saves nothing, so b.md is still without a record in the second round and is
  // sent again.
  for (const auto& c : cases) {
    runtime.set_mode(c.mode);
    auto failed = build();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ(read_text(cache), before);
    EXPECT_NE(progress.back().message, "done") << "no done event after a failure";
  }
}

TEST_F(IndexBuilder, AStalledRuntimeIsCutOffByCancellationWithoutWritingTheCache) {
  put(root / "a.md", "alpha");
  runtime.set_mode(FakeEmbeddingRuntime::Mode::stall);
  auto cancel = CancellationToken::make();
  std::thread canceller([&] {
    runtime.wait_for_received(1);  // the request sits in the stalled runtime
    cancel->cancel();
  });
  auto built = build(is_secondvelto_file, cancel);
  // Joined before the assertions, since a failing ASSERT leaves the test and destroying a joinable
  // thread ends the program.
  canceller.join();
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "index build cancelled");
  // No build had succeeded before, so the absence of the file shows that the cancelled one wrote
  // nothing.
  EXPECT_FALSE(fs::exists(cache));
}

TEST_F(IndexBuilder, NonFiniteVectorsStayInMemoryButOutOfTheCache) {
  put(root / "a.md", "alpha");
  runtime.set_mode(FakeEmbeddingRuntime::Mode::huge_numbers);
  auto built = build();
  ASSERT_TRUE(built) << built.error();
  ASSERT_EQ(built->chunks.size(), 1u);
  EXPECT_TRUE(std::isinf(built->chunks[0].embedding[0]));
  // JSON has no infinity, and the parser refuses a whole cache over one null in an embedding.
  // Leaving out the record of this file keeps the rest readable.
  auto parsed = parse_index_cache(read_text(cache), "nomic-embed-text");
  ASSERT_TRUE(parsed) << "the cache stays loadable";
  EXPECT_TRUE(parsed->files.empty());
}

TEST_F(IndexBuilder, EdgeCorpora) {
  // Empty folder: only the done event, an empty cache, an empty index.
  auto empty = build();
  ASSERT_TRUE(empty);
  EXPECT_EQ(progress, (std::vector<Progress>{{0, 0, "done"}}));
  EXPECT_EQ(read_text(cache), R"({"version":1,"model":"nomic-embed-text","files":{}})");
  EXPECT_EQ(empty->stats.chunks, 0u);

  // Blank, non-UTF-8 and files without pieces get no record and are read again next time.
  put(root / "blank.md", " \n\t\n");
  // The byte 0xe9 is an accented letter in Latin-1 but an unfinished sequence in UTF-8.
  put(root / "latin1.md", "caf\xe9");
  auto skipped = build();
  ASSERT_TRUE(skipped);
  // Both files count as files though they yield no chunks.
  EXPECT_EQ(skipped->stats.files, 2u);
  EXPECT_EQ(skipped->stats.chunks, 0u);
  EXPECT_TRUE(load_index_cache(cache, "nomic-embed-text").files.empty());
  // Nothing has been sent in this test so far, so a build without pieces does not send an empty
  // batch either.
  EXPECT_EQ(runtime.requests(), 0u);

  // A root that is a file is that one file; a missing root fails.
  auto single = put(home.root() / "single.md", "one note");
  auto one = build(is_secondvelto_file, nullptr, single.string());
  ASSERT_TRUE(one);
  EXPECT_EQ(one->chunks.at(0).path, single.string());
  auto missing = build(is_secondvelto_file, nullptr, (home.root() / "nowhere").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "corpus root not found: " + (home.root() / "nowhere").string());
}

TEST_F(IndexBuilder, ACachedRecordWithoutChunksIsNeverReused) {
  // The record written next has this path and the time that put() sets, so its empty chunk list is
  // the only reason to embed again.
  auto a = put(root / "a.md", "alpha");
  (void)write_text_atomic(cache, R"({"version":1,"model":"nomic-embed-text","files":{")" + a.string() +
                               R"(":{"mtime":1700000000,"chunks":[]}}})");
  auto built = build();
  ASSERT_TRUE(built);
  EXPECT_EQ(built->stats.embedded, 1u);
}

TEST_F(IndexBuilder, TheWalkIsDepthFirstAndDoesNotFollowFolderLinks) {
  put(root / "a.md", "a");
  put(root / "sub" / "b.md", "b");
  put(root / "sub" / "deep" / "c.md", "c");
  put(root / "sub" / "d.md", "d");
  put(root / "z.md", "z");
  // Entering this link would list the files of sub a second time under "linked". The link to a
  // file is listed, under its own name.
  fs::create_directory_symlink(root / "sub", root / "linked");
  fs::create_symlink(root / "z.md", root / "alias.md");
  auto files = collect_corpus_files(root, is_secondvelto_file);
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.lexically_relative(root).string());
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"a.md", "alias.md", "sub/b.md", "sub/d.md", "sub/deep/c.md", "z.md"}));
  // A folder's files come together, before or after its siblings, never interleaved.
  auto first = std::find_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("sub/"); });
  ASSERT_NE(first, names.end());
  // Three files lie below sub, so once the first appears the next two must follow directly.
  EXPECT_TRUE(std::all_of(first, first + 3, [](const std::string& n) { return n.starts_with("sub/"); }));
  auto deep = std::find(names.begin(), names.end(), "sub/deep/c.md");
  // Inside that run, c.md may come before, between or after its two siblings, as entry order is
  // open.
  EXPECT_TRUE(deep == first || deep == first + 1 || deep == first + 2);
}

TEST_F(IndexBuilder, ConcurrentBuildsOfOneCorpusNeverTearTheCache) {
  for (int i = 0; i < 12; ++i) put(root / ("n" + std::to_string(i) + ".md"), "note " + std::to_string(i));
  std::vector<std::thread> builders;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 4; ++i) {
    builders.emplace_back([&] {
      // The requests are made here because build() clears and fills the shared progress list
      // without a lock. An empty progress callback is accepted.
      CorpusBuildRequest request{runtime.url(), root.string(), "nomic-embed-text", cache, is_secondvelto_file, {}, nullptr};
      if (build_corpus_index(request)) ++succeeded;
    });
  }
  for (auto& builder : builders) builder.join();
  EXPECT_EQ(succeeded, 4);
  auto parsed = parse_index_cache(read_text(cache), "nomic-embed-text");
  ASSERT_TRUE(parsed);
  // All builds cover the same twelve files, so the result is complete whichever of them saves
  // last.
  EXPECT_EQ(parsed->files.size(), 12u);
  for (const auto& entry : fs::directory_iterator(cache.parent_path())) {
    EXPECT_EQ(entry.path(), cache) << "no temporary file is left behind";
  }
}

}  // namespace
}  // namespace velto
