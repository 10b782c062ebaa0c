/*
 * Checks how a policy envelope is decoded from JSON, how it opens or closes reading and writing,
 * and how it is written back. Reading is open unless a listed word forbids it; writing with an
 * envelope is closed unless a listed word permits it. No envelope leaves both open.
 */
#include "secondvelto/rag_policy.hpp"

#include <gtest/gtest.h>

namespace velto {
namespace {

// `value()` fails on a decoding error, so this helper suits valid envelopes only; the error cases
// call the decoder directly.
std::optional<RagPolicyEnvelope> envelope(const char* text) { return decode_rag_policy(json::parse(text)).value(); }

TEST(RagPolicy, GatesReadExactPolicyWords) {
  struct Case {
    const char* envelope;  // null: no envelope
    bool read;
    bool write;
  };
  // Words match by exact case: "Off" does not stop reading, and "Rag-postflight" does not permit
  // writing.
  const Case cases[] = {
      {nullptr, true, true},
      {"{}", true, false},
      {R"({"readPolicy":"off"})", false, false},
      {R"({"readPolicy":"none","writePolicy":"rag-postflight"})", false, true},
      {R"({"readPolicy":"disabled","writePolicy":"checkpoint-evidence"})", false, true},
      {R"({"readPolicy":"Off","writePolicy":"human-approved"})", true, true},
      {R"({"readPolicy":"","writePolicy":"Rag-postflight"})", true, false},
  };
  for (const auto& c : cases) {
    auto env = c.envelope ? envelope(c.envelope) : std::nullopt;
    EXPECT_EQ(rag_read_enabled(env), c.read) << (c.envelope ? c.envelope : "none");
    EXPECT_EQ(rag_write_gate(env), c.write) << (c.envelope ? c.envelope : "none");
  }
}

TEST(RagPolicy, DecodesTextsOnlyAndWritesBackSorted) {
  // The unknown key `extra` is accepted and then dropped on writing back.
  auto env = envelope(R"({"writePolicy":"w","source":"s","readPolicy":"r","nodeId":"n","label":"l","extra":1})");
  EXPECT_EQ(rag_policy_json(env).dump(),
            R"({"label":"l","nodeId":"n","readPolicy":"r","source":"s","writePolicy":"w"})");
  EXPECT_EQ(rag_policy_json(envelope("{}")).dump(),
            R"({"label":"","nodeId":"","readPolicy":"","source":"","writePolicy":""})");
  EXPECT_TRUE(rag_policy_json(std::nullopt).is_null());
  EXPECT_EQ(decode_rag_policy(json::parse(R"({"label":null})")).error(), "invalid type: null, expected a string");
  EXPECT_EQ(decode_rag_policy(json::parse(R"({"nodeId":7})")).error(), "invalid type: integer `7`, expected a string");
  EXPECT_EQ(decode_rag_policy(json::parse(R"("off")")).error(),
            "invalid type: string \"off\", expected struct RagPolicyEnvelope");
}

}  // namespace
}  // namespace velto
