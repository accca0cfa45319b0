/*
 * Tests how raw HTTP answer bytes are parsed into status, headers and body, and how two parsed
 * answers are compared to find the first part that differs. ParseAnswer is checked on each
 * framing: Content-Length, chunked, reading to the end of the input, and skipping interim 1xx
 * answers. It is also checked on incomplete input, which it must refuse, and on answers to HEAD.
 * Compare returns nothing for equal answers. Otherwise it names the part, the byte offset, both
 * lengths and escaped context around the offset; the context uses the same escaping that
 * EscapeBytes is tested for at the end.
 */
#include "shadow/answer_compare.h"

#include <gtest/gtest.h>

#include <string>

namespace veltra::shadow {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(ParseAnswer, TakesTheBodyByEachFraming) {
  struct Case { const char* name; std::string bytes; int status; Headers headers; std::string body; };
  const Case kCases[] = {
      {"content length",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\nhello",
       200, {{"Content-Type", "application/json"}, {"Content-Length", "5"}}, "hello"},
      {"bytes after the answer are left",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiHTTP/1.1 500 X\r\n", 200,
       {{"Content-Length", "2"}}, "hi"},
      {"chunked, joined",
       "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\nX-A: 1\r\n\r\n"
       "3\r\nabc\r\n0a\r\n0123456789\r\n0\r\n\r\n",
       404, {{"Transfer-Encoding", "chunked"}, {"X-A", "1"}}, "abc0123456789"},
      {"to the end", "HTTP/1.0 200 OK\r\nServer: old\r\n\r\nall of\r\nthis", 200,
       {{"Server", "old"}}, "all of\r\nthis"},
      {"100 Continue before",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx", 201,
       {{"Content-Length", "1"}}, "x"},
      {"two interim answers",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       200, {{"Content-Length", "0"}}, ""},
      {"headers in their order and spelling",
       "HTTP/1.1 200 OK\r\ncache-control: no-cache\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"
       "Content-Length: 0\r\n\r\n",
       200,
       {{"cache-control", "no-cache"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"},
        {"Content-Length", "0"}},
       ""},
  };
  // ASSERT stops at the first case that does not parse, since the field checks would dereference
  // an empty result.
  for (const auto& c : kCases) {
    const auto answer = ParseAnswer(c.bytes);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->headers, c.headers) << c.name;
    EXPECT_EQ(answer->body, c.body) << c.name;
  }
}

// In order: empty input, a body shorter than its Content-Length, headers with no blank line after
// them, a chunked body without its final zero chunk, only an interim answer, no status line, and a
// non-numeric Content-Length.
TEST(ParseAnswer, RefusesWhatIsNoWholeAnswer) {
  const char* kCases[] = {
      "",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhell",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
      "HTTP/1.1 100 Continue\r\n\r\n",
      "not http at all\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n",
  };
  for (const char* bytes : kCases) EXPECT_FALSE(ParseAnswer(bytes)) << bytes;
}

// Content-Length 120 with no body bytes is incomplete by default. With the second argument set, as
// for an answer to HEAD, the body is empty and the header is still kept.
TEST(ParseAnswer, AnAnswerToHeadHasNoBody) {
  const std::string bytes = "HTTP/1.1 200 OK\r\nContent-Length: 120\r\n\r\n";
  EXPECT_FALSE(ParseAnswer(bytes));
  const auto answer = ParseAnswer(bytes, true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "");
  EXPECT_EQ(answer->headers, (Headers{{"Content-Length", "120"}}));
}

// Builds an Answer with status, headers in order and body, so the cases below stay one line each.
Answer Make(int status, Headers headers, std::string body) {
  return Answer{status, std::move(headers), std::move(body)};
}

// The status is compared first, as three-digit text, so 201 against 204 gives offset 2. Headers
// come next, in the old answer's order, then the body. For a header value the offset is the shared
// prefix: "application/json" against its charset form gives offset 16 and lengths 16 and 31. A
// header missing on one side gives length 0 and empty context. Repeated headers are joined with a
// newline, so "a\nb" has length 3. When the bodies differ, the body is reported even if
// Content-Length differs too; only with equal bodies does Content-Length show as a header.
TEST(Compare, FindsTheFirstDifference) {
  const Headers base = {{"Content-Type", "application/json"}, {"Cache-Control", "no-cache"}};
  const std::vector<std::string> ignored = {"server", "X-Request-Time"};
  struct Case {
    const char* name;
    Answer old_answer, new_answer;
    std::string part;
    std::uint64_t offset, old_length, new_length;
    std::string old_context, new_context;
  };
  const Case kCases[] = {
      {"status", Make(200, base, "{}"), Make(500, base, "{}"), "status", 0, 3, 3, "200", "500"},
      {"status last digit", Make(201, base, ""), Make(204, base, ""), "status", 2, 3, 3,
       "201", "204"},
      {"status before headers and body", Make(200, base, "a"), Make(404, {}, "b"), "status",
       0, 3, 3, "200", "404"},
      {"a header's value", Make(200, base, "{}"),
       Make(200, {{"Content-Type", "application/json; charset=utf-8"}, base[1]}, "{}"),
       "header:Content-Type", 16, 16, 31, "application/json",
       "application/json; charset=utf-8"},
      {"a header only the old answer has", Make(200, base, "{}"),
       Make(200, {base[0]}, "{}"), "header:Cache-Control", 0, 8, 0, "no-cache", ""},
      {"a header only ours has", Make(200, base, "{}"),
       Make(200, {base[0], base[1], {"X-Extra", "1"}}, "{}"), "header:X-Extra", 0, 0, 1, "",
       "1"},
      {"the first differing header in the old answer's order",
       Make(200, {{"A", "1"}, {"B", "2"}}, ""), Make(200, {{"B", "3"}, {"A", "4"}}, ""),
       "header:A", 0, 1, 1, "1", "4"},
      {"a repeated header's values in order",
       Make(200, {{"Set-Cookie", "a"}, {"Set-Cookie", "b"}}, ""),
       Make(200, {{"Set-Cookie", "b"}, {"Set-Cookie", "a"}}, ""), "header:Set-Cookie", 0, 3,
       3, "a\\nb", "b\\na"},
      {"body at the start", Make(200, base, "abc"), Make(200, base, "xbc"), "body", 0, 3, 3,
       "abc", "xbc"},
      {"body at the end", Make(200, base, "abc"), Make(200, base, "abd"), "body", 2, 3, 3,
       "abc", "abd"},
      {"body longer on our side", Make(200, base, "abc"), Make(200, base, "abc\r\n"), "body",
       3, 3, 5, "abc", "abc\\r\\n"},
      {"body shorter on our side", Make(200, base, "abc"), Make(200, base, ""), "body", 0, 3,
       0, "abc", ""},
      {"a body of another length, not its Content-Length",
       Make(200, {{"Content-Length", "3"}}, "abc"), Make(200, {{"Content-Length", "2"}}, "ab"),
       "body", 2, 3, 2, "abc", "ab"},
      {"a Content-Length that differs from an equal body's",
       Make(200, {{"Content-Length", "3"}}, ""), Make(200, {{"Content-Length", "2"}}, ""),
       "header:Content-Length", 0, 1, 1, "3", "2"},
  };
  // Each field is checked on its own so that a failure shows which of them is off.
  for (const auto& c : kCases) {
    const auto d = Compare(c.old_answer, c.new_answer, ignored);
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->part, c.part) << c.name;
    EXPECT_EQ(d->offset, c.offset) << c.name;
    EXPECT_EQ(d->old_length, c.old_length) << c.name;
    EXPECT_EQ(d->new_length, c.new_length) << c.name;
    EXPECT_EQ(d->old_context, c.old_context) << c.name;
    EXPECT_EQ(d->new_context, c.new_context) << c.name;
  }
}

// Header names match in any case, and distinct names may come in any order. Date is passed over
// even though it is not in the list, and each side may carry ignored headers the other lacks
// (Server only in the old answer, x-request-time only in the new). Equal 204 answers with nothing
// in them are the same.
TEST(Compare, SameAnswers) {
  const Headers base = {{"Content-Type", "application/json"}, {"Cache-Control", "no-cache"}};
  const std::vector<std::string> ignored = {"server", "X-Request-Time"};
  struct Case { const char* name; Answer old_answer, new_answer; };
  const Case kCases[] = {
      {"the same", Make(200, base, "{}"), Make(200, base, "{}")},
      {"header names in any case, order of other names free", Make(200, base, "{}"),
       Make(200, {{"cache-control", "no-cache"}, {"CONTENT-TYPE", "application/json"}}, "{}")},
      {"Date and ignored headers passed over, names in any case",
       Make(200, {{"Date", "Mon, 01 Jan 2024 10:00:00 GMT"}, {"Server", "old"}, base[0], base[1]}, "x"),
       Make(200, {base[0], {"DATE", "Tue"}, base[1], {"x-request-time", "12"}}, "x")},
      {"empty", Make(204, {}, ""), Make(204, {}, "")},
  };
  for (const auto& c : kCases) {
    const auto d = Compare(c.old_answer, c.new_answer, ignored);
    // On failure the message also prints the part that was reported as differing.
    EXPECT_FALSE(d) << c.name << ": " << (d ? d->part : "");
  }
  // Without the list, the ignored names count.
  EXPECT_TRUE(Compare(kCases[2].old_answer, kCases[2].new_answer, {}));
}

// The bodies are 100 a's, a differing byte and 100 z's. The offset is 100, and the context runs
// from 68 to 132: 32 bytes before, the byte itself and 32 after.
TEST(Compare, ContextIsUpTo32BytesEitherSide) {
  const std::string before(100, 'a');
  const std::string after(100, 'z');
  const auto d = Compare(Make(200, {}, before + "1" + after), Make(200, {}, before + "2" + after), {});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->part, "body");
  EXPECT_EQ(d->offset, 100u);
  EXPECT_EQ(d->old_length, 201u);
  EXPECT_EQ(d->old_context, std::string(32, 'a') + "1" + std::string(32, 'z'));
  EXPECT_EQ(d->new_context, std::string(32, 'a') + "2" + std::string(32, 'z'));

  // Near the end the context stops at each side's own end.
  const auto end = Compare(Make(200, {}, before + "12"), Make(200, {}, before + "3"), {});
  // The old body ends "12" and the new one "3", so after the offset each context runs only to its
  // own side's end.
  ASSERT_TRUE(end);
  EXPECT_EQ(end->offset, 100u);
  EXPECT_EQ(end->old_context, std::string(32, 'a') + "12");
  EXPECT_EQ(end->new_context, std::string(32, 'a') + "3");
}

// The backslash is doubled so escapes stay unambiguous. CR, LF and tab get named escapes, and the
// other control bytes and 0x7F become upper-case \xHH. Valid multi-byte UTF-8 is kept as it is.
// Bytes that form no valid sequence (a lone 0xFF, a cut sequence, an overlong form) are escaped
// one byte at a time.
TEST(EscapeBytes, KeepsTextReadable) {
  struct Case { const char* name; std::string bytes; std::string text; };
  const Case kCases[] = {
      {"printable", "{\"a\": 1}", "{\"a\": 1}"},
      {"backslash doubled", "a\\b", "a\\\\b"},
      {"line breaks and tab", "a\r\n\tb", "a\\r\\n\\tb"},
      {"control bytes", std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1F\\x7F"},
      {"valid UTF-8 kept", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xe2\x82\xac", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xe2\x82\xac"},
      {"a lone byte", "a\xff" "b", "a\\xFFb"},
      {"a cut sequence", "\xe2\x82", "\\xE2\\x82"},
      {"an overlong form", "\xc0\xaf", "\\xC0\\xAF"},
  };
  for (const auto& c : kCases) EXPECT_EQ(EscapeBytes(c.bytes), c.text) << c.name;
}

}  // namespace
}  // namespace veltra::shadow
