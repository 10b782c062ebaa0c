/*
 * Runs the commands that list the desktop's windows and move one of them against X sessions, some
 * with a window manager and some without. A test creates windows with known titles and sizes, asks
 * the app for its list, and compares that with expected rows or with what wmctrl prints.
 * Successful moves are mostly checked by listing again, so the two commands have to agree on what
 * a window's rectangle is.
 */
#include "display_phases/os_windows.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "app/app_state.hpp"
#include "support/process_table.hpp"
#include "support/test_env.hpp"
#include "support/x_session.hpp"

namespace velto {
namespace {

using nlohmann::json;
using testing::call;
using Spec = testing::XSession::WindowSpec;

const std::string kMoveFailed =
    ". The target app may be elevated or protecting its window position. Try running ZadorUZA as Administrator.";

class OsWindowsTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  App app;
  void SetUp() override { register_managed_states(app); }

  // Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value. The
  // ordered type keeps the reply's own key order, which one test checks.
  nlohmann::ordered_json list() {
    auto reply = call(app, "list_os_windows");
    EXPECT_TRUE(reply.ok);
    return reply.value;
  }

  // Asks for a new list on each call and returns the first match, or JSON null, so callers can
  // wait on is_object.
  nlohmann::ordered_json find(const std::string& title) {
    for (const auto& window : list()) {
      if (window["title"] == title) return window;
    }
    return nullptr;
  }

  testing::Reply attach(uint64_t hwnd, int x, int y, unsigned width, unsigned height) {
    return call(app, "attach_window_to_cell", {{"hwnd", hwnd}, {"x", x}, {"y", y}, {"width", width}, {"height", height}});
  }
};

TEST_F(OsWindowsTest, ListsVisibleTitledWindowsOfTenPixelsSortedByLowerCasedTitle) {
  testing::XSession x(false);
  uint32_t pid = static_cast<uint32_t>(::getpid());
  x.create({.title = "beta", .width = 100, .height = 50, .x = 10, .y = 20, .pid = pid});
  x.create({.title = "Alpha", .width = 30, .height = 40, .x = 5, .y = 6});
  x.create({.title = "alpha", .width = 31, .height = 41});
  x.create({.title = "   "});
  x.create({.title = "  padded  "});
  // Nine pixels wide is under the limit of ten, whatever the height; the ten by ten window after
  // it is listed.
  x.create({.title = "narrow", .width = 9, .height = 100});
  x.create({.title = "tiny", .width = 10, .height = 10});
  x.create({.title = "hidden", .mapped = false});
  x.create({});  // no title at all
  x.create({.latin1_title = std::string("caf\xe9")});
  // Titles are cut at 511 UTF-16 units, so 600 letters become 511. In the next one the cut falls
  // between the two halves of the emoji, and the half that remains turns into U+FFFD, which is EF
  // BF BD in UTF-8.
  x.create({.title = std::string(600, 'z')});
  x.create({.title = std::string(510, 'y') + "\xF0\x9F\x98\x80"});  // the emoji needs units 511 and 512

  std::vector<std::tuple<std::string, int, int, int, int, uint32_t>> got;
  for (const auto& w : list()) {
    got.emplace_back(w["title"], w["x"], w["y"], w["width"], w["height"], w["pid"]);
    EXPECT_EQ(w.begin().key(), "hwnd");
  }
  // Alpha and alpha are equal in lower case and stay in the order of their creation. A window
  // created without a pid reports 0.
  std::vector<std::tuple<std::string, int, int, int, int, uint32_t>> expected = {
      {"Alpha", 5, 6, 30, 40, 0},
      {"alpha", 0, 0, 31, 41, 0},
      {"beta", 10, 20, 100, 50, pid},
      {"caf\xC3\xA9", 0, 0, 100, 60, 0},
      {"padded", 0, 0, 100, 60, 0},
      {"tiny", 0, 0, 10, 10, 0},
      {std::string(510, 'y') + "\xEF\xBF\xBD", 0, 0, 100, 60, 0},
      {std::string(511, 'z'), 0, 0, 100, 60, 0},
  };
  EXPECT_EQ(got, expected);
}

TEST_F(OsWindowsTest, NoDisplayMeansNoWindows) {
  testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  EXPECT_EQ(list(), nlohmann::ordered_json::array());
  // 66 is 0x42. Without a display a move is an error, while listing just gives an empty array.
  EXPECT_EQ(attach(66, 0, 0, 100, 100).error(), "MoveWindow failed for HWND HWND(0x42)" + kMoveFailed);
}

// wmctrl -lp: id, desktop, pid, host, title.
std::set<std::tuple<uint64_t, uint32_t, std::string>> parse_wmctrl(const std::string& out) {
  std::set<std::tuple<uint64_t, uint32_t, std::string>> windows;
  std::istringstream lines(out);
  std::string line;
  // A row such as "0x00a00003 0 1234 host velto one" gives id 0xa00003, pid 1234 and title "velto
  // one". Only one space is taken before the title, so its own leading spaces stay in the last
  // group.
  std::regex row(R"(^(0x[0-9a-f]+)\s+\S+\s+(\d+)\s+\S+ ?(.*)$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, row) && !m[3].str().empty()) {
      windows.emplace(std::stoull(m[1], nullptr, 16), std::stoul(m[2]), m[3]);
    }
  }
  return windows;
}

TEST_F(OsWindowsTest, UnderAWindowManagerListsWhatWmctrlLists) {
  testing::XSession x(true);
  uint32_t pid = static_cast<uint32_t>(::getpid());
  x.create({.title = "velto one", .width = 200, .height = 100, .pid = pid});
  x.create({.title = "velto two", .width = 220, .height = 120, .pid = pid});
  x.create({.title = "velto three", .width = 240, .height = 140});
  // The window manager takes in new windows in its own time, so wmctrl is polled until three
  // titled rows are there.
  auto out = x.poll_command({"wmctrl", "-lp"}, [](const std::string& o) { return parse_wmctrl(o).size() >= 3; });
  auto reference = parse_wmctrl(out);
  ASSERT_EQ(reference.size(), 3u) << out;

  std::set<std::tuple<uint64_t, uint32_t, std::string>> ours;
  for (const auto& w : list()) {
    ours.emplace(w["hwnd"], w["pid"], w["title"]);
    // The frame is part of the rectangle, as it is of a window's outer edge.
    EXPECT_GE(w["width"].get<int>(), 200);
  }
  EXPECT_EQ(ours, reference);
}

TEST_F(OsWindowsTest, AttachMovesRestoresAndReportsWhereTheWindowEndedUp) {
  testing::XSession x(true);
  auto mover = x.create({.title = "mover", .width = 200, .height = 150});
  auto stubborn = x.create({.title = "stubborn", .width = 200, .height = 150, .max_size = std::make_pair(150u, 100u)});
  auto gone = x.create({.title = "gone", .width = 200, .height = 150});
  ASSERT_TRUE(x.wait_until([&] { return find("mover").is_object() && find("stubborn").is_object() && find("gone").is_object(); }));

  auto placed = attach(mover, 100, 120, 400, 300);
  ASSERT_TRUE(placed.ok) << placed.error();
  EXPECT_EQ(placed.value, "ok");
  auto moved = find("mover");
  EXPECT_EQ(moved["x"], 100);
  EXPECT_EQ(moved["y"], 120);
  EXPECT_EQ(moved["width"], 400);
  EXPECT_EQ(moved["height"], 300);

  // A minimised window is restored first.
  x.iconify(mover);
  // The move must start from a window that is really hidden. The restore may finish after the
  // reply, so it is waited for as well.
  ASSERT_TRUE(x.wait_until([&] { return !x.viewable(mover); }));
  EXPECT_EQ(attach(mover, 300, 200, 410, 310).value, "ok");
  EXPECT_TRUE(x.wait_until([&] { return x.viewable(mover); }));

  // A window that keeps its own size is a success with the report of where it is.
  auto clamped = attach(stubborn, 50, 60, 400, 300);
  ASSERT_TRUE(clamped.ok) << clamped.error();
  std::string report = clamped.value.get<std::string>();
  // The report has to agree with a listing made after it, whatever the frame adds to the 150 by
  // 100 limit.
  auto actual = find("stubborn");
  std::string expected = "positioned (best-effort) \u2014 requested (50,60) 400\u00d7300, actual (" +
                         actual["x"].dump() + "," + actual["y"].dump() + ") " + actual["width"].dump() + "\u00d7" +
                         actual["height"].dump() + ". The window may have overridden its own size/position.";
  EXPECT_EQ(report, expected);
  EXPECT_LT(actual["width"].get<int>(), 390);

  // A window that vanished between listing and moving.
  uint64_t gone_id = find("gone")["hwnd"];
  x.destroy(gone);
  std::ostringstream hex;
  hex << std::hex << gone_id;
  EXPECT_EQ(attach(gone_id, 0, 0, 100, 100).error(), "MoveWindow failed for HWND HWND(0x" + hex.str() + ")" + kMoveFailed);
  // Bit 40 doesn't fit in a 32-bit X window id; the message must still show the whole value.
  EXPECT_EQ(attach(1ull << 40, 0, 0, 100, 100).error(), "MoveWindow failed for HWND HWND(0x10000000000)" + kMoveFailed);
  EXPECT_FALSE(attach(0, 0, 0, 10, 10).ok);
}

TEST_F(OsWindowsTest, AttachWithoutAWindowManagerConfiguresTheWindowItself) {
  testing::XSession x(false);
  auto window = x.create({.title = "bare", .width = 50, .height = 50});
  EXPECT_EQ(attach(window, 30, 40, 300, 200).value, "ok");
  auto moved = find("bare");
  EXPECT_EQ(std::make_tuple(moved["x"], moved["y"], moved["width"], moved["height"]), std::make_tuple(30, 40, 300, 200));
  // A negative handle is refused with an error that names the argument.
  EXPECT_TRUE(call(app, "attach_window_to_cell", {{"hwnd", -1}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}).error().find("hwnd") != std::string::npos);
}

}  // namespace
}  // namespace velto
