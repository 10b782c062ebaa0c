/*
 * Exercises how a weights store folder and a manifest are turned into a registry file and a tier
 * report, along with the helpers for tier choice, rounding, folder lookup, JSON writing and string
 * arrays. The fixture tests usually seed files under a temporary store, run the build, then check
 * the returned report, the registry read back from disk, or both. Blob names are derived from
 * digests in the compiled-in manifest, so seeded files match what the build looks for. Some tests
 * replace the manifest for the whole process, and the fixture undoes that after each of its tests.
 */
#include "weights_bootstrap/registry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "base/records.hpp"
#include "support/test_env.hpp"
#include "weights_bootstrap/manifest.hpp"
#include "weights_bootstrap/store.hpp"

namespace velto::weights {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_text;

class RegistryTest : public ::testing::Test {
 protected:
  TempHome home;
  // Declared after home because its initializer reads home.root(). Nothing creates the folder
  // here, which lets a test check whether a build got as far as touching the disk.
  fs::path store = home.root() / "store";
  // Parsed from the compiled-in text, so digest() and blob() keep giving those values even while a
  // test has another manifest installed.
  json manifest = json::parse(compiled_manifest_text());

  // The replacement manifest outlives the fixture object, so without this reset it would leak into
  // later tests of the same process.
  void TearDown() override { set_manifest_for_testing(std::nullopt); }

  std::string digest(const std::string& rung) { return manifest["artifacts"][rung]["sha256"]; }
  fs::path blob(const std::string& rung) { return store / "blobs" / ("sha256-" + digest(rung) + ".gguf"); }
  json registry() { return json::parse(read_text(registry_path(store))); }

  // The defaults, 8 threads and 16 GiB, select the laptop tier. A failed build is recorded with
  // EXPECT, since ASSERT cannot be used in a function that returns a value, and an empty report is
  // returned so the caller never dereferences an error.
  HardwareTierReport build(uint64_t threads = 8, double ram = 16.0) {
    auto report = build_weights_registry(threads, ram, 8.0, store);
    EXPECT_TRUE(report) << report.error();
    return report ? *report : HardwareTierReport{};
  }
};

TEST_F(RegistryTest, AnEmptyStoreGetsBlobsAnEmptyRegistryAndEveryRungMissing) {
  auto report = build();
  EXPECT_TRUE(fs::is_directory(store / "blobs"));
  std::string text = read_text(registry_path(store));
  // The registry text ends at its closing brace, without a final newline.
  EXPECT_NE(text.back(), '\n');
  // Comparing text rather than parsed JSON also pins the key order and the indentation.
  EXPECT_EQ(text, dump_pretty(json{{"default_router_mode", "__dynamic_pico_mesh__"},
                                   {"hardware_tier", "laptop_pico_edge"},
                                   {"models", json::object()},
                                   {"schema", "quarnex-weights-registry/v1"},
                                   {"version", 1}}));
  EXPECT_EQ(report.tier_id, "laptop_pico_edge");
  EXPECT_EQ(report.required_rungs, std::vector<std::string>{"quarnex-pico"});
  EXPECT_EQ(report.missing_rungs, report.required_rungs);
  EXPECT_TRUE(report.present_rungs.empty());
  EXPECT_FALSE(report.ready);
  EXPECT_EQ(report.weights_dir, store.string());
}

// Both limits are inclusive and both must hold: 12 threads with 24.0 GiB is a workstation, while
// 11 threads with 64 GiB or 16 threads with 23.99 GiB stays a laptop. NaN memory also gives the
// laptop tier. The last case divides a byte count by 2^30 and lands on exactly 24.0, so the
// conversion must not lose the boundary.
TEST(TierRule, ThresholdsAreTwelveThreadsAndTwentyFourGib) {
  struct Case {
    uint64_t threads;
    double ram;
    const char* tier;
  } cases[] = {
      {12, 24.0, "workstation_moe_hybrid"},
      {11, 64.0, "laptop_pico_edge"},
      {16, 23.99, "laptop_pico_edge"},
      {16, std::nan(""), "laptop_pico_edge"},
      {12, 25769803776.0 / 1073741824.0, "workstation_moe_hybrid"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_tier(c.threads, c.ram), c.tier) << c.threads << " " << c.ram;
}

TEST(TierRule, MemoryFiguresRoundToTheNearestHundredth) {
  EXPECT_DOUBLE_EQ(round_hundredth(31.746), 31.75);
  EXPECT_DOUBLE_EQ(round_hundredth(31.744), 31.74);
  EXPECT_DOUBLE_EQ(round_hundredth(25769803776.0 / 1073741824.0), 24.0);
}

TEST_F(RegistryTest, AWorkstationWithOnlyPicoListsTheOtherRequiredRungsAsMissing) {
  write_text(blob("quarnex-pico"), "pico weights");
  auto report = build(16, 32.0);
  EXPECT_EQ(report.tier_id, "workstation_moe_hybrid");
  EXPECT_EQ(report.default_router_mode, "__dynamic_hybrid__");
  EXPECT_EQ(report.present_rungs, std::vector<std::string>{"quarnex-pico"});
  // Only required rungs count as missing. The optional quarnex-word has no file either, yet it
  // shows up just in optional_hot_rungs.
  EXPECT_EQ(report.missing_rungs, (std::vector<std::string>{"quarnex-nibble", "quarnex-wordxl"}));
  EXPECT_EQ(report.optional_hot_rungs, std::vector<std::string>{"quarnex-word"});
  EXPECT_EQ(report.escalation_chain, std::vector<std::string>{"zero_spend_cloud_router"});
  auto entry = registry()["models"]["quarnex-pico"];
  // The 12 bytes are the length of "pico weights". The sha256 is the digest listed in the
  // manifest, not a hash of that text.
  EXPECT_EQ(entry.dump(), json({{"aliases", {"quarnex-pico", "quarnex-pico:latest"}},
                                {"bytes", 12},
                                {"engine", "quarnex_cpp"},
                                {"family", "qwen2"},
                                {"name", "quarnex-pico"},
                                {"path", blob("quarnex-pico").string()},
                                {"quantization", "Q4_K_M"},
                                {"sha256", digest("quarnex-pico")}})
                              .dump());
}

TEST_F(RegistryTest, AnEmptyFileIsPassedOverForTheNextCandidate) {
  write_text(blob("quarnex-pico"), "");
  // The same digest without the .gguf suffix is a later candidate. The suffixed file exists but
  // holds nothing, so the search must go on to this one.
  fs::path bare = store / "blobs" / ("sha256-" + digest("quarnex-pico"));
  write_text(bare, "x");
  build();
  EXPECT_EQ(registry()["models"]["quarnex-pico"]["path"], bare.string());
}

TEST_F(RegistryTest, LegacyAndAlternateNamesAreFoundWithTheirDigests) {
  fs::path legacy = store / "qwen2.5-coder-0.5b-instruct-q4_k_m.gguf";
  write_text(legacy, "old pico");
  // A file named after an alternate digest is registered under that digest, whereas the legacy
  // file name below maps to the rung's main digest.
  std::string alternate = manifest["artifacts"]["quarnex-wordxl"]["alternate_sha256s"][0];
  fs::path alt = store / ("sha256-" + alternate + ".gguf");
  write_text(alt, "moe");
  build();
  auto models = registry()["models"];
  EXPECT_EQ(models["quarnex-pico"]["path"], legacy.string());
  EXPECT_EQ(models["quarnex-pico"]["sha256"], digest("quarnex-pico"));
  // The laptop tier requires only quarnex-pico, so this also shows that the registry records rungs
  // found outside the tier's required list.
  EXPECT_EQ(models["quarnex-wordxl"]["path"], alt.string());
  EXPECT_EQ(models["quarnex-wordxl"]["sha256"], alternate);
}

// A previous entry whose path still exists is reused with its own digest, even though that file
// has 0 bytes and lies outside the store; the rule that skips empty candidates does not apply to
// it. An entry whose file is gone stays in the registry unchanged, note included, but its rung is
// reported missing.
TEST_F(RegistryTest, PreviousEntriesAreReusedKeptWhenStaleAndExtraMembersSurvive) {
  fs::path empty = home.root() / "elsewhere" / "pico.gguf";
  write_text(empty, "");
  json previous = {{"extra", {{"kept", true}}},
                   {"models",
                    {{"quarnex-pico", {{"path", empty.string()}, {"sha256", "abc"}}},
                     {"quarnex-nibble", {{"path", (home.root() / "gone.gguf").string()}, {"note", "stale"}}}}}};
  write_text(registry_path(store), previous.dump());
  auto report = build(16, 32.0);
  auto now = registry();
  EXPECT_EQ(now["extra"], previous["extra"]);
  EXPECT_EQ(now["models"]["quarnex-pico"]["path"], empty.string());
  EXPECT_EQ(now["models"]["quarnex-pico"]["sha256"], "abc");
  EXPECT_EQ(now["models"]["quarnex-pico"]["bytes"], 0);
  EXPECT_EQ(now["models"]["quarnex-nibble"], previous["models"]["quarnex-nibble"]);
  EXPECT_EQ(report.present_rungs, std::vector<std::string>{"quarnex-pico"});
  EXPECT_EQ(report.missing_rungs, (std::vector<std::string>{"quarnex-nibble", "quarnex-wordxl"}));
}

TEST_F(RegistryTest, ARegistryThatIsNotAnObjectIsReplacedByAFreshOne) {
  // Covers a valid array, text that does not parse, and a valid JSON string. In each case the
  // build succeeds and starts from an empty models object.
  for (const char* previous : {"[1, 2]", "{not json", "\"text\""}) {
    write_text(registry_path(store), previous);
    build();
    auto now = registry();
    EXPECT_TRUE(now.is_object()) << previous;
    EXPECT_EQ(now["models"], json::object()) << previous;
  }
}

TEST_F(RegistryTest, ManifestAndStoreFailuresGiveTheirTexts) {
  set_manifest_for_testing("{broken");
  auto broken = build_weights_registry(8, 16.0, 8.0, store);
  ASSERT_FALSE(broken);
  // rfind with position 0 matches only at the start, making this a prefix test; the parser's own
  // message follows and is not pinned.
  EXPECT_EQ(broken.error().rfind("invalid base_weights_manifest: ", 0), 0u) << broken.error();

  set_manifest_for_testing(R"({"artifacts":{},"tiers":{"workstation_moe_hybrid":{}}})");
  auto missing = build_weights_registry(8, 16.0, 8.0, store);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing tier laptop_pico_edge in manifest");
  // The tier is looked up before any folder is created, so a manifest failure leaves the disk
  // untouched.
  EXPECT_FALSE(fs::exists(store));

  // The number 3 is dropped from the required rungs, leaving a and b. The tier names no router
  // mode, so the default "__dynamic_hybrid__" applies, and both rungs are missing although no
  // artifact describes them.
  set_manifest_for_testing(R"({"artifacts":{},"tiers":{"laptop_pico_edge":{"required_rungs":["a",3,"b"]}}})");
  auto bare = build_weights_registry(8, 16.0, 8.0, store);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->default_router_mode, "__dynamic_hybrid__");
  EXPECT_EQ(bare->missing_rungs, (std::vector<std::string>{"a", "b"}));
}

TEST_F(RegistryTest, ABlobsPathThatIsAFileFailsWithTheFolderNamed) {
  // A regular file occupies the folder's name, so creating the directory fails. Only the text
  // before the system's message is compared.
  write_text(store / "blobs", "not a folder");
  auto report = build_weights_registry(8, 16.0, 8.0, store);
  ASSERT_FALSE(report);
  std::string prefix = "create blobs dir " + (store / "blobs").string() + ": ";
  EXPECT_EQ(report.error().rfind(prefix, 0), 0u) << report.error();
}

TEST_F(RegistryTest, AFailedRegistryWriteLeavesTheOldFileAndNoTemporaryFile) {
  // A folder where the registry should be: the rename cannot replace it.
  fs::create_directories(registry_path(store));
  auto report = build_weights_registry(8, 16.0, 8.0, store);
  ASSERT_FALSE(report);
  // The temporary file sits beside the registry, which keeps the rename within one folder. Its
  // name ends in a varying part, so the check stops at the prefix.
  EXPECT_EQ(report.error().rfind("rename " + store.string() + "/.registry.json.tmp.", 0), 0u) << report.error();
  EXPECT_NE(report.error().find(" -> " + registry_path(store).string() + ": "), std::string::npos);
  for (const auto& entry : fs::directory_iterator(store)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

TEST_F(RegistryTest, AStoreWithoutWritePermissionReportsTheWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  build();
  std::string before = read_text(registry_path(store));
  // Read and execute allow listing and lookup but not creating files. The blobs folder already
  // exists from the first build, so the first step to fail is writing the temporary file.
  fs::permissions(store, fs::perms::owner_read | fs::perms::owner_exec);
  auto report = build_weights_registry(8, 16.0, 8.0, store);
  // Restored before the assertions, because a failing ASSERT returns at once and would leave the
  // folder read-only.
  fs::permissions(store, fs::perms::owner_all);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().rfind("write " + store.string() + "/.registry.json.tmp.", 0), 0u) << report.error();
  EXPECT_EQ(read_text(registry_path(store)), before);
}

TEST(WeightsDir, FirstMatchOfVariableLocalAppDataAndHome) {
  TempHome home;
  // Cleared so that a value from the host cannot decide the results below.
  ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  {
    ScopedEnv custom("QUARNEX_WEIGHTS_DIR", "  /srv/weights  ");
    EXPECT_EQ(weights_dir(), fs::path("/srv/weights"));
  }
  {
    // A variable holding only spaces counts as unset, so the lookup moves on to the home folder.
    ScopedEnv blank("QUARNEX_WEIGHTS_DIR", "   ");
    EXPECT_EQ(weights_dir(), home.root() / ".quarnex" / "weights");
    // LOCALAPPDATA is consulted before home: the home folder is still available here, yet the
    // result no longer contains it.
    ScopedEnv local("LOCALAPPDATA", "");
    EXPECT_EQ(weights_dir(), fs::path("Quarnex") / "weights");
  }
  ScopedEnv no_custom("QUARNEX_WEIGHTS_DIR", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  // With HOME unset too, the fallback is a tmp folder, which here still lies inside the test's
  // temporary home.
  EXPECT_EQ(weights_dir(), home.root() / "tmp" / ".quarnex" / "weights");
}

TEST(WriteJsonAtomic, WritesPrettyTextAndNamesTheFailingFolder) {
  TempHome home;
  fs::path target = home.root() / "a" / "b" / "registry.json";
  ASSERT_TRUE(write_json_atomic(target, json{{"b", 1}, {"a", {1, 2}}}));
  // Keys come out sorted, a before b, although the literal lists b first. The missing parent
  // folders a and b are created on the way.
  EXPECT_EQ(read_text(target), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1\n}");

  write_text(home.root() / "file", "x");
  // "file" is a regular file, so no folder can be made below it. The error names the parent folder
  // that failed, not the registry path.
  auto blocked = write_json_atomic(home.root() / "file" / "sub" / "registry.json", json::object());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("mkdir " + (home.root() / "file" / "sub").string() + ": ", 0), 0u)
      << blocked.error();
}

// Items that are not strings are skipped without an error, and both a non-array and a null pointer
// give an empty list.
TEST(JsonStringArray, KeepsTextItemsInOrder) {
  json items = json::parse(R"(["a", 1, null, "b", {"c": 1}])");
  EXPECT_EQ(json_string_array(&items), (std::vector<std::string>{"a", "b"}));
  json object = json::object();
  EXPECT_TRUE(json_string_array(&object).empty());
  EXPECT_TRUE(json_string_array(nullptr).empty());
}

TEST(Manifest, CompiledInManifestDescribesFourRungsAndThreeTiers) {
  auto manifest = base_weights_manifest();
  ASSERT_TRUE(manifest) << manifest.error();
  std::vector<std::string> rungs;
  for (const auto& [rung, artifact] : (*manifest)["artifacts"].items()) {
    rungs.push_back(rung);
    std::string sha = artifact["sha256"];
    EXPECT_EQ(sha.size(), 64u);
    EXPECT_EQ(sha.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The file name repeats the digest, the same form the fixture's blob() builds.
    EXPECT_EQ(artifact["filename"], "sha256-" + sha + ".gguf");
    for (const auto& url : artifact["download_urls"]) EXPECT_EQ(url.get<std::string>().rfind("https://", 0), 0u);
  }
  // Iteration follows sorted key order, so the list can be compared without sorting it first.
  EXPECT_EQ(rungs, (std::vector<std::string>{"quarnex-nibble", "quarnex-pico", "quarnex-word", "quarnex-wordxl"}));
  EXPECT_TRUE((*manifest)["artifacts"]["quarnex-word"]["download_urls"].empty());
  EXPECT_EQ((*manifest)["tiers"].size(), 3u);
  EXPECT_EQ((*manifest)["tiers"]["phone_pico_mobile"]["max_local_ram_mb"], 500);
}

}  // namespace
}  // namespace velto::weights
