/*
 * Decodes the arguments of a run from JSON, driven by one table that pairs each key with a reader.
 * A reader checks the JSON type, stores the value in the record and returns nothing, or returns
 * the reason for refusing it. The object form and the array form share this table, and the first
 * reason found ends the decoding. The command-side wrapper turns that reason into an
 * ArgumentError.
 */
#include "agent/run_args.hpp"

#include <array>
#include <functional>
#include <limits>
#include <optional>

#include "app/command.hpp"

namespace velto {
namespace {

using Reason = std::optional<std::string>;  // set when a value is refused

Reason read_text(const json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

Reason read_bool(const json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

// Integers are accepted as well as fractions, and the value is narrowed from double to float.
Reason read_f32(const json& v, float& out) {
  if (!v.is_number()) return invalid_type(v, "f32");
  out = static_cast<float>(v.get<double>());
  return std::nullopt;
}

template <class T>
Reason read_unsigned(const json& v, T& out, const char* type) {
  // Only JSON integers pass; a number written as 4.0 is a float and is refused even though it is
  // whole.
  if (!v.is_number_integer()) return invalid_type(v, type);
  // Negative values must be caught before the read as uint64_t below, where -1 would turn into
  // 18446744073709551615.
  if (!v.is_number_unsigned() && v.get<int64_t>() < 0) return invalid_value(v, type);
  uint64_t n = v.get<uint64_t>();
  // For a uint32_t target 4294967295 still fits and 4294967296 is refused. For uint64_t this test
  // cannot be true.
  if (n > std::numeric_limits<T>::max()) return invalid_value(v, type);
  out = static_cast<T>(n);
  return std::nullopt;
}

// Decodes the items in order and stops at the first refused one, whose error text becomes the
// reason for the whole list. The earlier items are then already in `out`, but the caller drops the
// record on any reason.
template <class T>
Reason read_list(const json& v, std::vector<T>& out, Result<T> (*decode)(const json&)) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  for (const auto& item : v) {
    auto decoded = decode(item);
    if (!decoded) return decoded.error();
    out.push_back(std::move(decoded).value());
  }
  return std::nullopt;
}

Reason read_text_map(const json& v, std::map<std::string, std::string>& out) {
  if (!v.is_object()) return invalid_type(v, "a map");
  out.clear();
  for (const auto& [key, item] : v.items()) {
    if (!item.is_string()) return invalid_type(item, "a string");
    out[key] = item.get<std::string>();
  }
  return std::nullopt;
}

// One row of the decoding table: the JSON key, whether an object without it is refused, and the
// reader that fills the matching member. A field that is not required keeps the default of
// RunAgentArgs when its key is absent.
struct Field {
  const char* key;
  bool required;
  std::function<Reason(const json&, RunAgentArgs&)> read;
};

// The row order is part of the array form, where value i goes to row i, so moving a row changes
// how arrays are read. The table is built once, on first use. Its size is also spelled out in the
// length error of decode_run_agent_args, which has to change with it.
const std::array<Field, 19>& fields() {
  static const std::array<Field, 19> table = {{
      {"id", true, [](const json& v, RunAgentArgs& a) { return read_text(v, a.id); }},
      {"name", true, [](const json& v, RunAgentArgs& a) { return read_text(v, a.name); }},
      {"model", true, [](const json& v, RunAgentArgs& a) { return read_text(v, a.model); }},
      {"systemPrompt", true, [](const json& v, RunAgentArgs& a) { return read_text(v, a.system_prompt); }},
      {"prompt", true, [](const json& v, RunAgentArgs& a) { return read_text(v, a.prompt); }},
      {"useSecondVelto", false, [](const json& v, RunAgentArgs& a) { return read_bool(v, a.use_second_velto); }},
      {"temperature", false, [](const json& v, RunAgentArgs& a) { return read_f32(v, a.temperature); }},
      {"numCtx", false, [](const json& v, RunAgentArgs& a) { return read_unsigned(v, a.num_ctx, "u32"); }},
      {"topK", false, [](const json& v, RunAgentArgs& a) { return read_unsigned(v, a.top_k, "u64"); }},
      {"provider", false, [](const json& v, RunAgentArgs& a) { return read_text(v, a.provider); }},
      {"maxTokens", false, [](const json& v, RunAgentArgs& a) { return read_unsigned(v, a.max_tokens, "u32"); }},
      {"agentMode", false, [](const json& v, RunAgentArgs& a) { return read_bool(v, a.agent_mode); }},
      {"workspace", false, [](const json& v, RunAgentArgs& a) { return read_text(v, a.workspace); }},
      {"verifyCmd", false, [](const json& v, RunAgentArgs& a) { return read_text(v, a.verify_cmd); }},
      {"escalate", false, [](const json& v, RunAgentArgs& a) { return read_bool(v, a.escalate); }},
      {"history", false, [](const json& v, RunAgentArgs& a) { return read_list(v, a.history, decode_history_turn); }},
      {"images", false, [](const json& v, RunAgentArgs& a) { return read_list(v, a.images, decode_image_data); }},
      {"runId", false, [](const json& v, RunAgentArgs& a) { return read_text(v, a.run_id); }},
      {"apiKeys", false, [](const json& v, RunAgentArgs& a) { return read_text_map(v, a.api_keys); }},
  }};
  return table;
}

}  // namespace

Result<RunAgentArgs> decode_run_agent_args(const json& value, const std::vector<std::string>& repeated) {
  RunAgentArgs args;
  const auto& table = fields();
  if (value.is_array()) {
    // Values in an array have no names, so the optional ones cannot be left out: 18 values are
    // refused just as 20 are.
    if (value.size() != table.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct RunAgentArgs with 19 elements");
    }
    for (size_t i = 0; i < table.size(); ++i) {
      if (auto reason = table[i].read(value[i], args)) return fail(*reason);
    }
    return args;
  }
  if (!value.is_object()) return fail(invalid_type(value, "struct RunAgentArgs"));
  // A parsed object holds one value per key, so a duplicate can be seen only in this separate
  // list. Repeated names that are not in the table are passed over.
  for (const auto& name : repeated) {
    for (const auto& field : table) {
      if (name == field.key) return fail("duplicate field `" + name + "`");
    }
  }
  // Members in the order the object holds them; keys other than the nineteen are ignored.
  for (const auto& [key, item] : value.items()) {
    for (const auto& field : table) {
      if (key != field.key) continue;
      if (auto reason = field.read(item, args)) return fail(*reason);
    }
  }
  // Runs after the values were read, so a wrong type is reported before an absence: {"id": 5}
  // fails on the type of "id", not on the missing "name". A null counts as present here, but its
  // reader has already refused it.
  for (const auto& field : table) {
    if (field.required && !value.contains(field.key)) return fail(std::string("missing field `") + field.key + "`");
  }
  return args;
}

// Throws where the decoder returns a failure. The run command calls this before it registers the
// run, so bad arguments leave no registry entry behind.
RunAgentArgs run_agent_args_argument(const ArgReader& args) {
  auto decoded = decode_run_agent_args(args.any("args"), args.repeated_members("args"));
  if (!decoded) throw ArgumentError(args.error_text("args", decoded.error()));
  return std::move(decoded).value();
}

}  // namespace velto
