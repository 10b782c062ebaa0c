// The knowledge auto-index start-up task.
#include "startup/startup_tasks.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/app_state.hpp"
#include "support/event_recorder.hpp"
#include "support/knowledge_fixture.hpp"

namespace velto {
namespace {

using testing::call;
using testing::EventRecorder;
using testing::ScopedEnv;

class AutoIndex : public testing::KnowledgeTest {
 protected:
  // Runs the task to its end in a fresh application and answers secondvelto_status.
  std::string status_after_auto_index(const std::filesystem::path& root) {
    ScopedEnv notes("HOLMVANE_SECONDVELTO_ROOT", root.string());
    App app;
    EventRecorder events(app);
    register_managed_states(app);
    auto_index_secondvelto(app);
    progress = events.named("index-progress").size();
    return call(app, "secondvelto_status").value.dump();
  }
  size_t progress = 0;
};

TEST_F(AutoIndex, BuildsTheNoteIndexOnceAndAMissingFolderFailsQuietly) {
  auto missing = home.root() / "no-notes";
  EXPECT_EQ(status_after_auto_index(missing), R"({"indexed":false,"chunks":0,"root":")" + missing.string() + "\"}");
  EXPECT_EQ(progress, 0u);

  // A root that is a file is walked as that one file; this one is not a note.
  auto file = home.root() / "notes-file";
  testing::write_text(file, "not a note");
  EXPECT_EQ(status_after_auto_index(file), R"({"indexed":true,"chunks":0,"root":")" + file.string() + "\"}");

  auto notes = folder("notes");
  put(notes / "a.md", "alpha");
  put(notes / "b.md", "beta");
  EXPECT_EQ(status_after_auto_index(notes), R"({"indexed":true,"chunks":2,"root":")" + notes.string() + "\"}");
  EXPECT_EQ(progress, 3u);
}

TEST_F(AutoIndex, TheStartedTaskRunsInTheBackground) {
  auto notes = folder("notes");
  put(notes / "a.md", "alpha");
  ScopedEnv root("HOLMVANE_SECONDVELTO_ROOT", notes.string());
  App app;
  EventRecorder events(app);
  register_managed_states(app);
  start_secondvelto_auto_index(app);
  ASSERT_TRUE(events.wait_until([](const auto& all) {
    for (const auto& event : all) {
      if (event.name == "index-progress" && event.payload["message"] == "done") return true;
    }
    return false;
  }));
  // The index is stored right after the last progress event.
  for (int i = 0; i < 2000 && call(app, "secondvelto_status").value["indexed"] != true; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(call(app, "secondvelto_status").value["chunks"], 1);
}

}  // namespace
}  // namespace velto
