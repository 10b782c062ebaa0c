/*
 * Checks the application context built from an asset manifest, the content security policy derived
 * from it, and the string rules for which windows and pages belong to the application. Each
 * manifest test lays out its assets in local arrays, wraps them with one helper and passes them to
 * build_app_context. The label and page checks need no context: they call plain predicates on
 * strings.
 */
#include "webui/app_context.hpp"

#include <gtest/gtest.h>

namespace velto::webui {
namespace {

// Filler for tests that depend on which pages a manifest lists, not on what the pages hold.
const unsigned char kEmpty[] = {0};

// Spans do not own their elements, so each test keeps its arrays in scope until its checks are
// done.
AssetManifest manifest_with(std::span<const EmbeddedAsset> entries, std::span<const std::string_view> hashes = {}) {
  return AssetManifest{entries, hashes};
}

TEST(AppContext, DeclaresTheMainWindowAndTheProduct) {
  // A stored empty stream: one byte 0x06 is Brotli for "no data".
  static const unsigned char kEmptyStream[] = {0x06};
  const EmbeddedAsset entries[] = {{"/index.html", kEmptyStream, 1, 0}};
  auto context = build_app_context(manifest_with(entries));
  EXPECT_EQ(context.product_name, "Velto IDE");
  EXPECT_EQ(context.version, "1.0.0");
  EXPECT_EQ(context.identifier, "com.zadoruza.velto");
  const auto& main = context.main_window;
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Velto IDE");
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1600, 1000));
  EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(800, 600));
  EXPECT_EQ(context.plugins["updater"]["windows"]["installMode"], "passive");
}

TEST(AppContext, AManifestWithoutTheMainPageFailsToBuild) {
  // The manifest is not empty, so the throw is tied to the missing /index.html and not to a lack
  // of assets.
  const EmbeddedAsset entries[] = {{"/popout.html", kEmpty, 1, 0}};
  EXPECT_THROW(build_app_context(manifest_with(entries)), std::runtime_error);
}

TEST(AppContext, ThePolicyListsTheDirectivesInOrderWithTheHashesInScriptSrc) {
  const EmbeddedAsset entries[] = {{"/index.html", kEmpty, 1, 0}};
  const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  auto policy = content_security_policy(build_app_context(manifest_with(entries, hashes)));
  // Comparing the whole string fixes the order of the directives and puts the hashes after the
  // script-src keywords, in the order the manifest gives them.
  EXPECT_EQ(policy,
            "default-src 'self'; "
            "script-src 'self' 'unsafe-inline' 'unsafe-eval' 'sha256-AAA=' 'sha256-BBB='; "
            "style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:* https://api.quarnex.dev https://quarnex.dev "
            "https://api.openai.com https://generativelanguage.googleapis.com https://api.x.ai https://openrouter.ai "
            "https://api.mistral.ai https://api.groq.com; "
            "img-src 'self' data: blob:; font-src 'self' data:; worker-src 'self' blob:; frame-src 'none'; "
            "object-src 'none'; base-uri 'self'; form-action 'self'");
  // Follows from the comparison above, but EXPECT_EQ carries on after a failure, so this one is
  // reported by itself.
  EXPECT_EQ(policy.find("anthropic"), std::string::npos);
}

// The two answers are separate: `valid` is about the form of a label, `may_call` about its rights.
// "helper" is well formed and still may not call.
struct LabelCase {
  const char* label;
  bool may_call;
  bool valid;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in LabelCase's namespace.
// Without it, a failing case would be printed as raw bytes.
void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.label; }

class LabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelTest, OnlyMainAndPopoutsMayCallTheCore) {
  EXPECT_EQ(window_may_call_core(GetParam().label), GetParam().may_call) << GetParam().label;
  EXPECT_EQ(valid_window_label(GetParam().label), GetParam().valid) << GetParam().label;
}

// The refused labels each test one edge: "popout-" has nothing after the prefix, "Main" differs in
// case, and "xpopout-a" has the prefix but not at the start. '#', a blank, a non-ASCII letter and
// an empty label are malformed as well.
INSTANTIATE_TEST_SUITE_P(Labels, LabelTest,
                         ::testing::Values(LabelCase{"main", true, true}, LabelCase{"popout-a", true, true},
                                           LabelCase{"popout-claude-2_run-17", true, true},
                                           LabelCase{"popout-", false, true}, LabelCase{"popout", false, true},
                                           LabelCase{"popout-a#2", false, false},
                                           LabelCase{"popout-a b", false, false},
                                           LabelCase{"Main", false, true}, LabelCase{"helper", false, true},
                                           LabelCase{"xpopout-a", false, true}, LabelCase{"", false, false},
                                           LabelCase{"popout-é", false, false}));

TEST(AppPage, OnlyTheAppOriginCounts) {
  EXPECT_TRUE(is_app_page("velto://localhost/index.html"));
  EXPECT_TRUE(is_app_page("velto://localhost/popout.html?id=1"));
  // The host must match in full, not just begin the same way. The next line shows that the slash
  // after it is required too.
  EXPECT_FALSE(is_app_page("velto://localhost.evil/index.html"));
  EXPECT_FALSE(is_app_page("velto://localhost"));
  EXPECT_FALSE(is_app_page("about:blank"));
  EXPECT_FALSE(is_app_page("https://localhost/index.html"));
}

}  // namespace
}  // namespace velto::webui
