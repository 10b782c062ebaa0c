/*
 * Covers the path from raw meminfo text to the health snapshot reply: parsing into byte counts,
 * labelling the free share, counting usable CPUs, and rendering the result as JSON. Parsing and
 * labelling are tested with fixed inputs. Figures that depend on the host are checked only by
 * relations, key order or type.
 */
#include "enclaves/memory_pressure.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include "app/app_state.hpp"
#include "enclaves/health_snapshot.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

TEST(Meminfo, ReadsTotalAndAvailableInBytes) {
  // The MemAvailableX line comes before the real one, so a parser that matched names by prefix
  // would report 5 kB here.
  auto totals = parse_meminfo(
      "MemTotal:       32768000 kB\nMemFree:         1000 kB\nMemAvailableX:   5 kB\nMemAvailable:   16384000 kB\n");
  ASSERT_TRUE(totals) << totals.error();
  EXPECT_EQ(totals->total_bytes, 32768000ull * 1024);
  EXPECT_EQ(totals->available_bytes, 16384000ull * 1024);
}

TEST(Meminfo, MissingOrGarbledFiguresAreErrors) {
  // The last two totals overflow 64 bits in different places: twenty nines are already too large
  // as digits, while 18014398509481984 is 2^54, which fits until the step to bytes multiplies it
  // by 1024 and reaches 2^64.
  for (const char* text : {"", "MemTotal: 10 kB\n", "MemAvailable: 10 kB\n", "MemTotal: ten kB\nMemAvailable: 1 kB\n",
                           "MemTotal: 99999999999999999999 kB\nMemAvailable: 1 kB\n",
                           "MemTotal: 18014398509481984 kB\nMemAvailable: 1 kB\n"}) {
    EXPECT_FALSE(parse_meminfo(text)) << text;
  }
}

TEST(MemoryPressure, LabelsComeFromTheUnroundedShare) {
  struct Case {
    uint64_t total, available;
    const char* label;
    double pct;
  } cases[] = {
      {10000, 400, "critical", 4.0},   {10000, 496, "critical", 5.0}, {10000, 500, "throttle", 5.0},
      {10000, 999, "throttle", 10.0},  {10000, 1000, "warning", 10.0}, {10000, 1499, "warning", 15.0},
      {100000, 14990, "warning", 15.0}, {10000, 1500, "ok", 15.0},    {10000, 1234, "warning", 12.3},
      {10000, 10000, "ok", 100.0},      {0, 0, "critical", 0.0},      {1000, 45, "critical", 4.5},
  };
  // Rounding first would mislabel the edges: 496 of 10000 is 4.96 percent, shown as 5.0 yet still
  // critical, while 500 is throttle. A total of 0 must give 0.0 and critical, not a division by
  // zero.
  for (const auto& c : cases) {
    auto pressure = classify_memory({c.total, c.available}, 4);
    EXPECT_EQ(pressure.label, c.label) << c.total << "/" << c.available;
    EXPECT_DOUBLE_EQ(pressure.free_pct, c.pct) << c.total << "/" << c.available;
  }
  EXPECT_EQ(classify_memory({1, 1}, 0).cpu_threads, 1u);
}

TEST(MemoryPressure, ThreadCountFollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  // CPU 0 may be outside the allowed set, so the test pins itself to the first CPU that is in it.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(process_cpu_threads(), 1u);
  // The mask outlives the test, so it is restored before the last check.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(process_cpu_threads(), static_cast<uint64_t>(CPU_COUNT(&saved)));
}

TEST(MemoryPressure, ThisMachineIsProbed) {
  auto probe = memory_pressure_probe();
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_GT(probe->total_bytes, 0u);
  EXPECT_LE(probe->available_bytes, probe->total_bytes);
  EXPECT_GE(probe->cpu_threads, 1u);
}

TEST(HealthSnapshot, FiveMembersInOrder) {
  MemoryPressure pressure{"ok", 1000, 500, 50.0, 8};
  EXPECT_EQ(dump_compact(health_snapshot_json(pressure)),
            R"({"total_ram":1000,"available_ram":500,"ram_free_pct":50.0,"cpu_count":8,"verdict":"ok"})");
  testing::TempHome home;
  App app;
  register_managed_states(app);
  auto reply = testing::call(app, "health_snapshot");
  ASSERT_TRUE(reply.ok) << reply.error();
  std::vector<std::string> keys;
  for (auto it = reply.value.begin(); it != reply.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"total_ram", "available_ram", "ram_free_pct", "cpu_count", "verdict"}));
  EXPECT_TRUE(reply.value["ram_free_pct"].is_number_float());
}

}  // namespace
}  // namespace velto
