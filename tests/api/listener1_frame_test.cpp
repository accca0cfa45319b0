// The frame every listener 1 request goes through: decoding, diagnostics, the POST-only
// rule, the headers, the fixed answers, the generic answer and the permission check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/console_response_boxes.h"
#include "base/text.h"
#include "tests/api/unavailable_prescriber.h"
#include "tests/support/api_harness.h"

namespace veltra::testing {
namespace {

// The confirmation for an allowed id 500: "OK", two blanks, then the id exactly as received.
const std::string kConfirmation500 =
    R"({"Data":[{"s_result":"1","s_message":"OK  500","s_param":"0"}]})";

// The headers are compared as a vector, so their order and count both matter, not only their
// values.
void ExpectJsonHeaders(const HttpResponse& response) {
  EXPECT_EQ(response.content_type, "application/json");
  EXPECT_EQ(response.charset, "ASCII");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "*"},
      {"Access-Control-Allow-Headers",
       "Origin, X-Requested-With, Content-Type, Accept, Authorization"},
      {"Cache-Control", "no-cache"},
  };
  EXPECT_EQ(response.headers, expected);
}

TEST(Listener1Frame, FixedAnswersGoOutUncodedInEveryMode) {
  struct Case { const char* name; Fields fields; const char* body; };
  // Ids 2 and 3 have fixed answers. A missing id, a non-numeric id and the upper-case name "ID"
  // all read as 0, which answers "error". "0x3" reads as 3.
  const Case kCases[] = {
      {"id 0", {{"id", "0"}}, "error"},
      {"no id", {{"sp_param", "'1'"}}, "error"},
      {"id abc", {{"id", "abc"}}, "error"},
      {"id ID is not id", {{"ID", "2"}}, "error"},
      {"id 2", {{"id", "2"}}, "22222222222222"},
      {"id 3", {{"id", "3"}}, "33333333333333"},
      {"id 0x3 is 3", {{"id", "0x3"}}, "33333333333333"},
  };
  // A fixed answer is the same literal in every mode, and no procedure runs for it.
  for (std::int16_t mode : {0, 1, 2}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " in mode " + std::to_string(mode));
      ApiHarness h;
      h.settings.Coding_Mode = mode;
      const HttpResponse response = h.Post1(c.fields);
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body, c.body);
      ExpectJsonHeaders(response);
      EXPECT_TRUE(h.database.Calls().empty());
    }
  }
}

TEST(Listener1Frame, RequestCodedInAnotherModeReadsAsError) {
  ApiHarness h;
  h.settings.Coding_Mode = 1;
  HttpResponse response;
  // The body is coded in mode 2 while the service decodes in mode 1. No usable id is found, so the
  // answer is the same "error" as for id 0.
  h.listener1.Handle(FormRequest({{"id", "2371"}}, 2), response);
  EXPECT_EQ(response.body, "error");
  EXPECT_TRUE(h.database.Calls().empty());
}

TEST(Listener1Frame, NonPostGetsNothingButIsStillLoggedAndShown) {
  // Only the exact method "POST" is served; even lower-case "post" is turned away.
  for (const char* method : {"GET", "HEAD", "post"}) {
    SCOPED_TRACE(method);
    ApiHarness h;
    h.settings.Coding_Mode = 1;
    h.console.Set(Switch::kLogCommand);
    h.console.Set(Switch::kShowRequest);
    h.console.Set(Switch::kLogService);
    const Fields fields = {{"id", "2371"}};
    const HttpRequest request = FormRequest(fields, 1, method);
    HttpResponse response;
    h.listener1.Handle(request, response);
    // The response stays bare: no content, no content type and no headers.
    EXPECT_FALSE(response.HasContent());
    EXPECT_TRUE(response.content_type.empty());
    EXPECT_TRUE(response.headers.empty());
    EXPECT_TRUE(h.database.Calls().empty());
    // Logging and display still happen first. The command log holds the decoded text, the box
    // holds the raw coded body plus CR LF, and the service log stays empty.
    EXPECT_EQ(h.console.Lines(Memo::kCommand), std::vector<std::string>{"id=2371"});
    EXPECT_EQ(h.console.Boxes(), std::vector<std::string>{TransportEncode("id=2371", 1) + "\r\n"});
    EXPECT_TRUE(h.console.Lines(Memo::kService).empty());
  }
}

TEST(Listener1Frame, QueryStringFieldsAreSeenToo) {
  ApiHarness h;
  HttpRequest request;
  request.method = "POST";
  // There is no body: the id comes from the query string alone and still selects the fixed answer
  // for 3.
  request.query = "id=3";
  HttpResponse response;
  h.listener1.Handle(request, response);
  EXPECT_EQ(response.body, "33333333333333");
}

TEST(Listener1Frame, DiagnosticsSeeRawAndDecodedText) {
  ApiHarness h;
  h.settings.Coding_Mode = 2;
  h.console.Set(Switch::kLogCommand);
  h.console.Set(Switch::kShowRequest);
  h.console.Set(Switch::kLogService);
  const Fields fields = {{"id", "2"}, {"sp_param", "'a'"}};
  const std::string coded = TransportEncode(PlainLines(fields), 2);
  h.Post1(fields);
  // The box and Memo::kService2 get the coded body as received, followed by CR LF. The command and
  // service logs get the decoded fields joined by CR LF, without a trailing break.
  EXPECT_EQ(h.console.Boxes(), std::vector<std::string>{coded + "\r\n"});
  EXPECT_EQ(h.console.Lines(Memo::kCommand), std::vector<std::string>{"id=2\r\nsp_param='a'"});
  EXPECT_EQ(h.console.Lines(Memo::kService),
            (std::vector<std::string>{"10:15:02 CommandGet ", "id=2\r\nsp_param='a'"}));
  EXPECT_EQ(h.console.Lines(Memo::kService2), std::vector<std::string>{coded + "\r\n"});
}

TEST(Listener1Frame, GenericAnswerPassesTheReceivedFields) {
  ApiHarness h;
  h.settings.Coding_Mode = 1;
  h.console.Set(Switch::kLogService);
  h.database.Push(TripleRow(std::string("1"), "done"));
  // "05000" is neither a fixed nor a listed id, so the generic path binds the id text unchanged at
  // position 1, sp_param at 2, the token at 3 and cp at 4.
  const HttpResponse response = h.Post1({{"id", "05000"},
                                         {"sp_param", "'1','x y'"},
                                         {"Login_User_Token", "tok"},
                                         {"Login_User_cp", "9"}});
  const auto calls = h.database.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].procedure, "_Exec_Proc");
  EXPECT_EQ(Inputs(calls[0]),
            (std::vector<std::string>{"1=05000", "2='1','x y'", "3=tok", "4=9"}));
  EXPECT_EQ(TransportDecode(response.body, 1),
            R"({"Data":[{"s_result":"1","s_message":"done","s_param":"0"}]})");
  // The log writes the id as a number, so 05000 follows the time stamp as 5000. The prescriber is
  // never cleared because 5000 is not below 1000.
  EXPECT_EQ(h.BodyLog(), (std::vector<std::string>{"10:15:025000", "'1','x y'"}));
  EXPECT_EQ(h.prescriber.clears, 0);
}

// Every member has a default, so each case names only the members it sets.
struct PermissionCase {
  const char* name = "";
  std::string id{};
  ScriptedAnswer check{};
  bool throws = false;
  std::string answer{};  // plain, when it does not throw
  bool submits = false;  // handed to F_112
};

TEST(Listener1Frame, PermissionCheckGuardsNumbersBelow1000) {
  ScriptedAnswer no_row;
  no_row.columns = {{"s_result"}};
  ScriptedAnswer no_member;
  no_member.columns = {{"result"}};
  no_member.rows = {{std::string("1")}};
  const std::string refused =
      R"({"Data":[{"s_result":"0","s_message":"not allowed","s_param":"0"}]})";
  // Ids below 1000, negative ones included, first run a check. Its s_result decides the outcome.
  // "1" answers the confirmation "OK  <id as received>", or for 112 whatever the prescriber
  // answers. "0" passes the check's own row on. A NULL s_result, a missing row or a missing
  // s_result member throws.
  const std::vector<PermissionCase> kCases = {
      {.name = "allowed 500 confirms",
       .id = "500",
       .check = TripleRow(std::string("1")),
       .answer = R"({"Data":[{"s_result":"1","s_message":"OK  500","s_param":"0"}]})"},
      {.name = "allowed 0012 keeps the received text",
       .id = "0012",
       .check = TripleRow(std::string("1")),
       .answer = R"({"Data":[{"s_result":"1","s_message":"OK  0012","s_param":"0"}]})"},
      {.name = "allowed negative",
       .id = "-4",
       .check = TripleRow(std::string("1")),
       .answer = R"({"Data":[{"s_result":"1","s_message":"OK  -4","s_param":"0"}]})"},
      {.name = "refused is passed on",
       .id = "500",
       .check = TripleRow(std::string("0"), "not allowed"),
       .answer = refused},
      {.name = "allowed 112 submits",
       .id = "112",
       .check = TripleRow(std::string("1")),
       .answer = R"({"Data":[{"s_result":"1","s_message":"sent","s_param":"0"}]})",
       .submits = true},
      {.name = "refused 112 does not submit",
       .id = "112",
       .check = TripleRow(std::string("0"), "not allowed"),
       .answer = refused},
      {.name = "NULL s_result throws",
       .id = "500",
       .check = TripleRow(std::nullopt),
       .throws = true},
      {.name = "no row throws", .id = "500", .check = no_row, .throws = true},
      {.name = "no s_result member throws", .id = "500", .check = no_member, .throws = true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ApiHarness h;
    h.console.Set(Switch::kLogService);
    h.database.Push(c.check);
    const Fields fields = {{"id", c.id},
                           {"sp_param", "{\"presc\":1}"},
                           {"Login_User_Token", "tok"},
                           {"Login_User_cp", "9"}};
    HttpResponse response;
    if (c.throws) {
      // The JSON headers are already set when the check throws, and the body is still empty.
      EXPECT_ANY_THROW(h.listener1.Handle(FormRequest(fields, 0), response));
      ExpectJsonHeaders(response);
      EXPECT_TRUE(response.body.empty());
    } else {
      h.listener1.Handle(FormRequest(fields, 0), response);
      EXPECT_EQ(response.body, c.answer);
    }
    const auto calls = h.database.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].procedure, "_Exec_Proc");
    // The check always binds seven '0' values at position 2. The received sp_param is not bound
    // there; it goes to the prescriber and to the log.
    EXPECT_EQ(Inputs(calls[0]), (std::vector<std::string>{
                                    "1=" + c.id, "2='0','0','0','0','0','0','0'", "3=tok",
                                    "4=9"}));
    // The prescriber is cleared exactly once in every case, whether the check allows, refuses or
    // throws.
    EXPECT_EQ(h.prescriber.clears, 1);
    if (c.submits) {
      EXPECT_EQ(h.prescriber.calls,
                (std::vector<std::pair<std::string, std::string>>{{"112", "{\"presc\":1}"}}));
    } else {
      EXPECT_TRUE(h.prescriber.calls.empty());
    }
    // The id is logged as an integer, so "0012" logs as 12 directly after the time stamp.
    EXPECT_EQ(h.BodyLog(), (std::vector<std::string>{
                               "10:15:02" + std::to_string(StrToInt(c.id)), "{\"presc\":1}"}));
  }
}

TEST(Listener1Frame, NullResultThrowsTheConversionError) {
  ApiHarness h;
  h.database.Push(TripleRow(std::nullopt));
  HttpResponse response;
  // A NULL s_result surfaces specifically as ConversionError.
  EXPECT_THROW(h.listener1.Handle(FormRequest({{"id", "500"}}, 0), response), ConversionError);
}

TEST(Listener1Frame, ConfirmationInMode1IsBase64WithoutTheFinalBlank) {
  ApiHarness h;
  h.settings.Coding_Mode = 1;
  h.database.Push(TripleRow(std::string("1")));
  const HttpResponse response = h.Post1({{"id", "500"}});
  // The 63-byte confirmation fills 21 full groups of three, so the body has 84 characters and no
  // "=".
  EXPECT_EQ(response.body,
            "eyJEYXRhIjpbeyJzX3Jlc3VsdCI6IjEiLCJzX21lc3NhZ2UiOiJPSyAgNTAwIiwic19wYXJhbSI6IjAifV19");
  EXPECT_EQ(TransportDecode(response.body, 1), kConfirmation500);
}

TEST(Listener1Frame, AnswerOutsideAsciiBecomesQuestionMarks) {
  ApiHarness h;
  ScriptedAnswer date;
  date.no_result_set = true;
  // Each of the two characters takes two bytes in UTF-8, yet each becomes a single "?" in the
  // ASCII answer.
  date.outputs = {std::string("\xDB\xB1\xDB\xB4 x")};  // two Persian digits
  h.database.Push(date);
  const HttpResponse response = h.Post1({{"id", "1010"}});
  EXPECT_EQ(response.body, "?? x");
}

TEST(Listener1Frame, UnknownCodingModeAnswersNothing) {
  ApiHarness h;
  h.settings.Coding_Mode = 7;
  HttpResponse response;
  // Every field reads as empty, so the request is id 0.
  h.listener1.Handle(FormRequest({{"id", "2371"}}, 0), response);
  // The fixed answer goes out uncoded, so mode 7, which would code any text to empty, still
  // answers "error".
  EXPECT_EQ(response.body, "error");
  EXPECT_TRUE(h.database.Calls().empty());
}

TEST(UnavailablePrescriber, AnswersAnErrorNeverASuccess) {
  TServiceSettings settings;
  FakeDatabase database;
  RecordingConsole console;
  FakeClock clock;
  ConsoleResponseBoxes boxes{console};
  db::StoredProcGateway gateway{database, boxes};
  api::UnavailablePrescriber prescriber;
  // The listener is built by hand here so that it uses UnavailablePrescriber instead of the
  // harness's recording prescriber.
  api::Listener1 listener{settings, gateway, console, clock, prescriber};
  database.Push(TripleRow(std::string("1")));
  HttpResponse response;
  listener.Handle(FormRequest({{"id", "112"}, {"sp_param", "{}"}}, 0), response);
  // The check allowed the request (s_result "1"), yet id 112 still answers s_result "0" with the
  // prescriber's message.
  EXPECT_EQ(response.body,
            R"({"Data":[{"s_result":"0","s_message":"The e-prescription client is not available",)"
            R"("s_param":"0"}]})");
}

}  // namespace
}  // namespace veltra::testing
