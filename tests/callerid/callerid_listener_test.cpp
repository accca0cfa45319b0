/*
 * Drives CallerIdListener directly through Handle, with no sockets. Behind it sit a fake database
 * behind the stored-procedure gateway, a recording console, a fake clock, a recording PortControl
 * and a host-name function. A request is one of three things: a caller-ID report sent as request
 * 1434, a numbered request run through _Exec_Proc and answered as an HTML table, or a status or
 * port command checked against the clock code. Anything else leaves the body empty.
 */
#include "callerid/callerid_listener.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/console_response_boxes.h"
#include "tests/support/fake_database.h"
#include "tests/support/recording_console.h"
#include "wire/transport_coding.h"

namespace veltra {
namespace {

using testing::FakeDatabase;
using testing::FakeClock;
using testing::RecordingConsole;
using testing::ScriptedAnswer;

constexpr const char* kHost = "CLINIC-PC";
// FakeClock's default moment: 2026/12/11 10:15:02.
constexpr const char* kNow = "2026/12/11 10:15:02";
// The fake clock's hour 10, day 11 and month 12 give 101112, and a port command must send that
// followed by the host name.
const std::string kCode = std::string("101112") + kHost;

// Records each port call in order. The mutex guards the list, so Calls returns a consistent copy.
class RecordingPorts : public PortControl {
 public:
  void StopListener1() override { std::lock_guard l(mutex_); calls_.push_back("stop"); }
  void StartListener1() override { std::lock_guard l(mutex_); calls_.push_back("start"); }
  std::vector<std::string> Calls() const { std::lock_guard l(mutex_); return calls_; }

 private:
  mutable std::mutex mutex_;  // guards calls_
  std::vector<std::string> calls_;
};

HttpRequest Get(std::string query) {
  HttpRequest r;
  r.method = "GET";
  r.path = "/";
  r.query = std::move(query);
  r.target = r.query.empty() ? r.path : r.path + "?" + r.query;
  return r;
}

// Has one number column and one text column, with a single row whose text cell is NULL; that NULL
// comes out as an empty TD.
ScriptedAnswer Table() {
  ScriptedAnswer a;
  a.columns = {{"cp", ColumnType::kNumber}, {"np", ColumnType::kText}};
  a.rows = {{Cell("1"), std::nullopt}};
  return a;
}

constexpr const char* kTableStart =
    "<Table style=\"font-family:Tahoma\" Width=\"100%\" CellSpacing=2 CellPadding=1 Border=2 "
    "BgColor=\"White\">\r\n";
constexpr const char* kHeaderRow =
    "<TR><TH style=\"background-color:powderblue\">cp</TH>"
    "<TH style=\"background-color:powderblue\">np</TH></TR>\r\n";

// Members are declared in dependency order: boxes_ needs console_, gateway_ needs db_ and boxes_,
// and listener_ needs all of them. Reordering them would build a member from one not yet
// constructed.
class CallerIdListenerTest : public ::testing::Test {
 protected:
  HttpResponse Send(const HttpRequest& request) {
    HttpResponse response;
    listener_.Handle(request, response);
    return response;
  }

  FakeDatabase db_;
  RecordingConsole console_;
  FakeClock clock_;
  RecordingPorts ports_;
  std::string host_ = kHost;
  ConsoleResponseBoxes boxes_{console_};
  db::StoredProcGateway gateway_{db_, boxes_};
  CallerIdListener listener_{gateway_, console_, clock_, ports_, [this] { return host_; }};
};

TEST_F(CallerIdListenerTest, NumberedRequestIsAnsweredAsAnHtmlTable) {
  db_.Push(Table());
  auto response = Send(Get("id=1430&params='1','2'&token=T&lucp=7"));

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, std::string(kTableStart) + kHeaderRow +
                               "<TR><TD>1</TD><TD></TD></TR>\r\n</Table>");
  // Handle sets neither a content type nor headers. The text/html type seen over sockets is added
  // outside it.
  EXPECT_EQ(response.content_type, "");
  EXPECT_TRUE(response.headers.empty());
  auto calls = db_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // A numbered request calls _Exec_Proc in open mode, with id, params, token and lucp as its first
  // four parameters.
  EXPECT_EQ(calls[0].procedure, "_Exec_Proc");
  EXPECT_EQ(calls[0].mode, db::RunMode::kOpen);
  EXPECT_EQ(calls[0].At(1), "1430");
  EXPECT_EQ(calls[0].At(2), "'1','2'");
  EXPECT_EQ(calls[0].At(3), "T");
  EXPECT_EQ(calls[0].At(4), "7");
}

TEST_F(CallerIdListenerTest, AnEmptyResultGivesTheHeaderRowOnly) {
  ScriptedAnswer empty = Table();
  empty.rows.clear();
  db_.Push(empty);
  EXPECT_EQ(Send(Get("id=1430")).body, std::string(kTableStart) + kHeaderRow + "</Table>");
}

TEST_F(CallerIdListenerTest, RequestNumbersUseThePlatformIntegerConversion) {
  struct Case {
    const char* name;
    std::string query;
    std::string sent_id;  // empty: no database call
  };
  // The id only has to pass the integer check, and the original text is sent, so 0x10 and $1F
  // arrive unchanged. Trimming applies to the whole query text, so only a blank at its very end
  // goes: id=12 with a trailing blank sends 12. The blank in front of 1430 sits inside and stays,
  // and the check accepts it as a leading blank.
  const Case kCases[] = {
      {"decimal", "id=1430", "1430"},
      {"hexadecimal goes unchanged", "id=0x10", "0x10"},
      {"dollar hexadecimal", "id=$1F", "$1F"},
      {"negative", "id=-3", "-3"},
      {"leading blank", "id=%201430", " 1430"},
      {"outside 32 bits", "id=99999999999", ""},
      {"a word", "id=hello", ""},
      {"empty", "id=", ""},
      {"trailing blank is trimmed with the whole text", "id=12%20", "12"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeDatabase db;
    db.Push(Table());
    ConsoleResponseBoxes boxes{console_};
    db::StoredProcGateway gateway(db, boxes);
    CallerIdListener listener(gateway, console_, clock_, ports_, [] { return std::string(kHost); });
    HttpResponse response;
    listener.Handle(Get(c.query), response);
    auto calls = db.Calls();
    if (c.sent_id.empty()) {
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ(response.body, "");
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].At(1), c.sent_id);
    }
  }
}

TEST_F(CallerIdListenerTest, CallerIdReportsBecomeRequest1434) {
  struct Case {
    const char* name;
    std::string query;
    std::string params;  // empty: not a report
  };
  // A report needs both LineNumber and Number, with at least one of Number and DialNumber three or
  // more characters long in these cases. Two characters in both is not a report, and the names
  // must match case exactly.
  const Case kCases[] = {
      {"line and number", "LineNumber=2&Number=09000000000", "'2','09000000000',''"},
      {"line, number and dialled number", "LineNumber=2&Number=123&DialNumber=456",
       "'2','123','456'"},
      {"dialled number long enough", "LineNumber=1&Number=12&DialNumber=100", "'1','12','100'"},
      {"overrides the request it carries",
       "id=1430&params=x&token=T&lucp=9&LineNumber=3&Number=555", "'3','555',''"},
      {"quotes inside values are doubled", "LineNumber=1&Number=09'12", "'1','09''12',''"},
      {"both numbers too short", "LineNumber=2&Number=12&DialNumber=34", ""},
      {"no line number", "Number=09000000000&DialNumber=100", ""},
      {"names are case-sensitive", "linenumber=2&number=09000000000", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeDatabase db;
    db.Push(Table());
    ConsoleResponseBoxes boxes{console_};
    db::StoredProcGateway gateway(db, boxes);
    CallerIdListener listener(gateway, console_, clock_, ports_, [] { return std::string(kHost); });
    HttpResponse response;
    listener.Handle(Get(c.query), response);
    auto calls = db.Calls();
    if (c.params.empty()) {
      EXPECT_TRUE(calls.empty());
      EXPECT_EQ(response.body, "");
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].At(1), "1434");
      // The list quotes each value, doubles the quotes inside it, and uses '' for a missing
      // dialled number.
      EXPECT_EQ(calls[0].At(2), c.params);
      EXPECT_EQ(calls[0].At(3), "0");
      EXPECT_EQ(calls[0].At(4), "0");
    }
  }
}

// Status needs no code. It answers the host, the current time and the clock code between fixed
// runs of blanks.
TEST_F(CallerIdListenerTest, StatusNeedsNoCode) {
  auto response = Send(Get("id=status"));
  EXPECT_EQ(response.body, std::string("{\"Data\":[{\"s_result\":\"1\",\"s_message\":\"status    ") +
                               kHost + "   " + kNow + "    101112    \",\"s_param\":\"0\"}]} ");
  EXPECT_EQ(response.content_type, "");
  EXPECT_TRUE(ports_.Calls().empty());
  EXPECT_TRUE(db_.Calls().empty());
}

TEST_F(CallerIdListenerTest, PortCommandsNeedTheControlCodeOfTheCurrentHour) {
  struct Case {
    const char* name;
    std::string query;
    std::string body;
    std::vector<std::string> port_calls;
  };
  const std::string stop_body =
      std::string("{\"Data\":[{\"s_result\":\"1\",\"s_message\":\"port_01_stop  ") + kNow +
      " \",\"s_param\":\"0\"}]} ";
  const std::string start_body =
      std::string("{\"Data\":[{\"s_result\":\"1\",\"s_message\":\"port_01_start  ") + kNow +
      " \",\"s_param\":\"0\"}]} ";
  // Only the exact lower-case words act, and only when params equals the current code plus the
  // host. A refused command still answers 200, with an empty body. The previous hour here is 9,
  // written without a leading zero, so its code is 91112.
  const Case kCases[] = {
      {"stop with the code", "id=port_01_stop&params=" + kCode, stop_body, {"stop"}},
      {"start with the code", "id=port_01_start&params=" + kCode, start_body, {"start"}},
      {"stop with the previous hour's code",
       "id=port_01_stop&params=91112" + std::string(kHost), "", {}},
      {"stop with an empty code", "id=port_01_stop&params=", "", {}},
      {"stop without the host name", "id=port_01_stop&params=101112", "", {}},
      {"start with a wrong code", "id=port_01_start&params=x" + kCode, "", {}},
      {"other letter case", "id=PORT_01_STOP&params=" + kCode, "", {}},
      {"unknown word", "id=port_02_stop&params=" + kCode, "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingPorts ports;
    CallerIdListener listener(gateway_, console_, clock_, ports,
                              [] { return std::string(kHost); });
    HttpResponse response;
    listener.Handle(Get(c.query), response);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(ports.Calls(), c.port_calls);
  }
  EXPECT_TRUE(db_.Calls().empty());
}

TEST_F(CallerIdListenerTest, ControlCodeFollowsTheClockWithoutLeadingZeros) {
  struct Case {
    const char* name;
    LocalDateTime now;
    std::string code;
  };
  // Hour, day and month are joined without leading zeros: 7, 5 and 3 give 753; 0, 1 and 1 give
  // 011; 23, 31 and 12 give 233112.
  const Case kCases[] = {
      {"morning in early March", {2026, 3, 5, 7, 30, 0, 0}, "753"},
      {"midnight on New Year", {2027, 1, 1, 0, 0, 0, 0}, "011"},
      {"late in December", {2026, 12, 31, 23, 59, 59, 0}, "233112"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClockCode(c.now), c.code);
    clock_.Set(c.now);
    RecordingPorts ports;
    CallerIdListener listener(gateway_, console_, clock_, ports,
                              [] { return std::string(kHost); });
    HttpResponse response;
    listener.Handle(Get("id=port_01_start&params=" + c.code + kHost), response);
    EXPECT_EQ(ports.Calls(), std::vector<std::string>{"start"});
  }
}

TEST_F(CallerIdListenerTest, AfterTheHourChangesOnlyTheNewHourIsAccepted) {
  // Half a minute past 11 the hour is already 11, so the code from hour 10 is refused.
  clock_.Set({2026, 12, 11, 11, 0, 30, 0});
  Send(Get("id=port_01_stop&params=101112" + std::string(kHost)));
  EXPECT_TRUE(ports_.Calls().empty());
  auto response = Send(Get("id=port_01_stop&params=111112" + std::string(kHost)));
  EXPECT_EQ(ports_.Calls(), std::vector<std::string>{"stop"});
  EXPECT_NE(response.body.find("2026/12/11 11:00:30"), std::string::npos);
}

// A host function that throws counts as an empty host name, so the bare clock code is accepted.
TEST_F(CallerIdListenerTest, AnUnreadableHostNameCountsAsEmpty) {
  CallerIdListener listener(gateway_, console_, clock_, ports_,
                            []() -> std::string { throw std::runtime_error("no name"); });
  HttpResponse response;
  listener.Handle(Get("id=port_01_stop&params=101112"), response);
  EXPECT_EQ(ports_.Calls(), std::vector<std::string>{"stop"});
}

TEST_F(CallerIdListenerTest, LogsTheIdAndNineRequestLinesWhileLogServiceIsTicked) {
  console_.Set(Switch::kLogService);
  auto request = Get("LineNumber=2&Number=09000000000");
  request.method = "GET";
  request.headers = {{"Host", "clinic:8085"},
                     {"User-Agent", "bridge/1.0"},
                     {"Referer", "http://x/"},
                     {"Authorization", "Basic " + Base64Encode("operator:se:cret")}};
  db_.Push(Table());
  Send(request);
  // The first line joins the time to the id actually run, 1434 for a report. Then come the time,
  // method, Host header, path and query, agent, referer, then user and password split at the first
  // colon only, and -1 since Authorization is present.
  const std::vector<std::string> expected = {
      "10:15:021434", "10:15:02",  "GET",        "clinic:8085", "/?" + request.query,
      "bridge/1.0",   "http://x/", "operator",   "se:cret",     "-1",
  };
  EXPECT_EQ(console_.Lines(Memo::kService), expected);
}

TEST_F(CallerIdListenerTest, LogWithoutAuthorizationHasEmptyCredentials) {
  console_.Set(Switch::kLogService);
  Send(Get("id=nothing"));
  // Without any headers, the host, agent, referer and credential lines are empty and the last line
  // is 0. An unrecognised id is still logged.
  const std::vector<std::string> expected = {
      "10:15:02nothing", "10:15:02", "GET", "", "/?id=nothing", "", "", "", "", "0",
  };
  EXPECT_EQ(console_.Lines(Memo::kService), expected);
}

TEST_F(CallerIdListenerTest, NoLinesWhileLogServiceIsOff) {
  Send(Get("id=status"));
  EXPECT_TRUE(console_.Lines(Memo::kService).empty());
}

TEST_F(CallerIdListenerTest, DatabaseFailuresEscapeToTheErrorAnswer) {
  ScriptedAnswer failing;
  failing.error = "Could not find stored procedure";
  db_.Push(failing);
  HttpResponse response;
  // A database error is not turned into a body here. It leaves Handle as std::runtime_error, and a
  // call that returns no result set fails the same way.
  EXPECT_THROW(listener_.Handle(Get("id=1430"), response), std::runtime_error);
  ScriptedAnswer none;
  none.no_result_set = true;
  db_.Push(none);
  EXPECT_THROW(listener_.Handle(Get("id=1430"), response), std::runtime_error);
}

TEST_F(CallerIdListenerTest, ShowResponseShowsTheParameterListOnlyBeforeTheCall) {
  console_.Set(Switch::kShowResponse);
  db_.Push(Table());
  Send(Get("id=1430&params='a'"));
  // With ShowResponse ticked, only the parameter list appears in a box, before the call, and
  // nothing is shown for the result.
  EXPECT_EQ(console_.Boxes(), std::vector<std::string>{"'a'"});
}

TEST_F(CallerIdListenerTest, FormBodiesCountLikeTheQuery) {
  HttpRequest r = Get("");
  r.method = "POST";
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = "id=status";
  // A url-encoded POST body is read as if it were the query.
  EXPECT_NE(Send(r).body.find("status    "), std::string::npos);
}

}  // namespace
}  // namespace veltra
