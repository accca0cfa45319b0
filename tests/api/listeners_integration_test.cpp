// Listeners 1 and 2 over real loopback sockets, in front of the gateway over ODBC against the
// private PostgreSQL cluster of scripts/test (test procedures in tests/db/sql). The test
// procedures record what they receive in call_log, so every request is checked twice: what the
// client got, and what the database was given. "Log Service" is ticked throughout and the
// clock stands at 10:15:02.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/json.hpp>

#include "api/listener1.h"
#include "api/listener2.h"
#include "app/console_response_boxes.h"
#include "base/text.h"
#include "db/connection.h"
#include "db/gateway.h"
#include "listener_set/service_host.h"
#include "wire/transport_coding.h"
#include "tests/api/code_lists.h"
#include "tests/api/unavailable_prescriber.h"
#include "tests/support/api_harness.h"
#include "tests/support/default_answer.h"
#include "tests/support/loopback.h"
#include "tests/support/recording_console.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_database.h"

namespace veltra::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// psqlODBC connects through libpq, which names the session after PGAPPNAME and takes server
// options from PGOPTIONS. call_log rows carry the name, so this process reads back only the
// calls it made itself; the schema veltra_api_it first in the search path brings the
// dispatcher that gives the permission check's refusing and empty verdicts.
std::string AppName() {
  // Built once per process by a static lambda. The steady-clock count keeps separate runs apart in
  // call_log, and the environment is set here because SetUp calls AppName before the first
  // connection opens.
  static const std::string name = [] {
    std::string n = "veltra-api-test-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    SetEnv("PGAPPNAME", n);
    SetEnv("PGOPTIONS", "-c search_path=veltra_api_it,public");
    return n;
  }();
  return name;
}

// Parses the envelope and collects one field of each row under "Data" as text; Boost.JSON throws
// if the "Data" array or the field is missing or not of the expected type.
std::vector<std::string> Column(const std::string& envelope, const char* column) {
  std::vector<std::string> out;
  const boost::json::value parsed = boost::json::parse(envelope);
  for (const auto& row : parsed.at("Data").as_array()) {
    out.emplace_back(row.at(column).as_string());
  }
  return out;
}

// The first value of the column, or "no row" when "Data" is empty, so a missing row surfaces in
// the failure message rather than as an exception.
std::string FirstField(const std::string& envelope, const char* field) {
  const auto values = Column(envelope, field);
  return values.empty() ? "no row" : values.front();
}

// The status triple of the test dispatchers, which echo what they were given.
std::string Triple(const std::string& s_result, const std::string& s_message,
                   const std::string& s_param) {
  // No escaping is done, so callers pass text already in envelope form; Triple("1", "inserted",
  // "5") gives {"Data":[{"s_result":"1","s_message":"inserted","s_param":"5"}]}.
  return R"({"Data":[{"s_result":")" + s_result + R"(","s_message":")" + s_message +
         R"(","s_param":")" + s_param + R"("}]})";
}

// What came back, and the "Log Service" lines of the request body (after the frame's two).
struct Reply {
  int status = 0;
  std::string content_type;
  std::string allow_origin;
  std::string body;    // as sent
  std::string answer;  // decoded under the listener's coding mode
  // The request's first two service lines: the clock with " CommandGet ", then the fields as plain
  // lines.
  std::vector<std::string> frame_log;
  std::vector<std::string> log;
};

using Lines = std::vector<std::string>;

// Each test gets its own ODBC connection, gateway and both listeners behind TLS sockets. Listener
// 1 answers in settings_.Coding_Mode, which tests change between requests, while listener 2 is
// always sent plain forms.
class ListenersOverSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body; TearDown still runs, hence its null checks.
    ASSERT_TRUE(TestDatabaseIsSet());
    // Sets PGAPPNAME and PGOPTIONS before the connection below is made.
    AppName();
    database_ = db::MakeOdbcDatabase(TestDatabaseSettings());
    gateway_ = std::make_unique<db::StoredProcGateway>(*database_, boxes_);
    settings_.Coding_Mode = 2;
    console_.Set(Switch::kLogService);
    // The highest call_log id before the test, 0 on an empty table; Calls and ArgsWith look only
    // at rows past it.
    first_call_ = std::stoll(FirstField(
        gateway_->QueryEnvelope("select coalesce(max(id), 0) as id from call_log"), "id"));
    listener1_ = std::make_unique<api::Listener1>(settings_, *gateway_, console_, clock_,
                                                  prescriber_);
    listener2_ = std::make_unique<api::Listener2>(settings_, *gateway_, console_, clock_);
    // Ports are not fixed; requests read them back through LocalPort.
    http1_ = std::make_unique<HttpListener>(1, ServiceMemoLog(console_));
    // The handler captures this, so TearDown stops both listeners while the listeners and gateway
    // they reach are still alive.
    http1_->SetHandler([this](const HttpRequest& q, HttpResponse& r) { listener1_->Handle(q, r); });
    http1_->Start(0, tls_.Files());
    http2_ = std::make_unique<HttpListener>(2, ServiceMemoLog(console_));
    http2_->SetHandler([this](const HttpRequest& q, HttpResponse& r) { listener2_->Handle(q, r); });
    http2_->Start(0, tls_.Files());
  }
  void TearDown() override {
    if (http1_) http1_->Stop();
    if (http2_) http2_->Stop();
  }

  http::response<http::string_body> Post1(const Fields& fields) {
    // Listener 1 expects the form coded in the current mode.
    return Send(http1_->LocalPort(), FormRequest(fields, settings_.Coding_Mode));
  }
  http::response<http::string_body> Post2(const Fields& fields) {
    // Listener 2 is always sent the plain form.
    return Send(http2_->LocalPort(), FormRequest(fields, 0));
  }

  // Sends one request and splits the service lines it added into the frame's and the body's,
  // decoding the body under `mode` when it is coded.
  Reply Ask(std::uint16_t port, const HttpRequest& request, std::int16_t mode) {
    // The service log length before the request, so only the lines this request adds are split
    // below.
    const std::size_t mark = console_.Lines(Memo::kService).size();
    const auto res = Send(port, request);
    Reply r;
    r.status = res.result_int();
    r.content_type = std::string(res[http::field::content_type]);
    r.allow_origin = std::string(res["Access-Control-Allow-Origin"]);
    r.body = res.body();
    // Bodies that are not transport-coded, such as "error" or the default page, make decoding
    // throw; answer then reads "not coded".
    try {
      r.answer = TransportDecode(r.body, mode);
    } catch (const std::exception&) {
      r.answer = "not coded";
    }
    const Lines lines = console_.Lines(Memo::kService);
    // Lines mark and mark + 1 are the frame's; the rest belong to the request body.
    for (std::size_t i = mark; i < lines.size(); ++i) {
      (i < mark + 2 ? r.frame_log : r.log).push_back(lines[i]);
    }
    return r;
  }
  Reply Ask1(const Fields& fields) {
    return Ask(http1_->LocalPort(), FormRequest(fields, settings_.Coding_Mode),
               settings_.Coding_Mode);
  }
  Reply Ask2(const Fields& fields) {
    return Ask(http2_->LocalPort(), FormRequest(fields, 0), 0);
  }

  // Arguments of every call of `procname` this test made, in order, joined with '|': NULL for
  // a NULL argument, "(none)" for a call without arguments. The envelope writes an empty text
  // as " ", so one empty argument reads " ".
  Lines Calls(const std::string& procname) {
    // A call with the arguments 5000, 'a','b c', it-generic and 8 reads "5000|'a','b
    // c'|it-generic|8". The app and first_call_ filters leave out rows from other processes and
    // from before this test.
    return Column(gateway_->QueryEnvelope(
                      "select case when cardinality(args) = 0 then '(none)' else "
                      "array_to_string(args, '|', 'NULL') end as args from call_log where "
                      "app = '" + AppName() + "' and id > " + std::to_string(first_call_) +
                      " and procname = '" + procname + "' order by id"),
                  "args");
  }

  // Arguments the database received in the call of `procname` that carried `marker`.
  std::string ArgsWith(const std::string& procname, const std::string& marker) {
    // Returns the whole envelope, one row per matching call, so a duplicate call would show in the
    // comparison.
    return gateway_->QueryEnvelope(
        "select array_to_string(args, '|', 'NULL') as args from call_log where procname = '" +
        procname + "' and '" + marker + "' = any(args) and app = '" + AppName() +
        "' and id > " + std::to_string(first_call_) + " order by id");
  }

  SelfSignedTls tls_;
  TServiceSettings settings_;
  RecordingConsole console_;
  FakeClock clock_;
  api::UnavailablePrescriber prescriber_;
  std::unique_ptr<db::Database> database_;
  // Declared after console_ and before gateway_, so it is built from a constructed console and is
  // destroyed after the gateway that holds it.
  ConsoleResponseBoxes boxes_{console_};
  std::unique_ptr<db::StoredProcGateway> gateway_;
  std::unique_ptr<api::Listener1> listener1_;
  std::unique_ptr<api::Listener2> listener2_;
  std::unique_ptr<HttpListener> http1_;
  std::unique_ptr<HttpListener> http2_;
  long long first_call_ = 0;  // call_log rows up to this one were there before the test
};

// Listener 1 answers 1010 with the fake clock's date, coded in mode 2, with the cross-origin and
// no-cache headers.
TEST_F(ListenersOverSockets, ServerDateComesBackCodedWithTheJsonHeaders) {
  const auto res = Post1({{"id", "1010"}});
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res[http::field::content_type], "application/json; charset=ASCII");
  EXPECT_EQ(res["Access-Control-Allow-Origin"], "*");
  EXPECT_EQ(res["Access-Control-Allow-Methods"], "*");
  EXPECT_EQ(res["Access-Control-Allow-Headers"],
            "Origin, X-Requested-With, Content-Type, Accept, Authorization");
  EXPECT_EQ(res["Cache-Control"], "no-cache");
  EXPECT_EQ(TransportDecode(res.body(), 2), "2026/01/02");
}

// "0500" is below 1000, so it is a permission check. The dispatcher gets the number as sent and
// seven quoted zeros in place of sp_param, and its confirmation names the number after "OK" and
// two blanks.
TEST_F(ListenersOverSockets, PermissionCheckReachesTheDispatcherAndConfirms) {
  const auto res = Post1({{"id", "0500"},
                          {"sp_param", "'kept','aside'"},
                          {"Login_User_Token", "it-perm-token"},
                          {"Login_User_cp", "42"}});
  EXPECT_EQ(TransportDecode(res.body(), 2),
            R"({"Data":[{"s_result":"1","s_message":"OK  0500","s_param":"0"}]})");
  EXPECT_EQ(ArgsWith("_exec_proc", "it-perm-token"),
            R"({"Data":[{"args":"0500|'0','0','0','0','0','0','0'|it-perm-token|42"}]})");
}

// With the prescriber unavailable, request 112 answers s_result 0 with a "not available" message
// instead of failing.
TEST_F(ListenersOverSockets, Request112WithoutAClientAnswersAnError) {
  const auto res = Post1({{"id", "112"}, {"sp_param", "{}"}, {"Login_User_Token", "it-112"}});
  const std::string answer = TransportDecode(res.body(), 2);
  EXPECT_NE(answer.find("\"s_result\":\"0\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("not available"), std::string::npos) << answer;
}

TEST_F(ListenersOverSockets, ShortPersonListEscapesEverythingOutsideAscii) {
  const auto res = Post1({{"id", "1"}});
  EXPECT_EQ(TransportDecode(res.body(), 2),
            "{\"Data\":[{\"cp\":\"1\",\"np\":\"\\u0639\\u0644\\u06CC\"},{\"cp\":\"2\",\"np\":\" \"},"
            "{\"cp\":\"3\",\"np\":\"a\\\"b\\\\c\\/d\"}]}");
}

// The stored document's id is cut from s_param. Listener 1 returns the content coded; listener 2
// returns it plain and without the cross-origin header.
TEST_F(ListenersOverSockets, DocumentStoredOnListener1ReadsBackOnBothListeners) {
  const std::string content = "iVBORw0KGgo+/AAAANSUhEUgAA==";
  const auto stored = Post1({{"id", "2701"}, {"cp", "31"}, {"nfile", "scan.png"},
                             {"pfile", "it-doc"}, {"cfile", content},
                             {"Login_User_Token", "t"}, {"Login_User_cp", "9"}});
  const std::string envelope = TransportDecode(stored.body(), 2);
  const std::string marker = R"("s_param":")";
  const auto at = envelope.find(marker);
  ASSERT_NE(at, std::string::npos) << envelope;
  // From ...,"s_param":"17"}]} this takes "17": the text after the marker up to the next quote.
  const std::string id_file =
      envelope.substr(at + marker.size(), envelope.find('"', at + marker.size()) - at - marker.size());

  const auto read1 = Post1({{"id", "2706"}, {"id_file", id_file}});
  EXPECT_EQ(TransportDecode(read1.body(), 2), content);
  const auto read2 = Post2({{"id", "2706"}, {"id_file", id_file}});
  EXPECT_EQ(read2.body(), content);
  EXPECT_EQ(read2[http::field::content_type], "application/json; charset=ASCII");
  EXPECT_EQ(read2["Access-Control-Allow-Origin"], "");
}

// An unknown id_file on listener 1 gives the default page with status 200 rather than an error.
TEST_F(ListenersOverSockets, MissingDocumentGetsTheDefaultAnswer) {
  const auto res = Post1({{"id", "2706"}, {"id_file", "999999"}});
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(res.body(), kDefaultBody);
}

TEST_F(ListenersOverSockets, GetGetsTheDefaultAnswerWithoutCrossOriginHeaders) {
  // A GET gets the default page and no cross-origin header, though the form itself is coded.
  const auto res = Send(http1_->LocalPort(), FormRequest({{"id", "1010"}}, 2, "GET"));
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(res["Access-Control-Allow-Origin"], "");
  EXPECT_EQ(res.body(), kDefaultBody);
}

// On both listeners the database's message ends up in a 500 body; listener 1 keeps its
// cross-origin header.
TEST_F(ListenersOverSockets, DatabaseErrorsBecome500WithTheHeadersKept) {
  // The test list procedure and the test dispatcher raise an error when given 'fail'.
  const auto res1 = Post1({{"id", "2372"}, {"ccountry", "fail"}});
  EXPECT_EQ(res1.result_int(), 500);
  EXPECT_EQ(res1["Access-Control-Allow-Origin"], "*");
  EXPECT_NE(res1.body().find("sp_province_select_2372 refused parent fail"), std::string::npos)
      << res1.body();
  const auto res2 = Post2({{"id", "7"}, {"sp_param", "fail"}});
  EXPECT_EQ(res2.result_int(), 500);
  EXPECT_NE(res2.body().find("dispatcher refused 7"), std::string::npos) << res2.body();
}

// ---- Listener 1: the frame ----

TEST_F(ListenersOverSockets, FixedAnswersGoOutUncodedInEveryMode) {
  struct Case { const char* name; Fields fields; const char* body; };
  const Case kCases[] = {
      {"id 0", {{"id", "0"}, {"Login_User_Token", "it-fixed"}}, "error"},
      {"no id", {{"sp_param", "'1'"}, {"Login_User_Token", "it-fixed"}}, "error"},
      {"id abc", {{"id", "abc"}, {"Login_User_Token", "it-fixed"}}, "error"},
      {"id 2", {{"id", "2"}, {"Login_User_Token", "it-fixed"}}, "22222222222222"},
      {"id 3", {{"id", "3"}, {"Login_User_Token", "it-fixed"}}, "33333333333333"},
  };
  for (std::int16_t mode : {0, 1, 2}) {
    // The running listener reads the changed mode on the next request.
    settings_.Coding_Mode = mode;
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " in mode " + std::to_string(mode));
      const Reply r = Ask1(c.fields);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.content_type, "application/json; charset=ASCII");
      EXPECT_EQ(r.allow_origin, "*");
      EXPECT_EQ(r.frame_log, (Lines{"10:15:02 CommandGet ", PlainLines(c.fields)}));
      EXPECT_EQ(r.log, Lines{});
    }
  }
  EXPECT_EQ(Calls("_exec_proc"), Lines{});
}

// Date and time are coded under each mode, so their bodies differ per mode while the decoded text
// stays the same.
TEST_F(ListenersOverSockets, ServerClockIsCodedInEveryMode) {
  for (std::int16_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    settings_.Coding_Mode = mode;
    const Reply date = Ask1({{"id", "1010"}});
    EXPECT_EQ(date.body, TransportEncode("2026/01/02", mode));
    EXPECT_EQ(date.log, Lines{});
    const Reply time = Ask1({{"id", "1011"}});
    EXPECT_EQ(time.body, TransportEncode("13:14:15", mode));
    EXPECT_EQ(time.log, Lines{});
  }
}

// Numbers of 1000 or more without a case of their own go to the dispatcher as received.
TEST_F(ListenersOverSockets, GenericAnswerSendsTheNumberAsReceivedWithTheParameterList) {
  struct Case { const char* id; const char* logged; };
  // The dispatcher receives "05001" as sent, but the log line shows the parsed 5001 right after
  // the clock.
  const Case kCases[] = {{"5000", "10:15:025000"}, {"05001", "10:15:025001"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    const Reply r = Ask1({{"id", c.id}, {"sp_param", "'a','b c'"},
                          {"Login_User_Token", "it-generic"}, {"Login_User_cp", "8"}});
    EXPECT_EQ(r.status, 200);
    // The test dispatcher echoes number|sp_param as the message and token|cp as s_param.
    EXPECT_EQ(r.answer, Triple("1", std::string(c.id) + "|'a','b c'", "it-generic|8"));
    EXPECT_EQ(r.log, (Lines{c.logged, "'a','b c'"}));
  }
  EXPECT_EQ(Calls("_exec_proc"), (Lines{"5000|'a','b c'|it-generic|8",
                                        "05001|'a','b c'|it-generic|8"}));
}

// Below 1000 the dispatcher is asked with the seven zeros instead of sp_param, and its verdict
// decides: 1 gives the confirmation, anything else is passed on, and no verdict fails.
TEST_F(ListenersOverSockets, PermissionCheckConfirmsRefusesOrFails) {
  const std::string zeros = "'0','0','0','0','0','0','0'";
  struct Case {
    const char* name;
    std::int16_t mode;
    const char* id;
    const char* token;
    int status;
    std::string body;  // as sent
  };
  // The two blanks after OK belong to the confirmation, and the number keeps its leading zeros
  // ("OK  0012" below).
  const std::string confirmation =
      R"({"Data":[{"s_result":"1","s_message":"OK  500","s_param":"0"}]})";
  const std::string refusal = Triple("0", "Access denied to request -5", "0");
  // Case two expects mode 1 to code the confirmation as plain Base64, so it expects the same body
  // as case one.
  const Case kCases[] = {
      {"allowed in mode 1", 1, "500", "it-allow", 200,
       TransportEncode(confirmation, 1)},
      {"allowed body is the Base64 of the text without its final blank", 1, "500", "it-allow",
       200, Base64Encode(confirmation)},
      {"allowed 0012 in mode 0", 0, "0012", "it-allow", 200,
       R"({"Data":[{"s_result":"1","s_message":"OK  0012","s_param":"0"}]})"},
      {"refused, passed on unchanged", 2, "-5", "refuse-permission", 200,
       TransportEncode(refusal, 2)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    settings_.Coding_Mode = c.mode;
    const Reply r = Ask1({{"id", c.id}, {"sp_param", "'kept','aside'"},
                          {"Login_User_Token", c.token}, {"Login_User_cp", "12"}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // The log shows the parsed number, e.g. "0012" as "10:15:0212", and sp_param as sent, though
    // the dispatcher received the zeros.
    EXPECT_EQ(r.log, (Lines{"10:15:02" + std::to_string(StrToInt(c.id)), "'kept','aside'"}));
  }
  EXPECT_EQ(Calls("_exec_proc"),
            (Lines{"500|" + zeros + "|it-allow|12", "500|" + zeros + "|it-allow|12",
                   "0012|" + zeros + "|it-allow|12", "-5|" + zeros + "|refuse-permission|12"}));

  // A NULL s_result reads as " ", which is no integer: status 500 with the headers set.
  settings_.Coding_Mode = 2;
  // No Login_User_cp is sent, so the recorded call ends in an empty argument after the last "|".
  const Reply failed = Ask1({{"id", "600"}, {"Login_User_Token", "null-permission"}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.allow_origin, "*");
  EXPECT_FALSE(failed.body.empty());
  // The 500 body carries the failure, not the dispatcher's NULL verdict.
  EXPECT_EQ(failed.body.find("s_result"), std::string::npos) << "the verdict is not passed on";
  EXPECT_EQ(Calls("_exec_proc").back(), "600|" + zeros + "|null-permission|");
}

// ---- Listener 1: sign-in and the filtered operation ----

TEST_F(ListenersOverSockets, SignInWithCodeAnswersOnlyTheCode) {
  struct Case { const char* name; Fields fields; const char* answer; const char* args; };
  // Field names are matched by case: "Username" and "Password" are not read, so both arguments are
  // empty ("|") and the procedure refuses.
  const Case kCases[] = {
      {"accepted", {{"username", "it-1111-a"}, {"password", "right"}}, "7", "it-1111-a|right"},
      {"refused", {{"username", "it-1111-b"}, {"password", "wrong"}}, "-1", "it-1111-b|wrong"},
      {"NULL code reads 0", {{"username", "no-code"}, {"password", "x"}}, "0", "no-code|x"},
      {"names differ in case", {{"Username", "it-1111-c"}, {"Password", "right"}}, "-1", "|"},
  };
  Lines expected_args;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Fields fields = c.fields;
    // The id goes first, ahead of the credentials.
    fields.insert(fields.begin(), {"id", "1111"});
    const Reply r = Ask1(fields);
    EXPECT_EQ(r.answer, c.answer);
    // The user part of args, e.g. "it-1111-a" from "it-1111-a|right", or "" for "|", which leaves
    // the result line ending in "checked ".
    const std::string user = std::string(c.args).substr(0, std::string(c.args).find('|'));
    EXPECT_EQ(r.log, (Lines{"10:15:02 SP_Login_1111", "10:15:02 SP_Login_1111 Result = checked " +
                                                        user}));
    expected_args.push_back(c.args);
  }
  EXPECT_EQ(Calls("sp_users_login"), expected_args);
}

TEST_F(ListenersOverSockets, SignInWithRowsAnswersTheRows) {
  const Reply welcome = Ask1({{"id", "1112"}, {"username", "it-1112"}, {"password", "pw"}});
  EXPECT_EQ(welcome.answer, Triple("1", "welcome it-1112", "token-of-1112"));
  EXPECT_EQ(welcome.log, (Lines{"10:15:02 SP_Login_1112", "10:15:02 SP_Login_1112 Result = "}));
  // An empty password still reaches the procedure as an empty argument, and no rows give an empty
  // Data array.
  const Reply none = Ask1({{"id", "1112"}, {"username", "nobody"}, {"password", ""}});
  EXPECT_EQ(none.answer, R"({"Data":[]})");
  EXPECT_EQ(Calls("_sp_users_login"), (Lines{"it-1112|pw", "nobody|"}));
}

TEST_F(ListenersOverSockets, FilteredOperationSendsFifteenQuotedValuesInOrder) {
  const char* kFilters[] = {"fdate", "tdate",    "ftime",        "ttime",  "cp",
                            "cp_expert", "cs",   "c_pay",        "c_bnk",  "c_insura",
                            "c_insura_sub", "ins_cp", "edi_cp", "del_cp", "descr"};
  // n_permission becomes the dispatcher's number and the suffix of the log line.
  Fields fields = {{"id", "1119"}, {"n_permission", "2501"}, {"Login_User_Token", "it-1119"},
                   {"Login_User_cp", "5"}};
  // Sent in reverse order: the list follows its own order, not the request's.
  for (int i = 14; i >= 0; --i) fields.emplace_back(kFilters[i], " v" + std::to_string(i + 1));
  std::string list;
  // Builds "' v1',' v2',...,' v15'" in the list's own order.
  for (int i = 0; i < 15; ++i) list += (i ? ",' v" : "' v") + std::to_string(i + 1) + "'";
  const Reply full = Ask1(fields);
  EXPECT_EQ(full.answer, Triple("1", "2501|" + list, "it-1119|5"));
  EXPECT_EQ(full.log, Lines{"10:15:022501"});

  // With nothing sent, the number is empty and each of the fifteen filters goes as ''.
  const Reply empty = Ask1({{"id", "1119"}, {"Login_User_Token", "it-1119"}});
  const std::string empties = "'','','','','','','','','','','','','','',''";
  EXPECT_EQ(empty.answer, Triple("1", "|" + empties, "it-1119|"));
  EXPECT_EQ(empty.log, Lines{"10:15:02"});
  EXPECT_EQ(Calls("_exec_proc"),
            (Lines{"2501|" + list + "|it-1119|5", "|" + empties + "|it-1119|"}));
}

// ---- Listener 1: persons ----

TEST_F(ListenersOverSockets, BothPersonListsAnswerThePersonTable) {
  const std::string persons =
      "{\"Data\":[{\"cp\":\"1\",\"np\":\"\\u0639\\u0644\\u06CC\"},{\"cp\":\"2\",\"np\":\" \"},"
      "{\"cp\":\"3\",\"np\":\"a\\\"b\\\\c\\/d\"}]}";
  // Request 1 writes no body log line; 2221 logs its procedure name and calls it without
  // arguments.
  const Reply shortlist = Ask1({{"id", "1"}});
  EXPECT_EQ(shortlist.answer, persons);
  EXPECT_EQ(shortlist.log, Lines{});
  const Reply main = Ask1({{"id", "2221"}});
  EXPECT_EQ(main.answer, persons);
  EXPECT_EQ(main.log, Lines{"10:15:02SP_Per_Select_main_2221"});
  EXPECT_EQ(Calls("sp_per_select_main_2221"), Lines{"(none)"});
}

TEST_F(ListenersOverSockets, PersonForUpdateSendsTheCodeQuoted) {
  // The code is sent quoted as the parameter list; a missing cp goes as ''.
  const Reply one = Ask1({{"id", "2472"}, {"cp", "77"}, {"Login_User_Token", "it-2472"},
                          {"Login_User_cp", "3"}});
  EXPECT_EQ(one.answer, Triple("1", "sp_per_select_for_update_2472|'77'", "it-2472|3"));
  EXPECT_EQ(one.log, (Lines{"10:15:02 sp_per_select_for_update_2472",
                            "10:15:02 sp_per_select_for_update_2472 Result = "}));
  Ask1({{"id", "2472"}, {"Login_User_Token", "it-2472"}, {"Login_User_cp", "3"}});
  EXPECT_EQ(Calls("_exec_proc"), (Lines{"sp_per_select_for_update_2472|'77'|it-2472|3",
                                        "sp_per_select_for_update_2472|''|it-2472|3"}));
}

// The position order of the person procedures; only the lower-case login_user_cp is read for
// position 17.
const char* const kInsertFields[] = {"np",  "nid",   "unid",  "eid",   "fname",  "lname",
                                     "father", "mobil", "tel", "fax",   "email",  "web",
                                     "addr1", "pocd1", "addr2", "pocd2", "login_user_cp"};

// Each field fills its position in kInsertFields order; the test procedure's output comes back as
// the bare answer "4711".
TEST_F(ListenersOverSockets, InsertPersonSendsSeventeenPositionsAndAnswersOutput18) {
  Fields fields = {{"id", "2223"}};
  Lines values;
  for (const char* name : kInsertFields) {
    fields.emplace_back(name, std::string("i-") + name);
    values.push_back(std::string("i-") + name);
  }
  const Reply inserted = Ask1(fields);
  EXPECT_EQ(inserted.answer, "4711");
  EXPECT_EQ(inserted.log,
            (Lines{"10:15:02 SP_Per_Insert_2223", "10:15:02 SP_Per_Insert_2223 Result = "}));

  // The mixed-case Login_User_cp is another field: position 17 stays empty.
  const Reply mixed = Ask1({{"id", "2223"}, {"np", "no-code"}, {"Login_User_cp", "9"}});
  EXPECT_EQ(mixed.answer, "0");

  std::string joined;
  for (const auto& v : values) joined += (joined.empty() ? "" : "|") + v;
  // In the second call np is followed by sixteen empty positions.
  EXPECT_EQ(Calls("sp_per_insert"), (Lines{joined, "no-code||||||||||||||||"}));
}

TEST_F(ListenersOverSockets, UpdatePersonAnswersTheCodeAsANumberAfterTheUpdate) {
  // cp reaches the procedure as "0042" and comes back as the number 42, coded in the current mode.
  Fields fields = {{"id", "2224"}, {"cp", "0042"}};
  std::string joined = "0042";
  for (const char* name : kInsertFields) {
    fields.emplace_back(name, std::string("u-") + name);
    joined += std::string("|u-") + name;
  }
  for (std::int16_t mode : {0, 2}) {
    settings_.Coding_Mode = mode;
    const Reply updated = Ask1(fields);
    EXPECT_EQ(updated.status, 200);
    EXPECT_EQ(updated.body, TransportEncode("42", mode));
    EXPECT_EQ(updated.log,
              (Lines{"10:15:02 SP_Per_Update_2224", "10:15:02 SP_Per_Update_2224 Result = "}));
  }

  // An empty cp still runs the update, then fails to convert: no after line, status 500.
  const Reply failed = Ask1({{"id", "2224"}, {"np", "it-2224-empty"}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.allow_origin, "*");
  EXPECT_FALSE(failed.body.empty());
  EXPECT_EQ(failed.log, Lines{"10:15:02 SP_Per_Update_2224"});
  // The third call starts with the empty cp, then np and sixteen empties.
  EXPECT_EQ(Calls("sp_per_update"), (Lines{joined, joined, "|it-2224-empty||||||||||||||||"}));
}

TEST_F(ListenersOverSockets, RegisterPersonSendsAllFortySixPositions) {
  const char* kRegisterFields[] = {
      "np",       "nid",        "unid",     "rnid",      "fnid",         "eid",
      "fname",    "lname",      "father",   "mobil",     "tel",          "fax",
      "email",    "web",        "addr1",    "pocd1",     "addr2",        "pocd2",
      "nu",       "pw_1",       "pw_2",     "ccountry",  "cprovince",    "ccity",
      "sdate",    "edate",      "bdate",    "mdate",     "c_sex",        "c_edu",
      "c_mar",    "c_job",      "c_rel",    "c_ser_loc", "c_rff",        "c_bnk",
      "c_intro",  "foreigners", "legal",    "cg",        "cgs",          "c_insura",
      "c_insura_sub", "insura_num", "bank_acc", "descr"};
  // Guards the count that the expected strings below are built from.
  static_assert(std::size(kRegisterFields) == 46);
  Fields all = {{"id", "2227"}};
  std::string every, some;
  for (std::size_t i = 0; i < std::size(kRegisterFields); ++i) {
    const std::string name = kRegisterFields[i];
    all.emplace_back(name, "r-" + name);
    every += (i ? "|r-" : "r-") + name;
    // Only these three are sent in the partial request; every other position stays empty.
    const bool sent = name == "nid" || name == "nu" || name == "descr";
    some += (i ? "|" : "") + (sent ? "s-" + name : std::string());
  }
  // Sent in reverse order: positions follow the procedure, not the request.
  Fields reversed(all.rbegin(), all.rend() - 1);
  reversed.insert(reversed.begin(), {"id", "2227"});
  const Reply full = Ask1(reversed);
  // The test procedure's answer names nu's value and puts 46 in s_param.
  EXPECT_EQ(full.answer, Triple("1", "registered r-nu", "46"));
  EXPECT_EQ(full.log, (Lines{"10:15:02 sp_per_insert_register_2227",
                             "10:15:02 sp_per_insert_register_2227 Result = "}));
  const Reply partial =
      Ask1({{"id", "2227"}, {"descr", "s-descr"}, {"nu", "s-nu"}, {"nid", "s-nid"}});
  EXPECT_EQ(partial.answer, Triple("1", "registered s-nu", "46"));
  EXPECT_EQ(Calls("sp_per_insert_register"), (Lines{every, some}));
}

// ---- Listener 1: scheduling and the code lists ----

TEST_F(ListenersOverSockets, CreateTimingsSendsNineTrimmedQuotedValues) {
  // StartTime's blanks and tab are trimmed; lower-case starttime is another field and is not read.
  const Reply full = Ask1({{"id", "2340"},     {"fday", "1405/01/01"}, {"tday", "1405/01/07"},
                           {"StartTime", "  08:00 \t"}, {"EndTime", "12:00"}, {"amount", "15"},
                           {"c_week", "3"},   {"cp_expert", "21"}, {"cs", "4"},
                           {"time_count", "6"}, {"Login_User_Token", "it-2340"},
                           {"Login_User_cp", "2"}, {"starttime", "ignored"}});
  const std::string list = "'1405/01/01','1405/01/07','08:00','12:00','15','3','21','4','6'";
  // The envelope escapes '/' and Triple escapes nothing, so the slashes are written escaped here.
  EXPECT_EQ(full.answer, Triple("1", R"(sp_timeing_create_2340|'1405\/01\/01','1405\/01\/07',)"
                                     "'08:00','12:00','15','3','21','4','6'", "it-2340|2"));
  EXPECT_EQ(full.log, (Lines{"10:15:02 SP_Timeing_Create_2340",
                             "10:15:02 SP_Timeing_Create_2340 Result = "}));
  // With no values the call gets nine '' and an empty Login_User_cp.
  Ask1({{"id", "2340"}, {"Login_User_Token", "it-2340"}});
  EXPECT_EQ(Calls("_exec_proc"),
            (Lines{"sp_timeing_create_2340|" + list + "|it-2340|2",
                   "sp_timeing_create_2340|'','','','','','','','',''|it-2340|"}));
}

TEST_F(ListenersOverSockets, EachCodeListCallsItsOwnProcedure) {
  // Every parent field is sent with each request: a list reads only its own.
  Fields fields = {{"id", ""}, {"ccountry", "p-ccountry"}, {"cprovince", "p-cprovince"},
                   {"cg", "p-cg"}, {"c_insura", "p-c_insura"}};
  // The mode cycles 0, 1, 2 across the lists, so each mode is exercised.
  for (std::size_t i = 0; i < std::size(kCodeLists); ++i) {
    const CodeList& list = kCodeLists[i];
    SCOPED_TRACE(list.id);
    settings_.Coding_Mode = static_cast<std::int16_t>(i % 3);
    fields[0].second = std::to_string(list.id);
    const Reply r = Ask1(fields);
    const std::string code = std::to_string(list.id);
    // A list without a parent is called with no arguments; one with a parent gets only its own
    // parent field.
    if (list.parent == nullptr) {
      EXPECT_EQ(r.answer, R"({"Data":[{"code":")" + code + R"(","name":")" + list.procedure +
                              R"("}]})");
      EXPECT_EQ(Calls(list.procedure), Lines{"(none)"});
    } else {
      const std::string parent = std::string("p-") + list.parent;
      EXPECT_EQ(r.answer, R"({"Data":[{"code":")" + code + R"(","name":")" + list.procedure +
                              R"(","parent_code":")" + parent + R"("}]})");
      EXPECT_EQ(Calls(list.procedure), Lines{parent});
    }
    // The literal follows the clock with no blank, then again with " Result = ".
    EXPECT_EQ(r.log, (Lines{std::string("10:15:02") + list.literal,
                            std::string("10:15:02") + list.literal + " Result = "}));
  }

  settings_.Coding_Mode = 2;
  // A parent with no rows answers an empty Data array.
  EXPECT_EQ(Ask1({{"id", "2385"}, {"c_insura", "none"}}).answer, R"({"Data":[]})");
  Ask1({{"id", "2372"}});
  // The first call is the loop's; the second, made without ccountry, records its empty argument as
  // " ".
  EXPECT_EQ(Calls("sp_province_select_2372"), (Lines{"p-ccountry", " "}));
}

// ---- Documents on both listeners ----

// A document stored on one listener reads back on both, in every coding mode. Content crosses
// the database in code page 1256, where the Persian yeh becomes the Arabic one; listener 2 and
// listener 1 in mode 0 answer in ASCII, so characters beyond it arrive as '?'.
TEST_F(ListenersOverSockets, DocumentsRoundTripInEveryMode) {
  struct Content { const char* name; std::string text; std::string stored; std::string ascii; };
  const Content kContents[] = {
      {"ASCII", "JVBERi0xLjQK+/= a&b=c%d", "JVBERi0xLjQK+/= a&b=c%d", "JVBERi0xLjQK+/= a&b=c%d"},
      {"Persian", "سند پزشکی", "سند پزشکي", "??? ?????"},
  };
  for (std::int16_t mode : {0, 1, 2}) {
    settings_.Coding_Mode = mode;
    for (const Content& c : kContents) {
      SCOPED_TRACE(std::string(c.name) + " in mode " + std::to_string(mode));
      // A token per mode and content marks this round's calls.
      const std::string token = "it-doc-" + std::to_string(mode) + c.name;
      const Reply stored = Ask1({{"id", "2701"}, {"cp", "31"}, {"nfile", "n.txt"},
                                 {"pfile", "p/q"}, {"cfile", c.text},
                                 {"Login_User_Token", token}, {"Login_User_cp", "9"}});
      ASSERT_EQ(stored.status, 200) << stored.body;
      EXPECT_EQ(stored.log, Lines{"10:15:02sp_doc_file_insert_2701_string"});
      const std::string id_file = FirstField(stored.answer, "s_param");
      EXPECT_EQ(stored.answer, Triple("1", "inserted", id_file));
      // Read straight from the table to see what crossed code page 1256.
      EXPECT_EQ(FirstField(gateway_->QueryEnvelope(
                               "select cfile from doc_file where id_file = " + id_file),
                           "cfile"),
                c.stored);

      const Reply read1 =
          Ask1({{"id", "2706"}, {"id_file", id_file}, {"Login_User_Token", token},
                {"Login_User_cp", "9"}});
      // Listener 1 in mode 0 answers in ASCII, so characters beyond it become '?'.
      EXPECT_EQ(read1.answer, mode == 0 ? c.ascii : c.stored);
      EXPECT_EQ(read1.log, Lines{"10:15:02 sp_doc_file_select_cfile_2706"});
      const Reply read2 = Ask2({{"id", "2706"}, {"id_file", id_file},
                                {"Login_User_Token", token}, {"Login_User_cp", "9"}});
      EXPECT_EQ(read2.body, c.ascii);
      EXPECT_EQ(read2.log, Lines{"10:15:02 sp_doc_file_select_cfile_2706"});

      const Reply replaced = Ask1({{"id", "2703"}, {"id_file", id_file}, {"nfile", "m.txt"},
                                   {"pfile", "r"}, {"cfile", c.text + "2"},
                                   {"Login_User_Token", token}, {"Login_User_cp", "9"}});
      EXPECT_EQ(replaced.answer, Triple("1", "updated", id_file));
      EXPECT_EQ(replaced.log, Lines{"10:15:02sp_doc_file_update_2703_string"});
      // This read sends no token or cp, so the last select call below ends in two empty arguments.
      EXPECT_EQ(Ask1({{"id", "2706"}, {"id_file", id_file}}).answer,
                (mode == 0 ? c.ascii : c.stored) + "2");

      // The recorded arguments of insert and update do not include cfile.
      EXPECT_EQ(Calls("sp_doc_file_insert_2701").back(), "31|n.txt|p/q|" + token + "|9");
      EXPECT_EQ(Calls("sp_doc_file_update_2703").back(), id_file + "|m.txt|r|" + token + "|9");
      EXPECT_EQ(Calls("sp_doc_file_select_cfile_2706").back(), id_file + "||");
    }
  }
}

TEST_F(ListenersOverSockets, DocumentStoredOnListener2IgnoresTheCodingMode) {
  for (std::int16_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    settings_.Coding_Mode = mode;
    const std::string token = "it-doc2-" + std::to_string(mode);
    const Reply stored = Ask2({{"id", "2701"}, {"cp", "32"}, {"nfile", "a.b"}, {"pfile", "x"},
                               {"cfile", "سند"}, {"Login_User_Token", token},
                               {"Login_User_cp", "4"}});
    // Listener 2 answers plain in every mode, so s_param is read from the body directly.
    const std::string id_file = FirstField(stored.body, "s_param");
    EXPECT_EQ(stored.body, Triple("1", "inserted", id_file));
    EXPECT_EQ(stored.log, Lines{"10:15:02sp_doc_file_insert_2701_string"});
    EXPECT_EQ(Calls("sp_doc_file_insert_2701").back(), "32|a.b|x|" + token + "|4");
    EXPECT_EQ(FirstField(gateway_->QueryEnvelope("select cfile from doc_file where id_file = " +
                                                 id_file),
                         "cfile"),
              "سند");
    // Three characters beyond ASCII come back as three '?'.
    EXPECT_EQ(Ask2({{"id", "2706"}, {"id_file", id_file}}).body, "???");
  }
}

// Listener 1 strips the answer of blanks before coding it, so a blank document is as good as a
// missing one there; listener 2 sends the content as it is.
TEST_F(ListenersOverSockets, MissingOrBlankDocumentGetsTheDefaultAnswer) {
  // Stored through listener 2 so the blank content reaches the table unchanged, as the ASSERT
  // checks.
  const Reply blank = Ask2({{"id", "2701"}, {"cp", "33"}, {"cfile", "  \t "},
                            {"Login_User_Token", "it-blank"}});
  const std::string blank_id = FirstField(blank.body, "s_param");
  ASSERT_EQ(FirstField(gateway_->QueryEnvelope("select cfile from doc_file where id_file = " +
                                               blank_id),
                       "cfile"),
            "  \t ");
  for (std::int16_t mode : {0, 1, 2}) {
    settings_.Coding_Mode = mode;
    struct Case { std::string name; Reply reply; };
    // The requests go out while the array is built, three per mode.
    const Case kCases[] = {
        {"missing on listener 1", Ask1({{"id", "2706"}, {"id_file", "999999"}})},
        {"missing on listener 2", Ask2({{"id", "2706"}, {"id_file", "999999"}})},
        {"blank on listener 1", Ask1({{"id", "2706"}, {"id_file", blank_id}})},
    };
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name + " in mode " + std::to_string(mode));
      EXPECT_EQ(c.reply.status, 200);
      EXPECT_EQ(c.reply.content_type, "text/html; charset=utf-8");
      EXPECT_EQ(c.reply.body, kDefaultBody);
    }
    // Listener 2 sends blank content as it is, with the JSON type.
    const Reply blank2 = Ask2({{"id", "2706"}, {"id_file", blank_id}});
    EXPECT_EQ(blank2.content_type, "application/json; charset=ASCII");
    EXPECT_EQ(blank2.body, "  \t ");
  }
  // Four reads per mode over three modes.
  EXPECT_EQ(Calls("sp_doc_file_select_cfile_2706").size(), 12u);
}

// ---- Listener 2: the user-name/password dispatcher ----

TEST_F(ListenersOverSockets, Listener2SendsOtherNumbersInDecimalWithTheCredentials) {
  struct Case { const char* id; const char* number; };
  // Numbers go out in decimal: leading zeros dropped, the sign kept, "0x10" read as 16.
  const Case kCases[] = {{"007", "7"}, {"2702", "2702"}, {"-3", "-3"}, {"0x10", "16"}};
  Lines expected;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    const Fields fields = {{"id", c.id}, {"sp_param", "'p','q'"}, {"username", "it-user"},
                           {"password", "it-pw"}, {"Login_User_Token", "unused"}};
    const Reply r = Ask2(fields);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "application/json; charset=ASCII");
    EXPECT_EQ(r.allow_origin, "");
    // Login_User_Token is not sent on; username and password take its place in s_param.
    EXPECT_EQ(r.body, Triple("1", std::string(c.number) + "|'p','q'", "it-user|it-pw"));
    EXPECT_EQ(r.frame_log, (Lines{"10:15:02 CommandGet ", PlainLines(fields)}));
    EXPECT_EQ(r.log, Lines{std::string("10:15:02") + c.number});
    expected.push_back(std::string(c.number) + "|'p','q'|it-user|it-pw");
  }
  EXPECT_EQ(Calls("_exec_proc_w_nu_pw"), expected);
}

TEST_F(ListenersOverSockets, Listener2AnswersErrorWithoutANumber) {
  settings_.Coding_Mode = 2;
  struct Case { const char* name; HttpRequest request; };
  // A request coded in mode 2 is not decoded by listener 2, so it carries no readable id either.
  const Case kCases[] = {
      {"id 0", FormRequest({{"id", "0"}, {"username", "it-err"}}, 0)},
      {"letters", FormRequest({{"id", "abc"}, {"username", "it-err"}}, 0)},
      {"no id", FormRequest({{"username", "it-err"}}, 0)},
      {"coded request", FormRequest({{"id", "2702"}, {"username", "it-err"}}, 2)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Reply r = Ask(http2_->LocalPort(), c.request, 0);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "error");
    EXPECT_EQ(r.content_type, "application/json; charset=ASCII");
    EXPECT_EQ(r.log, Lines{});
  }
  // None of the four requests reached the dispatcher.
  EXPECT_EQ(Calls("_exec_proc_w_nu_pw"), Lines{});
}

}  // namespace
}  // namespace veltra::testing
