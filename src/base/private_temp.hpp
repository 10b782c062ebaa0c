// A private folder inside the system temporary folder for files with fixed names.
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace velto::folders {

// A folder of this process inside the temporary folder (mkdtemp, 0700, ours alone), made on
// first use and again when it has gone or the temporary folder changed. Files with fixed
// names go here, never into the shared temporary folder where another user could plant
// them first.
Result<std::filesystem::path> private_temp_folder();

}  // namespace velto::folders
