/*
 * Runs the file tools on real files below the fixture's workspace and checks both the returned
 * text and what is left on disk. A test prepares files with put, passes a tool name and JSON
 * arguments to run, and reads the outcome back with get. Failures come back as ordinary strings
 * that start with "[error]". Calls in one test share context.seen_paths, which gathers the
 * lower-cased keys of files that were read, written or patched successfully.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "agent/conversation.hpp"
#include "tool_fixture.hpp"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kAbsolute = "[error] absolute paths are not allowed; use a path relative to the workspace";
constexpr const char* kParent = "[error] '..' is not allowed; stay inside the workspace";

class FileTools : public ToolFixture {};

TEST_F(FileTools, PathsStayInsideTheWorkspace) {
  // The two puts hold different text, so the row that reads a\b shows which name was opened:
  // "inside" means the backslash was taken as a separator.
  put("a/b", "inside");
  put("a\\b", "");  // a backslash is a folder separator to the tools, never part of a name
  struct Case {
    std::string path;
    std::string result;
  };
  // "a/../a/b" would end up inside the workspace, yet it is refused: the rule looks at the parts
  // of the path and not at where they lead. The NUL row needs its length of 8, or the string would
  // stop after "a/b" and name a readable file.
  const Case cases[] = {
      {"../outside/secret", kParent}, {"a/../a/b", kParent},       {"C:\\x", kAbsolute},
      {"\\x", kAbsolute},             {"/etc/passwd", kAbsolute},  {"\\\\server\\share\\x", kAbsolute},
      {"./a/./b", "inside"},          {"a\\b", "inside"},          {std::string("a/b\0.txt", 8), "[error] NUL bytes are not allowed in paths"},
  };
  for (const auto& c : cases) EXPECT_EQ(run("read_file", {{"path", c.path}}), c.result) << c.path;
}

TEST_F(FileTools, SymbolicLinksThatLeaveTheWorkspaceAreRefused) {
  write_text(outside / "secret.txt", "keep out");
  // The links cover a folder, a file, a target that does not exist and a relative target, because
  // each can lead out in a different way.
  fs::create_symlink(outside, workspace / "out_dir");
  fs::create_symlink(outside / "secret.txt", workspace / "out_file");
  fs::create_symlink(outside / "not-yet.txt", workspace / "dangling");
  fs::create_symlink("../outside", workspace / "relative_out");
  fs::create_directories(workspace / "real");
  fs::create_symlink("real", workspace / "in_dir");
  // This link leads to the folder above the workspace, so root/outside/secret.txt leaves through a
  // parent and not through a direct link to the secret.
  fs::create_symlink(home.root(), workspace / "root");
  auto refused = [](const std::string& path) {
    return "[error] '" + path + "' leads outside the workspace through a symbolic link; stay inside the workspace";
  };
  for (std::string path : {"out_dir/secret.txt", "out_file", "relative_out/secret.txt", "root/outside/secret.txt"}) {
    EXPECT_EQ(run("read_file", {{"path", path}}), refused(path));
    EXPECT_EQ(run("write_file", {{"path", path}, {"content", "x"}}), refused(path));
    // "keep" occurs once in the secret file, so nothing but the link check stops this edit.
    EXPECT_EQ(run("edit", {{"path", path}, {"old_str", "keep"}, {"new_str", "x"}}), refused(path));
  }
  // The target of this link does not exist, so a check that only resolves existing files would
  // miss it, and the write would create the file outside.
  EXPECT_EQ(run("write_file", {{"path", "dangling"}, {"content", "x"}}), refused("dangling"));
  // The refusal has to come before missing parent folders are made; otherwise "new" would appear
  // outside even though the write itself failed.
  EXPECT_EQ(run("write_file", {{"path", "out_dir/new/deep.txt"}, {"content", "x"}}), refused("out_dir/new/deep.txt"));
  EXPECT_EQ(run("list_dir", {{"path", "out_dir"}}), refused("out_dir"));
  EXPECT_EQ(run("apply_patch", {{"path", "out_file"}, {"patch", "@@ -1 +1 @@\n-keep out\n+x\n"}}), refused("out_file"));
  EXPECT_FALSE(fs::exists(outside / "not-yet.txt"));
  EXPECT_FALSE(fs::exists(outside / "new"));
  EXPECT_EQ(read_text(outside / "secret.txt"), "keep out");

  // A link that stays inside is followed, and a write lands on its target.
  EXPECT_EQ(run("write_file", {{"path", "in_dir/f.txt"}, {"content", "via link"}}), "[ok] wrote 8 bytes to in_dir/f.txt");
  EXPECT_EQ(get("real/f.txt"), "via link");
}

TEST_F(FileTools, ReadFileCutsLongTextsAndRefusesWhatIsNotText) {
  put("long.txt", std::string(20000, 'a'));
  // Exactly 16000 bytes is still within the limit, so no marker is added.
  put("exact.txt", std::string(16000, 'b'));
  put("binary.bin", std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10));
  // A three-byte character across the cut: the cut lands before it.
  put("wide.txt", std::string(15999, 'c') + "\xE2\x82\xAC" + "tail");
  EXPECT_EQ(run("read_file", {{"path", "long.txt"}}), std::string(16000, 'a') + "\n[...truncated]");
  EXPECT_EQ(run("read_file", {{"path", "exact.txt"}}), std::string(16000, 'b'));
  // The euro sign takes bytes 15999 to 16001, so a cut at 16000 would split it. The cut moves back
  // to 15999.
  EXPECT_EQ(run("read_file", {{"path", "wide.txt"}}), std::string(15999, 'c') + "\n[...truncated]");
  EXPECT_EQ(run("read_file", {{"path", "binary.bin"}}), "[error] stream did not contain valid UTF-8");
  EXPECT_EQ(run("read_file", {{"path", "missing.txt"}}), "[error] No such file or directory (os error 2)");
  // An empty path means the workspace folder itself, which cannot be read as a file.
  EXPECT_EQ(run("read_file", {{"path", ""}}), "[error] Is a directory (os error 21)");
  // A path that is not a string gives the same result as an empty one.
  EXPECT_EQ(run("read_file", {{"path", 7}}), "[error] Is a directory (os error 21)");
  // A named pipe would block a plain open for ever.
  ASSERT_EQ(::mkfifo((workspace / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(run("read_file", {{"path", "pipe"}}), "[error] not a regular file");
  // A shortened read still counts as seen. The binary file, the missing file, the folder and the
  // pipe gave errors and leave no key.
  EXPECT_EQ(context.seen_paths, (std::set<std::string>{"long.txt", "exact.txt", "wide.txt"}));
}

TEST_F(FileTools, ReadFileRefusesABadByteAnywhereInTheFile) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string refused = "[error] stream did not contain valid UTF-8";
  struct Case {
    const char* name;
    std::string content;
    std::string result;
  };
  // The bad bytes lie beyond the 16000 bytes that would be shown, so the whole file must be
  // checked before a shortened text is returned. The rows use a byte that never occurs in UTF-8,
  // an overlong sequence and a character that breaks off at the end of the file.
  const Case cases[] = {
      {"late_bad_byte.txt", std::string(17000, 'a') + "\xFF" + "tail", refused},
      {"far_bad_byte.txt", std::string(300000, 'a') + "\xC0\x80", refused},
      {"cut_at_the_end.txt", std::string(20000, 'a') + "\xE2\x82", refused},
      // Characters that straddle the pieces the file is read in are whole, so this is text.
      {"wide_throughout.txt", [&] {
         // The two leading bytes make each euro sign start at an offset of 2, 5, 8 and so on, so
         // characters do not line up with read pieces of an even size.
         std::string text = "ab";
         while (text.size() < 200000) text += euro;
         return text;
       }(),
       "ab" + [&] {
         // 15998 is the limit of 16000 less the leading "ab". The loop stops at 5332 signs, or
         // 15996 bytes, so 15998 bytes are shown in all; one more sign would end at 16001.
         std::string shown;
         while (shown.size() + 3 <= 15998) shown += euro;
         return shown;
       }() + "\n[...truncated]"},
  };
  for (const auto& c : cases) {
    put(c.name, c.content);
    EXPECT_EQ(run("read_file", {{"path", c.name}}), c.result) << c.name;
  }
  EXPECT_EQ(context.seen_paths, (std::set<std::string>{"wide_throughout.txt"}));
}

TEST_F(FileTools, WritesCreateFoldersReplaceAtomicallyAndKeepTheMode) {
  // The count is in bytes: "é" takes two, which with h, CR and LF makes 5. The line ending is
  // stored as given.
  EXPECT_EQ(run("write_file", {{"path", "new/dir/file.txt"}, {"content", "h\xC3\xA9\r\n"}}),
            "[ok] wrote 5 bytes to new/dir/file.txt");
  EXPECT_EQ(get("new/dir/file.txt"), "h\xC3\xA9\r\n");
  EXPECT_TRUE(context.seen_paths.count("new/dir/file.txt"));
  // Only the prefix is compared. The point is that blanks around the path and backslashes in it
  // are accepted for writing too.
  EXPECT_EQ(run("write_file", {{"path", " New\\Dir\\FILE.txt "}, {"content", "x"}}).substr(0, 5), "[ok] ");

  put("script.sh", "#!/bin/sh\necho old\n");
  // 0754 is an unlikely mode for a newly created file, so finding it after the edit shows that it
  // was carried over to the replacement.
  fs::permissions(workspace / "script.sh", fs::perms(0754));
  ASSERT_EQ(run("edit", {{"path", "script.sh"}, {"old_str", "old"}, {"new_str", "new"}}), "[ok] edited script.sh");
  EXPECT_EQ(get("script.sh"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(fs::status(workspace / "script.sh").permissions(), fs::perms(0754));
  // No temporary file is left beside it.
  for (const auto& entry : fs::directory_iterator(workspace)) {
    // At this level only script.sh may have an extension; the folders written above have none.
    EXPECT_EQ(entry.path().extension(), entry.path().filename() == "script.sh" ? ".sh" : "") << entry.path();
  }

  EXPECT_EQ(run("write_file", {{"path", "new"}, {"content", "x"}}), "[error] Is a directory (os error 21)");
  // A missing "content" writes an empty file.
  EXPECT_EQ(run("write_file", {{"path", "empty.txt"}}), "[ok] wrote 0 bytes to empty.txt");
}

TEST_F(FileTools, ReadOnlyFilesAreWrittenOnlyWhereTheSystemAllowsIt) {
  put("locked.txt", "before");
  // Replacing a file by rename needs write permission on the folder, not on the file. The file's
  // own mode must therefore be honoured separately, or a user without special rights would
  // overwrite it.
  fs::permissions(workspace / "locked.txt", fs::perms(0444));
  std::string result = run("write_file", {{"path", "locked.txt"}, {"content", "after"}});
  if (::geteuid() == 0) {
    // The superuser may write any file: the mode still survives the replacement.
    EXPECT_EQ(result, "[ok] wrote 5 bytes to locked.txt");
    EXPECT_EQ(fs::status(workspace / "locked.txt").permissions(), fs::perms(0444));
  } else {
    EXPECT_EQ(result, "[error] Permission denied (os error 13)");
    EXPECT_EQ(get("locked.txt"), "before");
  }
}

// The arguments leave out the path, which the loop adds. For a refused edit, `after` equals
// `content`.
struct EditCase {
  std::string content;
  json arguments;
  std::string result;
  std::string after;
};

TEST_F(FileTools, EditReplacesExactlyOneOccurrence) {
  // Matches are counted without overlap: "aa" is found twice in "aaaa", but only once in "aaa",
  // where the first two letters are replaced to give "ba". The row with "zz" shows that identical
  // strings are reported before the text is searched, since "zz" is not in "abc". Matching is
  // case-sensitive, and a missing new_str deletes the match.
  const EditCase cases[] = {
      {"aaaa", {{"old_str", "aa"}, {"new_str", "b"}},
       "[error] old_str is ambiguous: it matches 2 places in f.txt. Include more surrounding context so it uniquely "
       "identifies ONE location.",
       "aaaa"},
      {"aaa", {{"old_str", "aa"}, {"new_str", "b"}}, "[ok] edited f.txt", "ba"},
      {"abc", {{"old_str", "zz"}, {"new_str", "zz"}},
       "[error] old_str and new_str are identical \u2014 no change to make.", "abc"},
      {"abc", {{"old_str", "B"}, {"new_str", "x"}},
       "[error] old_str not found in f.txt. Read the file and copy the exact text (including whitespace/indentation) "
       "you want to replace.",
       "abc"},
      {"keep drop keep", {{"old_str", " drop"}}, "[ok] edited f.txt", "keep keep"},
      {"abc", {{"old_str", ""}, {"new_str", "x"}}, "[error] old_str is empty. Provide the exact text to replace.", "abc"},
      {"line\r\nnext\r\n", {{"old_str", "line\r\nnext"}, {"new_str", "one"}}, "[ok] edited f.txt", "one\r\n"},
  };
  for (const auto& c : cases) {
    // The file is written anew for each row, so no row depends on the edit before it.
    put("f.txt", c.content);
    json arguments = c.arguments;
    arguments["path"] = "f.txt";
    EXPECT_EQ(run("edit", arguments), c.result) << c.arguments.dump();
    EXPECT_EQ(get("f.txt"), c.after) << c.arguments.dump();
  }
  EXPECT_EQ(run("edit", {{"path", "nope.txt"}, {"old_str", "a"}, {"new_str", "b"}}),
            "[error] No such file or directory (os error 2)");
}

TEST_F(FileTools, ApplyPatchAppliesMovedHunksAndLeavesTheFileAloneOnFailure) {
  put("code.txt", "one\ntwo\nthree\nfour\nfive\nsix\n");
  // The header says line 1; the context sits at line 4.
  std::string patch = "--- a/code.txt\n+++ b/code.txt\n@@ -1,3 +1,3 @@\n four\n-five\n+FIVE\n six\n";
  EXPECT_EQ(run("apply_patch", {{"path", "code.txt"}, {"patch", patch}}), "[ok] applied patch to code.txt");
  EXPECT_EQ(get("code.txt"), "one\ntwo\nthree\nfour\nFIVE\nsix\n");
  // A successful patch marks the file as seen, as a read or a write does.
  EXPECT_TRUE(context.seen_paths.count("code.txt"));

  put("crlf.txt", "a\r\nb\r\nc\r\n");
  // Lines are compared with their endings, so a patch with bare LF does not match CRLF text. The
  // next patch carries CR on its lines and applies, and its header is still understood with the CR
  // at the end.
  EXPECT_EQ(run("apply_patch", {{"path", "crlf.txt"}, {"patch", "@@ -1,2 +1,2 @@\n a\n-b\n+B\n"}}),
            "[error] patch did not apply to crlf.txt: error applying hunk #1. Re-read the file and rebuild the diff "
            "against its CURRENT content.");
  EXPECT_EQ(get("crlf.txt"), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(run("apply_patch", {{"path", "crlf.txt"}, {"patch", "@@ -1,2 +1,2 @@\r\n a\r\n-b\r\n+B\r\n"}}),
            "[ok] applied patch to crlf.txt");
  EXPECT_EQ(get("crlf.txt"), "a\r\nB\r\nc\r\n");

  // A patch made only of blanks is treated as empty and never reaches the parser.
  EXPECT_EQ(run("apply_patch", {{"path", "code.txt"}, {"patch", " \n\t"}}),
            "[error] patch is empty. Provide a unified diff (---/+++ and @@ hunks).");
  EXPECT_EQ(run("apply_patch", {{"path", "code.txt"}, {"patch", "@@ -x +1 @@\n-a\n+b\n"}}),
            "[error] could not parse the unified diff: error parsing patch: unable to parse hunk header. Use standard "
            "---/+++ and @@ hunk format.");
  // The first hunk fits and the second does not. "two" is still there afterwards, so nothing may
  // be written until every hunk has applied.
  EXPECT_EQ(run("apply_patch", {{"path", "code.txt"},
                                {"patch", "@@ -1,2 +1,2 @@\n one\n-two\n+2\n@@ -5 +5 @@\n-nowhere\n+x\n"}}),
            "[error] patch did not apply to code.txt: error applying hunk #2. Re-read the file and rebuild the diff "
            "against its CURRENT content.");
  EXPECT_EQ(get("code.txt"), "one\ntwo\nthree\nfour\nFIVE\nsix\n");
  // A patch never creates a file.
  EXPECT_EQ(run("apply_patch", {{"path", "new.txt"}, {"patch", "@@ -0,0 +1 @@\n+hello\n"}}),
            "[error] cannot read new.txt to patch it: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(workspace / "new.txt"));
}

TEST_F(FileTools, ListDirSortsNamesAndMarksFolders) {
  put("b.txt", "");
  put("a.txt", "");
  fs::create_directories(workspace / "a");
  fs::create_symlink(workspace / "a", workspace / "link_to_a");
  put(std::string("bad\xFF") + "name", "");
  // Sorting happens after the slash is added: "a.txt" comes before "a/" because '.' sorts before
  // '/', while the bare name "a" would come first. A link to a folder gets no slash, and a byte
  // that is not UTF-8 is shown as U+FFFD.
  EXPECT_EQ(run("list_dir", json::object()), "a.txt\na/\nb.txt\nbad\xEF\xBF\xBDname\nlink_to_a");
  EXPECT_EQ(run("list_dir", {{"path", "a"}}), "[empty]");
  EXPECT_EQ(run("list_dir", {{"path", "b.txt"}}), "[error] Not a directory (os error 20)");
  // Listing a folder does not count as having seen the files in it.
  EXPECT_TRUE(context.seen_paths.empty());
}

TEST_F(FileTools, UnknownToolsAndSeenPaths) {
  // Tool names are matched with their case, unlike path keys.
  EXPECT_EQ(run("READ_FILE", {{"path", "x"}}), "[error] unknown tool 'READ_FILE'");
  // Until the context holds a callback for it, invoke_self is reported like a tool that does not
  // exist.
  EXPECT_EQ(run("invoke_self", {{"tasks", json::array({"a"})}}), "[error] unknown tool 'invoke_self'");
  json seen_call;
  context.invoke_self = [&](const json& arguments) {
    seen_call = arguments;
    return std::string("Spawned 1 subagent(s); 1 completed.\n\n");
  };
  // The callback's text is returned unchanged, with its trailing newlines.
  EXPECT_EQ(run("invoke_self", {{"tasks", json::array({"a"})}}), "Spawned 1 subagent(s); 1 completed.\n\n");
  EXPECT_EQ(seen_call, json({{"tasks", json::array({"a"})}}));
  put("Src/Main.rs", "fn main() {}");
  // The file is opened under its original case, while the key is stored in lower case.
  run("read_file", {{"path", " Src\\Main.rs "}});
  EXPECT_TRUE(context.seen_paths.count("src/main.rs"));
  run("read_file", {{"path", "missing"}});
  EXPECT_FALSE(context.seen_paths.count("missing"));
}

}  // namespace
}  // namespace velto::testing
