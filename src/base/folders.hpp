// Per-user folders, derived in one place from the XDG variables and $HOME.
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace velto::folders {

inline constexpr const char* kAppIdentifier = "com.zadoruza.velto";

// $XDG_DATA_HOME/com.zadoruza.velto, else ~/.local/share/com.zadoruza.velto. Not created here.
Result<std::filesystem::path> app_data_folder();

// The configuration folder is the data folder.
inline Result<std::filesystem::path> app_config_folder() { return app_data_folder(); }

Result<std::filesystem::path> home_folder();

// `xdg-user-dir DESKTOP` from user-dirs.dirs, else $HOME/Desktop.
Result<std::filesystem::path> desktop_folder();

// $TMPDIR when set, else /tmp.
std::filesystem::path temp_folder();

// Default folders of the sibling programs the workspace drives, all derived from this
// user's desktop folder (else the home folder, else the temporary folder).
std::filesystem::path campaign_runner_folder_default();   // <desktop>/quillmarch
std::filesystem::path rotating_proxy_folder_default();    // <desktop>/pelk
std::filesystem::path companion_service_folder_default(); // <desktop>/velto-services
std::filesystem::path file_drop_bridge_folder_default();  // <home>/Fennix
std::filesystem::path control_plane_folder_default();     // <desktop>/holmvane/system

}  // namespace velto::folders
