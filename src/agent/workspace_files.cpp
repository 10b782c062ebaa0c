/*
 * Resolves a tool's path argument to a real path beneath the workspace, and reads or replaces
 * files with limits on size and encoding. confine_workspace_path comes first: it follows symbolic
 * links component by component and compares the outcome with the workspace's real root. The read
 * and write functions take their path as given and confine nothing, so they should receive that
 * resolved path. Both readers share read_pieces, which owns the descriptor and closes it on each
 * way out.
 */
#include "agent/workspace_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <functional>

#include "agent/conversation.hpp"
#include "base/records.hpp"
#include "base/text.hpp"
#include "base/utf8_stream.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows on one lookup
constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// Drops empty and "." parts but keeps "..": "a//./b/" gives a and b. An empty path gives no parts,
// which resolves to the starting folder itself.
std::deque<std::string> components(std::string_view path) {
  std::deque<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

bool is_within(const fs::path& inner, const fs::path& root) {
  const std::string& a = inner.native();
  const std::string& r = root.native();
  if (r == "/") return true;
  // The slash after the prefix matters: "/workshop" begins with "/work" but is not inside it. The
  // root "/" is handled before, as it already ends in the slash looked for here.
  return a == r || (a.size() > r.size() && a.compare(0, r.size(), r) == 0 && a[r.size()] == '/');
}

Result<std::string> read_link(const fs::path& link) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return fail(os_error(errno));
    // readlink cuts a long target without an error, so a completely filled buffer may be
    // incomplete and is retried at double size, 256 then 512.
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Follows the relative path from the real root the way the kernel would, links included;
// the part that does not exist yet is joined as written.
Result<fs::path> resolve_beneath(const fs::path& real_root, std::string_view relative) {
  std::deque<std::string> pending = components(relative);
  fs::path current = real_root;
  bool missing = false;
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") {
      // By now the links before this part have been followed, so this is the parent of the real
      // folder, as in a kernel lookup. The parent of "/" is "/" again.
      current = current.parent_path();
      continue;
    }
    fs::path next = current / part;
    struct stat st {};
    if (missing || ::lstat(next.c_str(), &st) != 0) {
      // Once a part is missing, nothing below it can exist, so later parts are joined without a
      // lookup. Other errors, such as a denied search, refuse the path because its links cannot be
      // known.
      if (!missing && errno != ENOENT && errno != ENOTDIR) return fail(os_error(errno));
      missing = true;
      current = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      current = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return fail(os_error(ELOOP));
    auto target = read_link(next);
    if (!target) return target.failure();
    // A relative target goes on from the folder that holds the link, which is why current has not
    // moved to the link itself.
    if (!target->empty() && (*target)[0] == '/') current = "/";
    std::deque<std::string> inner = components(*target);
    // The target's parts go before the rest: for "link/c" with the target "../x", the queue
    // becomes "..", "x", "c". Links inside the target are thus followed too, and the counter stops
    // cycles.
    pending.insert(pending.begin(), inner.begin(), inner.end());
  }
  return current;
}

// Opens a regular file for reading without blocking on a pipe or a device.
Result<int> open_regular(const fs::path& path) {
  // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open from waiting
  // for a pipe's writer. The type is then checked on the descriptor, so the file tested is the
  // file read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? os_error(EISDIR) : "not a regular file");
  }
  return fd;
}

// Hands the file's bytes to `take` piece by piece until the end or until it answers false.
Status read_pieces(const fs::path& path, const std::function<bool(std::string_view)>& take) {
  auto fd = open_regular(path);
  if (!fd) return fd.failure();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(*fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(*fd);
      return fail(os_error(err));
    }
    // The end is tested first, so `take` is not handed an empty piece. Stopping early on its false
    // still returns success; the caller must judge its own state.
    if (n == 0 || !take(std::string_view(buf, static_cast<size_t>(n)))) break;
  }
  ::close(*fd);
  return {};
}

// Up to `most` bytes from the start of the file.
Result<std::string> read_up_to(const fs::path& path, size_t most) {
  std::string out;
  auto read = read_pieces(path, [&](std::string_view piece) {
    out.append(piece.substr(0, most - out.size()));
    return out.size() < most;
  });
  if (!read) return read.failure();
  return out;
}

}  // namespace

Result<fs::path> confine_workspace_path(const fs::path& workspace, std::string_view path) {
  auto lexical = workspace_relative_path(workspace, path);
  if (!lexical) return lexical.failure();
  std::error_code ec;
  // The comparison below is textual and the resolved path is real, so the root must be real as
  // well; a workspace that does not exist fails here.
  fs::path real_root = fs::canonical(workspace, ec);
  if (ec) return fail("cannot open the workspace " + workspace.string() + ": " + ec.message());
  std::string relative = text::to_forward_slashes(text::trim(path));
  auto resolved = resolve_beneath(real_root, relative);
  if (!resolved) return resolved.failure();
  if (!is_within(*resolved, real_root)) {
    return fail("'" + text::trim(path) + "' leads outside the workspace through a symbolic link; stay inside the workspace");
  }
  return *resolved;
}

Result<std::string> read_text_prefix(const fs::path& path, size_t limit) {
  // A few bytes beyond the limit tell whether the text goes on and finish a character cut
  // there; the rest is only checked, so a bad byte anywhere refuses the file.
  const size_t keep = limit + 4;
  std::string kept;
  // One check sees the pieces in order, since a character may straddle two reads; finish() is
  // asked after the last piece.
  text::Utf8StreamCheck check;
  auto read = read_pieces(path, [&](std::string_view piece) {
    if (kept.size() < keep) kept.append(piece.substr(0, keep - kept.size()));
    return check.feed(piece);
  });
  if (!read) return read.failure();
  if (!check.finish()) return fail(kNotUtf8);
  return truncate_with_marker(kept, limit);
}

Result<std::string> read_whole_text(const fs::path& path) {
  // The one extra byte tells a file of exactly 67108864 bytes, which is accepted, from a larger
  // one. Size is tested before UTF-8 because the cut could split a character.
  auto bytes = read_up_to(path, kMaxEditableBytes + 1);
  if (!bytes) return bytes.failure();
  if (bytes->size() > kMaxEditableBytes) {
    return fail("the file is larger than " + std::to_string(kMaxEditableBytes) + " bytes; change it with run_command");
  }
  if (!text::is_valid_utf8(*bytes)) return fail(kNotUtf8);
  return std::move(*bytes);
}

Status write_workspace_file(const fs::path& path, std::string_view text) {
  return write_text_atomic(path, text, FileAccess::like_target);
}

}  // namespace velto
