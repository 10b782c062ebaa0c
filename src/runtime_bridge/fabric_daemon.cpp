/*
 * Makes sure the local daemon is running and reports its status. An open port is taken as a
 * running daemon; otherwise the source is looked up, the process is spawned detached and the port
 * is polled until it opens or time runs out. Either way a health request then supplies the status.
 */
#include "runtime_bridge/fabric_daemon.hpp"

#include <system_error>
#include <thread>

#include "base/env.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "runtime_bridge/fabric_address.hpp"
#include "runtime_bridge/fabric_client.hpp"

#ifndef VELTO_SOURCE_DIR
// Without the build setting the path is empty, and the daemon folder becomes relative to the
// working directory.
#define VELTO_SOURCE_DIR ""
#endif

namespace velto {
namespace fs = std::filesystem;
namespace {

// The time is checked between rounds only, so a last probe and the 250 ms sleep can run past the
// limit.
bool wait_for_port(std::chrono::milliseconds limit) {
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < limit) {
    if (probe_local_port(fabric_port())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

}  // namespace

fs::path fabric_daemon_folder() {
  if (auto dir = env::get_nonblank("ZADORUZA_FABRIC_DAEMON_DIR")) return fs::path(*dir);
  fs::path source(VELTO_SOURCE_DIR);
  // A source folder of "/src/app" gives "/src/fabric-orchestrator".
  fs::path parent = source.parent_path();
  return parent.empty() ? fs::path("fabric-orchestrator") : parent / "fabric-orchestrator";
}

Result<json> start_go_fabric_daemon(std::chrono::milliseconds limit) {
  bool started = false;
  if (!probe_local_port(fabric_port())) {
    fs::path folder = fabric_daemon_folder();
    std::error_code ec;
    // Checked before the spawn, since "go run" could start and fail unseen with its output
    // discarded.
    if (!fs::exists(folder / "cmd" / "weftd" / "main.go", ec)) {
      return fail("Go fabric daemon source not found under " + text::to_utf8_lossy(folder.string()));
    }
    process::SpawnOptions daemon{.argv = {"go", "run", "./cmd/weftd"}, .cwd = folder};
    daemon.out = process::Stdio::null;
    daemon.err = process::Stdio::null;
    if (auto spawned = process::spawn_detached(daemon); !spawned) {
      return fail("failed to spawn go fabric daemon: " + spawned.error());
    }
    if (!wait_for_port(limit)) {
      return fail("started go run ./cmd/weftd but " + fabric_base_url() + " did not become reachable within 8s");
    }
    started = true;
  }
  json status = go_fabric_probe();
  // The probe sets "started" to false, so the real value must be written after it. An open port
  // with a failed health request still gives a record, with "reachable" false.
  if (status.is_object()) status["started"] = started;
  return status;
}

CommandResult go_fabric_status_command(CommandCall&) { return ordered_json(go_fabric_probe()); }

CommandResult start_go_fabric_daemon_command(CommandCall&) {
  auto status = start_go_fabric_daemon();
  if (!status) return status.failure();
  return ordered_json(*status);
}

}  // namespace velto
