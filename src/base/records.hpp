// Record files: the application data folder, journals and whole-file JSON stores.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velto {

enum class FileAccess { normal, owner_only, like_target };

// The path of `name` in the application data folder; the folder (0700) exists on return.
Result<std::filesystem::path> app_data_file(std::string_view name);


// JSON null when the file does not exist; the read or parse error text otherwise.
Result<json> read_json_file(const std::filesystem::path& path);

// The whole file as bytes; an error text when it cannot be read.
Result<std::string> read_file(const std::filesystem::path& path);

struct LimitedRead {
  std::string bytes;       // the whole file; empty when it is too large
  bool too_large = false;  // the file holds more than the limit
  uint64_t size = 0;       // the file's size as last seen (at least the bytes read)
};

// The whole file when it holds at most `limit` bytes. At most limit + 1 bytes are ever
// read, so a file that grows after its size was taken is not read past the limit. Opened
// without blocking: a named pipe cannot hold the call.
Result<LimitedRead> read_file_up_to(const std::filesystem::path& path, size_t limit);

// Appends the compact JSON text and one line feed in a single O_APPEND write. `owner_only`
// keeps the journal 0600 (also when it existed with wider permissions).
Status append_json_line(const std::filesystem::path& path, const json& value,
                        FileAccess access = FileAccess::normal);

// Writes the text to a temporary file beside the target and renames it over the target,
// so a reader sees either the old or the new file whole. `owner_only` makes the file 0600
// and its folder 0700. `like_target` keeps the mode (and, where allowed, the owner) of the
// file it replaces and refuses, as an in-place write would, a target that is a folder or
// that we may not write; a new file gets 0666 less the umask.
Status write_text_atomic(const std::filesystem::path& path, std::string_view text,
                         FileAccess access = FileAccess::normal);

// Pretty JSON (two-space indent, no final newline), parent folders created, replaced atomically.
Status write_json_file(const std::filesystem::path& path, const json& value,
                       FileAccess access = FileAccess::normal);
Status write_json_file(const std::filesystem::path& path, const ordered_json& value,
                       FileAccess access = FileAccess::normal);

inline Status write_json_atomic(const std::filesystem::path& path, const json& value) {
  return write_json_file(path, value);
}

// A temporary of an atomic write that its writer left behind: a regular file, last written
// before this process started, that no writer holds locked (writers lock theirs until the
// rename). Removed when so; true when removed.
bool remove_if_abandoned(const std::filesystem::path& temp);

// Removes from `folder` the temporaries of write_text_atomic (".<name>.<16 hex>.tmp") that
// were abandoned when a process ended mid-write. Nothing else in the folder is touched.
void remove_stale_temporaries(const std::filesystem::path& folder);

// "<context>: <strerror>" for the current errno.
std::string os_error(int err);

}  // namespace velto
