// Hands URLs, files and folders to the desktop: xdg-open opens them; a file is revealed in
// the file manager through the FileManager1 D-Bus interface, else its folder is opened.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace velto::platform {

// Starts xdg-open with the target as its one argument; not waited for.
Status desktop_open(const std::string& target);

// Shows a file or folder selected in the folder that holds it, through the file manager's
// interface; without one, that folder is opened.
Status desktop_select(const std::filesystem::path& path);

// Shows a file selected in its folder; a folder is simply opened.
Status desktop_reveal(const std::filesystem::path& path);

}  // namespace velto::platform
