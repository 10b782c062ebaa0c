/*
 * Joins endpoint URLs and reads bounded JSON bodies, turning read and parse errors into failures
 * with a text.
 */
#include "quarnex_client/local_url.hpp"

namespace velto {

std::string local_endpoint(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

Result<json> read_local_json(http::Response& response, size_t limit) {
  auto body = response.read_text(limit);
  if (body.state != http::ReadState::end) {
    // A read that stopped short without an error text is reported as "cancelled".
    return fail("error reading response body: " + (body.error.empty() ? std::string("cancelled") : body.error));
  }
  auto parsed = parse_json(body.text);
  if (!parsed) return fail("error decoding response body: " + parsed.error());
  return parsed;
}

}  // namespace velto
