/*
 * Fixes which base URLs local_inference_candidates returns and in what order. A pinned URL that is
 * not blank, or else a configured URL that is not a default, is returned alone. Otherwise the port
 * files come first and the two default addresses after them, with duplicates removed. The tests
 * write port files into a private folder tree and run from its deepest folder, because the search
 * starts at the working folder. The backend switch is tested apart from this, at the end.
 */
#include "quarnex_client/local_endpoints.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_text;
using Urls = std::vector<std::string>;

// A private home and a working folder three levels below it, so every port folder of the
// search (variable, working folder, parent, grandparent, home) is a distinct test folder.
class LocalEndpoints : public ::testing::Test {
 protected:
  TempHome home;
  fs::path work = home.root() / "w1" / "w2" / "w3";
  // Taken during construction, before SetUp changes the working folder of the whole process.
  fs::path saved_cwd = fs::current_path();
  ScopedEnv pinned{"LOCAL_INFERENCE_URL", std::nullopt};
  ScopedEnv ports_dir{"QUARNEX_RUNTIME_PORTS_DIR", std::nullopt};

  void SetUp() override {
    fs::create_directories(work);
    fs::current_path(work);
  }
  // Runs before the members are destroyed, so the process has left the private home by then and
  // later tests start where this one did.
  void TearDown() override { fs::current_path(saved_cwd); }

  static void port_file(const fs::path& folder, const std::string& name, const std::string& text) {
    write_text(folder / ".quarnex" / "runtime" / "ports" / (name + ".json"), text);
  }
};

TEST_F(LocalEndpoints, WithoutPortFilesTheDefaultsAreTried) {
  EXPECT_EQ(local_inference_candidates("http://127.0.0.1:11435"),
            (Urls{"http://127.0.0.1:11435", "http://127.0.0.1:11434"}));
}

TEST_F(LocalEndpoints, ThePinnedUrlWinsOverEverythingWhenItIsNotBlank) {
  port_file(work, "conduit", R"({"port":11500})");
  ScopedEnv set("LOCAL_INFERENCE_URL", "  http://127.0.0.1:9999//  ");
  EXPECT_EQ(local_inference_candidates("http://10.0.0.1:1"), (Urls{"http://127.0.0.1:9999"}));
  // Each of these is empty once blanks and slashes are stripped and so counts as not set; the port
  // file then leads the list.
  for (const char* ignored : {"   ", "//", " / "}) {
    ScopedEnv blank("LOCAL_INFERENCE_URL", ignored);
    EXPECT_EQ(local_inference_candidates("http://127.0.0.1:11435").front(), "http://127.0.0.1:11500") << ignored;
  }
}

TEST_F(LocalEndpoints, AConfiguredUrlOtherThanTheDefaultsIsUsedAlone) {
  port_file(work, "conduit", R"({"port":11500})");
  // The flag says whether the URL is used alone. Blanks and a trailing slash do not stop a URL
  // from counting as a default, and localhost matches too, but an upper-case scheme or an added
  // path makes it a different address.
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:11434/", false},
      {" http://127.0.0.1:11435 ", false},
      {"", false},
      {"HTTP://127.0.0.1:11435", true},
      {"http://127.0.0.1:11435/v1", true},
      {"http://127.0.0.1:7000", true},
  };
  for (const auto& [configured, alone] : cases) {
    auto list = local_inference_candidates(configured);
    if (alone) {
      std::string expected = configured;
      EXPECT_EQ(list, (Urls{expected})) << configured;
    } else {
      EXPECT_EQ(list.front(), "http://127.0.0.1:11500") << configured;
    }
  }
}

// Names outrank folders: brisel-control comes first although it lies in home, the last folder
// searched. The conduit files follow from the working folder upwards, and ::1 gains brackets in
// its URL. Ports 0 and 65536, a port given as text and the host "localhost" are all dropped. The
// default 11435 keeps the place its port file gave it, so only 11434 is added at the end.
TEST_F(LocalEndpoints, PortFilesAreReadByNameThenFolderAndOnlyLoopbackPortsCount) {
  port_file(home.root(), "brisel-control", R"({"port":11601})");
  port_file(work, "conduit", R"({"host":" ::1 ","port":11500})");
  port_file(work.parent_path(), "conduit", R"({"host":"127.0.0.1","port":65535})");
  port_file(work.parent_path().parent_path(), "conduit", R"({"port":11435})");  // a default, at its own place
  port_file(work, "fluxen", R"({"port":11601})");                                // a duplicate
  port_file(work.parent_path(), "fluxen", R"({"host":"localhost","port":11700})");
  port_file(work.parent_path().parent_path(), "fluxen", R"({"port":"11701"})");
  port_file(home.root(), "fluxen", R"({"port":65536})");
  port_file(home.root(), "conduit", R"({"port":0})");
  EXPECT_EQ(local_inference_candidates("http://127.0.0.1:11435"),
            (Urls{"http://127.0.0.1:11601", "http://[::1]:11500", "http://127.0.0.1:65535", "http://127.0.0.1:11435",
                  "http://127.0.0.1:11434"}));
}

TEST_F(LocalEndpoints, BrokenPortFilesArePassedOverSilently) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "http://127.0.0.1:11435"},
      {"{", "http://127.0.0.1:11435"},
      {"[11500]", "http://127.0.0.1:11435"},
      {R"({"port":11500.5})", "http://127.0.0.1:11435"},
      {R"({"port":-1})", "http://127.0.0.1:11435"},
      {"\xFF\xFE", "http://127.0.0.1:11435"},
      {R"({"host":3,"port":11800})", "http://127.0.0.1:11800"},  // a host that is no string is 127.0.0.1
  };
  for (const auto& [text, first] : cases) {
    // Every round overwrites the same file, so each text is judged alone.
    port_file(work, "brisel-control", text);
    EXPECT_EQ(local_inference_candidates("").front(), first) << text;
  }
}

TEST_F(LocalEndpoints, ThePortsFolderVariableIsSearchedFirstAndUsedAsItIs) {
  // The variable names the folder that holds the files directly, with no .quarnex/runtime/ports
  // below it, and blanks around the path are stripped.
  fs::path folder = home.root() / "announced";
  write_text(folder / "fluxen.json", R"({"port":12000})");
  port_file(work, "fluxen", R"({"port":12001})");
  ScopedEnv set("QUARNEX_RUNTIME_PORTS_DIR", " " + folder.string() + " ");
  EXPECT_EQ(local_inference_candidates(""),
            (Urls{"http://127.0.0.1:12000", "http://127.0.0.1:12001", "http://127.0.0.1:11435", "http://127.0.0.1:11434"}));
}

// The value is trimmed and compared without regard to case, but as a whole: " Force-OLLAMA "
// matches, while "ollama2" does not.
TEST(LocalBackend, OnlyOllamaValuesForceTheCompatibilityInterface) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {" Force-OLLAMA ", true}, {"ollama", true}, {"ollama2", false}, {"llamacpp", false},
      {"", false},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv backend("ZADORUZA_LOCAL_INFERENCE_BACKEND", value);
    EXPECT_EQ(local_backend_is_ollama(), expected) << value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace velto
