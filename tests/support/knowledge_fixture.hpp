// A private home, a fake local runtime reached through LOCAL_INFERENCE_URL, the remote
// bridge switched off unless a test points it at a fake, and folders of notes and code.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fakes/fake_embedding_runtime.hpp"
#include "support/test_env.hpp"

namespace velto::testing {

class KnowledgeTest : public ::testing::Test {
 protected:
  TempHome home;
  fakes::FakeEmbeddingRuntime runtime;
  ScopedEnv pinned{"LOCAL_INFERENCE_URL", runtime.url()};
  ScopedEnv backend{"ZADORUZA_LOCAL_INFERENCE_BACKEND", std::nullopt};
  ScopedEnv bridge_off{"TRELLOC_RAG_OFF", "1"};
  ScopedEnv budget{"ZADORUZA_RECALL_BUDGET_CHARS", std::nullopt};

  std::filesystem::path folder(const std::string& name) {
    auto path = home.root() / name;
    std::filesystem::create_directories(path);
    return path;
  }
  // Writes a file (parents created) and gives it a fixed modification time.
  std::filesystem::path put(const std::filesystem::path& path, const std::string& text, int64_t mtime = 1700000000) {
    std::filesystem::create_directories(path.parent_path());
    write_text(path, text);
    set_mtime(path, mtime);
    return path;
  }
  static void set_mtime(const std::filesystem::path& path, int64_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

}  // namespace velto::testing
