/*
 * Reads /proc/meminfo, takes the total and available memory from it, and grades the free share
 * into a label together with the CPU count. Reading and parsing can fail and pass their failure
 * on; grading and CPU counting always give a value.
 */
#include "enclaves/memory_pressure.hpp"

#include <sched.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "base/records.hpp"

namespace velto {
namespace {

// The value of one "Name:   123 kB" line, in bytes.
std::optional<uint64_t> meminfo_bytes(std::string_view text, std::string_view name) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The colon must follow directly, so a longer field name that starts with the same letters
    // does not match.
    if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') continue;
    std::string_view rest = line.substr(name.size() + 1);
    size_t digits = rest.find_first_not_of(' ');
    if (digits == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(digits);
    uint64_t value = 0;
    auto [next, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // Also catches a number too large for 64 bits, which from_chars reports as an error.
    if (ec != std::errc() || next == rest.data()) return std::nullopt;
    std::string_view unit(next, static_cast<size_t>(rest.data() + rest.size() - next));
    if (unit == " kB") {
      // Past this limit the multiplication by 1024 would wrap round to a small figure.
      if (value > UINT64_MAX / 1024) return std::nullopt;
      return value * 1024;
    }
    // A bare number is taken as bytes; any other ending makes the line unreadable.
    return unit.empty() ? std::optional<uint64_t>(value) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Result<MemoryTotals> parse_meminfo(std::string_view text) {
  auto total = meminfo_bytes(text, "MemTotal");
  if (!total) return fail("/proc/meminfo holds no readable MemTotal");
  auto available = meminfo_bytes(text, "MemAvailable");
  if (!available) return fail("/proc/meminfo holds no readable MemAvailable");
  return MemoryTotals{*total, *available};
}

MemoryPressure classify_memory(MemoryTotals totals, uint64_t cpu_threads) {
  // A total of zero counts as 0 percent free, which avoids the division and yields "critical".
  double pct = totals.total_bytes == 0
                   ? 0.0
                   : static_cast<double>(totals.available_bytes) / static_cast<double>(totals.total_bytes) * 100.0;
  MemoryPressure out;
  // Limits are exclusive, so exactly 15 percent is "ok". A share of 14.96 is labelled "warning"
  // although it is reported as 15.0.
  out.label = pct < 5.0 ? "critical" : pct < 10.0 ? "throttle" : pct < 15.0 ? "warning" : "ok";
  out.total_bytes = totals.total_bytes;
  out.available_bytes = totals.available_bytes;
  out.free_pct = std::round(pct * 10.0) / 10.0;
  out.cpu_threads = cpu_threads == 0 ? 1 : cpu_threads;
  return out;
}

uint64_t process_cpu_threads() {
  // The mask grows until it holds every CPU the kernel knows (machines with over 1024 CPUs).
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 1;
    size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    int rc = ::sched_getaffinity(0, size, set);
    // Saved at once, because the calls that follow may change errno.
    int err = errno;
    int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return count > 0 ? static_cast<uint64_t>(count) : 1;
    // EINVAL means the mask was too small for the kernel, so the next size is tried; other errors
    // would not go away with a larger mask.
    if (err != EINVAL) return 1;
  }
  return 1;
}

Result<MemoryPressure> memory_pressure_probe() {
  auto text = read_file("/proc/meminfo");
  if (!text) return text.failure();
  auto totals = parse_meminfo(*text);
  if (!totals) return totals.failure();
  return classify_memory(*totals, process_cpu_threads());
}

}  // namespace velto
