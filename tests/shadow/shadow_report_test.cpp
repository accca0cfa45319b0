/*
 * Tests for ShadowReport, which turns compared answers into files and pages: a JSON-lines file of
 * differences, a summary JSON of counts and answer-time percentiles, metrics text, and escaped
 * HTML pages. Each test makes a report in a fresh TempFolder, feeds it records built by Record,
 * counts and times, then reads the files back through Lines or parses the summary. The
 * constructor's second number limits how many lines per key carry bodies (0: none), and the third
 * is how many days of dated files RemoveOld keeps. Other tests cover the move of a day's lines
 * into their own file, a write the disk refuses, and owner-only permissions.
 */
#include "shadow/shadow_report.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace veltra::shadow {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// The count key is the request itself, and the difference comes from comparing two 200 answers
// with no headers; the result of Compare is dereferenced, so every caller passes bodies that
// differ.
DifferenceRecord Record(const std::string& time, int listener, const std::string& request,
                        const std::string& old_body, const std::string& new_body) {
  DifferenceRecord r;
  r.time = time;
  r.listener = listener;
  r.request = request;
  r.count_key = request;
  r.old_body = old_body;
  r.new_body = new_body;
  r.difference = *Compare(Answer{200, {}, old_body}, Answer{200, {}, new_body}, {});
  return r;
}

// Every line must be a JSON object: as_object throws on any other value, which fails the test.
std::vector<json::object> Lines(const fs::path& file) {
  std::vector<json::object> lines;
  std::istringstream in(testing::ReadFile(file));
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line).as_object());
  return lines;
}

TEST(ShadowReport, WritesADifferenceLine) {
  testing::TempFolder folder;
  ShadowReport report(folder.path(), 5, 14);
  // Both bodies are 9 bytes and first differ at index 6 (the digit after the third quote), which
  // gives offset 6 and both lengths of 9 below.
  DifferenceRecord r = Record("2026-12-13T23:59:01.123", 1, "2371", "{\"a\":\"1\"}", "{\"a\":\"2\"}");
  r.old_text = "old decoded";
  // The new text is not valid UTF-8, so it is expected under new_text_base64, while the valid old
  // text keeps the plain old_text key.
  r.new_text = "\xff not UTF-8";
  EXPECT_TRUE(report.RecordDifference(r));

  const auto lines = Lines(folder.path() / "differences.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  const json::object expected = {
      {"time", "2026-12-13T23:59:01.123"},
      {"listener", 1},
      {"request", "2371"},
      {"part", "body"},
      {"offset", 6},
      {"old_length", 9},
      {"new_length", 9},
      {"context", {{"old", "{\"a\":\"1\"}"}, {"new", "{\"a\":\"2\"}"}}},
      {"first", true},
      {"old_body", "{\"a\":\"1\"}"},
      {"new_body", "{\"a\":\"2\"}"},
      {"old_text", "old decoded"},
      {"new_text_base64", "/yBub3QgVVRGLTg="},
  };
  // Whole-object equality, so the line may hold no key beyond these; first is true because no line
  // had this listener and count key before.
  EXPECT_EQ(lines[0], expected) << json::serialize(lines[0]);
  // The time comes first, so a day's file can be told by its first bytes.
  EXPECT_EQ(testing::ReadFile(folder.path() / "differences.jsonl").rfind("{\"time\":\"2026-12-13", 0), 0u);
}

TEST(ShadowReport, BodiesOnlyForTheFirstSamplesOfEachKey) {
  testing::TempFolder folder;
  // With 2 samples per key, the first two lines of listener 1, "2371" carry bodies and the third
  // does not; listener 2 with the same request is a new key, so the key is the listener with the
  // count key.
  ShadowReport report(folder.path(), 2, 14);
  const struct { int listener; const char* request; bool first; bool bodies; } kSteps[] = {
      {1, "2371", true, true},   {1, "2371", false, true}, {1, "2371", false, false},
      {2, "2371", true, true},   {1, "2372", true, true},  {1, "2371", false, false},
      {4, "all", true, true},
  };
  // RecordDifference returns whether this was the key's first difference, whatever the sample
  // limit.
  for (const auto& step : kSteps) {
    EXPECT_EQ(report.RecordDifference(Record("2026-12-13T10:00:00.000", step.listener,
                                             step.request, "old", "new")),
              step.first);
  }
  const auto lines = Lines(folder.path() / "differences.jsonl");
  ASSERT_EQ(lines.size(), std::size(kSteps));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].contains("old_body"), kSteps[i].bodies) << "line " << i;
    EXPECT_EQ(lines[i].contains("new_body"), kSteps[i].bodies) << "line " << i;
    EXPECT_EQ(lines[i].at("first").as_bool(), kSteps[i].first) << "line " << i;
    EXPECT_FALSE(lines[i].contains("old_text")) << "line " << i;
  }

  // With 0 samples the first line of a key is still reported as first, but no line carries bodies.
  testing::TempFolder none;
  ShadowReport no_samples(none.path(), 0, 14);
  EXPECT_TRUE(no_samples.RecordDifference(Record("2026-12-13T10:00:00.000", 1, "1", "a", "b")));
  EXPECT_FALSE(Lines(none.path() / "differences.jsonl")[0].contains("old_body"));
}

TEST(ShadowReport, SummaryCountsAndTimes) {
  testing::TempFolder folder;
  ShadowReport report(folder.path(), 5, 14);
  // Old times run 1 to 100 ms, new ones twice that: the median of the old is 50 ms (50000 us) and
  // its 99th percentile 99 ms, the new ones double to 100000 and 198000 us.
  for (int i = 1; i <= 100; ++i) {
    report.Count(1, "2371", Outcome::kSame);
    report.AnswerTimes(1, "2371", std::chrono::milliseconds(i), std::chrono::milliseconds(2 * i));
  }
  report.Count(1, "2371", Outcome::kDifferent);
  report.Count(1, "2371", Outcome::kRace);
  report.Count(1, "2371", Outcome::kSkipped);
  report.Count(1, "2371", Outcome::kSkipped);
  report.Count(1, "other", Outcome::kRelayedOnly);
  // Each Count on a new listener and key adds a row to the summary, with zero for every other
  // outcome.
  report.Count(6, "sp_x", Outcome::kOldFailed);
  // Only the last thousand times are kept: 501 to 1500 microseconds.
  for (int i = 1; i <= 1500; ++i) {
    // Of the 1500 times only the last thousand, 501 to 1500 us, are kept: the 500th of them is
    // 1000 and the 990th is 1490, the median and p99 expected below.
    report.AnswerTimes(7, "all", std::chrono::microseconds(i), std::chrono::microseconds(i));
  }
  report.WriteSummary();

  const json::object summary = json::parse(testing::ReadFile(folder.path() / "summary.json")).as_object();
  // No write failed, so no line was lost.
  EXPECT_EQ(summary.at("lines_lost").as_int64(), 0);
  const json::array& requests = summary.at("requests").as_array();
  ASSERT_EQ(requests.size(), 4u);
  const json::object expected_2371 = {
      {"listener", 1}, {"request", "2371"}, {"same", 100}, {"different", 1}, {"race", 1},
      {"skipped", 2}, {"relayed_only", 0}, {"old_failed", 0}, {"old_timeout", 0},
      {"answer_times",
       {{"compared", 100}, {"old_median_us", 50000}, {"old_p99_us", 99000},
        {"new_median_us", 100000}, {"new_p99_us", 198000}}}};
  EXPECT_EQ(requests[0].as_object(), expected_2371) << json::serialize(requests[0]);
  const json::object& other = requests[1].as_object();
  EXPECT_EQ(other.at("request").as_string(), "other");
  EXPECT_EQ(other.at("relayed_only").as_int64(), 1);
  // A key with no answer times shows null for its median rather than 0.
  EXPECT_TRUE(other.at("answer_times").at("old_median_us").is_null());
  EXPECT_EQ(requests[2].at("listener").as_int64(), 6);
  EXPECT_EQ(requests[2].at("old_failed").as_int64(), 1);
  const json::object expected_times = {{"compared", 1000}, {"old_median_us", 1000},
                                       {"old_p99_us", 1490}, {"new_median_us", 1000},
                                       {"new_p99_us", 1490}};
  EXPECT_EQ(requests[3].at("answer_times").as_object(), expected_times);

  // Rewritten whole with the new counts.
  report.Count(1, "2371", Outcome::kSame);
  // WriteSummary rewrites the whole file, so the row now shows 101 and not a second copy.
  report.WriteSummary();
  const json::value again = json::parse(testing::ReadFile(folder.path() / "summary.json"));
  EXPECT_EQ(again.at("requests").at(0).at("same").as_int64(), 101);
}

TEST(ShadowReport, MetricsText) {
  testing::TempFolder folder;
  ShadowReport report(folder.path(), 5, 14);
  // An empty report gives empty text, without even the HELP and TYPE lines.
  EXPECT_EQ(report.MetricsText(), "");
  report.Count(1, "2371", Outcome::kSame);
  report.Count(1, "2371", Outcome::kSame);
  report.Count(6, "a\"b\\c", Outcome::kDifferent);
  const std::string text = report.MetricsText();
  // Each fragment but the first opens with a newline so it matches a whole line; the key counted
  // only as same still prints different, old_failed and old_timeout as 0, and a quote or backslash
  // in a label is escaped with a backslash.
  const char* kLines[] = {
      "# TYPE veltra_shadow_compared_total counter\n",
      "\nveltra_shadow_compared_total{listener=\"1\",request=\"2371\",result=\"same\"} 2\n",
      "\nveltra_shadow_compared_total{listener=\"1\",request=\"2371\",result=\"different\"} 0\n",
      "\nveltra_shadow_compared_total{listener=\"1\",request=\"2371\",result=\"old_failed\"} 0\n",
      "\nveltra_shadow_compared_total{listener=\"1\",request=\"2371\",result=\"old_timeout\"} 0\n",
      "\nveltra_shadow_compared_total{listener=\"6\",request=\"a\\\"b\\\\c\",result=\"different\"} 1\n",
      "\nveltra_shadow_report_lines_lost_total 0\n",
  };
  for (const char* line : kLines) EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // The text begins with the HELP line of the counter.
  EXPECT_EQ(text.rfind("# HELP veltra_shadow_compared_total ", 0), 0u);
}

TEST(ShadowReport, PagesEscapeEveryText) {
  testing::TempFolder folder;
  ShadowReport report(folder.path(), 5, 14);
  report.Count(4, "<b>&", Outcome::kSame);
  // One time per side makes median and p99 equal, printed in milliseconds with three decimals:
  // 1500 us shows as 1.500.
  report.AnswerTimes(4, "<b>&", 1500us, 2250us);
  const std::string script = "<script>alert('x')</script>";
  report.RecordDifference(Record("2026-12-13T10:00:00.000", 7, "/" + script, script + "\"1", script + "\"2"));

  const std::string page = report.Page();
  EXPECT_NE(page.find("<td>&lt;b&gt;&amp;</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("<td>1.500</td><td>1.500</td><td>2.250</td><td>2.250</td>"), std::string::npos);
  // Differences are numbered from 1 in the order they were recorded.
  EXPECT_NE(page.find("<a href=\"/shadow/difference/1\">1</a>"), std::string::npos) << page;
  EXPECT_NE(page.find("/&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
  // Every text, the apostrophe included as &#39;, is escaped, so no raw tag of the record reaches
  // the page.
  EXPECT_EQ(page.find("<script"), std::string::npos);

  const auto difference = report.DifferencePage(1);
  ASSERT_TRUE(difference);
  EXPECT_NE(difference->find("<pre>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;1</pre>"),
            std::string::npos) << *difference;
  EXPECT_NE(difference->find("&quot;2</pre>"), std::string::npos);
  EXPECT_EQ(difference->find("<script"), std::string::npos);
  // Number 0 and any number past the last give no page.
  EXPECT_FALSE(report.DifferencePage(0));
  EXPECT_FALSE(report.DifferencePage(2));
}

TEST(ShadowReport, KeepsTheLatestHundredDifferences) {
  testing::TempFolder folder;
  // Of 105 differences only the latest 100 stay: 1 to 5 have no page, 6 to 105 do, and the page
  // lists the newest first.
  ShadowReport report(folder.path(), 0, 14);
  for (int i = 1; i <= 105; ++i) {
    report.RecordDifference(Record("2026-12-13T10:00:00.000", 1, std::to_string(i), "a", "b"));
  }
  for (std::size_t n : {1u, 5u}) EXPECT_FALSE(report.DifferencePage(n)) << n;
  for (std::size_t n : {6u, 105u}) EXPECT_TRUE(report.DifferencePage(n)) << n;
  const std::string page = report.Page();
  EXPECT_LT(page.find("/shadow/difference/105\""), page.find("/shadow/difference/6\""));
  EXPECT_EQ(page.find("/shadow/difference/5\""), std::string::npos);
}

// The local day `days_back` days before `now`, as the report names its files.
std::string DayBefore(std::chrono::system_clock::time_point now, int days_back) {
  // The day comes from local time and is counted back through sys_days, so stepping over a month
  // or year end rolls over properly; 16 bytes hold "YYYY-MM-DD" and its terminator.
  const LocalDateTime t = LocalDateTimeAt(now);
  const std::chrono::year_month_day day{
      std::chrono::sys_days(std::chrono::year(t.year) / t.month / t.day) - std::chrono::days(days_back)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

TEST(ShadowReport, ADayOverMovesToItsOwnFile) {
  testing::TempFolder folder;
  ShadowReport report(folder.path(), 5, 14);
  report.RecordDifference(Record("2026-12-13T23:59:59.999", 1, "1", "a", "b"));
  report.RecordDifference(Record("2026-12-13T23:59:59.999", 1, "2", "a", "b"));
  // A line of a new day moves the lines already in differences.jsonl into the file named after
  // their day, and starts the current file again with this line.
  report.RecordDifference(Record("2026-12-14T00:00:00.001", 1, "3", "a", "b"));
  const auto kept = Lines(folder.path() / "differences-2026-12-13.jsonl");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].at("request").as_string(), "2");
  const auto today = Lines(folder.path() / "differences.jsonl");
  ASSERT_EQ(today.size(), 1u);
  EXPECT_EQ(today[0].at("request").as_string(), "3");

  // The clock went back a day: those lines join the day's file after the ones there.
  report.RecordDifference(Record("2026-12-13T23:59:59.000", 1, "4", "a", "b"));
  report.RecordDifference(Record("2026-12-14T00:00:01.000", 1, "5", "a", "b"));
  EXPECT_EQ(Lines(folder.path() / "differences-2026-12-13.jsonl").size(), 3u);
  EXPECT_EQ(Lines(folder.path() / "differences-2026-12-14.jsonl").size(), 1u);
  EXPECT_EQ(Lines(folder.path() / "differences.jsonl").size(), 1u);
}

TEST(ShadowReport, RemoveOldMovesYesterdayAndRemovesOldDays) {
  testing::TempFolder folder;
  // Noon keeps the chosen day the same in any local zone within twelve hours of UTC.
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 13) + 12h;
  const std::string yesterday = DayBefore(now, 1);
  // Lines of yesterday left by the last run: read back by their first time.
  testing::WriteFile(folder.path() / "differences.jsonl",
                     "{\"time\":\"" + yesterday + "T08:00:00.000\",\"listener\":1}\n");
  // Dated files 14 days back and newer stay, 15 and more go; names that are not a valid date or
  // lack the differences- prefix are left alone.
  const struct { std::string name; bool stays; } kFiles[] = {
      {"differences-" + DayBefore(now, 14) + ".jsonl", true},
      {"differences-" + DayBefore(now, 15) + ".jsonl", false},
      {"differences-" + DayBefore(now, 400) + ".jsonl", false},
      {"differences-" + DayBefore(now, 0) + ".jsonl", true},
      {"differences-2026-13-45.jsonl", true},
      {"differences-old.jsonl", true},
      {"notes-" + DayBefore(now, 30) + ".jsonl", true},
      {"summary.json", true},
  };
  for (const auto& f : kFiles) testing::WriteFile(folder.path() / f.name, "x\n");

  ShadowReport report(folder.path(), 5, 14);
  // The current file's first time is yesterday, so RemoveOld moves it into yesterday's dated file,
  // leaving no differences.jsonl.
  report.RemoveOld(now);
  for (const auto& f : kFiles) EXPECT_EQ(fs::exists(folder.path() / f.name), f.stays) << f.name;
  EXPECT_FALSE(fs::exists(folder.path() / "differences.jsonl"));
  EXPECT_EQ(testing::ReadFile(folder.path() / ("differences-" + yesterday + ".jsonl")).substr(0, 9),
            "{\"time\":\"");

  // Today's lines stay where they are.
  report.RecordDifference(Record(DayBefore(now, 0) + "T12:00:00.000", 1, "1", "a", "b"));
  // Now the first time is today's, so the current file stays.
  report.RemoveOld(now);
  EXPECT_TRUE(fs::exists(folder.path() / "differences.jsonl"));
}

TEST(ShadowReport, ALineTheDiskRefusesIsCounted) {
  testing::TempFolder folder;
  // A folder where the file should be makes every append fail.
  fs::create_directory(folder.path() / "differences.jsonl");
  ShadowReport report(folder.path(), 5, 14);
  // The record is still the key's first, so true is returned while the line is counted as lost in
  // the summary.
  EXPECT_TRUE(report.RecordDifference(Record("2026-12-13T10:00:00.000", 1, "1", "a", "b")));
  report.WriteSummary();
  const json::value summary = json::parse(testing::ReadFile(folder.path() / "summary.json"));
  EXPECT_EQ(summary.at("lines_lost").as_int64(), 1);
  EXPECT_TRUE(report.DifferencePage(1)) << "the page keeps it all the same";
}

TEST(ShadowReport, MakesItsFolderPrivate) {
  testing::TempFolder folder;
  const fs::path reports = folder.path() / "var" / "shadow";
  // The folder and its missing parents are made by the constructor.
  ShadowReport report(reports, 5, 14);
  ASSERT_TRUE(fs::is_directory(reports));
  report.RecordDifference(Record("2026-12-13T10:00:00.000", 1, "1", "a", "b"));
  report.WriteSummary();
#ifndef _WIN32
  // Only the permission bits: the folder is expected owner-only at 0700, the files at 0600.
  const auto mode = [](const fs::path& p) {
    struct stat s {};
    EXPECT_EQ(::stat(p.c_str(), &s), 0) << p;
    return s.st_mode & 0777;
  };
  EXPECT_EQ(mode(reports), 0700u);
  EXPECT_EQ(mode(reports / "differences.jsonl"), 0600u);
  EXPECT_EQ(mode(reports / "summary.json"), 0600u);
#endif

  // A folder that cannot be made stops start-up with a message naming it.
  testing::WriteFile(folder.path() / "a-file", "x");
  // A path through a regular file cannot become a folder, so the constructor throws a
  // runtime_error naming the problem.
  try {
    ShadowReport refused(folder.path() / "a-file" / "shadow", 5, 14);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot create the shadow report folder"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace veltra::shadow
