/*
 * Tests CurlHttpClient against the fake HTTPS server. They cover what goes on the wire (method,
 * path, body and headers exactly as given), how reply bodies are decoded from content codings and
 * charsets into UTF-8, certificate checking against a given CA file, and how failures surface as
 * HttpError carrying libcurl's message. Each fixture test gets a fresh server and a client that
 * trusts the test CA. The free-standing test at the end calls the decoding helpers directly.
 */
#include "eprescription/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <curl/curl.h>

#include "tests/eprescription/fake_tamin_server.h"

namespace veltra {
namespace {

using testing::ClosedPort;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeTaminServer;
using testing::TestPki;

const std::string kPersian = "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85";  // "salam" in Persian letters

class CurlHttpClientTest : public ::testing::Test {
 protected:
  FakeTaminServer server;
  // The client is given the test CA's file so it accepts the server's certificate;
  // ValidatesTheServerCertificate shows what happens without it.
  CurlHttpClient http{TestPki::Get().ca_cert.string()};
};

TEST_F(CurlHttpClientTest, SendsTheLiteralHeadersAndBodyAndUndoesGzip) {
  server.SetHandler([](const FakeRequest&) {
    return FakeReply{201, "application/json", testing::Gzip("{\"ok\":\"" + kPersian + "\"}"),
                     "gzip", false};
  });
  // The odd spacing and trailing newline make any reformatting by the client show up in the
  // byte-for-byte comparison below.
  const std::string body = "{ \"b\":1,  \"a\" : [ ] }\n";
  HttpReply reply = http.Post(server.Url("/interface/epresc/SendEpresc"),
                              {"Authorization: Bearer tok-1", "Content-Type: application/json",
                               "Accept-Encoding: UTF-8"},
                              body);
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.content_type, "application/json");
  // The server sent this gzip-encoded, so equality proves the client undid the coding before
  // returning the body.
  EXPECT_EQ(reply.body, "{\"ok\":\"" + kPersian + "\"}");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const FakeRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/interface/epresc/SendEpresc");
  EXPECT_EQ(r.body, body);
  // All() rather than Header() also catches a duplicate: the given Accept-Encoding must arrive
  // alone, with none added by the client.
  EXPECT_EQ(r.All("Accept-Encoding"), std::vector<std::string>{"UTF-8"});
  EXPECT_EQ(r.All("Authorization"), std::vector<std::string>{"Bearer tok-1"});
  EXPECT_EQ(r.All("Content-Type"), std::vector<std::string>{"application/json"});
  // No Expect header may reach the server, so the body travels in the same request without a
  // 100-continue round.
  EXPECT_TRUE(r.All("Expect").empty());
  // Content-Length is the byte count of the body, 22 here.
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(body.size()));
}

// With no Accept-Encoding among the given headers the client adds none, so the server is never
// invited to compress.
TEST_F(CurlHttpClientTest, SendsNoAcceptEncodingOfItsOwn) {
  server.SetHandler([](const FakeRequest&) { return FakeReply{200, "", "{}", {}, false}; });
  http.Post(server.Url("/x"), {"Content-Type: application/x-www-form-urlencoded; charset=utf-8"},
            "client_id=a&secret=b");
  auto r = server.Requests().at(0);
  EXPECT_TRUE(r.All("Accept-Encoding").empty());
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
}

// Each case has the server return raw bytes with a content type and coding, then checks the text
// the client hands back. An absent charset is read as UTF-8, other charsets are converted to
// UTF-8, a UTF-8 byte order mark is removed, and an invalid byte becomes the replacement sequence.
TEST_F(CurlHttpClientTest, DecodesContentCodingsAndCharsets) {
  struct Case {
    const char* name;
    std::string content_type, content_encoding, raw, text;
  };
  const std::string plain = "{\"m\":\"" + kPersian + "\"}";
  const Case kCases[] = {
      {"no charset means utf-8", "application/json", "", plain, plain},
      {"identity coding", "application/json; charset=utf-8", "identity", plain, plain},
      {"gzip", "application/json", "gzip", testing::Gzip(plain), plain},
      {"x-gzip", "application/json", "x-gzip", testing::Gzip(plain), plain},
      {"deflate", "application/json", "deflate", testing::Deflate(plain), plain},
      {"windows-1256", "application/json; charset=windows-1256", "",
       "{\"m\":\"\xD3\xE1\xC7\xE3\"}", plain},
      {"quoted latin-1", "text/plain; charset=\"ISO-8859-1\"", "", "caf\xE9", "caf\xC3\xA9"},
      {"byte order mark dropped", "application/json", "", "\xEF\xBB\xBF{}", "{}"},
      {"malformed utf-8 replaced", "application/json", "", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
  };
  for (const Case& c : kCases) {
    // The handler refers to c, which stays alive until Post has returned this case's reply.
    server.SetHandler([&](const FakeRequest&) {
      return FakeReply{200, c.content_type, c.raw, c.content_encoding, false};
    });
    // No headers and the body "x": only the reply matters in this test.
    HttpReply reply = http.Post(server.Url("/"), {}, "x");
    EXPECT_EQ(reply.body, c.text) << c.name;
  }
}

// The client built without a CA file must fail the handshake with an HttpError that mentions SSL.
// The server records nothing, because its read never runs after the failed handshake.
TEST_F(CurlHttpClientTest, ValidatesTheServerCertificate) {
  server.SetHandler([](const FakeRequest&) { return FakeReply{200, "", "{}", {}, false}; });
  CurlHttpClient system_store_only;  // the test CA is not in the system store
  try {
    system_store_only.Post(server.Url("/"), {}, "x");
    FAIL() << "an unknown CA was accepted";
  } catch (const HttpError& e) {
    EXPECT_NE(std::string(e.what()).find("SSL"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(server.Requests().empty());
}

// Each case must throw HttpError whose text begins with libcurl's own message. Only the start is
// compared, so text after that message is allowed.
TEST_F(CurlHttpClientTest, FailuresCarryLibcurlsMessage) {
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> headers;
    std::string expected_start;
  };
  // The CR LF inside the header value would start a second header line, and it must be refused
  // with libcurl's message.
  const Case kCases[] = {
      // libcurl's own text, whose wording changed between versions ("Couldn't" in 7,
      // "Could not" in 8).
      {"unreachable", "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/", {},
       curl_easy_strerror(CURLE_COULDNT_CONNECT)},
      {"empty url", "", {}, "URL using bad/illegal format or missing URL"},
      {"header injection", server.Url("/"), {"Authorization: Bearer a\r\nX-Evil: 1"},
       "Invalid character in HTTP header"},
  };
  for (const Case& c : kCases) {
    try {
      http.Post(c.url, c.headers, "x");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const HttpError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.expected_start.size()), c.expected_start)
          << c.name << ": " << e.what();
    }
  }
  // None of the three cases reaches the server: one port has no listener, one case has no URL, and
  // one header is refused before sending.
  EXPECT_TRUE(server.Requests().empty());
}

// The server closes TCP without a reply, and this must be an error rather than an empty answer.
TEST_F(CurlHttpClientTest, ADroppedConnectionIsAnError) {
  server.SetHandler([](const FakeRequest&) { return FakeReply{200, "", "", {}, true}; });
  EXPECT_THROW(http.Post(server.Url("/"), {}, "x"), HttpError);
}

// The handler sleeps 3 s against the client's 1 s limit, and the error must start with libcurl's
// timeout text. The worker keeps sleeping and is joined when the fixture's server is destroyed.
TEST_F(CurlHttpClientTest, GivesUpOnAnAnswerThatDoesNotCome) {
  server.SetHandler([](const FakeRequest&) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return FakeReply{200, "", "{}", {}, false};
  });
  CurlHttpClient impatient(TestPki::Get().ca_cert.string(), std::chrono::seconds(1));
  try {
    impatient.Post(server.Url("/"), {}, "x");
    FAIL() << "no time-out";
  } catch (const HttpError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Timeout was reached", 0), 0u) << e.what();
  }
}

// An unsupported coding and data that is not gzip both throw. A coding list is undone coding by
// coding, with identity changing nothing. The charset comes back lower-cased and defaults to utf-8
// when the type names none. An unknown charset name throws.
TEST(ContentCoding, UnknownCodingAndCorruptDataAreErrors) {
  EXPECT_THROW(UndoContentCoding("br", "abc"), HttpError);
  EXPECT_THROW(UndoContentCoding("gzip", "not gzip"), HttpError);
  EXPECT_EQ(UndoContentCoding("identity, gzip", testing::Gzip("abc")), "abc");
  EXPECT_EQ(ReplyCharset("application/json;charset=UTF-8"), "utf-8");
  EXPECT_EQ(ReplyCharset("text/html"), "utf-8");
  EXPECT_THROW(DecodeReplyText("no-such-charset", "x"), HttpError);
}

}  // namespace
}  // namespace veltra
