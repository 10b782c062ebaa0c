/*
 * Runs a shell command, reads a file or writes a file for a tool call, answering with one text for
 * success, refusal and failure alike. Arguments come through text_member, so a missing or mistyped
 * one arrives as empty text. Running and writing first pass the kill switch and the read-only
 * mode, which reading does not consult. Paths go through resolve_under_root before they are used,
 * and Descriptor holds the opened files so that early returns close them.
 */
#include "fennix_server/tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/process.hpp"
#include "base/records.hpp"
#include "base/text.hpp"
#include "fennix_server/fire_line.hpp"

namespace velto::fennix {
namespace fs = std::filesystem;
namespace {

// A text member of the arguments; anything else counts as the empty text.
std::string text_member(const json& args, const char* name) {
  if (!args.is_object()) return "";
  auto found = args.find(name);
  return found != args.end() && found->is_string() ? found->get<std::string>() : "";
}

// Conversion comes first because a command may print any bytes and the cap can cut a character in
// half. The note counts raw bytes, so 10 bytes beyond the cap add "[10 more bytes of output
// dropped]" on a line of its own.
std::string with_drop_note(const std::string& captured, size_t dropped) {
  std::string text = text::to_utf8_lossy(captured);
  if (dropped > 0) text += "\n[" + std::to_string(dropped) + " more bytes of output dropped]";
  return text;
}

// Owns one file descriptor until the end of the scope. A negative number from a failed open is
// held but not closed. Copying is deleted because two owners would close the same number twice,
// and the second close could hit a file opened in between.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Callers pass errno as the argument, so it is read before the Descriptor destructor closes the
// file and possibly overwrites it.
std::string system_error(int err) { return "ERROR: " + os_error(err); }

}  // namespace

std::string run_tool(const json& args) {
  std::string command = text_member(args, "command");
  std::string cwd_text = text_member(args, "cwd");
  // Three states: empty when no folder was given, a failure when it did not resolve, or the
  // resolved path. A failure is kept until the checks below, so that the kill switch and the other
  // refusals are reported ahead of it.
  std::optional<Result<fs::path>> cwd;
  if (!cwd_text.empty()) cwd = resolve_under_root(cwd_text);

  if (kill_switch_on()) return "BLOCKED: KILL_SWITCH=on";
  if (fire_line_mode() == "readonly") return "BLOCKED: FIRE_LINE_MODE=readonly (exec denied)";
  if (is_destructive_command(command)) return "BLOCKED: destructive command denied by fire-line";
  if (cwd && !*cwd) return "BLOCKED: " + cwd->error();

  // Running a command line is this tool's job, so it goes to the shell as one argument.
  process::SpawnOptions options;
  options.argv = {"/bin/sh", "-c", command};
  if (cwd) options.cwd = **cwd;
  // Whoever calls the tool gets a command line, not the provider keys this process holds.
  options.without_provider_secrets = true;
  // A command that itself fails is still a normal answer: one that exits with 2 gives a text
  // starting "exit=2". "ERROR: " is left for run() not delivering an outcome.
  auto output = process::run(options, std::nullopt, nullptr, {}, kRunOutputCap);
  if (!output) return "ERROR: " + output.error();
  return "exit=" + std::to_string(output->status.shell_code()) + "\n--- stdout ---\n" +
         with_drop_note(output->out, output->out_dropped) + "\n--- stderr ---\n" +
         with_drop_note(output->err, output->err_dropped);
}

std::string read_file_tool(const json& args) {
  auto path = resolve_under_root(text_member(args, "path"));
  if (!path) return path.error();
  // Non-blocking, so a named pipe in the root cannot hold the call open.
  Descriptor file(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return system_error(errno);
  // The checks ask the open descriptor, not the path, so they describe the very file read below
  // even if the path is replaced meanwhile.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return system_error(errno);
  // Opening a directory for reading succeeds, so it has to be refused here; EISDIR gives the
  // system's usual wording.
  if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return "ERROR: not a regular file";
  if (static_cast<uint64_t>(info.st_size) > kReadFileCap) {
    return "ERROR: file too large to read (" + std::to_string(info.st_size) + " bytes; the limit is " +
           std::to_string(kReadFileCap) + ")";
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    // The size seen by fstat can be outdated when the file grows, so the total is checked again
    // after each chunk. The content overshoots the limit by at most one 65536-byte buffer before
    // the call gives up.
    if (content.size() > kReadFileCap) return "ERROR: file too large to read (the limit is " + std::to_string(kReadFileCap) + " bytes)";
  }
  // Checked on the whole content, since a chunk boundary may fall inside a multi-byte character.
  if (!text::is_valid_utf8(content)) return "ERROR: stream did not contain valid UTF-8";
  return content;
}

std::string write_file_tool(const json& args) {
  if (kill_switch_on()) return "BLOCKED: KILL_SWITCH=on";
  if (fire_line_mode() == "readonly") return "BLOCKED: FIRE_LINE_MODE=readonly (mutation denied)";
  std::string given = text_member(args, "path");
  std::string content = text_member(args, "content");
  auto path = resolve_under_root(given);
  if (!path) return path.error();
  std::error_code ignored;
  // An error here needs no report of its own: if the folder is still missing, the open below fails
  // and gives the reason.
  fs::create_directories(path->parent_path(), ignored);
  // The resolved path has no link left in it; one put there meanwhile is not followed.
  Descriptor file(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
  if (file.get() < 0) return system_error(errno);
  // A write may take fewer bytes than offered, so the loop continues from the first unwritten
  // byte. Empty content skips the loop and leaves an empty file.
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(file.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    done += static_cast<size_t>(n);
  }
  // Names the path as the caller sent it, not the resolved one, and counts bytes rather than
  // characters.
  return "Wrote " + std::to_string(content.size()) + " bytes to " + given;
}

}  // namespace velto::fennix
