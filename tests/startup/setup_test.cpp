/*
 * Runs the start-up hook setup_app and its helpers against a scripted world, then checks what the
 * hook leaves behind. FakeWorld supplies the probe, spawn, sleep and settings callbacks, and each
 * probe, spawn and sleep is appended to one shared log, so a test can compare exact order as well
 * as counts. The fixture clears the environment variables first; a test then sets its own, scripts
 * ports and settings, calls setup_app, and reads back the log, the environment and the states
 * registered in the App. The listener test is the exception: it opens a real socket.
 */
#include "startup/setup.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "base/env.hpp"
#include "base/port_probe.hpp"
#include "fennix_server/tool_server.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

using std::chrono::milliseconds;
using testing::ScopedEnv;
using testing::TempHome;

// The outside world of the hook, scripted: which ports answer (and from which probe on),
// and a record of every probe, start and sleep in order.
struct FakeWorld {
  // A port missing from the map never answers. With 0 it answers from the first probe; with 3 the
  // probes numbered 0, 1 and 2 fail and the fourth succeeds.
  std::map<uint16_t, int> opens_after;  // port -> number of earlier probes that fail
  // Counts run on for the life of the FakeWorld, so a second setup_app on the same object
  // continues where the first one stopped.
  std::map<uint16_t, int> probes_seen;
  // Entries look like "probe 8787/400" (port, then timeout in milliseconds), "spawn python3" and
  // "sleep 250". Tests compare them as whole strings, so a change of format breaks them.
  std::vector<std::string> log;
  // Keeps the full options because the log holds just the program name; the remaining arguments
  // and the working folder are checked here.
  std::vector<process::SpawnOptions> spawned;
  bool spawn_fails = false;
  UserSettings settings;

  // The callbacks capture this, so the FakeWorld must outlive the returned SetupWorld and stay at
  // the same address. They read the maps and settings when called, so a test may still change
  // those after calling world().
  SetupWorld world() {
    SetupWorld w;
    w.probe = [this](uint16_t port, milliseconds timeout) {
      log.push_back("probe " + std::to_string(port) + "/" + std::to_string(timeout.count()));
      // The post-increment yields the number of earlier probes of this port, which is what
      // opens_after is compared with.
      int seen = probes_seen[port]++;
      auto found = opens_after.find(port);
      return found != opens_after.end() && seen >= found->second;
    };
    w.spawn = [this](process::SpawnOptions options) -> Status {
      // Logged and stored before the failure check, so an attempt that fails is still visible to
      // the tests.
      log.push_back("spawn " + options.argv.front());
      spawned.push_back(options);
      if (spawn_fails) return fail("program not found: python3");
      return {};
    };
    // Records the pause without waiting. Loops in the hook that are bounded by a number of sleeps
    // therefore finish at once.
    w.sleep = [this](milliseconds d) { log.push_back("sleep " + std::to_string(d.count())); };
    w.load_settings = [this] { return settings; };
    return w;
  }

  // Matches whole entries, so a probe of the same port with another timeout is not counted.
  size_t count(const std::string& entry) const { return std::count(log.begin(), log.end(), entry); }
};

// Every variable the hook reads or writes, cleared for the test and restored after it.
class SetupTest : public ::testing::Test {
 protected:
  SetupTest() {
    for (const char* name :
         {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY", "XAI_API_KEY", "GROK_API_KEY",
          "OPENROUTER_API_KEY", "MISTRAL_API_KEY", "GROQ_API_KEY", "ZADORUZA_FALLBACK_ANTHROPIC",
          "ZADORUZA_FALLBACK_OPENAI", "ZADORUZA_FALLBACK_GEMINI", "ZADORUZA_FALLBACK_XAI",
          "ZADORUZA_FALLBACK_OPENROUTER", "ZADORUZA_FALLBACK_MISTRAL", "ZADORUZA_FALLBACK_GROQ",
          "ZADORUZA_GEMINI_BASE", "ZADORUZA_OPENROUTER_URL", "ZADORUZA_MISTRAL_URL", "ZADORUZA_GROQ_URL",
          "ZADORUZA_PELK", "VELTO_SERVICES_PORT", "ZADORUZA_VELTO_SERVICES", "ZADORUZA_MAX_CONCURRENCY",
          "HOLMVANE_SECONDVELTO_ROOT"}) {
      // The guards live in a vector because each must last as long as the fixture. Values that a
      // test body sets later with env::set are covered by the same restore.
      cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
  }
  TempHome home;
  FakeWorld fake;
  // Declared last and so destroyed first: the variables are restored while the temporary home
  // still exists.
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;

  void proxy_answers_everywhere() {
    // Covers the proxy's main port and its three side ports. The companion's port 8799 is left out
    // on purpose of the scripts, so it stays silent unless a test opens it.
    for (uint16_t port : {8787, 8790, 8791, 8792}) fake.opens_after[port] = 0;
  }
};

// Four rules meet here: a copied key is trimmed, a key of blanks counts as absent, a key equal to
// the placeholder is not a user key, and a fallback that already has a value is not overwritten.
TEST_F(SetupTest, FallbackKeysCopyTrimmedUserKeysOnly) {
  env::set("ANTHROPIC_API_KEY", "  sk-ant  ");
  env::set("OPENAI_API_KEY", "   ");
  env::set("GEMINI_API_KEY", "gem");
  env::set("GOOGLE_API_KEY", "goog");
  env::set("XAI_API_KEY", "vqffvt-def-mgys");
  env::set("GROQ_API_KEY", "groq");
  env::set("ZADORUZA_FALLBACK_GROQ", "kept");
  copy_fallback_keys(kDefaultProxyPlaceholder);
  EXPECT_EQ(env::get("ZADORUZA_FALLBACK_ANTHROPIC"), "sk-ant");
  EXPECT_EQ(env::get("ZADORUZA_FALLBACK_OPENAI"), std::nullopt);
  EXPECT_EQ(env::get("ZADORUZA_FALLBACK_GEMINI"), "gem");  // Gemini's row comes before Google's
  EXPECT_EQ(env::get("ZADORUZA_FALLBACK_XAI"), std::nullopt);
  EXPECT_EQ(env::get("ZADORUZA_FALLBACK_GROQ"), "kept");
  EXPECT_EQ(env::get("ANTHROPIC_API_KEY"), "  sk-ant  ");  // the key itself is left alone
}

// Gemini and Google keys share one fallback variable. Google's row fills it when Gemini's has left
// it empty.
TEST_F(SetupTest, OnlyAGoogleKeyFillsTheGeminiFallback) {
  env::set("GOOGLE_API_KEY", "goog");
  copy_fallback_keys(kDefaultProxyPlaceholder);
  EXPECT_EQ(env::get("ZADORUZA_FALLBACK_GEMINI"), "goog");
}

// The main port answers the deciding probe, so nothing is spawned and nothing sleeps. Each side
// port gets its own URL variable, and the Gemini fallback stays unset because the placeholder is
// not a user key.
TEST_F(SetupTest, AnsweringProxyRoutesEveryProviderWithThePlaceholder) {
  proxy_answers_everywhere();
  setup_app(*std::make_unique<App>(), fake.world());
  EXPECT_EQ(env::get("GEMINI_API_KEY"), "vqffvt-def-mgys");
  EXPECT_EQ(env::get("ZADORUZA_GEMINI_BASE"), "http://127.0.0.1:8787/v1beta/models");
  EXPECT_EQ(env::get("ZADORUZA_OPENROUTER_URL"), "http://127.0.0.1:8790/api/v1/chat/completions");
  EXPECT_EQ(env::get("ZADORUZA_MISTRAL_URL"), "http://127.0.0.1:8791/v1/chat/completions");
  EXPECT_EQ(env::get("ZADORUZA_GROQ_URL"), "http://127.0.0.1:8792/openai/v1/chat/completions");
  EXPECT_EQ(env::get("GROQ_API_KEY"), "vqffvt-def-mgys");
  EXPECT_EQ(env::get("ZADORUZA_FALLBACK_GEMINI"), std::nullopt);
  // One probe to decide, four to route (400 ms each), then the companion's (300 ms).
  EXPECT_EQ(fake.log, (std::vector<std::string>{"probe 8787/400", "probe 8787/400", "probe 8790/400",
                                                 "probe 8791/400", "probe 8792/400", "probe 8799/300"}));
}

// The configuration has to be built after routing has written the environment; built earlier,
// gemini_key would be empty here. No route writes an OpenAI key, so that one stays unset.
TEST_F(SetupTest, TheConfigurationReadsTheRoutedKeys) {
  proxy_answers_everywhere();
  App app;
  setup_app(app, fake.world());
  auto state = app.states().get<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->clone_config().gemini_key, "vqffvt-def-mgys");
  EXPECT_EQ(state->clone_config().openai_key, std::nullopt);
}

// Routing fills gaps and does not replace values. The user's key keeps its blanks while the
// fallback gets the trimmed copy, and a Mistral URL that was already set survives although port
// 8791 answers.
TEST_F(SetupTest, AUserKeyStaysAndOnlyTheUrlIsWritten) {
  proxy_answers_everywhere();
  env::set("GEMINI_API_KEY", " mine ");
  env::set("ZADORUZA_MISTRAL_URL", "http://elsewhere");
  setup_app(*std::make_unique<App>(), fake.world());
  EXPECT_EQ(env::get("GEMINI_API_KEY"), " mine ");
  EXPECT_EQ(env::get("ZADORUZA_FALLBACK_GEMINI"), "mine");
  EXPECT_EQ(env::get("ZADORUZA_GEMINI_BASE"), "http://127.0.0.1:8787/v1beta/models");
  EXPECT_EQ(env::get("ZADORUZA_MISTRAL_URL"), "http://elsewhere");
}

// A Google key does not count as a Gemini key for routing: GEMINI_API_KEY is still empty, so it
// receives the placeholder, and the configuration reads that instead of "goog". The real key
// remains reachable through the fallback.
TEST_F(SetupTest, OnlyAGoogleKeyAndTheProxyGiveGeminiThePlaceholder) {
  proxy_answers_everywhere();
  env::set("GOOGLE_API_KEY", "goog");
  App app;
  setup_app(app, fake.world());
  EXPECT_EQ(env::get("ZADORUZA_FALLBACK_GEMINI"), "goog");
  EXPECT_EQ(env::get("GEMINI_API_KEY"), "vqffvt-def-mgys");
  EXPECT_EQ(app.states().get<AppState>()->clone_config().gemini_key, "vqffvt-def-mgys");
}

// The setting replaces the default in both roles: as the value written into empty keys, and as the
// value recognised as no user key. That is why the OpenRouter key, equal to the custom word, is
// not copied.
TEST_F(SetupTest, ThePlaceholderIsASetting) {
  proxy_answers_everywhere();
  fake.settings.extra["pelkPlaceholder"] = "my-proxy-word";
  env::set("OPENROUTER_API_KEY", "my-proxy-word");
  setup_app(*std::make_unique<App>(), fake.world());
  EXPECT_EQ(env::get("GEMINI_API_KEY"), "my-proxy-word");
  EXPECT_EQ(env::get("ZADORUZA_FALLBACK_OPENROUTER"), std::nullopt);
}

// Turning the preference off skips the deciding probe, the start and the routes. The companion
// check does not depend on it, so its single probe remains.
TEST_F(SetupTest, ProxyPreferenceFalseProbesAndStartsNothing) {
  fake.settings.pelk_prefer_rotating_proxy = false;
  setup_app(*std::make_unique<App>(), fake.world());
  EXPECT_EQ(fake.log, std::vector<std::string>{"probe 8799/300"});
}

// The deciding probe still runs, but a closed port then ends the proxy's part: no start, no
// waiting and no routing probes.
TEST_F(SetupTest, AutoStartFalseWithTheProxyDownStartsNothing) {
  fake.settings.pelk_auto_start = false;
  setup_app(*std::make_unique<App>(), fake.world());
  EXPECT_EQ(fake.log, (std::vector<std::string>{"probe 8787/400", "probe 8799/300"}));
  EXPECT_TRUE(fake.spawned.empty());
}

// The configured folder is never created here, so the script cannot be found in it.
TEST_F(SetupTest, AMissingProxyScriptStartsNothing) {
  fake.settings.pelk_path = (home.root() / "pelk").string();
  setup_app(*std::make_unique<App>(), fake.world());
  EXPECT_TRUE(fake.spawned.empty());
}

TEST_F(SetupTest, AStartedProxyIsAwaitedThenRouted) {
  auto folder = home.root() / "pelk";
  // An empty file is enough, since the spawn is faked and the script never runs.
  testing::write_text(folder / "rotating_proxy.py", "");
  fake.settings.pelk_path = folder.string();
  // Port 8787 fails the deciding probe and two waiting probes, then opens on its fourth. Port 8791
  // fails once, which ends that round before 8792 is tried; after a sleep the next round starts
  // again from 8790.
  fake.opens_after = {{8787, 3}, {8790, 0}, {8791, 1}, {8792, 0}};
  setup_app(*std::make_unique<App>(), fake.world());
  ASSERT_EQ(fake.spawned.size(), 1u);
  EXPECT_EQ(fake.spawned[0].argv, (std::vector<std::string>{"python3", "rotating_proxy.py", "--all"}));
  // The script is named without a path in argv, so the working folder has to be the proxy's own.
  EXPECT_EQ(fake.spawned[0].cwd, folder);
  EXPECT_EQ(fake.log, (std::vector<std::string>{
                          "probe 8787/400", "spawn python3",
                          // main port: closed twice (after the first probe), then open
                          "probe 8787/400", "sleep 250", "probe 8787/400", "sleep 250", "probe 8787/400",
                          // the further probe, then the side ports until all three answer
                          "probe 8787/400", "probe 8790/400", "probe 8791/400", "sleep 250", "probe 8790/400",
                          "probe 8791/400", "probe 8792/400",
                          // routes
                          "probe 8787/400", "probe 8790/400", "probe 8791/400", "probe 8792/400",
                          "probe 8799/300"}));
  EXPECT_EQ(env::get("ZADORUZA_GROQ_URL"), "http://127.0.0.1:8792/openai/v1/chat/completions");
}

// No port ever opens, so the wait runs to its limit: 16 sleeps of 250 ms, 4000 ms in all. Port
// 8787 is probed once to decide, 16 times while waiting, once more after it and once for routing,
// 19 in total. The single probe of 8790 shows that the side ports were not polled in rounds.
TEST_F(SetupTest, AProxyThatNeverOpensIsWaitedForWithinTheBoundsAndNotRouted) {
  env::set("ZADORUZA_PELK", (home.root() / "p").string());
  testing::write_text(home.root() / "p" / "rotating_proxy.py", "");
  setup_app(*std::make_unique<App>(), fake.world());
  EXPECT_EQ(fake.count("sleep 250"), 16u);
  EXPECT_EQ(fake.count("probe 8787/400"), 1u + 16u + 1u + 1u);
  EXPECT_EQ(fake.count("probe 8790/400"), 1u);
  EXPECT_EQ(env::get("ZADORUZA_GEMINI_BASE"), std::nullopt);
  EXPECT_EQ(env::get("GEMINI_API_KEY"), std::nullopt);
}

// A failed spawn ends the proxy's part without waiting or routing, yet the hook goes on to the
// companion instead of giving up.
TEST_F(SetupTest, AProxyThatCannotStartIsNotAwaited) {
  env::set("ZADORUZA_PELK", (home.root() / "p").string());
  testing::write_text(home.root() / "p" / "rotating_proxy.py", "");
  fake.spawn_fails = true;
  setup_app(*std::make_unique<App>(), fake.world());
  EXPECT_EQ(fake.count("sleep 250"), 0u);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"probe 8787/400", "spawn python3", "probe 8799/300"}));
}

// A variable made of blanks is treated as unset. The working folder of the spawn reveals which
// source was used.
TEST_F(SetupTest, BlankProxyVariableFallsBackToTheSetting) {
  auto folder = home.root() / "from-settings";
  testing::write_text(folder / "rotating_proxy.py", "");
  env::set("ZADORUZA_PELK", "   ");
  fake.settings.pelk_path = folder.string();
  setup_app(*std::make_unique<App>(), fake.world());
  ASSERT_EQ(fake.spawned.size(), 1u);
  EXPECT_EQ(fake.spawned[0].cwd, folder);
}

// An empty optional means the variable is unset, which is a different case from an empty string;
// both expect the default port.
struct PortCase {
  std::optional<std::string> value;
  uint16_t port;
};

// A leading plus is accepted, but a blank on either side rejects the whole value. 70000 does not
// fit in 16 bits, and 0 is refused although it does fit.
TEST_F(SetupTest, CompanionPortParsesUntrimmedDecimal) {
  for (const auto& c : std::vector<PortCase>{{std::nullopt, 8799},
                                             {"8800", 8800},
                                             {"+8800", 8800},
                                             {"8800 ", 8799},
                                             {" 8800", 8799},
                                             {"70000", 8799},
                                             {"0", 8799},
                                             {"x", 8799},
                                             {"", 8799}}) {
    // Scoped to one iteration, so each value is undone before the next is set.
    ScopedEnv port("VELTO_SERVICES_PORT", c.value);
    EXPECT_EQ(companion_port(), c.port) << c.value.value_or("<unset>");
  }
}

// Runs the hook three times: script missing, script present with a silent port, script present
// with an answering port. Later runs use a new FakeWorld because the log and the spawn list
// accumulate.
TEST_F(SetupTest, CompanionStartsOnlyWhenSilentAndItsScriptExists) {
  auto folder = home.root() / "services";
  env::set("ZADORUZA_VELTO_SERVICES", folder.string());
  env::set("VELTO_SERVICES_PORT", "9911");
  // Keeps the proxy out of the way, so that any spawn seen belongs to the companion and its probe
  // is the first log entry.
  fake.settings.pelk_prefer_rotating_proxy = false;
  setup_app(*std::make_unique<App>(), fake.world());
  EXPECT_TRUE(fake.spawned.empty());  // no server.py yet

  testing::write_text(folder / "server.py", "");
  FakeWorld silent;
  silent.settings = fake.settings;
  setup_app(*std::make_unique<App>(), silent.world());
  ASSERT_EQ(silent.spawned.size(), 1u);
  EXPECT_EQ(silent.spawned[0].argv, (std::vector<std::string>{"python3", "server.py"}));
  EXPECT_EQ(silent.spawned[0].cwd, folder);
  EXPECT_EQ(silent.log.front(), "probe 9911/300");

  FakeWorld answering;
  answering.settings = fake.settings;
  // server.py still exists at this point, so the answering port alone is what prevents the start.
  answering.opens_after[9911] = 0;
  setup_app(*std::make_unique<App>(), answering.world());
  EXPECT_TRUE(answering.spawned.empty());
}

TEST_F(SetupTest, RegistersTheSixStatesWithTheirPermits) {
  // The number becomes the count of run permits, all of them free right after setup.
  env::set("ZADORUZA_MAX_CONCURRENCY", "4");
  App app;
  setup_app(app, fake.world());
  EXPECT_NE(app.states().get<PendingAsks>(), nullptr);
  EXPECT_NE(app.states().get<EnclaveManager>(), nullptr);
  EXPECT_NE(app.states().get<ClaudeSessions>(), nullptr);
  EXPECT_NE(app.states().get<AntigravitySessions>(), nullptr);
  auto lan = app.states().get<LanServerState>();
  ASSERT_NE(lan, nullptr);
  // Setup registers the LAN server's state but gives it no port.
  EXPECT_FALSE(lan->port.has_value());
  auto state = app.states().get<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->run_permits->available(), 4u);
  EXPECT_EQ(state->clone_config().index_cache_path, home.data_folder() / "secondvelto_index.json");
}

TEST_F(SetupTest, ABrokenSettingsFileStillCompletesTheHook) {
  testing::write_text(home.data_folder() / "settings.json", "{ not json");
  auto world = fake.world();
  // The scripted loader returns ready settings and never reads the disk, so the real one takes its
  // place. Probes, spawns and sleeps stay scripted.
  world.load_settings = [] { return velto::load_settings(); };
  App app;
  setup_app(app, world);
  EXPECT_NE(app.states().get<AppState>(), nullptr);
}

// A real listener on an ephemeral port answers; once it is closed, the port does not.
TEST(LoopbackPortAnswers, SeesARealListener) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0 from the zeroed struct, which makes bind pick a free one.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // No accept call is needed: the kernel completes connections for a listening socket from its
  // backlog.
  ASSERT_EQ(::listen(fd, 4), 0);
  // Passed in as the buffer's capacity. The call fills in the address actually bound, including
  // the chosen port.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  uint16_t port = ntohs(address.sin_port);
  EXPECT_TRUE(loopback_port_answers(port, milliseconds(400)));
  ::close(fd);
  EXPECT_FALSE(loopback_port_answers(port, milliseconds(400)));
}

TEST_F(SetupTest, StartsTheBrokerBeforeTheStatesAndTheToolServerWithTheRegisteredAsks) {
  App app;
  // The callbacks capture this pointer by reference, so assigning it again points their checks at
  // another App.
  App* expected = &app;
  SetupWorld world = fake.world();
  std::shared_ptr<PendingAsks> given;
  std::string path_id;
  world.start_auth_broker = [&](App& started) {
    EXPECT_EQ(&started, expected);
    // A null result proves the order: had the registrations already run, the asks would be found
    // here.
    EXPECT_EQ(started.states().get<PendingAsks>(), nullptr);  // before the registrations
    fake.log.push_back("broker");
  };
  world.start_tool_server = [&](App& started, std::shared_ptr<PendingAsks> asks, const std::string& id) {
    EXPECT_EQ(&started, expected);
    EXPECT_EQ(started.states().get<AppState>(), nullptr);  // before the application state
    given = asks;
    path_id = id;
    fake.log.push_back("tool server");
  };
  // Set after world() was called and still effective, because the loader copies the settings when
  // the hook asks for them.
  fake.settings.extra["fennixPathId"] = "Custom42";
  setup_app(app, world);
  // Compares just the last two entries; the probes come before them.
  EXPECT_EQ(std::vector<std::string>(fake.log.end() - 2, fake.log.end()), (std::vector<std::string>{"broker", "tool server"}));
  ASSERT_NE(given, nullptr);
  // Comparing shared pointers compares addresses, so an equal but separate object would fail.
  EXPECT_EQ(given, app.states().get<PendingAsks>());  // the same map, not a copy
  EXPECT_EQ(path_id, "Custom42");

  // A path id that is not letters and digits falls back to the compiled-in one.
  for (json value : {json("has/slash"), json(""), json(42)}) {
    fake.settings.extra["fennixPathId"] = value;
    App other;
    // Must be updated before the call, since both callbacks compare the App they receive with it.
    expected = &other;
    setup_app(other, world);
    // The values fail for different reasons: a slash, no characters at all, and a number instead
    // of a string.
    EXPECT_EQ(path_id, kDefaultToolServerPathId) << value.dump();
  }
}

// Checks the clean-up by name, age and lock. A removable name starts with a dot and the store's
// name and ends in 16 lowercase hex digits plus .tmp; the weights registry's ends in .tmp and
// decimal digits instead.
TEST_F(SetupTest, TemporariesThatAWriterAbandonedBesideTheStoresGoFirst) {
  namespace fs = std::filesystem;
  fs::path data = home.data_folder();
  fs::path weights = home.root() / "weights";
  ScopedEnv weights_dir("QUARNEX_WEIGHTS_DIR", weights.string());
  ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  // Pairs a file with whether setup should delete it, so the same loop checks both outcomes.
  struct Entry {
    fs::path path;
    bool removed;
  };
  // Left by a process that ended mid-write: older than this process and held by nobody.
  const Entry old_entries[] = {
      {data / ".settings.json.0123456789abcdef.tmp", true},
      {data / ".provider_secrets.json.fedcba9876543210.tmp", true},
      {data / ".work_package_artifact_mirrors.json.00000000deadbeef.tmp", true},
      {data / ".secondvelto_index.json.0a1b2c3d4e5f6a7b.tmp", true},
      {data / ".code_index_5f3a.json.1111222233334444.tmp", true},
      {weights / ".registry.json.tmp.1733990000123456789", true},
      // The stores themselves and what only looks like a temporary stay.
      {data / "settings.json", false},
      {data / "settings.json.corrupt-2024-01-01T00-00-00Z", false},
      {data / ".settings.json.notes.tmp", false},
      {data / ".settings.json.0123456789ABCDEF.tmp", false},
      {data / "settings.json.0123456789abcdef.tmp", false},
      {weights / "registry.json", false},
      {weights / ".registry.json.tmp.12ab", false},
  };
  // An hour back is well before this process started, which leaves the name to decide the fate of
  // these files.
  auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& entry : old_entries) {
    testing::write_text(entry.path, "{}");
    // Has to follow the write, which would otherwise set the time to now.
    fs::last_write_time(entry.path, long_ago);
  }
  // A writer still at work holds its temporary locked; one written since this process
  // started may belong to a writer that has not locked it yet.
  fs::path held = data / ".settings.json.aaaaaaaaaaaaaaaa.tmp";
  // Keeps its current time and takes no lock, so its age alone must save it.
  fs::path fresh = data / ".provider_secrets.json.bbbbbbbbbbbbbbbb.tmp";
  testing::write_text(held, "{");
  fs::last_write_time(held, long_ago);
  testing::write_text(fresh, "{");
  // A flock belongs to the open file description, so a separate open conflicts with it even inside
  // this same process. Read access is enough to take the lock.
  int writer = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);

  setup_app(*std::make_unique<App>(), fake.world());
  // The file must exist exactly when it was not marked for removal, hence the inequality.
  for (const auto& entry : old_entries) EXPECT_NE(fs::exists(entry.path), entry.removed) << entry.path;
  // Old and with a removable name, so the lock is all that protects it. The descriptor therefore
  // stays open until after this check.
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(fresh));
  ::close(writer);
}

}  // namespace
}  // namespace velto
