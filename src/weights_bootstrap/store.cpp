/*
 * Keeps the weights folder and the registry file inside it. A registry write goes to a locked
 * temporary beside the target and reaches its final name only by a rename, so a reader sees the
 * old text or the new one. The sweep finds leftovers by the name pattern that the writer produces,
 * so the two must change together. Reading is lenient: a registry that is absent or malformed
 * counts as an empty one.
 */
#include "weights_bootstrap/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/env.hpp"
#include "base/folders.hpp"
#include "base/records.hpp"
#include "base/text.hpp"

namespace velto::weights {
namespace fs = std::filesystem;
namespace {

std::string shown(const fs::path& path) { return text::to_utf8_lossy(path.string()); }

Status write_whole(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error(errno));
  // Held until closed: a start-up sweep leaves the temporary alone while its writer lives.
  ::flock(fd, LOCK_EX | LOCK_NB);
  // write() may take only part of the buffer, so the loop carries on from `done`; an interrupted
  // call (EINTR) is repeated, and any other error ends it.
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close() may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    done += static_cast<size_t>(n);
  }
  // The bytes must reach the disk before the caller renames the file, or a crash could leave the
  // final name on incomplete content. Closing also gives up the lock.
  if (::fsync(fd) != 0 || ::close(fd) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace

fs::path weights_dir() {
  if (auto custom = env::get("QUARNEX_WEIGHTS_DIR")) {
    std::string trimmed = text::trim(*custom);
    // A variable that is set but blank counts as unset and falls through to the next choice.
    if (!trimmed.empty()) return trimmed;
  }
  if (auto local = env::get("LOCALAPPDATA")) return fs::path(*local) / "Quarnex" / "weights";
  auto home = folders::home_folder();
  fs::path base = home ? *home : folders::temp_folder();
  return base / ".quarnex" / "weights";
}

std::string nanosecond_stamp() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return std::to_string(nanos < 0 ? 0 : nanos);
}

Status write_json_atomic(const fs::path& path, const json& value) {
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("mkdir " + shown(parent) + ": " + os_error(ec.value()));
  }
  std::string name = path.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) name = "registry.json";
  // The temporary shares the target's folder because rename() cannot cross file systems.
  fs::path temp = parent / ("." + name + ".tmp." + nanosecond_stamp());
  std::string body = dump_pretty(value);
  if (auto written = write_whole(temp, body); !written) {
    // A temporary file that could not be filled is of no use to anyone: remove it.
    ::unlink(temp.c_str());
    return fail("write " + shown(temp) + ": " + written.error());
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail("rename " + shown(temp) + " -> " + shown(path) + ": " + os_error(err));
  }
  return {};
}

void remove_stale_registry_temporaries(const fs::path& store) {
  static constexpr std::string_view kMarker = ".tmp.";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(store, ec)) {
    std::string name = entry.path().filename().string();
    // The last marker counts, so a name that itself contains ".tmp." still splits before its
    // stamp. For ".registry.json.tmp.1712", `at` is 14 and the stamp is "1712". Requiring `at` to
    // be 2 or more demands at least one character after the leading dot.
    size_t at = name.rfind(kMarker);
    if (name.front() != '.' || at == std::string::npos || at < 2) continue;
    std::string_view stamp = std::string_view(name).substr(at + kMarker.size());
    if (stamp.empty() || !std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    remove_if_abandoned(entry.path());
  }
}

std::vector<std::string> json_string_array(const json* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const auto& item : *value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::string> json_text(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<uint64_t> usable_weight_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || st.st_size <= 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

json load_registry(const fs::path& store) {
  fs::path path = registry_path(store);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return json::object();
  auto bytes = read_file(path);
  if (!bytes) return json::object();
  auto parsed = parse_json(*bytes);
  if (!parsed || !parsed->is_object()) return json::object();
  return std::move(parsed).value();
}

json model_entry(const std::string& rung, const fs::path& path, const std::string& sha256, uint64_t bytes,
                 const json& artifact) {
  json entry = json::object();
  auto aliases = artifact.find("aliases");
  // The artifact's aliases are copied as they stand; without them the rung is its own single
  // alias.
  entry["aliases"] = aliases != artifact.end() ? *aliases : json::array({rung});
  entry["bytes"] = bytes;
  entry["engine"] = json_text(artifact, "engine").value_or("quarnex_cpp");
  entry["family"] = json_text(artifact, "family").value_or("qwen2");
  entry["name"] = rung;
  entry["path"] = shown(path);
  entry["quantization"] = json_text(artifact, "quantization").value_or("Q4_K_M");
  entry["sha256"] = sha256;
  return entry;
}

Result<fs::path> ensure_blobs_dir(const fs::path& store) {
  fs::path blobs = store / "blobs";
  std::error_code ec;
  // A folder that already exists is not an error here, so repeated calls succeed.
  fs::create_directories(blobs, ec);
  if (ec) return fail("create blobs dir " + shown(blobs) + ": " + os_error(ec.value()));
  return blobs;
}

}  // namespace velto::weights
