/*
 * Runs the file commands by name through an App set up in a temporary home and compares the
 * replies with what reached a recording xdg-open. That recorder stands first on PATH, so a launch
 * leaves an argument list to check and opens nothing on the desktop. The session bus variables are
 * unset for the fixture, and the reveal test brings its own fake bus to choose between the file
 * manager and the fallback. explorer_open and the slash conversion are called directly, without a
 * command.
 */
#include "app/file_commands.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/app_state.hpp"
#include "base/env.hpp"
#include "base/text.hpp"
#include "fakes/file_manager1.hpp"
#include "fakes/recording_program.hpp"
#include "support/test_env.hpp"

namespace velto {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::call;
using Calls = std::vector<std::vector<std::string>>;

// Member order matters: home has to exist before bin is derived from it, and bin before the
// recorder and PATH use it. Destruction runs in reverse, so the environment is put back before the
// folder goes.
class FileCommandsTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  App app;
  fs::path bin = home.root() / "bin";
  testing::RecordingProgram xdg_open{bin, "xdg-open"};
  // The recorder's folder comes first so a lookup of xdg-open finds it ahead of an installed one.
  // The old PATH stays behind it, which keeps other programs reachable.
  testing::ScopedEnv path{"PATH", bin.string() + ":" + env::get("PATH").value_or("/usr/bin:/bin")};
  // No session bus unless a test brings its own.
  testing::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  // With the address unset, D-Bus clients commonly try the socket in this folder, so unsetting the
  // address alone could still reach the real session bus.
  testing::ScopedEnv no_runtime{"XDG_RUNTIME_DIR", std::nullopt};

  void SetUp() override { register_managed_states(app); }

  testing::Reply run(const std::string& command, const json& args = json::object()) { return call(app, command, args); }
};

TEST_F(FileCommandsTest, ListsFolderEntriesByNameOnly) {
  fs::path dir = home.root() / "listed";
  testing::write_text(dir / "a.txt", "x");
  fs::create_directories(dir / "sub");
  fs::create_symlink("a.txt", dir / "link");
  testing::write_text(dir / "bad\xff" "name", "x");  // not valid UTF-8: skipped
  auto listed = run("read_dir_contents", {{"path", dir.string()}});
  ASSERT_TRUE(listed.ok);
  auto names = listed.value.get<std::vector<std::string>>();
  // A directory is read in no promised order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "link", "sub"}));

  fs::create_directories(home.root() / "empty");
  // A missing folder, a plain file and an empty folder all give a successful empty list. A caller
  // cannot tell them apart from this reply.
  for (auto target : {dir / "missing", dir / "a.txt", home.root() / "empty"}) {
    auto reply = run("read_dir_contents", {{"path", target.string()}});
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, ordered_json::array()) << target;
  }
}

TEST_F(FileCommandsTest, ListsKindsInTheSameOrderWhenAsked) {
  fs::path dir = home.root() / "kinds";
  testing::write_text(dir / "a.txt", "x");
  fs::create_directories(dir / "sub");
  fs::create_symlink("sub", dir / "to-sub");
  fs::create_symlink("a.txt", dir / "to-file");
  // The target of this link does not exist. The entry must still be listed, with is_dir false, and
  // must not fail the whole listing.
  fs::create_symlink("gone", dir / "dangling");
  auto plain = run("read_dir_contents", {{"path", dir.string()}, {"withKinds", false}});
  auto kinds = run("read_dir_contents", {{"path", dir.string()}, {"withKinds", true}});
  ASSERT_TRUE(plain.ok && kinds.ok);
  ASSERT_EQ(plain.value.size(), kinds.value.size());
  std::map<std::string, bool> is_dir;
  for (size_t i = 0; i < kinds.value.size(); ++i) {
    EXPECT_EQ(kinds.value[i]["name"], plain.value[i]);  // same order as the names alone
    is_dir[kinds.value[i]["name"].get<std::string>()] = kinds.value[i]["is_dir"].get<bool>();
  }
  // Kinds follow links: to-sub counts as a folder because its target is one, while to-file and
  // dangling do not.
  EXPECT_EQ(is_dir, (std::map<std::string, bool>{
                        {"a.txt", false}, {"dangling", false}, {"sub", true}, {"to-file", false}, {"to-sub", true}}));
  auto missing = run("read_dir_contents", {{"path", (dir / "missing").string()}, {"withKinds", true}});
  EXPECT_TRUE(missing.value.is_array() && missing.value.empty());
  // The flag has to be a JSON boolean. A string is an argument error and is not read as true.
  auto wrong = run("read_dir_contents", {{"path", dir.string()}, {"withKinds", "yes"}});
  EXPECT_FALSE(wrong.ok);
}

TEST_F(FileCommandsTest, ReadsTextFilesUpToTenMebibytes) {
  fs::path dir = home.root() / "files";
  // 10 * 1024 * 1024 is 10485760, and the limit is inclusive: this file is read whole, while one
  // byte more is refused.
  testing::write_text(dir / "exact", std::string(10485760, 'a'));
  testing::write_text(dir / "over", std::string(10485761, 'a'));
  testing::write_text(dir / "binary", "ok\xff\xfe");
  // The byte order mark and the CRLF must come back as they are, since the text is returned
  // without any normalising.
  testing::write_text(dir / "bom", "\xEF\xBB\xBFline\r\nnext");
  struct Case {
    fs::path path;
    bool ok;
    std::string expected;  // the error, or the start of the text
  };
  const std::vector<Case> cases = {
      {dir, false, "not a file: " + dir.string()},
      {dir / "over", false, "file is too large for UI read: 10485761 bytes"},
      {dir / "binary", false, "stream did not contain valid UTF-8"},
      {dir / "missing", false, "No such file or directory (os error 2)"},
      {dir / "bom", true, "\xEF\xBB\xBFline\r\nnext"},
      {dir / "exact", true, std::string(10485760, 'a')},
  };
  for (const auto& c : cases) {
    auto reply = run("read_text_file", {{"path", c.path.string()}});
    EXPECT_EQ(reply.ok, c.ok) << c.path;
    // A failed reply carries its error text in value, so one comparison serves both outcomes.
    // Using EXPECT_TRUE makes a mismatch print the path and not ten mebibytes of text.
    EXPECT_TRUE(reply.value == c.expected) << c.path;
  }
}

// The size taken before the read may say nothing of what the read finds (a file that grows
// in between): the kernel's list of this process's memory maps always reports 0 bytes, and
// with enough maps it holds far more than the limit. The read itself stops past the limit.
TEST_F(FileCommandsTest, TheReadStopsAtTheLimitWhateverTheSizeSaidBefore) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // 30000 maps at about 800 bytes each give some 24 MB of listing, more than twice the limit, and
  // stay below the kernel's usual cap of 65530 maps per process.
  constexpr size_t kPages = 30000;  // every other page readable: as many maps, ~800 bytes each
  void* region = ::mmap(nullptr, kPages * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  // The kernel merges neighbouring pages of equal protection into one map. Alternating PROT_READ
  // with PROT_NONE prevents that, so each page gets an entry of its own.
  for (size_t i = 0; i < kPages; i += 2) ::mprotect(static_cast<char*>(region) + i * page, page, PROT_READ);
  struct stat info {};
  ASSERT_EQ(::stat("/proc/self/smaps", &info), 0);
  // This guards the premise: with a reported size of 0, a check made before the read would let the
  // file through, so the refusal below has to come from the read.
  ASSERT_EQ(info.st_size, 0);
  auto reply = run("read_text_file", {{"path", "/proc/self/smaps"}});
  ::munmap(region, kPages * page);
  EXPECT_FALSE(reply.ok);
  // The number is the limit plus one, the point where reading stops, and not the full length of
  // the listing.
  EXPECT_EQ(reply.error(), "file is too large for UI read: 10485761 bytes");
}

TEST_F(FileCommandsTest, OpensOnlyWebFileAndMailUrlsExactlyAsGiven) {
  // The scheme is matched from the first byte and by case, so upper case or a leading blank is
  // refused and not tidied up.
  for (std::string url : {"HTTPS://example.org", " https://example.org", "ftp://example.org", "javascript:alert(1)"}) {
    auto reply = run("open_external_url", {{"url", url}});
    EXPECT_FALSE(reply.ok) << url;
    EXPECT_EQ(reply.error(), "refusing to open unsupported URL scheme");
  }
  // Nothing after the prefix is examined: a URL without a host passes, and the blank in the file
  // URL is handed on unencoded.
  for (std::string url : {"https://", "mailto:someone@example.org", "file:///tmp/a b"}) {
    auto reply = run("open_external_url", {{"url", url}});
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_EQ(reply.value, "opened " + url);
  }
  auto calls = xdg_open.calls(3);
  std::sort(calls.begin(), calls.end());
  // An exact match also shows that none of the refused URLs is in the record.
  EXPECT_EQ(calls, (Calls{{"file:///tmp/a b"}, {"https://"}, {"mailto:someone@example.org"}}));
}

TEST_F(FileCommandsTest, ExplorerOpenKeepsBlanksAndNeverPassesAnOption) {
  // Blanks alone count as empty, yet blanks around a real target are kept, because they can belong
  // to a file name.
  EXPECT_EQ(explorer_open("   ").error(), "target is empty");
  EXPECT_EQ(*explorer_open(" spaced "), "opened  spaced ");
  EXPECT_EQ(*explorer_open("--help"), "opened --help");
  auto calls = xdg_open.calls(2);
  std::sort(calls.begin(), calls.end());
  // The reply repeats "--help" as given, but the program receives "./--help", which it reads as a
  // path and not as an option.
  EXPECT_EQ(calls, (Calls{{" spaced "}, {"./--help"}}));

  // With no xdg-open to be found, the failure to start it must come back to the caller as an
  // error.
  testing::ScopedEnv nothing_on_path("PATH", (home.root() / "nothing").string());
  EXPECT_EQ(explorer_open("x").error(), "No such file or directory (os error 2)");
}

TEST_F(FileCommandsTest, ShortcutsOpenWhatExists) {
  fs::path folder = home.root() / "a folder";
  fs::create_directories(folder);
  auto opened = run("launch_desktop_shortcut", {{"path", folder.string()}});
  ASSERT_TRUE(opened.ok);
  EXPECT_EQ(opened.value, "opened " + folder.string());
  EXPECT_EQ(run("launch_desktop_shortcut", {{"path", "/no/such.lnk"}}).error(), "shortcut not found: /no/such.lnk");

  EXPECT_EQ(run("launch_gemini_fennix").error(), "Gemini Fennix shortcut is not configured on disk.");
  fs::path desktop = home.root() / "Desktop";
  testing::write_text(desktop / "Fennix.lnk", "");
  EXPECT_EQ(run("launch_gemini_fennix").value, "opened " + (desktop / "Fennix.lnk").string());
  // Once both shortcuts exist, the deeper one wins over the one directly on the desktop. The
  // lookup is made anew on each call, so a shortcut added later is found.
  testing::write_text(desktop / "Shortcuts" / "Fennix" / "Gemini Fennix.lnk", "");
  EXPECT_EQ(run("launch_gemini_fennix").value, "opened " + (desktop / "Shortcuts/Fennix/Gemini Fennix.lnk").string());
  auto calls = xdg_open.calls(3);  // the openers run side by side: any order
  std::sort(calls.begin(), calls.end());
  Calls expected = {{folder.string()},
                    {(desktop / "Fennix.lnk").string()},
                    {(desktop / "Shortcuts/Fennix/Gemini Fennix.lnk").string()}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(calls, expected);
}

TEST_F(FileCommandsTest, RevealShowsFilesThroughTheFileManagerElseOpensTheFolder) {
  fs::path dir = home.root() / "docs";
  fs::path file = dir / "a b.txt";
  testing::write_text(file, "x");
  EXPECT_EQ(run("reveal_path", {{"path", (dir / "missing").string()}}).error(), "path not found: " + (dir / "missing").string());

  // No bus: the folder opens instead; a folder always just opens.
  EXPECT_EQ(run("reveal_path", {{"path", file.string()}}).value, "revealed " + file.string());
  EXPECT_EQ(run("reveal_path", {{"path", dir.string()}}).value, "revealed " + dir.string());
  // Both calls open the same folder: for the file it is the parent. As the two records are equal,
  // their order does not matter.
  EXPECT_EQ(xdg_open.calls(2), (Calls{{dir.string()}, {dir.string()}}));

  {
    // The fake is declared before the variable that points to it, so the address is withdrawn
    // before the bus goes away.
    testing::FakeFileManager manager;
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", manager.address());
    EXPECT_EQ(run("reveal_path", {{"path", file.string()}}).value, "revealed " + file.string());
    ASSERT_TRUE(manager.wait_shown(1));
    // The file manager is given a URI, so the blank in "a b.txt" has to arrive as %20, whereas
    // xdg-open gets plain paths.
    EXPECT_EQ(manager.shown(), (std::vector<std::string>{"file://" + dir.string() + "/a%20b.txt"}));
  }
  {
    testing::FakeFileManager bus_only(false);  // nobody serves the file manager's name
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", bus_only.address());
    EXPECT_EQ(run("reveal_path", {{"path", file.string()}}).value, "revealed " + file.string());
  }
  // Two opens without a bus plus one with a bus but no file manager make three. The reveal that
  // the manager served must add none.
  EXPECT_EQ(xdg_open.calls(3).size(), 3u);
}

TEST(ForwardSlashes, ReplacesBackslashBytesOnly) {
  // Bytes are replaced one for one, so a doubled backslash becomes two slashes. Working on bytes
  // cannot split the é, because UTF-8 never uses the backslash byte inside a longer character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\a\\\\b", "C:/a//b"}, {"\\\\server\\share", "//server/share"}, {"plain/", "plain/"}, {"", ""},
      {"\xC3\xA9\\x", "\xC3\xA9/x"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(text::to_forward_slashes(in), out);
}

}  // namespace
}  // namespace velto
