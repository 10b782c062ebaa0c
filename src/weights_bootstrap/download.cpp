/*
 * Brings a rung's weight file into the store and enters it in the registry. fetch_weights finds
 * the rung in the manifest and returns early when its digest-named file is usable; otherwise it
 * hands the download URLs one by one to try_source, which streams the body through a hash into a
 * PartialFile. The order is what protects the store: flush, digest check, rename, then registry
 * entry. A failed request or broken stream moves on to the next URL, while a digest mismatch or a
 * failed create or rename ends the fetch. The command at the end waits for quarnex-pico and leaves
 * other missing rungs to a background task.
 */
#include "weights_bootstrap/download.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>

#include "base/http_client.hpp"
#include "base/records.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "weights_bootstrap/manifest.hpp"
#include "weights_bootstrap/registry.hpp"
#include "weights_bootstrap/store.hpp"
#include "weights_bootstrap/tier_report.hpp"

namespace velto::weights {
namespace fs = std::filesystem;
namespace {

// Paths may hold bytes that are not UTF-8, so the text made here is for messages and results, not
// for opening the file again.
std::string shown(const fs::path& path) { return text::to_utf8_lossy(path.string()); }

// A partial download: exclusively locked while it is written, so a sweep of abandoned
// partials never takes one that is still growing; removed unless it was renamed into place.
class PartialFile {
 public:
  explicit PartialFile(fs::path path) : path_(std::move(path)) {}
  // Covers every early return in try_source: a broken or mismatched partial is closed and unlinked
  // there.
  ~PartialFile() { discard(); }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  Status create() {
    // O_CLOEXEC keeps the descriptor, and the flock tied to it, out of programs this process
    // starts; an inherited copy would hold the lock after this one is closed.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail("create " + shown(path_) + ": " + os_error(errno));
    ::flock(fd_, LOCK_EX | LOCK_NB);
    return {};
  }

  // One write() may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
  // remaining 6. An interrupted call is repeated with the same bytes.
  Status write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error(errno));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  // Flushed to disk before it may take the digest's name: a crash must not leave a short
  // file under a name the store trusts.
  Status finish() {
    int rc = ::fsync(fd_);
    // Saved before close() can overwrite errno. A close failure counts only when fsync succeeded,
    // so the first error is the one reported.
    int err = errno;
    if (::close(fd_) != 0 && rc == 0) {
      rc = -1;
      err = errno;
    }
    // Cleared on failure too: discard() would otherwise close the same number again, and by then
    // it could belong to another file.
    fd_ = -1;
    if (rc != 0) return fail(os_error(err));
    return {};
  }

  // try_source puts both names in the blobs folder, so the rename is atomic: readers find the
  // whole file under the digest name or no new file at all.
  Status rename_to(const fs::path& destination) {
    if (::rename(path_.c_str(), destination.c_str()) != 0) {
      return fail("rename " + shown(path_) + " -> " + shown(destination) + ": " + os_error(errno));
    }
    renamed_ = true;
    return {};
  }

  const fs::path& path() const { return path_; }

  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!renamed_) ::unlink(path_.c_str());
    // Makes a second call harmless: nothing is left to close or unlink.
    renamed_ = true;
  }

 private:
  fs::path path_;
  int fd_ = -1;
  bool renamed_ = false;
};

// Both values describe the body as received, not what the manifest announces.
struct Streamed {
  std::string digest;
  uint64_t bytes = 0;
};

// Hashes and writes the body chunk by chunk as it arrives; the body is never held whole.
Result<Streamed> stream_body(http::Response& response, PartialFile& partial) {
  Sha256 hash;
  Streamed out;
  for (;;) {
    http::BodyChunk chunk = response.next_chunk();
    if (chunk.state == http::ReadState::end) break;
    // Any state but data or end is a failure; one without error text is reported as cancelled.
    if (chunk.state != http::ReadState::data) {
      return fail("stream read: " + (chunk.error.empty() ? std::string("cancelled") : chunk.error));
    }
    hash.update(chunk.bytes);
    if (auto written = partial.write(chunk.bytes); !written) return fail("write chunk: " + written.error());
    out.bytes += chunk.bytes.size();
  }
  if (auto done = partial.finish(); !done) return fail("write chunk: " + done.error());
  out.digest = hash.hex_digest();
  return out;
}

// Replaces this rung's entry and keeps the other models and top-level members. A "models" member
// that is not an object gives way to an empty one.
Status record_download(const fs::path& store, const std::string& rung, const fs::path& destination,
                       const Streamed& streamed, const json& artifact) {
  json registry = load_registry(store);
  json models = registry.contains("models") && registry["models"].is_object() ? registry["models"] : json::object();
  models[rung] = model_entry(rung, destination, streamed.digest, streamed.bytes, artifact);
  registry["version"] = 1;
  registry["schema"] = "quarnex-weights-registry/v1";
  registry["models"] = std::move(models);
  return write_json_atomic(registry_path(store), registry);
}

// What one source gave: the file (done), a failure that ends the fetch, or a failure after
// which the next source is tried.
struct SourceOutcome {
  enum Kind { done, fatal, next } kind = next;
  std::string error;
  Streamed streamed;
};

SourceOutcome try_source(const http::Client& client, const std::string& url, const fs::path& blobs,
                         const std::string& expected, const std::string& rung, const fs::path& destination) {
  auto sent = client.send(http::Request::get(url));
  if (!sent.response) return {SourceOutcome::next, url + ": " + (sent.cancelled ? "cancelled" : sent.error), {}};
  if (!sent.response->is_success()) {
    return {SourceOutcome::next, url + ": HTTP " + http::status_text(sent.response->status()), {}};
  }
  // The stamp gives each attempt its own name and later tells remove_abandoned_partials how old
  // the file is.
  PartialFile partial(blobs / ("sha256-" + expected + ".gguf.part." + nanosecond_stamp()));
  if (auto created = partial.create(); !created) return {SourceOutcome::fatal, created.error(), {}};
  auto streamed = stream_body(*sent.response, partial);
  if (!streamed) return {SourceOutcome::next, streamed.error(), {}};
  // Checked while the file still has its partial name, so wrong content does not reach the digest
  // name. A mismatch is fatal: the remaining URLs are not tried.
  if (streamed->digest != expected) {
    return {SourceOutcome::fatal,
            "SHA-256 mismatch for " + rung + ": expected " + expected + ", got " + streamed->digest, {}};
  }
  if (auto moved = partial.rename_to(destination); !moved) return {SourceOutcome::fatal, moved.error(), {}};
  return {SourceOutcome::done, {}, *streamed};
}

// The stamp of "sha256-<digest>.gguf.part.<nanoseconds>", when the name has that shape.
std::optional<int64_t> partial_stamp(const std::string& name) {
  static constexpr std::string_view kMarker = ".gguf.part.";
  size_t at = name.rfind(kMarker);
  if (!text::starts_with(name, "sha256-") || at == std::string::npos) return std::nullopt;
  std::string_view digits = std::string_view(name).substr(at + kMarker.size());
  int64_t stamp = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), stamp);
  // The digits must run to the end of the name: "sha256-ab.gguf.part.170" gives 170, while
  // "sha256-ab.gguf.part.17x" stops at the x and gives nothing. An empty or overflowing number is
  // refused through ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return stamp;
}

}  // namespace

void remove_abandoned_partials(const fs::path& blobs, std::chrono::seconds min_age) {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(blobs, ec)) {
    auto stamp = partial_stamp(entry.path().filename().string());
    // Age comes from the name, not from file times. The minimum age also covers a partial that was
    // just created and is not locked yet; a stamp in the future counts as too young.
    if (!stamp || now - *stamp < std::chrono::duration_cast<std::chrono::nanoseconds>(min_age).count()) continue;
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a FIFO
    // that happens to have such a name.
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    // Only a regular file that no running download holds.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(entry.path().c_str());
    }
    ::close(fd);
  }
}

Result<FetchedWeights> fetch_weights(const fs::path& store, const std::string& rung) {
  auto manifest = base_weights_manifest();
  if (!manifest) return manifest.failure();
  // Points into the manifest held by this function, so that value must stay alive and unchanged
  // until the last use.
  const json* artifact = nullptr;
  if (manifest->is_object() && manifest->contains("artifacts") && (*manifest)["artifacts"].is_object() &&
      (*manifest)["artifacts"].contains(rung)) {
    artifact = &(*manifest)["artifacts"][rung];
  }
  if (artifact == nullptr) return fail("unknown base weight rung: " + rung);
  auto sha = json_text(*artifact, "sha256");
  if (!sha) return fail("missing expected sha256 for " + rung);
  // Digests are compared and put into file names byte for byte, so case and surrounding blanks are
  // evened out first.
  const std::string expected = text::ascii_lower(text::trim(*sha));
  auto blobs = ensure_blobs_dir(store);
  if (!blobs) return blobs.failure();
  const fs::path destination = *blobs / ("sha256-" + expected + ".gguf");

  if (auto length = usable_weight_file(destination)) {
    (void)build_weights_registry(8, 16.0, 8.0, store);
    return FetchedWeights{rung, shown(destination), expected, *length, false};
  }
  auto sources_member = artifact->find("download_urls");
  auto sources = json_string_array(sources_member != artifact->end() ? &*sources_member : nullptr);
  // Reached only when the file is not in the store yet: quarnex-word, whose list is empty in the
  // compiled manifest, fails here unless its file was put in place by other means.
  if (sources.empty()) return fail("no download_urls configured for " + rung);

  remove_abandoned_partials(*blobs);
  http::Client client({.connect_timeout = std::chrono::seconds(15), .total_timeout = {}, .follow_redirects = true});
  std::string last_error;
  for (const auto& url : sources) {
    SourceOutcome outcome = try_source(client, url, *blobs, expected, rung, destination);
    if (outcome.kind == SourceOutcome::fatal) return fail(outcome.error);
    if (outcome.kind == SourceOutcome::next) {
      last_error = outcome.error;
      continue;
    }
    // The file already has its final name, so if this write fails it stays, and the next call
    // finds it without downloading.
    if (auto recorded = record_download(store, rung, destination, outcome.streamed, *artifact); !recorded) {
      return recorded.failure();
    }
    return FetchedWeights{rung, shown(destination), outcome.streamed.digest, outcome.streamed.bytes, true};
  }
  // Only the last URL's error is kept; those of earlier ones are lost.
  return fail("failed to download " + rung + ": " + last_error);
}

void fetch_missing_rungs(const std::vector<std::string>& rungs, const fs::path& store) {
  for (const auto& rung : rungs) (void)fetch_weights(store, rung);
}

}  // namespace velto::weights

namespace velto {

CommandResult quarnex_ensure_base_weights_command(CommandCall& call) {
  const bool background = call.args.opt_bool("backgroundFullTier").value_or(true);
  const std::filesystem::path store = weights::weights_dir();
  // Without this rung the command fails; a failed background fetch does not change its reply.
  if (auto pico = weights::fetch_weights(store, "quarnex-pico"); !pico) return pico.failure();
  auto first = hardware_tier_report();
  if (!first) return first.failure();
  // The task gets its own copies of the rung list and the store path, since it can outlive this
  // call.
  if (background && !first->missing_rungs.empty()) {
    call.app.executor().spawn(
        [rungs = first->missing_rungs, store] { weights::fetch_missing_rungs(rungs, store); });
  }
  // Taken without waiting for the background task, so rungs still being fetched can be listed as
  // missing.
  auto report = hardware_tier_report();
  if (!report) return report.failure();
  return hardware_tier_report_json(*report);
}

}  // namespace velto
