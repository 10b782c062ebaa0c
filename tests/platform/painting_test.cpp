#include "platform/painting.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/env.hpp"
#include "support/test_env.hpp"

namespace velto::platform {
namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

struct Case {
  const char* name;
  std::vector<const char*> dri_entries;  // empty: no folder at all
  const char* user_value;                // nullptr: unset
  const char* expected;                  // nullptr: left unset
};

TEST(Painting, CpuPaintingOnlyWithoutARenderNodeAndNeverOverTheUsersChoice) {
  const Case cases[] = {
      {"no dri folder", {}, nullptr, "1"},
      {"card only, no render node", {"card0"}, nullptr, "1"},
      {"render node", {"card0", "renderD128"}, nullptr, nullptr},
      {"user asked for GPU painting", {}, "0", "0"},
      {"user asked for CPU painting", {"renderD128"}, "1", "1"},
      {"blank counts as unset", {}, " ", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    testing::ScopedEnv user(kCpuPainting, c.user_value ? std::optional<std::string>(c.user_value) : std::nullopt);
    auto dri = home.root() / "dri";
    if (!c.dri_entries.empty()) {
      std::filesystem::create_directory(dri);
      for (const char* entry : c.dri_entries) std::ofstream(dri / entry).put('\n');
    }

    prefer_cpu_painting_without_gpu(dri);

    auto value = env::get(kCpuPainting);
    if (c.expected == nullptr) EXPECT_FALSE(value.has_value()) << *value;
    else EXPECT_EQ(value.value_or("<unset>"), c.expected);
  }
}

}  // namespace
}  // namespace velto::platform
