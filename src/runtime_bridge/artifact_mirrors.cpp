/*
 * Keeps the mirror records in one JSON file in the app data folder. A load accepts a wrapped or a
 * bare array and builds a new envelope around it, so the path, schema and time in the answer do
 * not come from the file. A save replaces the whole store with the caller's list and answers null.
 */
#include "runtime_bridge/artifact_mirrors.hpp"

#include <nlohmann/json.hpp>

#include "base/records.hpp"
#include "base/time.hpp"

namespace velto {

// A "records" member is returned whatever its type, so a caller that needs an array must check for
// one.
json stored_mirror_records(const json& stored) {
  if (stored.is_object() && stored.contains("records")) return stored["records"];
  if (stored.is_array()) return stored;
  return json::array();
}

Result<json> load_artifact_mirror_store() {
  auto path = app_data_file("work_package_artifact_mirrors.json");
  if (!path) return path.failure();
  auto stored = read_json_file(*path);
  if (!stored) return stored.failure();
  return json{{"path", path->string()},
              {"records", stored_mirror_records(*stored)},
              {"schema", kArtifactMirrorSchema},
              {"updatedAt", now_rfc3339()}};
}

CommandResult work_package_artifact_mirrors_load_command(CommandCall&) {
  auto store = load_artifact_mirror_store();
  if (!store) return store.failure();
  return ordered_json(*store);
}

CommandResult work_package_artifact_mirrors_save_command(CommandCall& call) {
  json records = call.args.list("records");
  // The first 1000 records are kept: a list of 1003 loses its last three, without an error.
  if (records.size() > kArtifactMirrorCap) records.erase(records.begin() + kArtifactMirrorCap, records.end());
  auto path = app_data_file("work_package_artifact_mirrors.json");
  if (!path) return path.failure();
  json store = {{"records", std::move(records)}, {"schema", kArtifactMirrorSchema}, {"updatedAt", now_rfc3339()}};
  if (auto written = write_json_file(*path, store); !written) return written.failure();
  return ordered_json(nullptr);
}

}  // namespace velto
