/*
 * Checks the coder model's definition text and the `setup_coder_model` command that installs it. A
 * fake runtime lists the models, and a fake command-line tool placed first on PATH logs how it was
 * run. The command consults the list first and runs the tool only when the target model is absent
 * and the base model is present, so the tests compare both its reply and whether the log exists.
 */
#include "quarnex_client/coder_model.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app_state.hpp"
#include "base/env.hpp"
#include "fakes/fake_program.hpp"
#include "quarnex_client/local_runtime_fixture.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using fakes::FakeHttpServer;
using fakes::Script;
using testing::call;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempHome;

TEST(CoderModelFile, PromptAndFileHaveTheirExactBytes) {
  std::string prompt = coder_system_prompt();
  EXPECT_EQ(prompt.size(), 731u);
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 8);
  std::string file = coder_modelfile_text();
  // `rfind` with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(file.rfind("FROM qwen2.5-coder:14b\nPARAMETER temperature 0.15\nPARAMETER top_p 0.9\n"
                       "PARAMETER num_ctx 8192\nSYSTEM \"\"\"You are the ZadorUZA Coder,",
                       0),
            0u);
  // The 8 newlines of the prompt, 4 from the FROM and PARAMETER lines and 1 after the closing
  // quotes make 13.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 13);
  EXPECT_TRUE(file.ends_with("then proceed.\"\"\"\n"));
  EXPECT_NE(file.find("no \"TODO: implement\".\n"), std::string::npos);
}

class CoderModel : public ::testing::Test {
 protected:
  // Order matters: `runtime` and `home` supply values to the variables below them, and `app` comes
  // last so that it is built and destroyed while those variables are set.
  TempHome home;
  FakeHttpServer runtime;
  ScopedEnv pinned{"LOCAL_INFERENCE_URL", runtime.url()};
  ScopedEnv backend{"ZADORUZA_LOCAL_INFERENCE_BACKEND", std::nullopt};
  fs::path bin = home.root() / "bin";
  fs::path log = home.root() / "quarnex.log";
  // The fake tool's folder comes first so that it wins over an installed tool, while the usual
  // programs stay reachable.
  ScopedEnv path{"PATH", bin.string() + ":" + env::get("PATH").value_or("/usr/bin:/bin")};
  ScopedEnv log_env{"FAKE_QUARNEX_LOG", log.string()};
  App app;

  void SetUp() override {
    fakes::install_fake_quarnex(bin);
    register_managed_states(app);
  }
  // `ids` is pasted in as raw JSON, so the caller writes whole objects and the commas between
  // them.
  void lists(const std::string& ids) {
    runtime.on("GET", "/v1/models", Script::respond(200, R"({"data":[)" + ids + "]}"));
  }
};

TEST_F(CoderModel, AnExistingCoderModelIsLeftAlone) {
  // The target is listed with a `:latest` tag and must still be recognised under its bare name.
  lists(R"({"id":"qwen2.5-coder:14b"},{"id":"qwen-coder-velto:latest"})");
  auto reply = call(app, "setup_coder_model");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value, "'qwen-coder-velto' already exists.");
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(CoderModel, TheBaseModelMustBeListedUnderItsExactName) {
  // Two near misses: a longer tag is not the base model, and a name in other letter case is not
  // the finished one, which would have given the "already exists" reply.
  lists(R"({"id":"qwen2.5-coder:14b-instruct"},{"id":"Qwen-Coder-Velto"})");
  auto reply = call(app, "setup_coder_model");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "Base model 'qwen2.5-coder:14b' not found. Run `quarnex pull qwen2.5-coder:14b` first.");
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(CoderModel, CreatesTheModelFromAPrivateModelFile) {
  lists(R"({"id":"qwen2.5-coder:14b"})");
  auto reply = call(app, "setup_coder_model");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value, "Created 'qwen-coder-velto'.");
  std::string args = read_text(log);
  // The log has one argument per line. The path starts 3 characters after the start of `-f\n`, and
  // 4 come off the length for those 3 and the final newline: in `x\n-f\n/p\n`, size 8 with the
  // match at 2, `substr(5, 2)` gives `/p`.
  fs::path modelfile = args.substr(args.rfind("-f\n") + 3, args.size() - args.rfind("-f\n") - 4);
  EXPECT_EQ(args, "create\nqwen-coder-velto\n-f\n" + modelfile.string() + "\n");
  EXPECT_EQ(modelfile.filename(), "ZadorUZA.Modelfile");
  EXPECT_EQ(modelfile.parent_path().parent_path(), home.root() / "tmp");
  struct stat st {};
  ASSERT_EQ(::stat(modelfile.parent_path().c_str(), &st), 0);
  // The mask drops the file type bits; 0700 lets only the owner into the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_text(log.string() + ".modelfile"), coder_modelfile_text());
  EXPECT_EQ(read_text(modelfile), coder_modelfile_text());
}

TEST_F(CoderModel, TheToolsFailureTextIsItsStandardError) {
  lists(R"({"id":"qwen2.5-coder:14b"})");
  struct Case {
    const char* out;
    const char* err;
    const char* code;
    std::string expected;
  } cases[] = {
      {"printed on stdout only", "", "1", ""},
      {"", "bad \xff model", "2", "bad \xef\xbf\xbd model"},
  };
  for (const auto& c : cases) {
    ScopedEnv out("FAKE_QUARNEX_STDOUT", c.out);
    ScopedEnv err("FAKE_QUARNEX_STDERR", c.err);
    ScopedEnv code("FAKE_QUARNEX_EXIT", c.code);
    auto reply = call(app, "setup_coder_model");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), c.expected);
  }
}

TEST_F(CoderModel, AMissingToolAndAMissingRuntimeGiveTheirTexts) {
  lists(R"({"id":"qwen2.5-coder:14b"})");
  {
    // This folder is never created, so no tool can be found. The inner scope restores PATH before
    // the next part.
    ScopedEnv no_tool("PATH", (home.root() / "empty").string());
    auto reply = call(app, "setup_coder_model");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), "failed to run `quarnex create`: program not found: quarnex");
  }
  // The tool can be found again here, so the error comes from failing to reach the runtime for its
  // model list.
  ScopedEnv nowhere("LOCAL_INFERENCE_URL", testing::closed_url());
  auto reply = call(app, "setup_coder_model");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error().find("connect"), std::string::npos) << reply.error();
}

}  // namespace
}  // namespace velto
