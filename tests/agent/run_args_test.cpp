/*
 * Decodes run records from JSON and checks the fields or the exact refusal text that comes back.
 * The tests start from one smallest accepted record: they leave it bare to read the defaults,
 * extend it to set the optional fields, or spoil one field at a time. The full record is also
 * given as an array, where position takes the place of the key. The decoder returns either a value
 * or an error, so success is asserted before fields are read.
 */
#include "agent/run_args.hpp"

#include <gtest/gtest.h>

namespace velto {
namespace {

// Holds the five fields that have no default. The empty systemPrompt is accepted, because a
// required field has to be present but not filled.
json minimal() {
  return {{"id", "r1"}, {"name", "Agent"}, {"model", "m"}, {"systemPrompt", ""}, {"prompt", "p"}};
}

TEST(RunAgentArgs, AbsentFieldsTakeTheirDefaults) {
  auto args = decode_run_agent_args(minimal());
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->id, "r1");
  EXPECT_FALSE(args->use_second_velto);
  // The field is a 32-bit float, so it is compared with float tolerance.
  EXPECT_FLOAT_EQ(args->temperature, 0.15f);
  EXPECT_EQ(args->num_ctx, 8192u);
  EXPECT_EQ(args->top_k, 5u);
  EXPECT_EQ(args->provider, "quarnex");
  EXPECT_EQ(args->max_tokens, 8192u);
  EXPECT_FALSE(args->agent_mode);
  EXPECT_EQ(args->workspace, "");
  EXPECT_TRUE(args->history.empty());
  EXPECT_TRUE(args->images.empty());
  EXPECT_EQ(args->run_id, "");
  EXPECT_TRUE(args->api_keys.empty());
}

TEST(RunAgentArgs, EveryFieldIsReadFromAnObjectOrAnArrayInDeclaredOrder) {
  // History and images each mix an entry in object form with one in array form. "extra" and
  // "label" are unknown keys that the decoder skips.
  json object = minimal();
  object.update({{"useSecondVelto", true},
                 {"temperature", 1},
                 {"numCtx", 4096},
                 {"topK", 3},
                 {"provider", "openai"},
                 {"maxTokens", 100},
                 {"agentMode", false},
                 {"workspace", "/w"},
                 {"verifyCmd", "make"},
                 {"escalate", true},
                 {"history", {{{"role", "user"}, {"content", "a"}, {"extra", 1}}, {"assistant", "b"}}},
                 {"images", {{{"mime", "image/png"}, {"b64", "AAA"}}, {"image/gif", "BBB"}}},
                 {"runId", "run-9"},
                 {"apiKeys", {{"openai", "sk"}}},
                 {"label", "ignored"}});
  // Holds 19 values in declared order. Position alone says which field is meant, so a field added
  // in the middle of the record has to be added at the same place here.
  json array = {"r1", "Agent", "m", "", "p", true, 1, 4096, 3, "openai", 100, false, "/w", "make", true,
                object["history"], object["images"], "run-9", object["apiKeys"]};
  for (const json& value : {object, array}) {
    auto args = decode_run_agent_args(value);
    ASSERT_TRUE(args) << args.error();
    EXPECT_TRUE(args->use_second_velto);
    // The integer 1 is accepted for a float field.
    EXPECT_FLOAT_EQ(args->temperature, 1.0f);
    EXPECT_EQ(args->num_ctx, 4096u);
    EXPECT_EQ(args->top_k, 3u);
    EXPECT_EQ(args->provider, "openai");
    EXPECT_EQ(args->max_tokens, 100u);
    EXPECT_EQ(args->verify_cmd, "make");
    EXPECT_TRUE(args->escalate);
    ASSERT_EQ(args->history.size(), 2u);
    // The second entry came in as the pair ["assistant", "b"], so this checks the array form of a
    // turn.
    EXPECT_EQ(args->history[1].role, "assistant");
    EXPECT_EQ(args->history[1].content, "b");
    ASSERT_EQ(args->images.size(), 2u);
    EXPECT_EQ(args->images[1].mime, "image/gif");
    EXPECT_EQ(args->images[1].b64, "BBB");
    EXPECT_EQ(args->run_id, "run-9");
    EXPECT_EQ(args->api_keys.at("openai"), "sk");
  }
}

TEST(RunAgentArgs, BadValuesAreRefusedWithTheReaderText) {
  struct Case {
    json patch;  // members set on the minimal record; null values are kept as null
    const char* reason;
  };
  // Wrong types and values out of range read differently: 1.5 is an invalid type for u32, while -1
  // and 4294967296, one past the largest u32, are invalid values. An explicit null is refused even
  // for useSecondVelto, which may be left out.
  const Case cases[] = {
      {{{"prompt", nullptr}}, "invalid type: null, expected a string"},
      {{{"useSecondVelto", nullptr}}, "invalid type: null, expected a boolean"},
      {{{"temperature", "hot"}}, "invalid type: string \"hot\", expected f32"},
      {{{"numCtx", -1}}, "invalid value: integer `-1`, expected u32"},
      {{{"numCtx", 4294967296ULL}}, "invalid value: integer `4294967296`, expected u32"},
      {{{"maxTokens", 1.5}}, "invalid type: floating point `1.5`, expected u32"},
      {{{"topK", true}}, "invalid type: boolean `true`, expected u64"},
      {{{"history", {{"user"}}}}, "invalid length 1, expected struct HistoryTurn with 2 elements"},
      {{{"history", {{{"role", "user"}}}}}, "missing field `content`"},
      {{{"history", {"text"}}}, "invalid type: string \"text\", expected struct HistoryTurn"},
      {{{"images", {{{"mime", "image/png"}}}}}, "missing field `b64`"},
      {{{"images", {{{"mime", "image/png"}, {"b64", 3}}}}}, "invalid type: integer `3`, expected a string"},
      {{{"images", json::object()}}, "invalid type: map, expected a sequence"},
      {{{"apiKeys", {{"openai", 1}}}}, "invalid type: integer `1`, expected a string"},
      {{{"apiKeys", json::array()}}, "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    json value = minimal();
    // Overwrites one field and leaves the others valid, so the refusal can come from the patched
    // one alone.
    for (const auto& [key, item] : c.patch.items()) value[key] = item;
    auto args = decode_run_agent_args(value);
    ASSERT_FALSE(args) << c.patch.dump();
    EXPECT_EQ(args.error(), c.reason) << c.patch.dump();
  }
  json missing = minimal();
  missing.erase("prompt");
  EXPECT_EQ(decode_run_agent_args(missing).error(), "missing field `prompt`");
  EXPECT_EQ(decode_run_agent_args("text").error(), "invalid type: string \"text\", expected struct RunAgentArgs");
  // An array must have its full length: the five required values, enough in object form, are
  // refused because missing positions aren't filled with defaults.
  EXPECT_EQ(decode_run_agent_args(json::array({"r1", "Agent", "m", "", "p"})).error(),
            "invalid length 5, expected struct RunAgentArgs with 19 elements");
}

}  // namespace
}  // namespace velto
