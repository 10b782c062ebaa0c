/*
 * Asks a retrieval bridge over HTTP for notes that match a query, and checks its health. The
 * address comes from the environment on each call and must pass the channel check before a client
 * is built. A reply is read up to a byte limit, decoded strictly, and its texts and hit count are
 * cut to fixed sizes. trelloc_query reports failures in the result's detail text, while
 * trelloc_health returns them as a failed Result.
 */
#include "trelloc_rag/bridge_client.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "app/command.hpp"
#include "base/env.hpp"
#include "base/float32.hpp"
#include "base/http_client.hpp"
#include "base/text.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDefaultBase = "http://127.0.0.1:8091";
constexpr auto kQueryLimit = 8s;
constexpr auto kHealthLimit = 3s;
// A bridge is an outside service: what it sends is bounded before it reaches a prompt or a
// message.
constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;
constexpr size_t kMaxHits = 256;
constexpr size_t kMaxSnippetChars = 8000;
constexpr size_t kMaxLabelChars = 1000;
constexpr size_t kMaxDetailChars = 2000;

// Counts characters, not bytes. The ellipsis comes on top of the limit: "abcdef" capped at 3
// becomes "abc…", four characters long.
std::string capped(const std::string& text, size_t chars) {
  if (text::char_count(text) <= chars) return text;
  return text::first_chars(text, chars) + "\u2026";
}

// Plain HTTP carries the prompt in the clear, so it is used only to this machine.
Status check_channel(const std::string& base) {
  std::string lowered = text::ascii_lower(text::trim(base));
  if (lowered.starts_with("http://") && !http::is_private_channel(base)) {
    return fail("plain http is used only with a loopback address; give a remote bridge an https:// URL");
  }
  return {};
}

// An optional member: absent or null is none; otherwise it must have the expected type.
Result<std::optional<std::string>> optional_text(const json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return fail(invalid_type(*found, "a string") + " for `" + name + "`");
  return std::optional<std::string>(found->get<std::string>());
}

// Absent or null counts as 0. Integers out of range, such as -1 or 4294967296, give a value error;
// anything else, such as 2.5 or "3", gives a type error.
Result<uint32_t> optional_u32(const json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return 0u;
  if (found->is_number_unsigned() && found->get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
    return static_cast<uint32_t>(found->get<uint64_t>());
  }
  if (found->is_number_integer()) return fail(invalid_value(*found, "u32") + " for `" + name + "`");
  return fail(invalid_type(*found, "u32") + " for `" + name + "`");
}

Result<RetrievedNote> decode_hit(const json& hit) {
  if (!hit.is_object()) return fail(invalid_type(hit, "struct TrellocHit"));
  auto id = optional_text(hit, "id");
  auto title = optional_text(hit, "title");
  auto snippet = optional_text(hit, "snippet");
  auto node = optional_text(hit, "node");
  // The results are visited through pointers to avoid copying them; with several bad members, the
  // first in this order is the one reported.
  for (const auto* member : {&id, &title, &snippet, &node}) {
    if (!*member) return member->failure();
  }
  float score = 0;
  if (auto found = hit.find("score"); found != hit.end() && !found->is_null()) {
    if (!found->is_number()) return fail(invalid_type(*found, "f64") + " for `score`");
    score = narrow_to_float(found->get<double>());
  }
  // The title is preferred, then the id, then an empty label. A title that is present but empty
  // still counts as present and hides the id.
  std::string label = capped((*title).value_or((*id).value_or("")), kMaxLabelChars);
  RetrievedNote note;
  note.path = "trelloc://" + (*node).value_or("trelloc") + "/" + label;
  std::string body = capped((*snippet).value_or(""), kMaxSnippetChars);
  note.text = body.empty() ? label : label + "\n" + body;
  note.score = score;
  return note;
}

std::string query_url(const std::string& base) { return base + "/rag/query"; }

}  // namespace

ordered_json trelloc_result_json(const TrellocSearchResult& result) {
  // An ordered object keeps the members in the order they are added below, starting with the
  // notes.
  ordered_json out = ordered_json::object();
  serialize_notes_field(out, result.notes);
  out["shards_hit"] = result.shards_hit;
  out["shards_total"] = result.shards_total;
  out["bridge_url"] = result.bridge_url;
  out["ok"] = result.ok;
  out["detail"] = result.detail;
  return out;
}

std::optional<std::string> trelloc_config() {
  // The exact value "1" turns the bridge off; "0", "true" or an empty value leaves it on.
  if (env::get("TRELLOC_RAG_OFF") == std::optional<std::string>("1")) return std::nullopt;
  std::string base = env::get("TRELLOC_RAG_URL").value_or(kDefaultBase);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

Result<TrellocReply> decode_trelloc_reply(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed) return parsed.failure();
  const json& reply = *parsed;
  if (!reply.is_object()) return fail(invalid_type(reply, "struct TrellocQueryResponse"));
  TrellocReply out;
  auto shards_hit = optional_u32(reply, "shards_hit");
  if (!shards_hit) return shards_hit.failure();
  auto shards_total = optional_u32(reply, "shards_total");
  if (!shards_total) return shards_total.failure();
  // The echoed query is checked for its type and then dropped; a number here still fails the whole
  // reply.
  auto echo = optional_text(reply, "q");
  if (!echo) return echo.failure();
  auto error = optional_text(reply, "error");
  if (!error) return error.failure();
  out.shards_hit = *shards_hit;
  out.shards_total = *shards_total;
  out.error = *error;
  auto hits = reply.find("hits");
  // Missing or null hits are a valid reply with no notes.
  if (hits != reply.end() && !hits->is_null()) {
    if (!hits->is_array()) return fail(invalid_type(*hits, "a sequence") + " for `hits`");
    for (const auto& hit : *hits) {
      auto note = decode_hit(hit);
      if (!note) return note.failure();
      // Hits past the first 256 are decoded but not kept, so a malformed hit at position 300 still
      // rejects the reply.
      if (out.notes.size() < kMaxHits) out.notes.push_back(std::move(*note));
    }
  }
  return out;
}

// Each early return leaves a reason in detail, and ok is set to true after the last check has
// passed.
TrellocSearchResult trelloc_query(const std::string& query, uint64_t top_k, const CancelToken& cancel) {
  TrellocSearchResult result;
  auto base = trelloc_config();
  if (!base) {
    result.detail = "TRELLOC_RAG_OFF=1 \u2014 bridge disabled";
    return result;
  }
  // Stored before any request is made, so that later failures also show which bridge was meant.
  result.bridge_url = *base;
  // Must come before the send, since the request body carries the query text.
  if (auto channel = check_channel(*base); !channel) {
    result.detail = "client build failed: " + channel.error();
    return result;
  }
  http::ClientOptions options;
  options.total_timeout = kQueryLimit;
  http::Client client(options);
  const std::string url = query_url(*base);
  ordered_json body = ordered_json::object();
  body["q"] = query;
  body["top_k"] = top_k;
  http::Sent sent = client.send(http::Request::post_json(url, dump_compact(body)), cancel);
  if (!sent.response) {
    // A cancelled request is reported as such, whatever error text the client gives.
    std::string error = sent.cancelled ? "cancelled" : sent.error;
    result.detail = "NOT-DONE: trelloc_rag_bridge unreachable at " + url + ": " + error +
                    " (start: python agnostic/trelloc_rag_bridge.py)";
    return result;
  }
  http::Response& response = *sent.response;
  if (!response.is_success()) {
    http::BodyText excerpt = response.read_excerpt();
    result.detail = "bridge HTTP " + http::status_text(response.status()) + ": " + capped(excerpt.text, kMaxDetailChars);
    return result;
  }
  http::BodyText read = response.read_text(kMaxReplyBytes);
  // A body that did not reach its end is refused, so JSON cut off by the size limit, an error or a
  // cancellation is not decoded.
  if (read.state != http::ReadState::end) {
    result.detail = "invalid bridge JSON: " + (read.state == http::ReadState::cancelled ? "cancelled" : read.error);
    return result;
  }
  auto reply = decode_trelloc_reply(read.text);
  if (!reply) {
    result.detail = capped("invalid bridge JSON: " + reply.error(), kMaxDetailChars);
    return result;
  }
  // The shard counts are copied before the error check, so a reply that reports an error still
  // shows them; its notes are left out.
  result.shards_hit = reply->shards_hit;
  result.shards_total = reply->shards_total;
  if (reply->error) {
    result.detail = capped(*reply->error, kMaxDetailChars);
    return result;
  }
  result.notes = std::move(reply->notes);
  result.ok = true;
  result.detail = std::to_string(result.notes.size()) + " trelloc hits";
  return result;
}

// Returns the bridge's own JSON unchanged. There is no cancel token, so the 3 s total timeout is
// what bounds the wait.
Result<ordered_json> trelloc_health() {
  auto base = trelloc_config();
  if (!base) return fail("TRELLOC_RAG_OFF=1");
  if (auto channel = check_channel(*base); !channel) return channel.failure();
  http::ClientOptions options;
  options.total_timeout = kHealthLimit;
  http::Client client(options);
  const std::string url = *base + "/health";
  http::Sent sent = client.send(http::Request::get(url));
  if (!sent.response) return fail("NOT-DONE: bridge down at " + url + ": " + sent.error);
  http::BodyText read = sent.response->read_text(kMaxReplyBytes);
  if (read.state != http::ReadState::end) return fail("error reading response body: " + read.error);
  auto parsed = parse_json_strict(read.text);
  if (!parsed) return fail(capped("error decoding response body: " + parsed.error(), kMaxDetailChars));
  return std::move(parsed->value);
}

}  // namespace velto
