// Shared test helpers: a private home and data folder per test, and a blocking command call.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/app.hpp"

namespace velto::testing {

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and TMPDIR at a fresh folder for the test.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_folder() const;  // the application data folder

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sets or unsets one variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct Reply {
  bool ok = false;
  nlohmann::ordered_json value;
  std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

// Dispatches like the shell does and waits for the one reply. An application without a
// command table gets the product's.
Reply call(App& app, const std::string& command, const nlohmann::json& payload = nlohmann::json::object());

// The same without waiting: the future of the call's one reply.
std::future<Reply> start_call(App& app, const std::string& command,
                              const nlohmann::json& payload = nlohmann::json::object());

// Makes `folder` (created when missing) the process's working folder for the life of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& folder);
  ~ScopedCwd();

 private:
  std::filesystem::path old_;
};

// Dispatches the page's own message text, {"kind":"invoke","cmd":...,"args":...}, so that
// what only the text shows (a member given twice) reaches the command as the shell passes it.
Reply call_text(App& app, const std::string& message);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace velto::testing
