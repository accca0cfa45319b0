// Shadow mode over two whole services in this process, each in front of its own database of
// the private PostgreSQL cluster of scripts/test: the "old" one on a database that differs in
// one row (tests/shadow/old_database.sql: the education list, request 2375), the "new" one,
// with a [shadow] section, relaying to the old one or, after the switch, comparing with it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/listener_wiring.h"
#include "config/ini_file.h"
#include "db/gateway.h"
#include "tests/support/api_harness.h"
#include "tests/support/environment.h"
#include "tests/support/loopback.h"
#include "tests/support/recording_console.h"
#include "tests/support/service_folder.h"
#include "tests/support/test_database.h"
#include "tests/support/wait_until.h"
#include "wire/transport_coding.h"

namespace veltra {
namespace {

using testing::Exchange;
using testing::WaitUntil;

// One whole service, started, as the daemon runs it.
struct Instance {
  explicit Instance(const testing::ServiceFolder& folder) {
    service = AssembleService(folder.Folder(), parts, nullptr);
    if (service.host && !service.host->Running()) service.host->StartStop();
  }
  bool Running() const { return service.host && service.host->Running(); }

  testing::RecordingConsole console;
  SystemClock clock;
  TServiceSettings settings;
  ServiceParts parts{settings, console, clock};
  AssembledService service;  // stops before the parts go
};

// Listener 1's request `id`, coded as the test folders' Coding_Mode 2 wants it.
std::string Request1(const testing::Fields& fields) {
  return testing::RawRequest("POST", "/",
                             testing::PercentEncode(TransportEncode(testing::PlainLines(fields), 2)),
                             "Content-Type: application/x-www-form-urlencoded\r\n");
}

std::string Request2(const std::string& body) {
  return testing::RawRequest("POST", "/", body,
                             "Content-Type: application/x-www-form-urlencoded\r\n");
}

class ShadowService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::TestDatabaseIsSet());
    old_database_ = testing::Env("VELTRA_TEST_PG_DB_OLD");
    ASSERT_FALSE(old_database_.empty()) << "VELTRA_TEST_PG_DB_OLD is not set: run through scripts/test";
    StartOld();
  }

  void StartOld() {
    old_.reset();
    // Its ports were free when chosen; a test running beside this one may take one first.
    for (int attempt = 0; attempt < kAttempts && !(old_ && old_->Running()); ++attempt) {
      old_.reset();
      old_folder_ = std::make_unique<testing::ServiceFolder>("veltra-shadow-old-", 7, old_database_);
      old_ = std::make_unique<Instance>(*old_folder_);
    }
    ASSERT_TRUE(old_->Running());
  }

  static constexpr int kAttempts = 3;

  // The new service in front of the old one; `database`: its own (empty: the test database).
  // `listener1_port`: listener 1's port instead of a free one (443: TLS).
  void StartNew(const std::string& answers_from, const std::string& database = "",
                int listener1_port = 0) {
    for (int attempt = 0; attempt < kAttempts && !(new_ && new_->Running()); ++attempt) {
      new_.reset();
      StartNewOnce(answers_from, database, listener1_port);
    }
    ASSERT_TRUE(new_->Running());
    for (const auto& box : new_->console.Boxes()) {
      ASSERT_EQ(box.find("Shadow"), std::string::npos) << box;
    }
  }

  void StartNewOnce(const std::string& answers_from, const std::string& database,
                    int listener1_port) {
    new_folder_ = std::make_unique<testing::ServiceFolder>("veltra-shadow-new-", 7, database);
    if (listener1_port != 0) {
      IniFile(new_folder_->IniPath()).WriteKey("config", "Port_01", std::to_string(listener1_port));
    }
    std::ofstream(new_folder_->Root() / "config" / "shadow_read_only.txt")
        << "# what these tests compare\n1:2371\n1:2373-2386\n2:0\n4:all\n7:all\n";
    std::string ports;
    for (int n = 1; n <= kListenerCount; ++n) {
      const int port = n == 1 && old_port1_ ? old_port1_ : old_folder_->Port(n);
      ports += (n > 1 ? "," : "") + std::to_string(port);
    }
    new_folder_->AppendToConfiguration("[shadow]\nOld_Ports=" + ports + "\nAnswers_From=" +
                                       answers_from + "\nReport_Folder=report\n" + more_shadow_);
    new_ = std::make_unique<Instance>(*new_folder_);
  }

  // How many times the report counted `result` for listener 1's count key `request`.
  std::uint64_t Counted(int listener, const std::string& request, const std::string& result) {
    const auto* report = new_->parts.ShadowReport();
    if (!report) return 0;
    const std::string label = "veltra_shadow_compared_total{listener=\"" +
                              std::to_string(listener) + "\",request=\"" + request +
                              "\",result=\"" + result + "\"} ";
    std::istringstream text(report->MetricsText());
    for (std::string line; std::getline(text, line);) {
      if (line.rfind(label, 0) == 0) return std::stoull(line.substr(label.size()));
    }
    return 0;
  }

  std::vector<std::string> Differences() {
    std::ifstream in(new_folder_->Root() / "report" / "differences.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // `sql`'s envelope, run on `database` of the test cluster.
  static std::string Query(const std::string& database, const std::string& sql) {
    db::ConnectionSettings settings = testing::TestDatabaseSettings();
    settings.database = database;
    auto connection = db::MakeUnpooledOdbcDatabase(settings);
    testing::RecordingConsole quiet;
    ConsoleResponseBoxes boxes(quiet);
    db::StoredProcGateway gateway(*connection, boxes);
    return gateway.QueryEnvelope(sql);
  }

  // Rows call_log has for `procedure` with `marker` among its arguments, in `database`.
  long long Calls(const std::string& database, const std::string& procedure,
                  const std::string& marker) {
    const std::string answer = Query(database, "select count(*) as n from call_log where procname = '" +
                                                   procedure + "' and '" + marker + "' = any(args)");
    const auto at = answer.find("\"n\":");
    return at == std::string::npos ? -1 : std::atoll(answer.c_str() + at + 4 + (answer[at + 4] == '"'));
  }

  // `sql` (a statement that returns rows) run on both databases, the old service's and the
  // new one's.
  void OnBothDatabases(const std::string& sql) {
    for (const auto& database : {old_database_, testing::TestDatabaseSettings().database}) {
      Query(database, sql);
    }
  }

  std::string old_database_;
  int old_port1_ = 0;        // listener 1's old port instead of the old service's own
  std::string more_shadow_;  // more keys of the new service's [shadow]
  std::unique_ptr<testing::ServiceFolder> old_folder_, new_folder_;
  std::unique_ptr<Instance> old_, new_;
};

TEST_F(ShadowService, ClientsGetTheOldAnswersAndTheOneChangedRowIsReportedOnce) {
  StartNew("old");
  // On every listener the relay's answer is the old service's own, byte for byte.
  struct Case {
    int listener;
    std::string request;
  };
  const Case kCases[] = {
      {1, Request1({{"id", "2371"}})},
      {1, Request1({{"id", "2374"}})},
      {1, Request1({{"id", "2375"}})},
      {2, Request2("id=0")},
      {3, testing::SimpleRequest("GET", "/")},
      {4, testing::SimpleRequest("GET", "/?cp=1&id_images=1")},
      {5, testing::SimpleRequest("GET", "/?LineNumber=2&Number=09120000004")},
      {6, testing::SimpleRequest("GET", "/")},
      {7, testing::SimpleRequest("GET", "/?link=none")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("listener " + std::to_string(c.listener));
    const auto direct = Exchange(static_cast<std::uint16_t>(old_folder_->Port(c.listener)), c.request);
    ASSERT_TRUE(direct.received);
    EXPECT_EQ(Exchange(static_cast<std::uint16_t>(new_folder_->Port(c.listener)), c.request).raw,
              direct.raw);
  }
  // Listed reads are compared; the one row the databases differ in shows once, in 2375.
  ASSERT_TRUE(WaitUntil([&] {
    return Counted(1, "2375", "different") == 1 && Counted(1, "2374", "same") == 1 &&
           Counted(1, "2371", "same") == 1 && Counted(2, "0", "same") == 1;
  })) << new_->parts.ShadowReport()->MetricsText();
  const auto lines = Differences();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"listener\":1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"request\":\"2375\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"part\":\"body\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("as the old database has it"), std::string::npos) << lines[0];
  // Not listed: relayed only.
  EXPECT_GE(Counted(3, "other", "relayed_only"), 1u);
  EXPECT_EQ(Counted(1, "2375", "same"), 0u);
}

TEST_F(ShadowService, AClientsTlsOn443EndsHereAndTheOldServiceHearsPlainHttp) {
  if (!testing::RefusesConnections(443)) GTEST_SKIP() << "port 443 is taken here";
  StartNew("old", "", 443);
  if (!new_->service.host->ListenerActive(1)) GTEST_SKIP() << "port 443 cannot be bound here";
  const std::string request = Request1({{"id", "2371"}});
  const auto direct = Exchange(static_cast<std::uint16_t>(old_folder_->Port(1)), request);
  ASSERT_TRUE(direct.received);
  EXPECT_EQ(Exchange(443, request, true).raw, direct.raw);
  EXPECT_TRUE(WaitUntil([&] { return Counted(1, "2371", "same") == 1; }));
}

TEST_F(ShadowService, AnUnlistedRequestRunsOnlyOnTheOldServicesDatabase) {
  StartNew("old");
  const std::string marker = "shadow-" + std::to_string(testing::FreePort());
  // 2372 is not listed: it reaches the old service alone.
  const auto answer = Exchange(static_cast<std::uint16_t>(new_folder_->Port(1)),
                               Request1({{"id", "2372"}, {"ccountry", marker}}));
  ASSERT_EQ(answer.status, 200);
  // A listed one runs on both.
  Exchange(static_cast<std::uint16_t>(new_folder_->Port(1)),
           Request1({{"id", "2373"}, {"cprovince", marker}}));
  ASSERT_TRUE(WaitUntil([&] { return Counted(1, "2373", "same") == 1; }));
  EXPECT_EQ(Calls(old_database_, "sp_province_select_2372", marker), 1);
  EXPECT_EQ(Calls(testing::TestDatabaseSettings().database, "sp_province_select_2372", marker), 0);
  EXPECT_EQ(Calls(old_database_, "sp_city_select_2373", marker), 1);
  EXPECT_EQ(Calls(testing::TestDatabaseSettings().database, "sp_city_select_2373", marker), 1);
  EXPECT_EQ(Counted(1, "other", "relayed_only"), 1u);
}

TEST_F(ShadowService, IdenticalDatabasesGiveNoDifference) {
  StartNew("old", old_database_);
  for (const char* id : {"2371", "2374", "2375"}) {
    Exchange(static_cast<std::uint16_t>(new_folder_->Port(1)), Request1({{"id", id}}));
  }
  ASSERT_TRUE(WaitUntil([&] { return Counted(1, "2375", "same") == 1; }));
  EXPECT_EQ(Counted(1, "2371", "same"), 1u);
  EXPECT_EQ(Counted(1, "2374", "same"), 1u);
  EXPECT_TRUE(Differences().empty());
}

TEST_F(ShadowService, AStoppedOldServiceLeavesConnectionsClosedAndTheServiceUp) {
  StartNew("old");
  old_.reset();
  const auto r = Exchange(static_cast<std::uint16_t>(new_folder_->Port(1)),
                          Request1({{"id", "2371"}}));
  EXPECT_FALSE(r.received);
  EXPECT_TRUE(WaitUntil([&] { return Counted(1, "2371", "old_failed") == 1; }));
  EXPECT_TRUE(new_->Running());
}

TEST_F(ShadowService, AfterTheSwitchThisServiceAnswersAndComparesAfterwards) {
  StartNew("new");
  const auto ours = Exchange(static_cast<std::uint16_t>(new_folder_->Port(1)),
                             Request1({{"id", "2375"}}));
  ASSERT_EQ(ours.status, 200);
  EXPECT_EQ(TransportDecode(ours.body, 2).find("as the old database has it"), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return Counted(1, "2375", "different") == 1; }));
  EXPECT_EQ(Differences().size(), 1u);
  // A write is never sent to the old service in this mode.
  const std::string marker = "shadow-new-" + std::to_string(testing::FreePort());
  Exchange(static_cast<std::uint16_t>(new_folder_->Port(1)),
           Request1({{"id", "2372"}, {"ccountry", marker}}));
  EXPECT_EQ(Calls(testing::TestDatabaseSettings().database, "sp_province_select_2372", marker), 1);
  EXPECT_EQ(Calls(old_database_, "sp_province_select_2372", marker), 0);
}

TEST_F(ShadowService, AfterTheSwitchDownloadsArriveWholeAndAreCompared) {
  // Listeners 4 and 7 find their files through the file tests' procedures (both services'
  // sessions are made after this).
  testing::SetEnv("PGOPTIONS", "-c search_path=veltra_files_it,public");
  StartOld();
  StartNew("new");
  // An image of person `unique` and a link to a file, known alike to both databases.
  const std::string unique = std::to_string(100000 + testing::FreePort());
  testing::TempFolder files("veltra-shadow-files-");
  struct Case {
    const char* name;
    int listener;
    std::size_t bytes;
    std::string sql;  // makes the database know the file
    std::string request;
    std::string count_key;
  };
  const auto image = files.path() / "image.png", file = files.path() / "file.pdf";
  const Case kCases[] = {
      {"an image on listener 4", 4, 13656,
       "insert into veltra_files_it.image(id_images, cp, nfile, path, stored) values (" + unique +
           ", '" + unique + "', 'image.png', '" + image.string() + "', true) returning cp",
       testing::SimpleRequest("GET", "/?cp=" + unique + "&id_images=" + unique), "all"},
      {"a file by link on listener 7", 7, 12809,
       "insert into veltra_files_it.link(link, s_result, path) values ('link-" + unique +
           "', '1', '" + file.string() + "') returning link",
       testing::SimpleRequest("GET", "/link-" + unique), "all"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.bytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    testing::WriteText(c.listener == 4 ? image : file, bytes);
    OnBothDatabases(c.sql);
    const auto direct = Exchange(static_cast<std::uint16_t>(old_folder_->Port(c.listener)), c.request);
    ASSERT_EQ(direct.status, 200);
    ASSERT_GE(direct.body.size(), c.bytes);  // Base64 on listener 4
    const auto ours = Exchange(static_cast<std::uint16_t>(new_folder_->Port(c.listener)), c.request);
    EXPECT_EQ(ours.body.size(), direct.body.size());
    EXPECT_TRUE(ours.raw == direct.raw);  // bytes too many to print
    EXPECT_TRUE(WaitUntil([&] { return Counted(c.listener, c.count_key, "same") == 1; }))
        << new_->parts.ShadowReport()->MetricsText();
  }
}

TEST_F(ShadowService, AListenerWhoseOldServiceCannotBeSetUpDoesNotStartAndTheOthersRelay) {
  // Listener 1's old service speaks TLS, and its CA file cannot be read.
  old_port1_ = 443;
  more_shadow_ = "Old_CA_File=" + (old_folder_->Root() / "no-such-ca.crt").string() + "\n";
  StartNew("old");
  std::vector<std::string> said;
  for (const auto& box : new_->console.Boxes()) {
    if (box.find("does not start") != std::string::npos) said.push_back(box);
  }
  ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(new_->console.Boxes());
  EXPECT_EQ(said[0].rfind("Listener 1 does not start: [shadow] Old_CA_File: ", 0), 0u) << said[0];
  EXPECT_NE(said[0].find("no-such-ca.crt"), std::string::npos) << said[0];
  // Nothing answers on listener 1 (a write sent there reaches no database).
  EXPECT_FALSE(new_->service.host->ListenerActive(1));
  EXPECT_FALSE(Exchange(static_cast<std::uint16_t>(new_folder_->Port(1)),
                        Request1({{"id", "2371"}})).received);
  const std::string request = Request2("id=0");
  const auto direct = Exchange(static_cast<std::uint16_t>(old_folder_->Port(2)), request);
  ASSERT_TRUE(direct.received);
  EXPECT_EQ(Exchange(static_cast<std::uint16_t>(new_folder_->Port(2)), request).raw, direct.raw);
}

}  // namespace
}  // namespace veltra
