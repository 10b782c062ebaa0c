/*
 * Drives shell children through their pipes and checks line and fixed-size reads, writes,
 * deadlines, cancellation and stopping. A read reports through ReadEnd how it ended, while an
 * overlong line or a failed write gives an error text. Bytes left over from one read serve the
 * next, so line reads and exact reads can be mixed on one stream.
 */
#include "base/stdio_child.hpp"

#include <gtest/gtest.h>

#include "support/process_table.hpp"

namespace velto::process {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Reads and writes take an absolute deadline, counted here from the moment of the call.
Deadline in(milliseconds limit) { return Clock::now() + limit; }

StdioChild start_shell(const std::string& script) {
  auto child = StdioChild::start({.argv = {"/bin/sh", "-c", script}, .err = Stdio::null});
  EXPECT_TRUE(child.ok()) << child.error();
  return std::move(*child);
}

TEST(StdioChild, LinesAndExactReadsAcrossChunks) {
  // The pause splits the second line into sec and ond, so the reader has to join two chunks. The
  // carriage return stays in the data, as a line ends at the line feed alone.
  auto child = start_shell("printf 'first\\nsec'; sleep 0.2; printf 'ond\\r\\nbody:12345tail'");
  auto first = child.read_line(1024, in(seconds(30)));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->data, "first");
  auto second = child.read_line(1024, in(seconds(30)));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->data, "second\r");
  auto body = child.read_exact(10, in(seconds(30)));
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->data, "body:12345");
  auto last = child.read_line(1024, in(seconds(30)));
  EXPECT_EQ(last->end, ReadEnd::data);
  EXPECT_EQ(last->data, "tail");  // a last line without its line feed still counts
  EXPECT_EQ(child.read_line(1024, in(seconds(30)))->end, ReadEnd::closed);
  EXPECT_EQ(child.read_exact(1, in(seconds(30)))->end, ReadEnd::closed);
}

TEST(StdioChild, DeadlineCancelAndOverlongLine) {
  auto quiet = start_shell("exec sleep 300");
  EXPECT_EQ(quiet.read_line(1024, in(milliseconds(100)))->end, ReadEnd::timed_out);
  auto cancel = CancellationToken::make();
  cancel->cancel();
  EXPECT_EQ(quiet.read_exact(4, in(seconds(30)), cancel)->end, ReadEnd::cancelled);

  // Zero bytes contain no line feed, so the line outgrows the limit of 4096 before an end is
  // found.
  auto flood = start_shell("head -c 100000 /dev/zero");
  auto line = flood.read_line(4096, in(seconds(30)));
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.error(), "line longer than 4096 bytes");
}

TEST(StdioChild, WritingToAChildThatStoppedReadingFailsWithoutSigpipe) {
  auto gone = start_shell("exec 0<&-; exec sleep 300");
  // 1 MiB is more than the usual 64 KiB of a pipe, so a write to a child that does not read cannot
  // finish by filling the buffer.
  std::string big(1 << 20, 'x');
  auto written = gone.write(big, in(seconds(30)));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), kChildInputClosed);

  // A child that keeps its input open but never reads holds a write only until the deadline.
  auto stuck = start_shell("exec sleep 300");
  auto blocked = stuck.write(big, in(milliseconds(200)));
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "timed out writing to the server");
}

TEST(StdioChild, StopKillsTheGroupAndReaps) {
  {
    auto child = start_shell("sleep 300 & sleep 300; wait");
    EXPECT_FALSE(child.has_exited());
    child.stop();
    EXPECT_TRUE(child.has_exited());
    child.stop();  // twice is harmless
  }
  {
    auto dropped = start_shell("exec sleep 300");  // the destructor stops it
  }
  auto left = start_shell("exec sleep 300");
  kill_running_stdio_children();
  EXPECT_EQ(left.read_line(16, in(seconds(30)))->end, ReadEnd::closed);
  left.stop();
  // Earlier children must be reaped by now too, including the one that merely went out of scope.
  EXPECT_TRUE(velto::testing::child_processes().empty());
}

}  // namespace
}  // namespace velto::process
