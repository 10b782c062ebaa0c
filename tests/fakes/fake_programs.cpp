/*
 * Creates a folder of fake programs and puts it on PATH through a scoped environment variable that
 * the object owns.
 */
#include "fakes/fake_programs.hpp"

#include "base/env.hpp"

namespace velto::testing {

FakeBin::FakeBin(const std::filesystem::path& folder, bool keep_system_path) : folder_(folder) {
  std::filesystem::create_directories(folder_);
  std::string path = folder_.string();
  // Our folder comes first, so a fake wins over a real program of the same name.
  if (keep_system_path) path += ":" + env::get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  path_ = std::make_unique<ScopedEnv>("PATH", path);
}

std::filesystem::path FakeBin::add(const std::string& name, const std::string& script) {
  auto file = folder_ / name;
  write_text(file, script);
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  return file;
}

}  // namespace velto::testing
