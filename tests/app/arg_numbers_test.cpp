#include <gtest/gtest.h>

#include "app/command.hpp"

namespace velto {
namespace {

// Numbers built in-process are signed even when they are not negative; parsed ones are not.
TEST(ArgNumbers, UnsignedArgumentsAcceptNonNegativeSignedValues) {
  for (const json& payload : {json{{"rows", 40}}, json::parse(R"({"rows":40})")}) {
    ArgReader args("term_resize", &payload);
    EXPECT_EQ(args.u16("rows"), 40);
  }
  const std::vector<std::pair<json, std::string>> refused = {
      {json{{"rows", -1}}, "invalid value: integer `-1`, expected u16"},
      {json{{"rows", 70000}}, "invalid value: integer `70000`, expected u16"},
  };
  for (const auto& [payload, reason] : refused) {
    ArgReader args("term_resize", &payload);
    try {
      args.u16("rows");
      ADD_FAILURE() << payload;
    } catch (const ArgumentError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace velto
