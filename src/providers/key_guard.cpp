/*
 * Guards provider keys in two ways: error texts have them blanked out, and a URL is judged before
 * a key is sent to it.
 */
#include "providers/key_guard.hpp"

#include "base/http_client.hpp"

namespace velto {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

// Characters that end a parameter's value when a URL is quoted inside prose, JSON or HTML.
bool ends_query_value(char c) {
  return c == '&' || c == '#' || c == '"' || c == '\'' || c == ' ' || c == '\n' || c == '\r' || c == '\t' ||
         c == '<' || c == '>' || c == ')';
}

}  // namespace

std::string redact_key(std::string_view text, const std::optional<std::string>& key) {
  std::string out(text);
  if (key && !key->empty()) {
    // The search resumes after the inserted marker, so a key that occurs within "[redacted]"
    // cannot loop forever.
    for (size_t at = out.find(*key); at != std::string::npos; at = out.find(*key, at + kRedacted.size())) {
      out.replace(at, key->size(), kRedacted);
    }
  }
  constexpr std::string_view kParam = "key=";
  for (size_t at = out.find(kParam); at != std::string::npos; at = out.find(kParam, at + 1)) {
    size_t begin = at + kParam.size();
    size_t end = begin;
    while (end < out.size() && !ends_query_value(out[end])) ++end;
    // "key=abc&alt=sse" becomes "key=[redacted]&alt=sse"; empty and already blanked values stay.
    if (std::string_view(out).substr(begin, end - begin) == kRedacted || end == begin) continue;
    out.replace(begin, end - begin, kRedacted);
  }
  return out;
}

std::optional<std::string> key_channel_refusal(std::string_view url) {
  if (http::is_private_channel(url)) return std::nullopt;
  return "the API key is sent only over HTTPS or to a loopback address, not to this endpoint";
}

}  // namespace velto
