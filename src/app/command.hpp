// What a command body sees: its decoded arguments, the managed states and the application.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace velto {

// A command's reply: a JSON value, or the failure text the interface shows.
using CommandResult = Result<ordered_json>;

// Raised while taking a command's parameters; the dispatcher turns it into the rejection.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// serde-style reason texts ("invalid type: integer `3`, expected a string").
std::string describe_unexpected(const json& value);
std::string invalid_type(const json& value, std::string_view expected);
std::string invalid_value(const json& value, std::string_view expected);

// Decodes arguments by camelCase key. Each accessor throws ArgumentError with the
// dispatcher's text; callers take their parameters in the command's declared order.
class ArgReader {
 public:
  ArgReader(std::string command, const json* payload, const std::vector<DuplicateMember>* repeated = nullptr)
      : command_(std::move(command)), payload_(payload), repeated_(repeated) {}

  std::string text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> opt_bool(const char* key) const;
  uint16_t u16(const char* key) const;
  uint32_t u32(const char* key) const;
  uint64_t u64(const char* key) const;
  std::optional<uint64_t> opt_u64(const char* key) const;
  int32_t i32(const char* key) const;
  int64_t i64(const char* key) const;
  std::optional<int64_t> opt_i64(const char* key) const;
  json any(const char* key) const;                 // required, null allowed
  std::optional<json> opt_any(const char* key) const;  // absent or null: none
  json list(const char* key) const;                // an array of anything
  std::vector<std::string> text_list(const char* key) const;
  std::map<std::string, std::string> text_map(const char* key) const;

  // A record argument: `decode` returns the value or the reason text.
  template <class T>
  T record(const char* key, const std::function<Result<T>(const json&)>& decode) const {
    const json& value = required(key);
    if (!value.is_object()) throw ArgumentError(error_text(key, invalid_type(value, "a map")));
    auto decoded = decode(value);
    if (!decoded) throw ArgumentError(error_text(key, decoded.error()));
    return std::move(decoded).value();
  }

  // Member names that the call's text gave more than once directly inside the argument
  // `key` (the parsed value keeps the last); for record decoders that refuse repeats.
  std::vector<std::string> repeated_members(const char* key) const;
  // Every repeat at any depth inside the argument `key`, its path taken from inside it.
  std::vector<DuplicateMember> repeats_inside(const char* key) const;

  const std::string& command() const { return command_; }
  std::string error_text(const char* key, const std::string& reason) const;

 private:
  // The value under `key` (null included); throws for a missing key.
  const json& required(const char* key) const;
  const json* optional(const char* key) const;
  uint64_t unsigned_in_range(const char* key, const json& value, uint64_t max, const char* type) const;
  int64_t signed_in_range(const char* key, const json& value, int64_t min, int64_t max, const char* type) const;

  std::string command_;
  const json* payload_;  // null for a raw byte payload
  const std::vector<DuplicateMember>* repeated_;
};

class CommandCall {
 public:
  CommandCall(App& app, std::string command, const json* payload, std::string window,
              const std::vector<DuplicateMember>* repeated = nullptr)
      : app(app), args(command, payload, repeated), window(std::move(window)), command_(std::move(command)) {}

  // A managed state the command takes as a parameter; rejects the call when unregistered.
  template <class T>
  std::shared_ptr<T> state(const char* field) const {
    auto found = app.states().get<T>();
    if (!found) {
      throw ArgumentError("state not managed for field `" + std::string(field) + "` on command `" + command_ +
                          "`. You must call `.manage()` before using this command");
    }
    return found;
  }

  App& app;
  ArgReader args;
  std::string window;

 private:
  std::string command_;
};

using CommandBody = CommandResult (*)(CommandCall&);

}  // namespace velto
