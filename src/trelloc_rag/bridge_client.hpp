// Client of the remote retrieval service (the Trelloc bridge): a separate HTTP service that
// searches sharded knowledge stores. It never fails: every problem ends in ok = false with
// a detail text, and callers decide what to do with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"
#include "secondvelto/retrieved_note.hpp"

namespace velto {

struct TrellocSearchResult {
  std::vector<RetrievedNote> notes;  // the hits in the bridge's order
  uint32_t shards_hit = 0;
  uint32_t shards_total = 0;
  std::string bridge_url;  // the base URL; empty when the bridge is off
  bool ok = false;         // true only when a reply without "error" arrived
  std::string detail;
};

// Members in declared order: "notes", "shards_hit", "shards_total", "bridge_url", "ok", "detail".
ordered_json trelloc_result_json(const TrellocSearchResult& result);

// None when TRELLOC_RAG_OFF is exactly "1"; else TRELLOC_RAG_URL (any value, even empty) or
// http://127.0.0.1:8091, without trailing slashes. Read at every call.
std::optional<std::string> trelloc_config();

// What a query reply holds, read from the body; the failure is the decoder's reason.
struct TrellocReply {
  std::vector<RetrievedNote> notes;
  uint32_t shards_hit = 0;
  uint32_t shards_total = 0;
  std::optional<std::string> error;
};
Result<TrellocReply> decode_trelloc_reply(std::string_view body);

// POST {base}/rag/query {"q", "top_k"}, the whole exchange within 8 seconds (or until
// `cancel` fires). A base outside this machine is used only over https.
TrellocSearchResult trelloc_query(const std::string& query, uint64_t top_k, const CancelToken& cancel = nullptr);

// GET {base}/health within 3 seconds: the reply's JSON whatever its status.
Result<ordered_json> trelloc_health();

}  // namespace velto
