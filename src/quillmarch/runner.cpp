/*
 * Controls a Python campaign runner through its folder and its command line. Every command finds
 * the folder through swarm_runtime_dir: campaigns are read from "campaigns", activity from
 * "data/audit.jsonl", and a stop is requested by writing "data/STOP". Single runs wait for run.py
 * and return its output, while the daemon is started detached. Starting it removes the stop file
 * first, so the start and stop commands share that file as their only state.
 */
#include "quillmarch/runner.hpp"

#include <algorithm>
#include <system_error>

#include "base/env.hpp"
#include "base/folders.hpp"
#include "base/process.hpp"
#include "base/records.hpp"
#include "base/text.hpp"
#include "platform/desktop_opener.hpp"

namespace velto {
namespace fs = std::filesystem;
namespace {

struct CampaignInfo {
  std::string file;
  std::string name;
  std::string offer;
};

// A file that cannot be read or parsed is still listed, with an empty offer and a name taken from
// the file: "spring.json" becomes "spring".
CampaignInfo campaign_info(const fs::path& file) {
  CampaignInfo info{text::to_utf8_lossy(file.string()), "", ""};
  auto bytes = read_file(file);
  if (bytes && text::is_valid_utf8(*bytes)) {
    json document = parse_json_or_discarded(*bytes);
    if (document.is_object()) {
      if (auto name = document.find("name"); name != document.end() && name->is_string()) info.name = *name;
      if (auto offer = document.find("offer"); offer != document.end() && offer->is_string()) info.offer = *offer;
    }
  }
  if (info.name.empty()) info.name = text::to_utf8_lossy(file.stem().string());
  return info;
}

std::string decoded_output(const process::Output& out) {
  std::string text = text::to_utf8_lossy(out.out);
  std::string err = text::to_utf8_lossy(out.err);
  // Error output is added only when it is not blank, behind a marker line; the trim below also
  // drops the leading line break when standard output was empty.
  if (!text::is_blank(err)) text += "\n[stderr]\n" + err;
  return text::trim(text);
}

}  // namespace

fs::path swarm_runtime_dir() {
  if (auto folder = env::get_nonblank("ZADORUZA_QUILLMARCH")) return *folder;
  return folders::campaign_runner_folder_default();
}

CommandResult qm_list_campaigns_command(CommandCall&) {
  std::vector<CampaignInfo> campaigns;
  std::error_code ec;
  fs::directory_iterator it(swarm_runtime_dir() / "campaigns", ec);
  // The error_code forms keep a missing folder from throwing: it gives an empty list, and an error
  // midway ends the walk with the campaigns found so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    campaigns.push_back(campaign_info(it->path()));
  }
  // The order goes by bytes, so "Zeta" comes before "alpha"; equal names keep the order in which
  // the folder gave them.
  std::stable_sort(campaigns.begin(), campaigns.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ordered_json list = ordered_json::array();
  for (const auto& c : campaigns) list.push_back(ordered_json{{"file", c.file}, {"name", c.name}, {"offer", c.offer}});
  return list;
}

CommandResult qm_activity_command(CommandCall& call) {
  // A limit of 0 is raised to 1.
  uint64_t limit = std::max<uint64_t>(call.args.u64("limit"), 1);
  ordered_json tail = ordered_json::array();
  auto bytes = read_file(swarm_runtime_dir() / "data" / "audit.jsonl");
  if (!bytes || !text::is_valid_utf8(*bytes)) return tail;
  auto lines = text::split_lines(*bytes);
  size_t first = lines.size() > limit ? lines.size() - static_cast<size_t>(limit) : 0;
  for (size_t i = first; i < lines.size(); ++i) tail.push_back(std::string(lines[i]));
  return tail;
}

CommandResult qm_stop_daemon_command(CommandCall&) {
  fs::path data = swarm_runtime_dir() / "data";
  std::error_code ec;
  // The data folder may not exist before the first run, and the stop file cannot be written
  // without it.
  fs::create_directories(data, ec);
  if (ec) return fail(ec.message());
  if (auto written = write_text_atomic(data / "STOP", "stop"); !written) return written.failure();
  return ordered_json("Stop signal sent — the daemon halts within ~30s.");
}

CommandResult qm_open_config_command(CommandCall& call) {
  std::optional<std::string> file = call.args.opt_text("file");
  fs::path campaigns = swarm_runtime_dir() / "campaigns";
  std::error_code ec;
  fs::create_directories(campaigns, ec);
  std::string wanted = file ? text::trim(*file) : "";
  // A file that was not given or does not exist is no error; the command falls through and opens
  // the campaigns folder instead.
  if (!wanted.empty() && fs::exists(wanted, ec)) {
    if (auto shown = platform::desktop_select(wanted); !shown) return fail("could not open Explorer: " + shown.error());
    return ordered_json("Revealed " + wanted);
  }
  std::string shown = text::to_utf8_lossy(campaigns.string());
  // The result of creating the folder was not checked above, so this test decides whether there is
  // something to open.
  if (fs::is_directory(campaigns, ec)) {
    if (auto opened = platform::desktop_open(campaigns.string()); !opened) return fail("could not open Explorer: " + opened.error());
    return ordered_json("Opened " + shown);
  }
  return fail("campaigns folder not found: " + shown);
}

CommandResult qm_run_once_command(CommandCall& call) {
  std::string file = call.args.text("file");
  bool live = call.args.boolean("live");
  process::SpawnOptions runner{.argv = {kPythonProgram, "run.py", "--campaign", file, "--once"},
                               .cwd = swarm_runtime_dir()};
  // A run is a dry run unless the caller asks for live, which is passed on as an extra argument.
  if (live) runner.argv.emplace_back("--live");
  auto out = process::run(runner);
  if (!out) return fail("could not run python: " + out.error());
  return ordered_json(decoded_output(*out));
}

CommandResult qm_start_daemon_command(CommandCall& call) {
  bool live = call.args.boolean("live");
  fs::path folder = swarm_runtime_dir();
  std::error_code ec;
  // A stop file left by qm_stop_daemon_command has to go before the new process starts, or the old
  // request would still be standing. A missing file is fine.
  fs::remove(folder / "data" / "STOP", ec);
  process::SpawnOptions daemon{.argv = {kPythonProgram, "run.py", "--daemon"}, .cwd = folder};
  if (live) daemon.argv.emplace_back("--live");
  if (auto started = process::spawn_detached(daemon); !started) return fail("could not start daemon: " + started.error());
  return ordered_json(std::string("Daemon started") + (live ? " in LIVE mode" : " (dry-run)") + ".");
}

}  // namespace velto
