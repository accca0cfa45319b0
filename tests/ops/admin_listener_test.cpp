// The monitoring listener over real sockets, in front of a listener set of real listeners
// and the private PostgreSQL cluster of scripts/test, reached through a relay the test
// closes to stop the database as the service sees it.
#include "ops/admin_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/listener_wiring.h"
#include "listener_set/service_host.h"
#include "tests/ops/port_gate.h"
#include "tests/ops/prometheus_reader.h"
#include "tests/support/environment.h"
#include "tests/support/recording_console.h"
#include "tests/support/test_database.h"
#include "tests/support/test_files.h"

namespace veltra::ops {
namespace {

using namespace std::chrono_literals;
using testing::Exchange;
using testing::FakeClock;
using testing::PrometheusReader;
using testing::RecordingConsole;
using testing::SimpleRequest;
using testing::TempFolder;

// Listeners 1 and 2 answer the status their query names ("/?404"); "/?throw" fails.
void AnswerAsAsked(const HttpRequest& req, HttpResponse& res) {
  if (req.query == "throw") throw std::runtime_error("failed as asked");
  if (!req.query.empty()) res.status = std::stoi(req.query);
  res.body = "answered";
}

struct AdminListenerTest : ::testing::Test {
  TempFolder dir;
  TServiceSettings settings;
  RecordingConsole console;
  FakeClock clock{{2026, 12, 11, 10, 15, 2, 0}};
  Metrics metrics;
  std::unique_ptr<testing::PortGate> gate;
  std::unique_ptr<DatabaseProbe> probe;
  std::unique_ptr<AdminPages> pages;
  std::unique_ptr<ServiceHost> host;
  std::unique_ptr<AdminListener> admin;

  void SetUp() override {
    ASSERT_TRUE(testing::TestDatabaseIsSet());
    testing::MakeCertificates(dir.path());
    settings.ExeFolder = dir.folder();
    settings.Max_Header_Bytes = 1024;
    settings.Header_Timeout_Seconds = 1;  // so that a header can be trickled past it
    host = std::make_unique<ServiceHost>(settings, console, clock, [] { return std::string("1405/09/20"); });
    for (int n = 1; n <= kListenerCount; ++n) host->SetCounters(n, metrics.listeners[n - 1]);
    host->SetHandler(1, AnswerAsAsked);
    host->SetHandler(2, AnswerAsAsked);
    // A port found free may be taken by another process before it is bound: then again.
    std::array<int, 7> bound{};
    for (int attempt = 0; attempt < 5 && !host->Running(); ++attempt) {
      const auto free = testing::FreeLoopbackPorts<2>();
      bound = {free[0], free[1], 0, 0, 0, 0, 0};
      settings.Port = {};
      settings.Port[0] = std::to_string(free[0]);
      settings.Port[1] = std::to_string(free[1]);
      for (int n = 2; n < 7; ++n) settings.Port[n] = "0";
      host->Bind(bound);
      host->StartStop();
    }
    ASSERT_TRUE(host->Running()) << (console.Boxes().empty() ? "" : console.Boxes().back());

    gate = std::make_unique<testing::PortGate>(testing::Env("VELTRA_TEST_PG_HOST"),
                                               static_cast<std::uint16_t>(std::stoi(testing::Env("VELTRA_TEST_PG_PORT"))));
    db::ConnectionSettings database = testing::TestDatabaseSettings();
    database.server = "127.0.0.1," + std::to_string(gate->Port());
    // Asked again after 100 ms rather than a second, so that the test need not wait.
    probe = std::make_unique<DatabaseProbe>(SelectOneQuery(database, 2), 100ms, 2s);
    pages = std::make_unique<AdminPages>(metrics, bound, *probe, [] { return db::PoolCounts{}; },
                                         "test");
    admin = std::make_unique<AdminListener>(
        "127.0.0.1", 0,
        [this](const HttpRequest& req, HttpResponse& res) { res = pages->Answer(req.method, req.target); },
        [](const std::string&) {});
    ASSERT_NE(admin->LocalPort(), 0);
  }

  testing::Response Admin(const std::string& method, const std::string& target) {
    return Exchange(admin->LocalPort(), SimpleRequest(method, target));
  }
  // /health once it answers `status`, asked again while the probe's answer may still be the
  // one before the change (it is shared for the probe's interval, and a query under way when
  // the database went away may still end well); the last answer after 10 s otherwise.
  testing::Response HealthOnce(int status) {
    auto health = Admin("GET", "/health");
    for (int i = 0; i < 200 && health.status != status; ++i) {
      std::this_thread::sleep_for(50ms);
      health = Admin("GET", "/health");
    }
    return health;
  }
  // /metrics once every connection the test made to the service's listeners is closed: a
  // refused request's rest is counted while it is drained, after its answer was sent.
  PrometheusReader MetricsOnceClosed() {
    const auto open_connections = [](const PrometheusReader& m) {
      double open = 0;
      for (int n = 1; n <= kListenerCount; ++n) {
        open += m.Value("veltra_connections_open", "listener=\"" + std::to_string(n) + "\"");
      }
      return open;
    };
    PrometheusReader metrics_text(Admin("GET", "/metrics").body);
    for (int i = 0; i < 200 && open_connections(metrics_text) != 0; ++i) {
      std::this_thread::sleep_for(50ms);
      metrics_text = PrometheusReader(Admin("GET", "/metrics").body);
    }
    EXPECT_EQ(open_connections(metrics_text), 0) << "connections still open after 10 s";
    return metrics_text;
  }
};

TEST_F(AdminListenerTest, HealthFollowsTheDatabaseAndTheListeners) {
  const std::string all_running = R"("listeners":{"1":"running","2":"running"})";
  auto health = HealthOnce(200);
  EXPECT_EQ(health.status, 200) << health.body;
  EXPECT_EQ(health.Header("Content-Type"), "application/json");
  EXPECT_EQ(health.body, R"({"status":"ok",)" + all_running + R"(,"database":"ok"})" "\n");

  gate->Close();
  health = HealthOnce(503);
  EXPECT_EQ(health.status, 503) << health.body;
  EXPECT_NE(health.body.find(R"({"status":"fail",)" + all_running + R"(,"database":")"),
            std::string::npos)
      << health.body;
  EXPECT_EQ(health.body.find(R"("database":"ok")"), std::string::npos) << health.body;

  gate->Open();
  health = HealthOnce(200);
  EXPECT_EQ(health.status, 200) << health.body;

  // The operator's Stop stops every listener: the service is down for its clients.
  ASSERT_EQ(host->StartStop(), ActionResult::kStopped);
  health = Admin("GET", "/health");
  EXPECT_EQ(health.status, 503) << health.body;
  EXPECT_EQ(health.body,
            R"({"status":"fail","listeners":{"1":"stopped","2":"stopped"},"database":"ok"})" "\n");
  ASSERT_EQ(host->StartStop(), ActionResult::kStarted);
  health = Admin("GET", "/health");
  EXPECT_EQ(health.status, 200) << health.body;

  // Listener 5's port_01_stop stops listener 1 alone.
  host->StopListener1();
  health = Admin("GET", "/health");
  EXPECT_EQ(health.status, 503) << health.body;
  EXPECT_NE(health.body.find(R"("listeners":{"1":"stopped","2":"running"})"), std::string::npos);
  host->StartListener1();
  EXPECT_EQ(Admin("GET", "/health").status, 200);
}

TEST_F(AdminListenerTest, MetricsCountExactlyTheRequestsSent) {
  const auto port1 = host->ListenerPort(1), port2 = host->ListenerPort(2);
  struct Sent { std::uint16_t port; std::string request; int status; };
  const std::string big_header = "X-Padding: " + std::string(2048, 'a') + "\r\n";
  const Sent kSent[] = {
      {port1, SimpleRequest("GET", "/"), 200},
      {port1, SimpleRequest("POST", "/", "a=1"), 200},
      {port1, SimpleRequest("GET", "/?204"), 204},
      {port1, SimpleRequest("GET", "/?404"), 404},
      {port1, SimpleRequest("GET", "/?throw"), 500},
      {port2, SimpleRequest("GET", "/?302"), 302},
      {port2, SimpleRequest("GET", "/", "", big_header), 431},  // refused before any handler
  };
  for (const auto& s : kSent) {
    EXPECT_EQ(Exchange(s.port, s.request).status, s.status) << s.request.substr(0, 40);
  }

  const auto answer = Admin("GET", "/metrics");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const PrometheusReader metrics_text = MetricsOnceClosed();
  struct Count { const char* listener; const char* code; double expected; };
  const Count kCounts[] = {
      {"1", "1xx", 0}, {"1", "2xx", 3}, {"1", "3xx", 0}, {"1", "4xx", 1}, {"1", "5xx", 1},
      {"2", "1xx", 0}, {"2", "2xx", 0}, {"2", "3xx", 1}, {"2", "4xx", 1}, {"2", "5xx", 0},
      {"3", "2xx", 0}, {"7", "2xx", 0},
  };
  for (const auto& c : kCounts) {
    EXPECT_EQ(metrics_text.Value("veltra_requests_total", std::string("listener=\"") + c.listener +
                                                               "\",code=\"" + c.code + "\""),
              c.expected)
        << "listener " << c.listener << ", " << c.code;
  }
  EXPECT_EQ(metrics_text.Value("veltra_request_duration_seconds_count", "listener=\"1\""), 5);
  EXPECT_EQ(metrics_text.Value("veltra_request_duration_seconds_count", "listener=\"2\""), 2);
  EXPECT_GT(metrics_text.Value("veltra_received_bytes_total", "listener=\"2\""), 2048);
  EXPECT_GT(metrics_text.Value("veltra_sent_bytes_total", "listener=\"1\""), 0);
  EXPECT_EQ(metrics_text.Value("veltra_listener_up", "listener=\"1\""), 1);
  EXPECT_EQ(metrics_text.Value("veltra_listener_up", "listener=\"3\""), 0);
  // The monitoring listener counts nothing of its own.
  EXPECT_EQ(metrics_text.Value("veltra_requests_total", "listener=\"1\",code=\"2xx\""), 3);
}

// A header sent a byte at a time is never silent, but never whole: the header deadline drops
// it, and /metrics counts the drop under that rule alone.
TEST_F(AdminListenerTest, CountsAHeaderTrickledPastItsDeadline) {
  namespace net = boost::asio;
  const auto dropped = [&](const char* rule) {
    return PrometheusReader(Admin("GET", "/metrics").body)
        .Value("veltra_connections_dropped_total", std::string("listener=\"1\",rule=\"") + rule + "\"");
  };
  net::io_context io;
  net::ip::tcp::socket slow(io);
  slow.connect({net::ip::make_address("127.0.0.1"), host->ListenerPort(1)});
  net::write(slow, net::buffer(std::string("GET / HTTP/1.1\r\nX-Slow: ")));
  boost::system::error_code ec;
  // A byte every 100 ms, for at most 10 s: far less than the read timeout between bytes.
  for (int i = 0; i < 100 && !ec && dropped("header_deadline") == 0; ++i) {
    std::this_thread::sleep_for(100ms);
    net::write(slow, net::buffer("a", 1), ec);
  }
  EXPECT_EQ(dropped("header_deadline"), 1);
  EXPECT_EQ(dropped("silence"), 0);
  EXPECT_EQ(dropped("cap"), 0);
  char byte;
  slow.read_some(net::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec) << "the connection is still open";
}

TEST_F(AdminListenerTest, RefusesOtherMethodsAndPaths) {
  auto answer = Admin("POST", "/health");
  EXPECT_EQ(answer.status, 405);
  EXPECT_EQ(answer.Header("Allow"), "GET");
  EXPECT_EQ(Admin("GET", "/").status, 404);
  EXPECT_EQ(Admin("DELETE", "/metrics").status, 405);
  const std::string big = "GET /metrics HTTP/1.1\r\nX-Padding: " + std::string(10000, 'a') + "\r\n\r\n";
  EXPECT_EQ(Exchange(admin->LocalPort(), big).status, 431);
}

TEST(AdminListener, BindsItsPortOnceItIsFree) {
  // A port held by another socket: the listener keeps trying and binds once it is let go.
  namespace net = boost::asio;
  net::io_context io;
  auto holder = std::make_unique<net::ip::tcp::acceptor>(
      io, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  const auto port = holder->local_endpoint().port();
  std::atomic<int> reports{0};
  AdminListener admin(
      "127.0.0.1", port,
      [](const HttpRequest&, HttpResponse& res) { res.body = "up"; },
      [&](const std::string&) { ++reports; });
  EXPECT_EQ(admin.LocalPort(), 0);
  holder.reset();
  for (int i = 0; i < 300 && admin.LocalPort() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(admin.LocalPort(), port);
  EXPECT_EQ(Exchange(port, SimpleRequest("GET", "/")).body, "up");
  EXPECT_EQ(reports, 0);  // it was not held long enough to be worth a message
}

// Slow clients (a header sent a byte now and then, as slowloris does) take more connections
// than the listener keeps; each new connection pushes out the one silent longest, so a health
// check, which sends its request at once, is answered every time.
TEST(AdminListener, AnswersHealthChecksWhileSlowClientsHoldThePort) {
  namespace net = boost::asio;
  AdminListener admin("127.0.0.1", 0, [](const HttpRequest&, HttpResponse& res) { res.body = "up"; },
                      [](const std::string&) {});
  ASSERT_NE(admin.LocalPort(), 0);
  net::io_context io;
  const net::ip::tcp::endpoint there(net::ip::make_address("127.0.0.1"), admin.LocalPort());
  std::vector<std::unique_ptr<net::ip::tcp::socket>> slow;
  const auto open_slow = [&] {
    auto s = std::make_unique<net::ip::tcp::socket>(io);
    boost::system::error_code ec;
    s->connect(there, ec);
    if (!ec) net::write(*s, net::buffer(std::string("GET /health HTTP/1.1\r\nX-Slow: ")), ec);
    slow.push_back(std::move(s));
  };
  const auto trickle = [&] {
    boost::system::error_code ignored;
    for (auto& s : slow) net::write(*s, net::buffer("a", 1), ignored);
  };
  const int kSlowClients = 4 * static_cast<int>(AdminListener::Limits().max_incoming_connections);
  for (int i = 0; i < kSlowClients; ++i) open_slow();
  int answered = 0;
  const int kChecks = 20;
  for (int i = 0; i < kChecks; ++i) {
    trickle();  // every slow client has just sent a byte: none of them is silent for long
    for (int j = 0; j < 5; ++j) open_slow();  // and more keep coming
    const auto health = Exchange(admin.LocalPort(), SimpleRequest("GET", "/health"), false, 5s);
    if (health.status == 200 && health.body == "up") ++answered;
  }
  EXPECT_EQ(answered, kChecks);
}

// The daemon and the window both start it through their ServiceParts.
TEST(AdminListenerSetting, ServesOnlyWhenAPortIsConfigured) {
  TServiceSettings settings;  // as start-up leaves it without Admin_Port
  RecordingConsole console;
  FakeClock clock{{2026, 12, 11, 10, 15, 2, 0}};
  {
    ServiceParts parts(settings, console, clock);
    parts.StartAdmin({8081, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(parts.AdminPort(), 0);
  }
  settings.Admin_Port = testing::FreePort();
  settings.ProviderName = "PostgreSQL";
  settings.DataBase_Server = "127.0.0.1," + std::to_string(testing::FreePort());  // nobody there
  ServiceParts parts(settings, console, clock);
  parts.StartAdmin({8081, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(parts.AdminPort(), settings.Admin_Port);
  const auto health = Exchange(parts.AdminPort(), SimpleRequest("GET", "/health"));
  EXPECT_EQ(health.status, 503);
  EXPECT_NE(health.body.find(R"({"status":"fail","listeners":{"1":"stopped"},"database":")"),
            std::string::npos)
      << health.body;
  EXPECT_TRUE(console.Boxes().empty());
}

}  // namespace
}  // namespace veltra::ops
