// The interface built into this executable. Generated at build time from the built web
// folder and linked into the program only (tests bring their own tables).
#pragma once

#include "webui/assets.hpp"

namespace velto::webui {

const AssetManifest& embedded_asset_manifest();

}  // namespace velto::webui
