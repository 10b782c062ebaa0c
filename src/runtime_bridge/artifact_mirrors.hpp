// The work-package artifact mirror store ("work_package_artifact_mirrors.json").
#pragma once

#include "app/command.hpp"

namespace velto {

inline constexpr const char* kArtifactMirrorSchema = "zadoruza.work_package_artifact_mirror_store.v1";
inline constexpr size_t kArtifactMirrorCap = 1000;

// The records of a stored value: its "records" member, the value itself when it is an
// array, else an empty array.
json stored_mirror_records(const json& stored);

// The loaded store {"path", "records", "schema", "updatedAt" (now)}, or the text of the
// folder resolution, the read or the parse.
Result<json> load_artifact_mirror_store();

CommandResult work_package_artifact_mirrors_load_command(CommandCall& call);
CommandResult work_package_artifact_mirrors_save_command(CommandCall& call);

}  // namespace velto
