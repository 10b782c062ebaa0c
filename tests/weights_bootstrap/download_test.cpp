/*
 * Checks how model weight files get into the local store. fetch_weights looks a rung up in the
 * manifest, tries its sources in turn, compares the SHA-256 digest and records the file in the
 * registry; fetch_missing_rungs does this for a list, and a command offers it to the interface.
 * The tests use a temporary home, a fake HTTP server and a manifest override that SetUp installs
 * and TearDown removes. Files are named by digest, so the manifest and the expected path both
 * follow from a test's body text.
 */
#include "weights_bootstrap/download.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "app/app_state.hpp"
#include "base/sha256.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/test_env.hpp"
#include "weights_bootstrap/manifest.hpp"
#include "weights_bootstrap/store.hpp"

namespace velto::weights {
namespace {

namespace fs = std::filesystem;
using fakes::FakeHttpServer;
using fakes::Script;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_text;
using namespace std::chrono_literals;

std::string upper(std::string text) {
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// 100014 bytes, long enough for the body to arrive in several reads or to be cut off in the
// middle.
const std::string kPico = "pico weights: " + std::string(100000, 'p');
const std::string kNibble = "nibble weights";
const std::string kWordXl = "wordxl weights";

// The compiled-in manifest with its digests and sources replaced by test files on the fake hub.
class DownloadTest : public ::testing::Test {
 protected:
  TempHome home;
  // Its initializer reads home, so home has to be declared first.
  fs::path store = home.root() / "weights";
  FakeHttpServer hub;
  json manifest = json::parse(compiled_manifest_text());

  void SetUp() override {
    use("quarnex-pico", kPico, {hub.url("/pico.gguf")});
    use("quarnex-nibble", kNibble, {hub.url("/nibble.gguf")});
    use("quarnex-wordxl", kWordXl, {hub.url("/wordxl.gguf")});
  }
  // The override lives outside the fixture, so it is removed here to keep it from reaching later
  // tests.
  void TearDown() override { set_manifest_for_testing(std::nullopt); }

  // Changes digest, file name and sources together, since blob() expects the name to contain the
  // digest of the body, and installs the whole manifest again. A test that edits the manifest
  // directly has to install it itself.
  void use(const std::string& rung, const std::string& body, const std::vector<std::string>& urls) {
    auto& artifact = manifest["artifacts"][rung];
    artifact["sha256"] = sha256_hex(body);
    artifact["filename"] = "sha256-" + sha256_hex(body) + ".gguf";
    artifact["download_urls"] = urls;
    set_manifest_for_testing(manifest.dump());
  }
  fs::path blob(const std::string& body) { return store / "blobs" / ("sha256-" + sha256_hex(body) + ".gguf"); }
  std::vector<std::string> blob_names() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(store / "blobs")) out.push_back(entry.path().filename());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  json registry() { return json::parse(read_text(registry_path(store))); }
};

TEST_F(DownloadTest, StreamsVerifiesRenamesAndRecordsTheFile) {
  hub.on("GET", "/pico.gguf", Script::respond(200, kPico));
  // An existing registry is merged, not replaced: its tier, an unknown field and another model's
  // record all have to survive the new entry.
  write_text(registry_path(store), R"({"hardware_tier":"x","extra":1,"models":{"other":{"name":"other"}}})");
  auto fetched = fetch_weights(store, "quarnex-pico");
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_TRUE(fetched->downloaded);
  EXPECT_EQ(fetched->bytes, kPico.size());
  EXPECT_EQ(fetched->sha256, sha256_hex(kPico));
  EXPECT_EQ(fetched->path, blob(kPico).string());
  EXPECT_EQ(read_text(blob(kPico)), kPico);
  // The final name is the only one in the folder, so no partial file was left beside it.
  EXPECT_EQ(blob_names(), std::vector<std::string>{blob(kPico).filename()});
  auto now = registry();
  EXPECT_EQ(now["hardware_tier"], "x");
  EXPECT_EQ(now["extra"], 1);
  EXPECT_EQ(now["models"]["other"]["name"], "other");
  EXPECT_EQ(now["schema"], "quarnex-weights-registry/v1");
  EXPECT_EQ(now["models"]["quarnex-pico"]["bytes"], kPico.size());
  EXPECT_EQ(now["models"]["quarnex-pico"]["sha256"], sha256_hex(kPico));
  EXPECT_EQ(now["models"]["quarnex-pico"]["path"], blob(kPico).string());
}

TEST_F(DownloadTest, APresentFileIsNotFetchedAndTheRegistryShowsTheFixedLaptopTier) {
  // A non-empty file under the expected name counts as present. Its 12 bytes are reported as they
  // are and the hub gets no request, yet the registry entry is still written.
  write_text(blob(kPico), "already here");
  auto fetched = fetch_weights(store, "quarnex-pico");
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_FALSE(fetched->downloaded);
  EXPECT_EQ(fetched->bytes, 12u);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(registry()["hardware_tier"], "laptop_pico_edge");
  EXPECT_EQ(registry()["models"]["quarnex-pico"]["path"], blob(kPico).string());
}

TEST_F(DownloadTest, AnEmptyDestinationIsDownloadedAgain) {
  // A file of length zero counts as missing, unlike the one above.
  write_text(blob(kPico), "");
  hub.on("GET", "/pico.gguf", Script::respond(200, kPico));
  auto fetched = fetch_weights(store, "quarnex-pico");
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_TRUE(fetched->downloaded);
  EXPECT_EQ(read_text(blob(kPico)), kPico);
}

TEST_F(DownloadTest, RedirectsAndSlowBodiesAreFollowedToTheEnd) {
  // Only the mirror has the body, so the final comparison shows that the redirect was followed and
  // that the pauses between the pieces did not end the download early.
  hub.on("GET", "/pico.gguf", Script::respond(302, "", {{"Location", hub.url("/mirror/pico.gguf")}}));
  Script slow;
  slow.send_cut("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPico.size()) + "\r\n\r\n" + kPico,
                {40, 1000, 30000, 60000, 90000}, 40ms);
  hub.on("GET", "/mirror/pico.gguf", slow);
  auto fetched = fetch_weights(store, "quarnex-pico");
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(read_text(blob(kPico)), kPico);
  EXPECT_EQ(blob_names().size(), 1u);
}

TEST_F(DownloadTest, ALaterSourceServesWhenTheFirstFails) {
  use("quarnex-pico", kPico, {hub.url("/missing.gguf"), hub.url("/pico.gguf")});
  hub.on("GET", "/missing.gguf", Script::respond(404, "no"));
  hub.on("GET", "/pico.gguf", Script::respond(200, kPico));
  auto fetched = fetch_weights(store, "quarnex-pico");
  ASSERT_TRUE(fetched) << fetched.error();
  // One request per source: the 404 moves on to the next URL without a second try.
  EXPECT_EQ(hub.requests().size(), 2u);
}

TEST_F(DownloadTest, WhenEverySourceFailsTheLastErrorIsReportedAndNoPartialRemains) {
  // The second source cuts the body short: the stream fails after some bytes were written.
  use("quarnex-pico", kPico, {hub.url("/missing.gguf"), hub.url("/cut.gguf")});
  hub.on("GET", "/missing.gguf", Script::respond(404, "no"));
  Script cut;
  // Promises 100014 bytes, sends 5000 and closes. The status is 200, so the failure shows up only
  // while the body is being read, after a partial file was begun.
  cut.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPico.size()) + "\r\nConnection: close\r\n\r\n" +
           kPico.substr(0, 5000));
  hub.on("GET", "/cut.gguf", cut);
  auto fetched = fetch_weights(store, "quarnex-pico");
  ASSERT_FALSE(fetched);
  // The text comes from the second source; the 404 of the first is not reported.
  EXPECT_EQ(fetched.error().rfind("failed to download quarnex-pico: stream read: ", 0), 0u) << fetched.error();
  EXPECT_TRUE(blob_names().empty());

  hub.on("GET", "/cut.gguf", Script::respond(500, "busy"));
  fetched = fetch_weights(store, "quarnex-pico");
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "failed to download quarnex-pico: " + hub.url("/cut.gguf") + ": HTTP 500 Internal Server Error");
}

TEST_F(DownloadTest, AnUnreachableHubNamesTheUrl) {
  std::string url;
  {
    // The server is gone when this scope ends, which leaves a well-formed URL that nobody answers.
    FakeHttpServer gone;
    url = gone.url("/pico.gguf");
  }
  use("quarnex-pico", kPico, {url});
  auto fetched = fetch_weights(store, "quarnex-pico");
  ASSERT_FALSE(fetched);
  // Compares just the prefix, because the text after the URL depends on how the connection fails.
  EXPECT_EQ(fetched.error().rfind("failed to download quarnex-pico: " + url + ": ", 0), 0u) << fetched.error();
}

// A digest mismatch is final, unlike a failed transfer. The second source has the right bytes but
// is not asked, so the hub sees one request, and neither a blob nor a registry is left.
TEST_F(DownloadTest, WrongBytesFailAtOnceAndLeaveNothingBehind) {
  use("quarnex-pico", kPico, {hub.url("/pico.gguf"), hub.url("/second.gguf")});
  hub.on("GET", "/pico.gguf", Script::respond(200, "tampered"));
  hub.on("GET", "/second.gguf", Script::respond(200, kPico));
  auto fetched = fetch_weights(store, "quarnex-pico");
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "SHA-256 mismatch for quarnex-pico: expected " + sha256_hex(kPico) + ", got " +
                                 sha256_hex("tampered"));
  EXPECT_TRUE(blob_names().empty());
  EXPECT_EQ(hub.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(registry_path(store)));
}

TEST_F(DownloadTest, ManifestProblemsGiveTheirTexts) {
  auto unknown = fetch_weights(store, "quarnex-mega");
  EXPECT_EQ(unknown.error(), "unknown base weight rung: quarnex-mega");
  auto word = fetch_weights(store, "quarnex-word");
  EXPECT_EQ(word.error(), "no download_urls configured for quarnex-word");
  // Edits the manifest directly, because use() would put a digest back.
  manifest["artifacts"]["quarnex-pico"].erase("sha256");
  set_manifest_for_testing(manifest.dump());
  EXPECT_EQ(fetch_weights(store, "quarnex-pico").error(), "missing expected sha256 for quarnex-pico");
  fs::path other = home.root() / "other-store";
  // A plain file takes the name of the blobs folder, so the folder cannot be created. The rung is
  // now quarnex-nibble, since the digest of quarnex-pico was just erased.
  write_text(other / "blobs", "a file");
  EXPECT_EQ(fetch_weights(other, "quarnex-nibble").error().rfind("create blobs dir " + (other / "blobs").string(), 0),
            0u);
}

TEST_F(DownloadTest, TheExpectedDigestIsTrimmedAndLowerCased) {
  // Changes the digest alone and leaves the file name as SetUp wrote it. Comparing without
  // trimming and lower-casing would report a mismatch for correct bytes.
  manifest["artifacts"]["quarnex-pico"]["sha256"] = "  " + upper(sha256_hex(kPico)) + " ";
  set_manifest_for_testing(manifest.dump());
  hub.on("GET", "/pico.gguf", Script::respond(200, kPico));
  auto fetched = fetch_weights(store, "quarnex-pico");
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->path, blob(kPico).string());
}

// A partial is removed when its name fits the pattern, its stamp is old and nobody holds a lock on
// it. All four files are written just now, so the age has to come from the number in the name:
// 1000 is long past next to a current nanosecond stamp.
TEST_F(DownloadTest, AbandonedPartialsAreSweptButLiveAndRecentOnesStay) {
  fs::create_directories(store / "blobs");
  fs::path old_partial = store / "blobs" / ("sha256-" + sha256_hex(kPico) + ".gguf.part.1000");
  fs::path held_partial = store / "blobs" / ("sha256-" + sha256_hex(kNibble) + ".gguf.part.2000");
  fs::path recent_partial = store / "blobs" / ("sha256-x.gguf.part." + nanosecond_stamp());
  fs::path unrelated = store / "blobs" / "notes.part.1000";
  for (const auto& path : {old_partial, held_partial, recent_partial, unrelated}) write_text(path, "bytes");
  int held = ::open(held_partial.c_str(), O_RDONLY);
  // flock belongs to the open file description, so this lock also blocks an attempt made through
  // another open in the same process. The descriptor has to stay open until the fetch is done.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  hub.on("GET", "/pico.gguf", Script::respond(200, kPico));
  ASSERT_TRUE(fetch_weights(store, "quarnex-pico"));
  ::close(held);
  EXPECT_FALSE(fs::exists(old_partial));
  EXPECT_TRUE(fs::exists(held_partial));
  EXPECT_TRUE(fs::exists(recent_partial));
  EXPECT_TRUE(fs::exists(unrelated));
}

TEST_F(DownloadTest, MissingRungsAreFetchedOneAfterAnotherIgnoringFailures) {
  hub.on("GET", "/nibble.gguf", Script::respond(503, "later"));
  hub.on("GET", "/wordxl.gguf", Script::respond(200, kWordXl));
  // The first rung gets a 503 and the second has no sources, so it sends no request. The third is
  // still fetched, which makes two requests, in the order of the list.
  fetch_missing_rungs({"quarnex-nibble", "quarnex-word", "quarnex-wordxl"}, store);
  EXPECT_FALSE(fs::exists(blob(kNibble)));
  EXPECT_EQ(read_text(blob(kWordXl)), kWordXl);
  auto paths = hub.requests();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].path, "/nibble.gguf");
  EXPECT_EQ(paths[1].path, "/wordxl.gguf");
}

class EnsureCommandTest : public DownloadTest {
 protected:
  // The base class is built first, so store is ready here. The variable is declared before app, so
  // it is set before the app exists and restored after the app is gone.
  ScopedEnv weights{"QUARNEX_WEIGHTS_DIR", store.string()};
  App app;
  void SetUp() override {
    // The override hides the base version, so it has to be called here, or the manifest would keep
    // its compiled-in sources.
    DownloadTest::SetUp();
    register_managed_states(app);
  }
};

TEST_F(EnsureCommandTest, FetchesPicoAndReportsTheTier) {
  hub.on("GET", "/pico.gguf", Script::respond(200, kPico));
  auto reply = testing::call(app, "quarnex_ensure_base_weights", json{{"backgroundFullTier", false}});
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value["present_rungs"][0], "quarnex-pico");
  // The tier is not fixed by the test, so readiness is checked only when the reported tier is the
  // laptop one.
  if (reply.value["tier_id"] == "laptop_pico_edge") {
    EXPECT_TRUE(reply.value["ready"].get<bool>());
  }
  // With the background fetch turned off nothing but pico was asked for.
  EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(EnsureCommandTest, FailuresAndBadArgumentsGiveTheirTexts) {
  hub.on("GET", "/pico.gguf", Script::respond(404, "gone"));
  // Without the argument the command still runs and gets as far as the download, so
  // "backgroundFullTier" is optional. A value of the wrong type is refused with a text that names
  // the argument and the command.
  auto reply = testing::call(app, "quarnex_ensure_base_weights", json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "failed to download quarnex-pico: " + hub.url("/pico.gguf") + ": HTTP 404 Not Found");
  auto bad = testing::call(app, "quarnex_ensure_base_weights", json{{"backgroundFullTier", "yes"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error(),
            "invalid args `backgroundFullTier` for command `quarnex_ensure_base_weights`: invalid type: string "
            "\"yes\", expected a boolean");
}

}  // namespace
}  // namespace velto::weights
