/*
 * Exercises the HTTP wire layer on plain strings, with no socket involved: request heads, body
 * framing, chunked decoding, query strings and serialized answers. Two parameterised suites hold
 * tables of input and expected verdict, and the plain tests below them look at the parsed values
 * themselves. The pieces follow the path of a request: the head is parsed first, its headers then
 * decide how the body is framed, and a chunked body goes through a decoder that keeps its state
 * between calls.
 */
#include "fennix_server/http_wire.hpp"

#include <gtest/gtest.h>

namespace velto::fennix {
namespace {

// One head and its expected verdict. The name becomes the test's suffix, and GoogleTest accepts
// only unique names made of letters, digits and underscores there.
struct HeadCase {
  const char* name;
  std::string bytes;
  HeadStatus status;
};

class HeadParsing : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadParsing, ClassifiesTheHead) { EXPECT_EQ(parse_head(GetParam().bytes).status, GetParam().status); }

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadParsing,
    ::testing::Values(HeadCase{"crlf", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", HeadStatus::complete},
                      HeadCase{"lf_only", "GET /a HTTP/1.1\nHost: x\n\n", HeadStatus::complete},
                      HeadCase{"leading_blank_line", "\r\nGET / HTTP/1.0\r\n\r\n", HeadStatus::complete},
                      HeadCase{"no_blank_line_yet", "GET /a HTTP/1.1\r\nHost: x\r\n", HeadStatus::incomplete},
                      HeadCase{"partial_request_line", "GET /a HT", HeadStatus::incomplete},
                      HeadCase{"no_version", "GET /a\r\n\r\n", HeadStatus::invalid},
                      HeadCase{"http2_version", "GET /a HTTP/2.0\r\n\r\n", HeadStatus::invalid},
                      HeadCase{"absolute_target", "GET http://x/a HTTP/1.1\r\n\r\n", HeadStatus::invalid},
                      HeadCase{"space_in_method", "G T /a HTTP/1.1\r\n\r\n", HeadStatus::invalid},
                      HeadCase{"header_without_colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", HeadStatus::invalid},
                      HeadCase{"folded_header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", HeadStatus::invalid},
                      HeadCase{"control_in_value", "GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", HeadStatus::invalid},
                      HeadCase{"huge_unfinished", "GET / HTTP/1.1\r\nA: " + std::string(kMaxHeadBytes, 'a'), HeadStatus::too_large},
                      HeadCase{"too_many_headers",
                               [] {
                                 // The loop includes i == kMaxHeaders, so the head carries one
                                 // header more than the constant. The closing blank line finishes
                                 // the head, which rules out incomplete as the answer.
                                 std::string head = "GET / HTTP/1.1\r\n";
                                 for (size_t i = 0; i <= kMaxHeaders; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
                                 return head + "\r\n";
                               }(),
                               HeadStatus::too_large}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeadParsing, SplitsTargetAndTrimsHeaderValues) {
  // Two spaces before the value and one after it must both be trimmed, and BODY follows the blank
  // line to show where the head stops.
  std::string input = "POST /mcp/x/messages?sessionId=a%20b HTTP/1.0\r\nContent-Type:  application/json \r\nX: 1\r\n\r\nBODY";
  auto parsed = parse_head(input);
  ASSERT_EQ(parsed.status, HeadStatus::complete);
  EXPECT_EQ(parsed.head.method, "POST");
  EXPECT_EQ(parsed.head.path, "/mcp/x/messages");
  EXPECT_EQ(parsed.head.query, "sessionId=a%20b");
  EXPECT_EQ(parsed.head.minor_version, 0);
  EXPECT_EQ(parsed.head.header("content-type").value_or(""), "application/json");
  // The size counts the blank line too, so it equals the offset of the first body byte and a
  // caller can cut the head off with it.
  EXPECT_EQ(parsed.size, input.find("BODY"));
  EXPECT_TRUE(parsed.head.wants_close());  // HTTP/1.0 without keep-alive
}

// A row of headers and the framing they must give. When ok is false, kind and length are fillers
// that the test does not compare.
struct FramingCase {
  const char* name;
  HeaderList headers;
  bool ok;
  BodyFraming::Kind kind;
  uint64_t length;
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, ReadsTheBodyFraming) {
  HttpHead head;
  head.headers = GetParam().headers;
  auto framing = body_framing(head);
  ASSERT_EQ(framing.ok(), GetParam().ok);
  // A refused framing holds no value, so the fields below may be read only after this return.
  if (!framing) return;
  EXPECT_EQ(framing->kind, GetParam().kind);
  EXPECT_EQ(framing->length, GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    ::testing::Values(FramingCase{"none", {}, true, BodyFraming::none, 0},
                      FramingCase{"length", {{"Content-Length", "12"}}, true, BodyFraming::content_length, 12},
                      FramingCase{"zero_length", {{"content-length", "0"}}, true, BodyFraming::none, 0},
                      FramingCase{"repeated_equal", {{"Content-Length", "5"}, {"Content-Length", "5"}}, true, BodyFraming::content_length, 5},
                      FramingCase{"repeated_different", {{"Content-Length", "5"}, {"Content-Length", "6"}}, false, BodyFraming::none, 0},
                      FramingCase{"not_a_number", {{"Content-Length", "5x"}}, false, BodyFraming::none, 0},
                      FramingCase{"negative", {{"Content-Length", "-1"}}, false, BodyFraming::none, 0},
                      FramingCase{"chunked", {{"Transfer-Encoding", "Chunked"}}, true, BodyFraming::chunked, 0},
                      FramingCase{"chunked_and_length", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}}, false, BodyFraming::none, 0},
                      FramingCase{"other_encoding", {{"Transfer-Encoding", "gzip, chunked"}}, false, BodyFraming::none, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Feeding single bytes puts a break at every possible place: inside a size line, between CR and
// LF, inside data and inside the trailer.
TEST(ChunkedBodyTest, DecodesPiecesFedOneByteAtATime) {
  // The chunks of 5 and 7 bytes join to the 12 bytes "hello, world"; the extension after the
  // semicolon and the trailer line must not show up in the body.
  std::string wire = "5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\nTrailer: x\r\n\r\nNEXT";
  ChunkedBody body(1024);
  std::string pending;
  ChunkedBody::Step step = ChunkedBody::Step::more;
  size_t fed = 0;
  while (step == ChunkedBody::Step::more && fed < wire.size()) {
    pending.push_back(wire[fed++]);
    size_t used = 0;
    step = body.feed(pending, used);
    // The decoder reports how much it took; what it left stays in front of the next byte, so a
    // piece it cannot use yet is offered again.
    pending.erase(0, used);
  }
  EXPECT_EQ(step, ChunkedBody::Step::done);
  EXPECT_EQ(body.body(), "hello, world");
  // The loop stops at the first step that is not more. Had the decoder needed one byte past the
  // final CRLF, the rest here would be "EXT".
  EXPECT_EQ(wire.substr(fed), "NEXT");  // nothing after the body was taken
}

TEST(ChunkedBodyTest, RefusesBodiesOverTheLimitAndBrokenFraming) {
  size_t used = 0;
  ChunkedBody small(4);
  EXPECT_EQ(small.feed("5\r\nhello\r\n", used), ChunkedBody::Step::too_large);
  // The limit covers the sum of the chunks: 3 bytes fit into 4, but 3 + 3 = 6 do not.
  ChunkedBody split(4);
  EXPECT_EQ(split.feed("3\r\nabc\r\n3\r\ndef\r\n", used), ChunkedBody::Step::too_large);
  ChunkedBody bad_size(100);
  EXPECT_EQ(bad_size.feed("zz\r\n", used), ChunkedBody::Step::invalid);
  EXPECT_FALSE(bad_size.error().empty());
  ChunkedBody bad_end(100);
  // After the three announced bytes a CRLF is due, and the X in its place breaks the framing.
  EXPECT_EQ(bad_end.feed("3\r\nabcX\r\n", used), ChunkedBody::Step::invalid);
  ChunkedBody endless_line(100);
  // A size line that never ends must be refused at some length; answering more would let the
  // pending input grow without bound.
  EXPECT_EQ(endless_line.feed(std::string(9000, '1'), used), ChunkedBody::Step::invalid);
}

TEST(QueryParsing, DecodesFormMembersInOrder) {
  // The input has six pieces between ampersands, but the empty one from "&&" yields no member,
  // hence five. "%2D" becomes "-" and "+" a space, while the malformed "%zz" stays as written.
  auto members = parse_query("sessionId=a%2Db+c&empty=&flag&sessionId=%zz&&x=%E2%82%AC");
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[0], (std::pair<std::string, std::string>{"sessionId", "a-b c"}));
  EXPECT_EQ(members[1], (std::pair<std::string, std::string>{"empty", ""}));
  EXPECT_EQ(members[2], (std::pair<std::string, std::string>{"flag", ""}));
  EXPECT_EQ(members[3], (std::pair<std::string, std::string>{"sessionId", "%zz"}));
  EXPECT_EQ(members[4], (std::pair<std::string, std::string>{"x", "€"}));
  // The byte FF cannot occur in UTF-8, so it decodes to U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(parse_query("a=%FF")[0].second, "\xEF\xBF\xBD");
}

TEST(Responses, CarryLengthAndDropTheBodyForHead) {
  HttpResponse response = text_response(415, "nope");
  std::string full = serialize_response(response, false, false);
  EXPECT_EQ(full, "HTTP/1.1 415 Unsupported Media Type\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 4\r\n\r\nnope");
  // With the body dropped, content-length still says 4, the length the full answer would have.
  std::string head = serialize_response(response, true, true);
  EXPECT_EQ(head, "HTTP/1.1 415 Unsupported Media Type\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 4\r\nconnection: close\r\n\r\n");
  EXPECT_EQ(chunk("abc"), "3\r\nabc\r\n");
  // Chunk sizes are hexadecimal: 26 is written 1a.
  EXPECT_EQ(chunk(std::string(26, 'x')).substr(0, 4), "1a\r\n");
}

}  // namespace
}  // namespace velto::fennix
