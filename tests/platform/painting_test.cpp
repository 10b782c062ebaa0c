/*
 * Checks which of three environment variables are set for a given device folder and given user
 * values, and which of them child processes inherit. Each case prepares the folder and the user's
 * values, runs prefer_cpu_painting_without_gpu and compares every variable. The painting value
 * decides the rest: the allocator variables are filled in only where painting ends up as 1, and a
 * value the user gave is kept unless it is blank.
 */
#include "platform/painting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/env.hpp"
#include "support/test_env.hpp"

namespace velto::platform {
namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kSystemAllocator = "Malloc";
constexpr const char* kTunables = "GLIBC_TUNABLES";
// In bytes, these are 1 GiB and 32 MiB. glibc then returns free memory at the top of the heap only
// above 1 GiB, and takes requests below 32 MiB from the heap and not from mappings of their own.
constexpr const char* kKeep = "glibc.malloc.trim_threshold=1073741824:glibc.malloc.mmap_threshold=33554432";

struct Case {
  const char* name;
  std::vector<const char*> dri_entries;  // empty: no folder at all
  const char* user_painting;             // nullptr: unset
  const char* user_allocator;            // nullptr: unset
  const char* user_tunables;             // nullptr: unset
  const char* expected_painting;         // nullptr: left unset
  const char* expected_allocator;        // nullptr: left unset
  const char* expected_tunables;         // nullptr: left unset
};

bool inherited_by_children(const std::string& name) {
  auto all = env::snapshot();
  // The added "=" keeps a name from matching a longer one that begins with it.
  return std::any_of(all.begin(), all.end(), [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
}

void expect_variable(const char* name, const char* user_value, const char* expected) {
  SCOPED_TRACE(name);
  auto value = env::get(name);
  if (expected == nullptr) EXPECT_FALSE(value.has_value()) << *value;
  else EXPECT_EQ(value.value_or("<unset>"), expected);
  // What the IDE sets is for WebKit's processes; only a value the user set reaches children.
  bool users_value_kept = user_value != nullptr && value == user_value;
  EXPECT_EQ(inherited_by_children(name), users_value_kept);
}

TEST(Painting, CpuPaintingAndAnAllocatorThatKeepsFreedMemoryOnlyWithoutARenderNodeAndNeverOverTheUsersChoice) {
  const Case cases[] = {
      {"no dri folder", {}, nullptr, nullptr, nullptr, "1", "1", kKeep},
      {"card only, no render node", {"card0"}, nullptr, nullptr, nullptr, "1", "1", kKeep},
      {"render node", {"card0", "renderD128"}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"user asked for GPU painting", {}, "0", nullptr, nullptr, "0", nullptr, nullptr},
      {"user asked for CPU painting", {"renderD128"}, "1", nullptr, nullptr, "1", "1", kKeep},
      {"user chose an allocator", {}, nullptr, "0", nullptr, "1", "0", kKeep},
      {"user tuned the allocator", {}, nullptr, nullptr, "glibc.malloc.arena_max=2", "1", "1", "glibc.malloc.arena_max=2"},
      {"blank counts as unset", {}, " ", nullptr, nullptr, "1", "1", kKeep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    auto user = [](const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; };
    // All three variables are set or unset anew for each case, so neither the machine's
    // environment nor the previous case's result leaks in.
    testing::ScopedEnv painting(kCpuPainting, user(c.user_painting));
    testing::ScopedEnv allocator(kSystemAllocator, user(c.user_allocator));
    testing::ScopedEnv tunables(kTunables, user(c.user_tunables));
    auto dri = home.root() / "dri";
    if (!c.dri_entries.empty()) {
      std::filesystem::create_directory(dri);
      // Ordinary files take the place of device nodes, so a render node can be told from a card
      // only by its name.
      for (const char* entry : c.dri_entries) std::ofstream(dri / entry).put('\n');
    }

    prefer_cpu_painting_without_gpu(dri);

    expect_variable(kCpuPainting, c.user_painting, c.expected_painting);
    expect_variable(kSystemAllocator, c.user_allocator, c.expected_allocator);
    expect_variable(kTunables, c.user_tunables, c.expected_tunables);
  }
}

}  // namespace
}  // namespace velto::platform
