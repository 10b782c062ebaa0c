/*
 * Makes a private temporary folder and remembers it between calls; the mutex joins check and
 * creation, so concurrent callers get the same one.
 */
#include "base/private_temp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "base/folders.hpp"
#include "base/records.hpp"

namespace velto::folders {

Result<std::filesystem::path> private_temp_folder() {
  static std::mutex lock;
  static std::filesystem::path made;
  std::lock_guard guard(lock);
  std::filesystem::path parent = temp_folder();
  struct stat st {};
  // lstat does not follow a symbolic link put in the folder's place, and 077 rejects permissions
  // for group or others.
  if (!made.empty() && made.parent_path() == parent && ::lstat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == ::getuid() && (st.st_mode & 077) == 0) {
    return made;
  }
  std::string pattern = (parent / "velto-XXXXXX").string();
  // mkdtemp writes the chosen name into the buffer of pattern.
  if (::mkdtemp(pattern.data()) == nullptr) return fail("mkdir " + pattern + ": " + os_error(errno));
  made = pattern;
  return made;
}

}  // namespace velto::folders
