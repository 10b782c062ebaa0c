/*
 * Reads whole files, appends JSON lines to journals and replaces files in one step, reporting
 * failures as texts. A replacement runs through create_parent, a look at the old file's mode if
 * asked for, a newly named temporary, write_all, fsync and rename; a failure once the temporary is
 * open removes it. The names made by temp_name_for are what is_temp_name later looks for, so the
 * two must change together. The sweep removes a match only if its last write precedes
 * kProcessStarted and its lock can be taken.
 */
#include "base/records.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "base/folders.hpp"
#include "base/text.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

Status create_parent(const fs::path& path, FileAccess access) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(ec.message());
  // Runs on a folder that already existed as well, so an owner_only write narrows its permissions
  // too.
  if (access == FileAccess::owner_only && ::chmod(parent.c_str(), 0700) != 0) return fail(os_error(errno));
  return {};
}

// Loops because write may take only part of the text: with 10 bytes and a first write of 4, done
// becomes 4 and the next call offers the other 6. After a failure, the bytes already written stay
// in the file.
Status write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// ".<file name>.<16 hex digits>.tmp"; is_temp_name below recognises exactly this shape.
std::string temp_name_for(const fs::path& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
  std::string name = ".";
  name.append(path.filename().string()).append(suffix);
  return name;
}

// The shortest match has 23 characters, such as ".a.0123456789abcdef.tmp". Upper-case digits are
// refused because %016llx writes lower case.
bool is_temp_name(std::string_view name) {
  constexpr size_t kHexDigits = 16;
  constexpr std::string_view kEnd = ".tmp";
  // At least one character of the target's name between the leading dot and the stamp.
  if (name.size() < 2 + 1 + kHexDigits + kEnd.size() || name.front() != '.' || !name.ends_with(kEnd)) return false;
  std::string_view stamp = name.substr(name.size() - kEnd.size() - kHexDigits, kHexDigits);
  bool hex = std::all_of(stamp.begin(), stamp.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return hex && name[name.size() - kEnd.size() - kHexDigits - 1] == '.';
}

// Close to when this process started (static initialisation runs before main): a temporary
// written since then may belong to a writer that has created it but not yet locked it.
const fs::file_time_type kProcessStarted = fs::file_time_type::clock::now();

}  // namespace

// On Linux, ENOENT gives "No such file or directory (os error 2)". Callers save errno before a
// close, which may overwrite it.
std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

Result<fs::path> app_data_file(std::string_view name) {
  auto folder = folders::app_data_folder();
  if (!folder) return folder.failure();
  std::error_code ec;
  // Noted before creation, so that only a folder made here has its permissions set.
  bool existed = fs::is_directory(*folder, ec);
  fs::create_directories(*folder, ec);
  if (ec) return fail(ec.message());
  if (!existed) ::chmod(folder->c_str(), 0700);
  return *folder / fs::path(std::string(name));
}

Status append_json_line(const fs::path& path, const json& value, FileAccess access) {
  if (auto made = create_parent(path, FileAccess::normal); !made) return made;
  mode_t mode = access == FileAccess::owner_only ? 0600 : 0644;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error(errno));
  // The mode given to open counts only when the file is created, so an existing journal is
  // narrowed here, before the line is written.
  if (access == FileAccess::owner_only && ::fchmod(fd, 0600) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  std::string line = dump_compact(value);
  // Joined to the text first, so that one write call normally carries the whole record.
  line += '\n';
  Status written = write_all(fd, line);
  ::close(fd);
  return written;
}

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  std::string out;
  // Sized once from the file's length: growing a large file's buffer step by step copies it
  // several times over.
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<LimitedRead> read_file_up_to(const fs::path& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(os_error(errno));
  LimitedRead out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.bytes.reserve(std::min(static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(limit) + 1));
  }
  char buf[65536];
  // One byte past the limit tells a full file from a too large one. With limit 10 and a 25-byte
  // file, 11 bytes are read, size becomes max(11, 25) = 25 and the bytes are dropped; a 10-byte
  // file reaches its end and is returned whole.
  while (out.bytes.size() <= limit) {
    size_t room = std::min(sizeof buf, limit + 1 - out.bytes.size());
    ssize_t n = ::read(fd, buf, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<size_t>(n));
  }
  out.size = out.bytes.size();
  if (out.bytes.size() > limit) {
    out.too_large = true;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.size = std::max(out.size, static_cast<uint64_t>(st.st_size));
    out.bytes.clear();
    out.bytes.shrink_to_fit();
  }
  ::close(fd);
  return out;
}

Result<json> read_json_file(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return json(nullptr);
  auto bytes = read_file(path);
  if (!bytes) return bytes.failure();
  if (!text::is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return parse_json(*bytes);
}

namespace {

struct TargetMode {
  bool exists = false;
  struct stat st {};
};

// What a `like_target` write must keep of the file it replaces.
Result<TargetMode> inspect_target(const fs::path& path) {
  TargetMode target;
  if (::stat(path.c_str(), &target.st) != 0) {
    if (errno == ENOENT) return target;
    return fail(os_error(errno));
  }
  target.exists = true;
  if (S_ISDIR(target.st.st_mode)) return fail(os_error(EISDIR));
  // rename needs write permission on the folder, not on the file, so without this check a
  // read-only target would be replaced.
  if (::access(path.c_str(), W_OK) != 0) return fail(os_error(errno));
  return target;
}

}  // namespace

Status write_text_atomic(const fs::path& path, std::string_view text, FileAccess access) {
  if (auto made = create_parent(path, access); !made) return made;
  TargetMode target;
  if (access == FileAccess::like_target) {
    auto inspected = inspect_target(path);
    if (!inspected) return inspected.failure();
    target = *inspected;
  }
  // Placed in the target's own folder because rename cannot cross file systems.
  fs::path temp = path.parent_path() / temp_name_for(path);
  mode_t mode = access == FileAccess::owner_only ? 0600 : access == FileAccess::like_target ? 0666 : 0644;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error(errno));
  // Held until the rename: a start-up sweep leaves a temporary alone while its writer lives.
  ::flock(fd, LOCK_EX | LOCK_NB);
  // The owner is set before the mode because a change of owner may clear the set-user-ID and
  // set-group-ID bits, which fchmod then restores.
  if (target.exists) {
    // Best effort for the owner: only a privileged process may give a file away.
    if (::fchown(fd, target.st.st_uid, target.st.st_gid) != 0) (void)0;
    ::fchmod(fd, target.st.st_mode & 07777);
  }
  Status written = write_all(fd, text);
  // Flushed before the rename, so that after a crash the target's name does not lead to contents
  // that never reached the disk.
  if (written && ::fsync(fd) != 0) written = fail(os_error(errno));
  ::close(fd);
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(os_error(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

Status write_json_file(const fs::path& path, const json& value, FileAccess access) {
  return write_text_atomic(path, dump_pretty(value), access);
}

Status write_json_file(const fs::path& path, const ordered_json& value, FileAccess access) {
  return write_text_atomic(path, dump_pretty(value), access);
}

bool remove_if_abandoned(const fs::path& temp) {
  // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a named pipe from holding
  // the call until fstat rejects it.
  int fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool abandoned = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::error_code ec;
  // On an error last_write_time returns the minimum time, which would pass the comparison, so ec
  // is tested as well.
  abandoned = abandoned && fs::last_write_time(temp, ec) < kProcessStarted && !ec;
  abandoned = abandoned && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  bool removed = abandoned && ::unlink(temp.c_str()) == 0;
  ::close(fd);
  return removed;
}

void remove_stale_temporaries(const fs::path& folder) {
  std::error_code ec;
  // A folder that cannot be opened gives an empty loop, and nothing is reported.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (is_temp_name(entry.path().filename().string())) remove_if_abandoned(entry.path());
  }
}

}  // namespace velto
