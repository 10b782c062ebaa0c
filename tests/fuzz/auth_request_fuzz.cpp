// One read of an authorisation broker client: any bytes give an action or nothing.
#include <cstdint>
#include <string_view>

#include "auth_broker/auth_broker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > velto::kAuthRequestLimit) return 0;  // the broker never reads more at once
  (void)velto::parse_auth_request(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
