/*
 * Checks the HTTP client for the local companion service and the tools built on it, using a fake
 * server whose port is passed through VELTO_SERVICES_PORT. Scripted replies go in first, then a
 * call or tool runs, and the recorded requests show what was sent. Failures come back as labelled
 * text, so a tool can answer when the service is down, silent or cancelled. Plan and tool records
 * are sent without the caller seeing the outcome, so those tests wait for the requests to arrive
 * before reading them.
 */
#include "agent/companion_client.hpp"

#include <chrono>
#include <thread>

#include "fakes/fake_http_server.hpp"
#include "fakes/tcp_listener.hpp"
#include "tool_fixture.hpp"

namespace velto::testing {
namespace {

using nlohmann::json;
using fakes::Script;
using namespace std::chrono_literals;

class Companion : public ToolFixture {
 protected:
  fakes::FakeHttpServer service;
  // Has to follow service, whose port it reads during construction.
  ScopedEnv port{"VELTO_SERVICES_PORT", std::to_string(service.port())};

  // An index past the recorded requests gives a null value, so a missing request fails the
  // comparison instead of reading out of range.
  json body_of(size_t index) {
    auto requests = service.requests();
    return index < requests.size() ? json::parse(requests[index].body) : json();
  }
};

TEST(CompanionPort, ParsedAsAPortNumber) {
  struct Case {
    std::optional<std::string> value;
    uint16_t port;
  };
  const Case cases[] = {{std::nullopt, 8799}, {"9000", 9000},  {"0", 8799},  {"65536", 8799},
                        {" 9000", 8799},      {"9000 ", 8799}, {"1@host.example", 8799}, {"", 8799}};
  for (const auto& c : cases) {
    ScopedEnv port("VELTO_SERVICES_PORT", c.value);
    EXPECT_EQ(companion_service_port(), c.port) << c.value.value_or("<unset>");
    EXPECT_EQ(services_base_url(), "http://127.0.0.1:" + std::to_string(c.port));
  }
}

TEST_F(Companion, FailuresAreLabelledTexts) {
  service.on("GET", "/boom", Script::respond(500, "it broke"));
  service.on("GET", "/text", Script::respond(200, "not json"));
  // Well-formed JSON, but nested 200 levels deep; the client rejects it with the same label as
  // text that does not parse.
  service.on("GET", "/deep", Script::respond(200, std::string(200, '[') + std::string(200, ']')));
  service.on("POST", "/echo", Script::respond(200, R"({"ok":true})"));
  EXPECT_EQ(services_get("/boom").error(), "velto-services 500 Internal Server Error: it broke");
  // Compares the 22 characters of the label, leaving the parser's own wording free to differ.
  EXPECT_EQ(services_get("/text").error().substr(0, 22), "velto-services parse: ");
  EXPECT_EQ(services_get("/deep").error().substr(0, 22), "velto-services parse: ");
  auto posted = services_post_default("/echo", {{"b", 1}, {"a", 2}});
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(*posted, json({{"ok", true}}));
  // The keys were given as b, a and are sent as a, b, because the JSON type keeps object keys
  // sorted.
  EXPECT_EQ(service.requests().back().body, R"({"a":2,"b":1})");
  // Hides the fixture's port until the end of the test, so that the connection itself fails and
  // gives the label without a status.
  ScopedEnv closed("VELTO_SERVICES_PORT", std::to_string(closed_port()));
  EXPECT_EQ(services_get("/catalog").error().substr(0, 16), "velto-services: ");
}

TEST_F(Companion, TheLoopsRequestsReachTheirEndpoints) {
  // The agent loop's recall, recommendation and compaction requests: the JSON reply, or the
  // labelled error after which the loop goes on without the service.
  const char* kEndpoints[] = {"/recall", "/recommend", "/compact"};
  for (const char* path : kEndpoints) service.on("POST", path, Script::respond(200, R"({"items":[],"summary":"s"})"));
  for (const char* path : kEndpoints) {
    auto reply = services_post(path, {{"session", "run-1"}}, kServicesCompactTimeout);
    ASSERT_TRUE(reply) << path << ": " << reply.error();
    EXPECT_EQ((*reply)["summary"], "s");
  }
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].target, kEndpoints[i]);
    EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[i].body, R"({"session":"run-1"})");
  }
  // A second script for the same path takes over from the first.
  service.on("POST", "/compact", Script::respond(500, "busy"));
  EXPECT_EQ(services_post("/compact", json::object(), kServicesCompactTimeout).error(),
            "velto-services 500 Internal Server Error: busy");
}

TEST(CompanionCatalog, RendersCategoriesInKeyOrder) {
  // Covers the entries the renderer has to drop: a tool without a name, a bare number, an empty
  // category and one that is not a list. The label 7 is not text, so that category shows its key
  // instead.
  json reply = {{"categories",
                 {{"files", {{{"name", "read_file"}}, {{"name", "watch"}, {"status", "planned"}}}},
                  {"edit", {{{"name", "edit"}, {"status", "ready"}}, {{"status", "planned"}}, 3}},
                  {"empty", json::array()},
                  {"odd", "not a list"}}},
                {"labels", {{"files", "Files"}, {"edit", 7}}}};
  const std::string header =
      "\n\nTOOL CATALOG (* = planned/coming; call list_options with a category to expand; you'll also get a "
      "recommended tool automatically when you repeat without progress):\n";
  // Sorted by key, not by label: "edit" comes before "files", although "Files" with its capital
  // would sort first. The star marks the planned status and no other.
  EXPECT_EQ(tool_catalog_text(reply, std::nullopt), header + "  edit: edit\n  Files: read_file, watch*");
  // The filter ignores case and matches any part of the name, so "FIL" and "iles" both find the
  // files category. When no category is left the result is nullopt rather than a bare header.
  EXPECT_EQ(tool_catalog_text(reply, "FIL"), header + "  Files: read_file, watch*");
  EXPECT_EQ(tool_catalog_text(reply, "iles"), header + "  Files: read_file, watch*");
  EXPECT_EQ(tool_catalog_text(reply, "nothing"), std::nullopt);
  EXPECT_EQ(tool_catalog_text({{"categories", json::array()}}, std::nullopt), std::nullopt);
  EXPECT_EQ(tool_catalog_text(json::array(), std::nullopt), std::nullopt);
}

TEST_F(Companion, ListOptionsAsksForTheCatalogue) {
  service.on("GET", "/catalog",
             Script::respond(200, R"({"categories":{"search":[{"name":"grep"}]},"labels":{"search":"Search"}})"));
  EXPECT_NE(run("list_options", json::object()).find("  Search: grep"), std::string::npos);
  EXPECT_NE(run("list_options", {{"category", "search"}}).find("  Search: grep"), std::string::npos);
  // The service does answer here, but its reply has no category matching "run", and that gives the
  // same text as a failed request.
  EXPECT_EQ(run("list_options", {{"category", "run"}}), "[options] catalog unavailable (velto-services not running).");
  // Unencoded, '&' would start another parameter and '#' would end the query, so the service would
  // see a different category. Expected are %20, %26, %3D, %2F and %23.
  run("list_options", {{"category", "a b&x=1/#"}});
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/catalog?planned=1");
  EXPECT_EQ(requests[1].target, "/catalog?planned=1&category=search");
  EXPECT_EQ(requests[3].target, "/catalog?planned=1&category=a%20b%26x%3D1%2F%23");
  service.on("GET", "/catalog", Script::respond(500, "down"));
  EXPECT_EQ(run("list_options", json::object()), "[options] catalog unavailable (velto-services not running).");
}

TEST_F(Companion, ASilentServiceIsGivenUpAfterItsTimeLimit) {
  // The server never replies, so the call can end through the client's own time limit alone.
  service.on("GET", "/catalog", Script::never_answer());
  EXPECT_EQ(run("list_options", json::object()), "[options] catalog unavailable (velto-services not running).");
}

TEST_F(Companion, SemanticSearchFormatsTheHits) {
  EXPECT_EQ(run("semantic_search", {{"query", "   "}}), "[error] semantic_search needs a `query`.");
  // A blank query is refused before anything is sent, which is also why the next search is request
  // 0.
  EXPECT_TRUE(service.requests().empty());

  service.on("POST", "/code_search", Script::respond(200, R"({"results":[{"text":"x"}]})"));
  EXPECT_EQ(run("semantic_search", {{"query", " where is auth "}}), "\n\u2022 ?\nx\n");
  // The query goes out with its outer spaces kept, although a query made of spaces alone is
  // rejected. The hit without a path is shown as "?".
  EXPECT_EQ(body_of(0), json({{"k", 6}, {"query", " where is auth "}, {"root", workspace.string()}}));

  std::string long_text(400, 'y');
  service.on("POST", "/code_search",
             Script::respond(200, json({{"embedding", true}, {"results", {{{"path", "src/a.rs"}, {"text", long_text}}}}})
                                      .dump()));
  // The embedding flag adds the notice about keyword matches, and the 400 characters of the hit
  // are cut to 320 plus the mark.
  EXPECT_EQ(run("semantic_search", {{"query", "q"}}),
            "(semantic index still warming \u2014 these are keyword matches; rerun shortly for meaning-based "
            "results)\n\n\u2022 src/a.rs\n" +
                std::string(320, 'y') + "\n[...truncated]\n");

  const char* kNoMatches = "[semantic_search] no matches (index may still be warming \u2014 try grep, or rerun).";
  // An empty list, a value of the wrong type and a missing field count as no matches; a failed
  // request gets a different text that points to grep.
  for (const char* reply : {R"({"results":[]})", R"({"results":{}})", R"({})"}) {
    service.on("POST", "/code_search", Script::respond(200, reply));
    EXPECT_EQ(run("semantic_search", {{"query", "q"}}), kNoMatches) << reply;
  }
  service.on("POST", "/code_search", Script::respond(500, "x"));
  EXPECT_EQ(run("semantic_search", {{"query", "q"}}),
            "[semantic_search] unavailable (velto-services not running) \u2014 use grep instead.");
}

TEST_F(Companion, ACancelEndsAWaitForTheService) {
  service.on("POST", "/code_search", Script::never_answer());
  context.cancel = CancellationToken::make();
  std::thread canceller([&] {
    // Cancels once the request has reached the server, so the cancel interrupts a wait that is
    // under way.
    service.wait_for_requests(1, 20s);
    context.cancel->cancel();
  });
  EXPECT_EQ(run("semantic_search", {{"query", "q"}}),
            "[semantic_search] unavailable (velto-services not running) \u2014 use grep instead.");
  canceller.join();
}

TEST_F(Companion, UpdatePlanEmitsThePlanAndRecordsIt) {
  service.on("POST", "/record", Script::respond(200, "{}"));
  json steps = {{{"step", "read"}, {"status", "done"}}, {{"step", "edit"}, {"status", "doing"}}, {{"step", "test"}}};
  // Counts the steps whose status is "done": one of three here, the last having no status. A value
  // that is not a list counts as 0/0 but is still passed on unchanged, and a missing one becomes
  // an empty list.
  EXPECT_EQ(run("update_plan", {{"steps", steps}}), "[ok] plan updated \u2014 1/3 steps done.");
  EXPECT_EQ(run("update_plan", {{"steps", "just text"}}), "[ok] plan updated \u2014 0/0 steps done.");
  EXPECT_EQ(run("update_plan", json::object()), "[ok] plan updated \u2014 0/0 steps done.");
  auto plans = events.named("agent-plan");
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(plans[0].payload.dump(), R"({"id":"run-1","steps":[{"status":"done","step":"read"},{"status":"doing","step":"edit"},{"step":"test"}]})");
  EXPECT_EQ(plans[1].payload.dump(), R"({"id":"run-1","steps":"just text"})");
  EXPECT_EQ(plans[2].payload.dump(), R"({"id":"run-1","steps":[]})");
  ASSERT_TRUE(service.wait_for_requests(3, 20s));
  // A set, because the records may arrive in another order than the calls. The text is the steps
  // as JSON, which is why the plain string keeps its quotes.
  std::set<std::string> texts;
  for (const auto& request : service.requests()) {
    json body = json::parse(request.body);
    EXPECT_EQ(body["kind"], "plan");
    EXPECT_EQ(body["session"], "run-1");
    texts.insert(body["text"]);
  }
  EXPECT_EQ(texts, (std::set<std::string>{steps.dump(), "\"just text\"", "[]"}));
}

TEST_F(Companion, ToolMemoryRecordsAreCut) {
  service.on("POST", "/record", Script::respond(200, "{}"));
  record_tool_memory("run-1", "read_file", std::string(400, 'a'), std::string(900, 'r'));
  ASSERT_TRUE(service.wait_for_requests(1, 20s));
  // Arguments and result are cut separately, 400 to 300 and 900 to 800 characters, so long
  // arguments cannot crowd out the result.
  EXPECT_EQ(body_of(0), json({{"kind", "tool"},
                              {"meta", {{"tool", "read_file"}}},
                              {"session", "run-1"},
                              {"text", "read_file " + std::string(300, 'a') + "\n[...truncated] -> " +
                                           std::string(800, 'r') + "\n[...truncated]"}}));
  // Comparing parsed objects ignores key order, so the raw text is checked for starting with kind.
  EXPECT_EQ(service.requests()[0].body.substr(0, 7), R"({"kind")");
}

}  // namespace
}  // namespace velto::testing
