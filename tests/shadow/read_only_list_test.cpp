/*
 * Tests the list of requests that run on both services, read from lines of <listener>:<entry>, and
 * the key by which a request is matched against it. Parse and Load build a ReadOnlyList. Covers
 * says whether a listener and key are listed, and CountKey names the entry that matched, or
 * "other". Parse refuses a bad line with a message naming its number, and that includes entries
 * this service knows to write. RequestKey takes the key per listener: the decoded id for listener
 * 1, the undecoded id for 2, the first API part for 6 and the path for the rest.
 */
#include "shadow/read_only_list.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/percent_encode.h"
#include "tests/support/test_files.h"
#include "wire/transport_coding.h"

namespace veltra::shadow {
namespace {

// Whole-line and trailing # comments, CRLF endings, blank lines, spaces around the colon and
// leading tabs are all accepted. Listener 4 takes the word all, and listener 6 takes a procedure
// key instead of numbers.
constexpr const char* kList =
    "# requests that only read\n"
    "1:1010   # server date\r\n"
    "\n"
    "  1 : 2371-2386\n"
    "1:3000-5000\n"
    "2:2706\n"
    "6:sp_code_list\n"
    "4:all\n"
    "\t# listener 7 left out\n";

// Ranges include both ends. A key inside a range counts under the range's own text, so 4000 counts
// as "3000-5000". Keys must be plain decimal without sign or leading zeros, so 02380 and -1 are
// not covered. Procedure keys match only in their exact case. Every uncovered key counts as
// "other".
TEST(ReadOnlyList, CoversWhatIsListed) {
  const ReadOnlyList list = ReadOnlyList::Parse(kList);
  struct Case { const char* name; int listener; const char* key; bool covered; const char* count_key; };
  const Case kCases[] = {
      {"a number", 1, "1010", true, "1010"},
      {"first of a range", 1, "2371", true, "2371"},
      {"inside a range", 1, "2380", true, "2380"},
      {"last of a range", 1, "2386", true, "2386"},
      {"a wide range counts as itself", 1, "4000", true, "3000-5000"},
      {"past every entry", 1, "5001", false, "other"},
      {"negative", 1, "-1", false, "other"},
      {"not plain decimal", 1, "02380", false, "other"},
      {"no key", 1, "", false, "other"},
      {"another listener's number", 2, "1010", false, "other"},
      {"listener 2", 2, "2706", true, "2706"},
      {"procedure key", 6, "sp_code_list", true, "sp_code_list"},
      {"procedure key in another case", 6, "SP_code_list", false, "other"},
      {"procedure key as number", 6, "1412", false, "other"},
      {"listener 4: any path", 4, "/x?y", true, "all"},
      {"listener 7 not listed", 7, "/abc", false, "other"},
      {"listener 5", 5, "/", false, "other"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(list.Covers(c.listener, c.key), c.covered) << c.name;
    EXPECT_EQ(list.CountKey(c.listener, c.key), c.count_key) << c.name;
  }
  // A default-constructed list covers nothing, and even listener 4 counts as "other".
  EXPECT_FALSE(ReadOnlyList().Covers(1, "1010"));
  EXPECT_EQ(ReadOnlyList().CountKey(4, "/"), "other");
}

// Lines are numbered from 1, counting comment and blank lines. Listeners run from 1 to 7, but 3
// and 5 take no entries. Numbers must fit a signed 32-bit value, so 2147483648 is refused. For a
// range, the message names one write it covers; here it is the lowest, 2223 rather than 2224 or
// 2227.
TEST(ReadOnlyList, RefusesABadLineNamingIt) {
  struct Case { const char* name; const char* text; const char* message; };
  const Case kCases[] = {
      {"no colon", "# x\n1:1\n2371\n", "line 3: \"2371\" is not <listener>:<request>"},
      {"unknown listener", "8:1", "line 1: there is no listener \"8\" (1 to 7)"},
      {"listener 0", "\n0:1", "line 2: there is no listener \"0\" (1 to 7)"},
      {"listener not a number", "one:1", "line 1: there is no listener \"one\" (1 to 7)"},
      {"listener 3", "3:all", "line 1: listener 3 takes no entries"},
      {"listener 5", "1:1\r\n5:1", "line 2: listener 5 takes no entries"},
      {"word for a number", "1:abc", "line 1: \"abc\" is not a request number or a range of them"},
      {"empty request", "2:", "line 1: \"\" is not a request number or a range of them"},
      {"reversed range", "1:20-10", "line 1: \"20-10\" is not a request number or a range of them"},
      {"open range", "1:20-", "line 1: \"20-\" is not a request number or a range of them"},
      {"signed number", "1:+20", "line 1: \"+20\" is not a request number or a range of them"},
      {"hexadecimal", "1:0x10", "line 1: \"0x10\" is not a request number or a range of them"},
      {"past 32 bits", "1:2147483648",
       "line 1: \"2147483648\" is not a request number or a range of them"},
      {"no procedure key", "6:  # none", "line 1: listener 6 needs a procedure key"},
      {"word other than all", "7:everything", "line 1: listener 7 takes only \"all\""},
      {"all in capitals", "4:ALL", "line 1: listener 4 takes only \"all\""},
      // What this service itself knows to write.
      {"a document stored", "1:2371\n# ok so far\n1:2701",
       "line 3: \"1:2701\" stores a document: a listed request runs on both services"},
      {"a range over a person stored", "1:2200-2230",
       "line 1: \"1:2200-2230\" covers 1:2223, which stores a person: a listed request runs on "
       "both services"},
      {"a wide range", "1:0-99999",
       "line 1: \"1:0-99999\" covers 1:112, which submits a prescription: a listed request runs "
       "on both services"},
      {"sign-in", "1:1111", "line 1: \"1:1111\" signs in: a listed request runs on both services"},
      {"the other sign-in", "1:1112",
       "line 1: \"1:1112\" signs in: a listed request runs on both services"},
      {"an operation by name", "1:1119",
       "line 1: \"1:1119\" runs the operation it names: a listed request runs on both services"},
      {"a person updated", "1:2224",
       "line 1: \"1:2224\" stores a person: a listed request runs on both services"},
      {"a person stored", "1:2227",
       "line 1: \"1:2227\" stores a person: a listed request runs on both services"},
      {"timings made", "1:2340",
       "line 1: \"1:2340\" creates timings: a listed request runs on both services"},
      {"a document updated", "1:2703",
       "line 1: \"1:2703\" stores a document: a listed request runs on both services"},
      {"a prescription", "1:112",
       "line 1: \"1:112\" submits a prescription: a listed request runs on both services"},
      {"listener 2's document stored", "2:2700-2701",
       "line 1: \"2:2700-2701\" covers 2:2701, which stores a document: a listed request runs on "
       "both services"},
      {"listener 6's file stored", "6:1412",
       "line 1: \"6:1412\" stores a file: a listed request runs on both services"},
  };
  // Each case must throw std::runtime_error with exactly its message; a text that parses is a
  // failure, and any other exception type escapes and fails the test.
  for (const auto& c : kCases) {
    try {
      ReadOnlyList::Parse(c.text);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

// Load puts the file name before the line message. A file that cannot be read gives "Cannot read"
// together with its path.
TEST(ReadOnlyList, LoadsAFileAndNamesItInErrors) {
  testing::TempFolder folder;
  const auto good = folder.path() / "shadow_read_only.txt";
  testing::WriteFile(good, "1:2371\n");
  EXPECT_TRUE(ReadOnlyList::Load(good).Covers(1, "2371"));

  const auto bad = folder.path() / "bad.txt";
  testing::WriteFile(bad, "1:2371\n9:1\n");
  try {
    ReadOnlyList::Load(bad);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("bad.txt, line 2: there is no listener"), std::string::npos)
        << e.what();
  }
  try {
    ReadOnlyList::Load(folder.path() / "missing.txt");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot read"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("missing.txt"), std::string::npos) << e.what();
  }
}

// A URL-encoded form POST to /, with an optional query; the callers replace the headers, method or
// body where a case needs to.
HttpRequest FormPost(const std::string& body, const std::string& query = {}) {
  HttpRequest request;
  request.method = "POST";
  request.path = "/";
  request.query = query;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = body;
  return request;
}

// The body is percent-encoded text of the transport-encoded fields, so RequestKey must undo both,
// using the given mode. Fields are separated by CRLF. The id is read as a number: 0012 gives 12,
// $C gives 12, and abc gives 0. A missing id, or ID in another case, gives an empty key.
TEST(RequestKey, Listener1ReadsTheDecodedId) {
  struct Case { const char* name; std::string fields; std::int16_t mode; std::string key; };
  const Case kCases[] = {
      {"plain", "id=2371\r\nLogin_User_cp=1", 0, "2371"},
      {"Base64", "Login_User_Token=t\r\nid=1010", 1, "1010"},
      {"shuffled Base64", "id=2706\r\nid_file=7", 2, "2706"},
      {"leading zeros as dispatched", "id=0012", 2, "12"},
      {"hexadecimal as dispatched", "id=$C", 1, "12"},
      {"not a number counts as 0", "id=abc", 2, "0"},
      {"no id", "sp_param='1'", 2, ""},
      {"id in another case", "ID=5", 0, ""},
  };
  for (const auto& c : kCases) {
    // Encoded the way a client sends it: first the transport coding for the mode, then
    // percent-encoding for the form body.
    const std::string coded = TransportEncode(c.fields, c.mode);
    EXPECT_EQ(RequestKey(1, FormPost(testing::PercentEncode(coded)), c.mode), c.key) << c.name;
  }
  // Read under the wrong mode the fields are garbled and no id is found.
  EXPECT_EQ(RequestKey(1, FormPost(testing::PercentEncode(TransportEncode("id=5", 2))), 1), "");
  // The query string counts too, after the body.
  EXPECT_EQ(RequestKey(1, FormPost("", "id=2373"), 0), "2373");
  // A body of another media type is not read.
  HttpRequest json = FormPost("id=5");
  // Replaces the form Content-Type, so the same id=5 body is skipped.
  json.headers = {{"Content-Type", "application/json"}};
  EXPECT_EQ(RequestKey(1, json, 0), "");
}

// Here the body is read as a plain &-separated form without transport decoding. %20007 decodes to
// " 007" and gives 7, while a transport-encoded body yields no id at all.
TEST(RequestKey, Listener2ReadsTheIdUndecoded) {
  EXPECT_EQ(RequestKey(2, FormPost("id=2706&id_file=3"), 2), "2706");
  EXPECT_EQ(RequestKey(2, FormPost("id=%20007"), 0), "7");
  EXPECT_EQ(RequestKey(2, FormPost(testing::PercentEncode(TransportEncode("id=2706", 1))), 1), "");
  EXPECT_EQ(RequestKey(2, FormPost("x=1"), 0), "");
}

// In multipart bodies only the first part named API counts. URL-encoded forms are read too. A GET
// is not read even with API in its query. A cut body, or a body_file that does not exist, gives an
// empty key rather than an error.
TEST(RequestKey, Listener6ReadsTheFirstApiPart) {
  const std::string body =
      "--b0\r\nContent-Disposition: form-data; name=\"Sp_params\"\r\n\r\n'1'\r\n"
      "--b0\r\nContent-Disposition: form-data; name=\"API\"\r\n\r\nsp_code_list\r\n"
      "--b0\r\nContent-Disposition: form-data; name=\"API\"\r\n\r\nsecond\r\n"
      "--b0--\r\n";
  HttpRequest multipart = FormPost(body);
  multipart.headers = {{"Content-Type", "multipart/form-data; boundary=b0"}};
  EXPECT_EQ(RequestKey(6, multipart, 2), "sp_code_list");

  EXPECT_EQ(RequestKey(6, FormPost("Sp_params=1&API=1412"), 2), "1412");
  HttpRequest get = FormPost("", "API=sp_code_list");
  get.method = "GET";
  EXPECT_EQ(RequestKey(6, get, 0), "") << "the gateway reads nothing of a GET";
  HttpRequest cut = multipart;
  cut.body = body.substr(0, 20);
  EXPECT_EQ(RequestKey(6, cut, 0), "");
  HttpRequest missing_file = multipart;
  missing_file.body.clear();
  missing_file.body_file = "no/such/body/file";
  EXPECT_EQ(RequestKey(6, missing_file, 0), "");
}

// For listeners 3, 4, 5 and 7 the key is the path as it arrived, still percent-encoded; the query,
// body and mode play no part.
TEST(RequestKey, OtherListenersGiveThePath) {
  HttpRequest request = FormPost("id=5", "cp=1&id_images=2");
  request.method = "GET";
  request.path = "/abc%20d";
  for (int listener : {3, 4, 5, 7}) EXPECT_EQ(RequestKey(listener, request, 2), "/abc%20d") << listener;
}

}  // namespace
}  // namespace veltra::shadow
