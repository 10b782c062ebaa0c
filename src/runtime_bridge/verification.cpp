/*
 * Runs three git commands on a workspace, one after the other, and packs their output, a verdict
 * and a provenance description into one record. The command decodes its arguments first, then
 * calls run_verification. Bad arguments or a missing workspace stop the run, whereas a git command
 * that cannot be run or times out leaves its text empty and the record is still produced.
 */
#include "runtime_bridge/verification.hpp"

#include <algorithm>
#include <filesystem>

#include "base/git.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "runtime_bridge/timed_command.hpp"

namespace velto {
namespace {

constexpr uint64_t kStatusDefaultMs = 15000;
constexpr uint64_t kStatusCeilingMs = 60000;
constexpr uint64_t kDiffStatMs = 15000;
constexpr uint64_t kDiffMs = 20000;
constexpr size_t kPreviewChars = 20000;
constexpr const char* kRouteHandle = "zadoruza-deterministic-git";

Result<std::string> text_field(const json& value, const char* key) {
  auto found = value.find(key);
  if (found == value.end() || found->is_null()) return std::string();
  if (!found->is_string()) return fail(invalid_type(*found, "a string"));
  return found->get<std::string>();
}

// Keeps absence apart from zero by returning an empty optional. An integer that is not a count is
// reported as a bad value, but a fraction such as 1.5 or a text such as "10" as a bad type.
Result<std::optional<uint64_t>> count_field(const json& value, const char* key) {
  auto found = value.find(key);
  if (found == value.end() || found->is_null()) return std::optional<uint64_t>();
  if (is_count(*found)) return std::optional<uint64_t>(found->get<uint64_t>());
  if (found->is_number_integer()) return fail(invalid_value(*found, "u64"));
  return fail(invalid_type(*found, "u64"));
}

// The identity fields are constants: no model or provider takes part, so the verified ones are
// null and the statuses say unverified. Only the run id and the workspace vary.
json provenance(const std::string& run_id, const std::string& workspace) {
  return json{
      {"authorSurface", {{"sessionId", run_id}, {"surfaceId", "velto-core-runtime"}}},
      {"locationPlane",
       {{"planeId", "zadoruza-verification"}, {"resolvedCwd", workspace}, {"rootHandle", "verification-workspace"}}},
      {"model",
       {{"verificationReason", "no-model-invoked-by-deterministic-git-collector"},
        {"verificationStatus", "unverified"},
        {"verifiedModel", nullptr}}},
      {"provider",
       {{"endpointClass", "local-runtime"},
        {"routeHandle", kRouteHandle},
        {"verificationReason", "deterministic-tool-route-not-provider-attestation"},
        {"verificationStatus", "unverified"},
        {"verifiedProviderId", nullptr}}},
      {"registryIdentityId", "zadoruza:verification:deterministic-git-evidence"},
      {"runId", run_id},
      {"runtimeBinary", {{"command", "git status + git diff"}, {"verificationStatus", "unverified"}}},
      {"schema", "zadoruza.fabric.provenance.v2"}};
}

// promptBytes is a length in bytes, so an é in UTF-8 counts as two. The prompt's own text is left
// out of the record.
json lane(const std::string& status, const VerificationArgs& args, const json& provenance_record) {
  // Must match the text run_verification gives for an unchanged workspace; any other status gets
  // the uncommitted-changes verdict.
  bool clean = status == "evidence_clean";
  return json{
      {"elapsedMs", 0},
      {"error", nullptr},
      {"identityVerificationReason", "deterministic-tool-route-not-provider-or-model-attestation"},
      {"identityVerificationStatus", "unverified"},
      {"parsed",
       {{"maxTokens", args.max_tokens ? json(*args.max_tokens) : json(nullptr)},
        {"promptBytes", args.prompt.size()}}},
      {"provenance", provenance_record},
      {"responsePreview",
       "Collected git status, diff stat, and bounded diff preview. No tests were executed by this command."},
      {"routeHandle", kRouteHandle},
      {"status", status},
      {"verdict", clean ? "No git diff detected by deterministic collector."
                        : "Workspace has uncommitted changes requiring review."},
      {"verifiedModel", nullptr},
      {"verifiedProviderId", nullptr}};
}

}  // namespace

Result<VerificationArgs> decode_verification_args(const json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "struct VerificationArgs"));
  VerificationArgs args;
  // The first pair spells out its type so that the others can be given as bare braces. The first
  // member of a wrong type ends the decoding, in the order prompt, workspace, preset, timeoutMs,
  // maxTokens.
  for (auto [key, field] : {std::pair{"prompt", &args.prompt}, {"workspace", &args.workspace}, {"preset", &args.preset}}) {
    auto text = text_field(value, key);
    if (!text) return text.failure();
    *field = std::move(*text);
  }
  auto timeout = count_field(value, "timeoutMs");
  if (!timeout) return timeout.failure();
  auto max_tokens = count_field(value, "maxTokens");
  if (!max_tokens) return max_tokens.failure();
  args.timeout_ms = *timeout;
  args.max_tokens = *max_tokens;
  return args;
}

Result<json> run_verification(const VerificationArgs& args) {
  // The trimmed path is used from here on, in the errors and in the record too, so a path with
  // stray spaces around it is accepted.
  std::string workspace = text::trim(args.workspace);
  if (workspace.empty()) return fail("verification requires a workspace path");
  std::error_code ec;
  if (!std::filesystem::is_directory(workspace, ec)) return fail("verification workspace not found: " + workspace);

  json warnings = json::array(
      {"This verifier collected git/file evidence only; it did not execute tests or mutate the workspace."});
  git::Runner git(workspace);
  // The caller's timeout affects git status alone: 90000 becomes 60000, 5000 stays, and none gives
  // 15000. The diffs have their own limits, so the three limits can add up to 60 + 15 + 20 = 95
  // seconds.
  uint64_t status_limit = args.timeout_ms ? std::min(*args.timeout_ms, kStatusCeilingMs) : kStatusDefaultMs;
  std::string status_text;
  auto status = run_command_with_timeout(git.command({"status", "--short"}), status_limit);
  if (!status) {
    warnings.push_back("git status failed: " + status.error());
  } else {
    status_text = status->stdout_text;
    std::string err = text::trim(status->stderr_text);
    if (!err.empty()) warnings.push_back("git status stderr: " + err);
  }
  std::vector<std::string> diff_stat_args = {"diff", "--stat"};
  diff_stat_args.insert(diff_stat_args.end(), git::kNoDiffPrograms.begin(), git::kNoDiffPrograms.end());
  auto diff_stat = run_command_with_timeout(git.command(diff_stat_args), kDiffStatMs);
  std::string diff_stat_text = diff_stat ? diff_stat->stdout_text : "";
  std::vector<std::string> diff_args = {"diff"};
  diff_args.insert(diff_args.end(), git::kNoDiffPrograms.begin(), git::kNoDiffPrograms.end());
  // These come last because git takes everything after -- as paths; an option placed behind it
  // would be read as a file name.
  diff_args.insert(diff_args.end(), {"--", "."});
  auto diff = run_command_with_timeout(git.command(diff_args), kDiffMs);
  std::string preview = diff ? text::first_chars(diff->stdout_text, kPreviewChars) : "";

  // Both texts count. An untracked file or a fully staged change shows in git status but not in a
  // plain diff --stat, and the diff can still reveal changes when the status gave no text.
  bool dirty = !text::is_blank(status_text) || !text::is_blank(diff_stat_text);
  std::string verdict = dirty ? "needs_review" : "evidence_clean";
  // Made once and passed on, so the record, its provenance and the lane carry the same id.
  std::string run_id = "verify-" + std::to_string(now_unix_ms());
  json provenance_record = provenance(run_id, workspace);
  return json{{"createdAt", now_rfc3339()},
              {"gitDiffPreview", std::move(preview)},
              {"gitDiffStat", std::move(diff_stat_text)},
              {"gitStatus", std::move(status_text)},
              {"lanes", json::array({lane(verdict, args, provenance_record)})},
              {"preset", args.preset.empty() ? std::string("evidence-collector") : args.preset},
              {"provenance", provenance_record},
              {"runId", run_id},
              {"schema", "zadoruza.verification_run.v2"},
              {"status", verdict},
              {"warnings", std::move(warnings)},
              {"workspace", workspace}};
}

CommandResult run_verification_command(CommandCall& call) {
  auto args = decode_verification_args(call.args.any("args"));
  // Malformed arguments are thrown as an ArgumentError, while failures of the run itself are
  // returned.
  if (!args) throw ArgumentError(call.args.error_text("args", args.error()));
  auto record = run_verification(*args);
  if (!record) return record.failure();
  return ordered_json(*record);
}

}  // namespace velto
