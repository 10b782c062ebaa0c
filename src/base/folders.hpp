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

}  // namespace velto::folders
