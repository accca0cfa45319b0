// Listener 5 over loopback sockets, wired as the daemon wires it, against the test procedures
// of the private PostgreSQL cluster: caller-ID reports, numbered requests as HTML tables, and
// the port commands that really stop and start listener 1 while the others go on serving.
#include <gtest/gtest.h>

#include "callerid/callerid_listener.h"
#include "files/gateway_listener.h"
#include "files/link_listener.h"
#include "platform/platform.h"
#include "wire/transport_coding.h"
#include "tests/support/default_answer.h"
#include "tests/support/percent_encode.h"
#include "tests/support/service_over_db.h"

namespace veltra::testing {
namespace {

// Listener 5's status answer around host, time and clock code, written out so that a change
// to it shows.
constexpr std::string_view kStatusOpening =
    R"({"Data":[{"s_result":"1","s_message":"status    )";
constexpr std::string_view kStatusClosing = R"(    ","s_param":"0"}]} )";
constexpr std::string_view kStopOpening =
    R"({"Data":[{"s_result":"1","s_message":"port_01_stop  )";
constexpr std::string_view kStartOpening =
    R"({"Data":[{"s_result":"1","s_message":"port_01_start  )";
constexpr std::string_view kPortClosing = R"( ","s_param":"0"}]} )";

// Listener 5 answers numbered requests as this table: a header row of column names, one row per
// result row, then a closing tag with no line break.
const std::string kTableStart =
    "<Table style=\"font-family:Tahoma\" Width=\"100%\" CellSpacing=2 CellPadding=1 Border=2 "
    "BgColor=\"White\">\r\n";
const std::string kTh = "<TH style=\"background-color:powderblue\">";

std::string HeaderRow(const std::vector<std::string>& names) {
  std::string row = "<TR>";
  for (const auto& n : names) row += kTh + n + "</TH>";
  return row + "</TR>\r\n";
}

std::string DataRow(const std::vector<std::string>& cells) {
  std::string row = "<TR>";
  for (const auto& c : cells) row += "<TD>" + c + "</TD>";
  return row + "</TR>\r\n";
}

class CallerIdOverDatabase : public ServiceOverDatabase {
 protected:
  Answer Get5(const std::string& query, const std::string& extra_headers = "") {
    return Send(5, RawRequest("GET", "/?" + query, "", extra_headers));
  }
  // A line number no other test uses.
  std::string Line() const { return "L" + app_.substr(app_.size() - 12); }
  // Takes the newest caller row written under this connection's application name, so rows from
  // other tests or runs sharing the table are ignored. Read right after a request, it is the row
  // that request filed.
  std::string LastCallerId() {
    return Scalar(
        "select max(id)::text as v from veltra_files_it.caller "
        "where app = current_setting('application_name')");
  }
  // Request 1010 on listener 1 (coding mode 2): the server date, decoded.
  std::string ServerDateFromListener1() {
    // Listener 1 expects its form body transport-encoded in the configured coding mode and then
    // percent-encoded. A fixed date coming back shows that listener 1 is up and serving.
    const auto answer =
        Send(1, RawFormPost(PercentEncode(TransportEncode("id=1010", settings_.Coding_Mode))));
    return TransportDecode(answer.body, settings_.Coding_Mode);
  }
};

TEST_F(CallerIdOverDatabase, CallerIdReportsBecomeRequest1434) {
  const std::string line = Line();
  struct Case {
    const char* name;
    std::string query;
    std::string params;  // the list request 1434 received
    std::string filed;   // line|number|dial as the database filed it
  };
  const Case kCases[] = {
      {"line and number only", "LineNumber=" + line + "&Number=09000000000",
       "'" + line + "','09000000000',''", line + "|09000000000|"},
      {"a report that also names request 1430",
       "id=1430&params=%27x%27&token=tk&lucp=5&LineNumber=" + line + "&Number=123&DialNumber=456",
       "'" + line + "','123','456'", line + "|123|456"},
      {"dialled number only", "LineNumber=" + line + "&Number=12&DialNumber=100",
       "'" + line + "','12','100'", line + "|12|100"},
      {"a quote inside the number", "LineNumber=" + line + "&Number=09%2712345",
       "'" + line + "','09''12345',''", line + "|09'12345|"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto answer = Get5(c.query);
    const std::string id = LastCallerId();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(answer.Header("Access-Control-Allow-Origin"), "");
    // Takes the number out of the filed line|number|dial text. With line|123|456 it starts one
    // past the line and stops at the last bar, giving 123; with a trailing bar and no dial it
    // gives the whole number.
    const std::string number =
        c.filed.substr(line.size() + 1, c.filed.rfind('|') - line.size() - 1);
    // The third cell is the id of the caller row the procedure just wrote.
    EXPECT_EQ(answer.body, kTableStart + HeaderRow({"s_result", "s_message", "s_param"}) +
                               DataRow({"1", "caller " + number, id}) + "</Table>");
    // Each report reaches request 1434 with token 0 and lucp 0, even when the query also carried
    // id=1430 with its own token and lucp.
    EXPECT_EQ(DispatcherCalls("1434").back(), "1434|" + c.params + "|0|0");
    // The quote doubled in the parameter list is stored single, so the procedure unquotes what the
    // listener quoted.
    EXPECT_EQ(Scalar("select line_number || '|' || number || '|' || dial_number as v "
                     "from veltra_files_it.caller where id = " +
                     id),
              c.filed);
  }
  // The request that a report carries is dropped rather than run as well.
  EXPECT_EQ(DispatcherCalls("1430"), std::vector<std::string>{});
}

// Two-character values in both number fields, a missing line number, an upper-case port command
// and an empty query are neither report, request nor command, so each gets the default answer.
TEST_F(CallerIdOverDatabase, WhatIsNotAReportReachesNoProcedure) {
  const std::string kCases[] = {
      "LineNumber=2&Number=12&DialNumber=34",
      "Number=09000000000&DialNumber=100",
      "id=PORT_01_STOP&params=0",
      "",
  };
  for (const auto& query : kCases) {
    SCOPED_TRACE(query);
    const auto answer = Get5(query);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(answer.body, kDefaultBody);
  }
  EXPECT_EQ(CallsTo("_exec_proc"), std::vector<std::string>{});
}

TEST_F(CallerIdOverDatabase, NumberedRequestsAreAnsweredAsHtmlTables) {
  const std::string line = Line();
  Get5("LineNumber=" + line + "&Number=09000000000");
  // The angle brackets are percent-decoded before filing, and the table below shows them unescaped
  // in the cell.
  Get5("LineNumber=" + line + "&Number=021%3Cb%3E&DialNumber=456");

  const auto rows = Get5("id=9430&params=" + PercentEncode("'" + line + "'") + "&token=tk&lucp=5");
  EXPECT_EQ(rows.status, 200);
  EXPECT_EQ(rows.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(rows.body, kTableStart +
                           HeaderRow({"line_number", "number", "dial_number", "no_dial"}) +
                           DataRow({line, "09000000000", "", "True"}) +
                           DataRow({line, "021<b>", "456", "False"}) + "</Table>");
  // 9430 goes through the dispatcher with the quoted line, the token and the lucp exactly as sent.
  EXPECT_EQ(DispatcherCalls("9430").back(), "9430|'" + line + "'|tk|5");

  // No matching rows still gives the header row, taken from the result's columns.
  const auto none = Get5("id=9430&params=%27nobody%27&token=tk&lucp=5");
  EXPECT_EQ(
      none.body,
      kTableStart + HeaderRow({"line_number", "number", "dial_number", "no_dial"}) + "</Table>");

  // Hexadecimal counts as a number and reaches the dispatcher as sent.
  const auto hex = Get5("id=0x10&params=%27p%27&token=tk&lucp=5");
  EXPECT_EQ(hex.status, 200);
  EXPECT_EQ(CallsTo("_exec_proc").back(), "0x10|'p'|tk|5");

  // 9431 fails in the database. The exception leaves the listener and becomes a 500 answer whose
  // text quotes the parameter list.
  const auto failed = Get5("id=9431&params=%27boom%27&token=tk&lucp=5");
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("refused \"'boom'\""), std::string::npos) << failed.body;
}

TEST_F(CallerIdOverDatabase, StatusAndTheNineLogLines) {
  clock_.Set({2026, 3, 4, 7, 8, 9, 0});
  // Logging is on for this one request only, so exactly its lines are recorded.
  console_.Set(Switch::kLogService);
  const auto status = Get5("id=status",
                           "User-Agent: it-agent\r\nReferer: http://ref/\r\n"
                           "Authorization: Basic dXNlcjpwYXNz\r\n");
  console_.Set(Switch::kLogService, false);
  EXPECT_EQ(status.Header("Content-Type"), "text/html; charset=utf-8");
  // The clock code is 743: hour 7, day 4 and month 3, with no leading zeros.
  EXPECT_EQ(status.body, std::string(kStatusOpening) + HostName() +
                             "   2026/03/04 07:08:09    743" + std::string(kStatusClosing));
  // The first line joins the time and the id. Then follow the time, method, host, path with query,
  // agent, referer, the two halves of the Basic credentials, and -1 where credentials are present.
  EXPECT_EQ(
      console_.Lines(Memo::kService),
      (std::vector<std::string>{"07:08:09status", "07:08:09", "GET", "127.0.0.1", "/?id=status",
                                "it-agent", "http://ref/", "user", "pass", "-1"}));
}

TEST_F(CallerIdOverDatabase, PortCommandsStopAndStartListener1Alone) {
  // A minute after the hour: only the new hour's code is accepted.
  clock_.Set({2026, 12, 11, 11, 0, 30, 0});
  // At 11:00:30 on day 11 of month 12, the current code is 111112 plus the host name; 101112 is
  // the code of the hour before.
  const std::string previous_hour = "101112" + HostName();
  const std::string this_hour = "111112" + HostName();
  const std::uint16_t port1 = Port(1);
  // Listener 1 must be up before the commands are sent, or the later checks would prove nothing.
  ASSERT_EQ(ServerDateFromListener1(), "2026/01/02");

  // A stale code, an empty code, and a correct code under an upper-case command are each refused
  // with the default answer. Listener 1 stays up after each one.
  for (const auto& query : {"id=port_01_stop&params=" + PercentEncode(previous_hour),
                            std::string("id=port_01_stop&params="),
                            "id=PORT_01_STOP&params=" + PercentEncode(this_hour)}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(Get5(query).body, kDefaultBody);
    EXPECT_TRUE(host_->ListenerActive(1));
  }
  EXPECT_EQ(ServerDateFromListener1(), "2026/01/02");

  // With the current code the stop succeeds, and the answer carries the clock's date and time.
  const auto stop = Get5("id=port_01_stop&params=" + PercentEncode(this_hour));
  EXPECT_EQ(stop.status, 200);
  EXPECT_EQ(stop.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(stop.body,
            std::string(kStopOpening) + "2026/12/11 11:00:30" + std::string(kPortClosing));
  EXPECT_TRUE(RefusesConnections(port1));
  EXPECT_FALSE(host_->ListenerActive(1));
  EXPECT_FALSE(host_->Running());  // BB_Start_Stop reads "Start"
  // The console's start-stop record gets a false entry for the stop.
  ASSERT_FALSE(console_.StartStop().empty());
  EXPECT_FALSE(console_.StartStop().back());

  // Listeners 2 to 7 go on serving.
  struct Still {
    int listener;
    std::string request;
    std::string body;
  };
  // Every other listener gives its usual answer. Listener 5 itself still refuses a stale code
  // while listener 1 is down.
  const Still kStill[] = {
      {2, RawRequest("GET", "/?id=7"), std::string(kDefaultBody)},
      {3, RawRequest("GET", "/?CP=1"), std::string(kDefaultBody)},
      {4, RawRequest("GET", "/?cp=1&id_images=999999&lucp=1"), std::string(kDefaultBody)},
      {5, RawRequest("GET", "/?id=port_01_stop&params=" + PercentEncode(previous_hour)),
       std::string(kDefaultBody)},
      {6, RawRequest("GET", "/"), std::string(kUnknownRequest)},
      {7, RawRequest("GET", "/" + app_ + "-no-link"), std::string(kInvalidLinkAnswer)},
  };
  for (const auto& s : kStill) {
    SCOPED_TRACE("listener " + std::to_string(s.listener));
    const auto answer = Send(s.listener, s.request);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, s.body);
  }
  // A stale code cannot start listener 1 either, and the port stays closed.
  EXPECT_EQ(Get5("id=port_01_start&params=" + PercentEncode(previous_hour)).body, kDefaultBody);
  EXPECT_TRUE(RefusesConnections(port1));

  const auto start = Get5("id=port_01_start&params=" + PercentEncode(this_hour));
  EXPECT_EQ(start.body,
            std::string(kStartOpening) + "2026/12/11 11:00:30" + std::string(kPortClosing));
  EXPECT_TRUE(host_->ListenerActive(1));
  // Listener 1 comes back on the port it had before.
  EXPECT_EQ(Port(1), port1);
  EXPECT_TRUE(host_->Running());  // "Stop" again
  EXPECT_TRUE(console_.StartStop().back());
  EXPECT_EQ(ServerDateFromListener1(), "2026/01/02");

  // Starting a running listener changes nothing.
  EXPECT_EQ(Get5("id=port_01_start&params=" + PercentEncode(this_hour)).body, start.body);
  EXPECT_EQ(ServerDateFromListener1(), "2026/01/02");
}

}  // namespace
}  // namespace veltra::testing
