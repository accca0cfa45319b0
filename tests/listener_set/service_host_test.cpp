/*
 * Tests how ServiceHost starts, stops and restarts its numbered listeners, driven by StartStop,
 * TryStart, Tick and the PortControl commands against a fake clock, a recording console and a
 * recording view. The fixture gives the host a date callback that counts its calls and can be made
 * to throw. A start and a stop each call it once, so date_calls counts how many of them ran and a
 * daily restart adds two. Bind must come before any start, and each case checks the results, the
 * console's boxes and start/stop records, and whether real sockets answer.
 */
#include "listener_set/service_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <boost/asio.hpp>

#include "daemon/service_notify.h"
#include "tests/support/default_answer.h"
#include "tests/support/recording_console.h"
#include "tests/support/test_files.h"

namespace veltra {
namespace {

using testing::Exchange;
using testing::FakeClock;
using testing::FreePort;
using testing::RecordingConsole;
using testing::SimpleRequest;
using testing::TempFolder;

// The exact box shown when a certificate file under MySSL cannot be found, with its "\n\r"
// separators kept, since the boxes are compared whole.
const std::string kMissingCertificates =
    "Not found Certificat Files \n\rMySSL\\Cabundle.crt\n\rMySSL\\CRT.crt\n\rMySSL\\Private-key.crt"
    "\n\rin root path";

// Records every view call, each one appended under the one mutex so that the test can read the
// vectors after the host's calls.
struct RecordingView : HostView {
  std::mutex mutex;
  std::vector<std::string> restart_times;
  std::vector<std::string> clocks;
  std::vector<bool> clock_running;
  void ShowRestartTime(std::string_view t) override { std::lock_guard l(mutex); restart_times.emplace_back(t); }
  void ShowClock(std::string_view t) override { std::lock_guard l(mutex); clocks.emplace_back(t); }
  void ShowClockRunning(bool r) override { std::lock_guard l(mutex); clock_running.push_back(r); }
};

// Builds one host over a temporary folder that holds certificates, with two free ports for
// listeners 1 and 2.
struct ServiceHostTest : ::testing::Test {
  TempFolder dir;
  TServiceSettings settings;
  RecordingConsole console;
  // RestartLabel takes its time from this clock, so a start here shows "10:15:02".
  FakeClock clock{{2026, 12, 11, 10, 15, 2, 0}};
  RecordingView view;
  std::atomic<int> date_calls{0};
  // When set, the date callback throws, and its "connection refused" is what the tests expect
  // verbatim as a box or as TryStart's reason.
  std::atomic<bool> database_down{false};
  std::atomic<int> end_calls{0};
  std::unique_ptr<ServiceHost> host;
  std::uint16_t port1 = 0, port2 = 0;

  void SetUp() override {
    testing::MakeCertificates(dir.path());
    settings.ExeFolder = dir.folder();
    port1 = FreePort();
    port2 = FreePort();
    // Seven port texts, one per listener; the sixth, "-3", is negative, so listener 6 never
    // starts.
    SetPorts({std::to_string(port1), std::to_string(port2), "0", "0", "0", "-3", "0"});
    // The date callback returns fixed text, which RestartLabel puts before the clock time with two
    // spaces between, as in "1405/09/20  10:15:02".
    host = std::make_unique<ServiceHost>(settings, console, clock, [this] {
      ++date_calls;
      if (database_down) throw std::runtime_error("connection refused");
      return std::string("1405/09/20");
    }, &view);
    // Results of kEndProcess must call this exactly once; end_calls checks it.
    host->OnEndProcess([this] { ++end_calls; });
  }
  void SetPorts(const std::vector<std::string>& ports) {
    for (std::size_t i = 0; i < ports.size(); ++i) settings.Port[i] = ports[i];
  }
  // Turns the port texts into the bindings Bind takes: atoi gives 0 for text that is not a number,
  // and anything not above 0 becomes 0, so "-3" is bound as 0.
  void BindFromSettings() {
    std::array<int, 7> bound{};
    for (int i = 0; i < 7; ++i) {
      int p = std::atoi(settings.Port[i].c_str());
      bound[i] = p > 0 ? p : 0;
    }
    host->Bind(bound);
  }
  // True only for a 200 answer; a stopped listener gives no 200.
  bool Answers(std::uint16_t port) { return Exchange(port, SimpleRequest("GET", "/")).status == 200; }
};

// StartStop toggles: the first call starts, the second stops, and both refresh the label and call
// the date callback.
TEST_F(ServiceHostTest, StartThenStop) {
  BindFromSettings();
  EXPECT_FALSE(host->Running());
  EXPECT_EQ(host->RestartLabel(), "----");
  ASSERT_EQ(host->StartStop(), ActionResult::kStarted);
  EXPECT_TRUE(console.Boxes().empty());
  EXPECT_TRUE(host->Running());
  EXPECT_TRUE(host->TimerEnabled());
  EXPECT_TRUE(host->ListenerActive(1));
  EXPECT_TRUE(host->ListenerActive(2));
  EXPECT_FALSE(host->ListenerActive(6));  // a negative port is never started
  EXPECT_TRUE(Answers(port1));
  EXPECT_TRUE(Answers(port2));
  EXPECT_EQ(host->RestartLabel(), "1405/09/20  10:15:02");
  EXPECT_EQ(console.StartStop(), std::vector<bool>{true});
  EXPECT_EQ(view.clock_running, std::vector<bool>{true});

  clock.Set({2026, 12, 11, 11, 0, 0, 0});
  ASSERT_EQ(host->StartStop(), ActionResult::kStopped);
  EXPECT_FALSE(host->Running());
  EXPECT_FALSE(host->TimerEnabled());
  EXPECT_FALSE(host->ListenerActive(1));
  EXPECT_FALSE(Answers(port1));
  EXPECT_EQ(host->RestartLabel(), "1405/09/20  11:00:00");  // Stop refreshes the label too
  EXPECT_EQ(console.StartStop(), (std::vector<bool>{true, false}));
  EXPECT_EQ(view.clock_running, (std::vector<bool>{true, false}));
  EXPECT_EQ(date_calls, 2);
}

// Each case gets its own console, settings and certificate folder, so a removed or looped file
// never touches the fixture's folder. Every case must leave nothing running, no start/stop record
// and exactly one box.
TEST_F(ServiceHostTest, ActionsThatChangeNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> ports;
    bool database_down;
    const char* missing_file;  // under MySSL
    ActionResult result;
    std::string message;
    // Only used with missing_file set, which names the file to loop.
    bool unexaminable = false;  // the file is replaced by a link to itself
  };
  const Case kCases[] = {
      {"no active port", {"0", "0", "0", "0", "0", "-1", "0"}, false, nullptr,
       ActionResult::kNoActivePort, "There is no active port "},
      {"database unreachable", {"1", "0", "0", "0", "0", "0", "0"}, true, nullptr,
       ActionResult::kFailed, "connection refused"},
      {"port text not an integer", {"8o80", "0", "0", "0", "0", "0", "0"}, false, nullptr,
       ActionResult::kFailed, "'8o80' is not a valid integer value"},
      {"missing CA bundle", {"1", "0", "0", "0", "0", "0", "0"}, false, "Cabundle.crt",
       ActionResult::kEndProcess, kMissingCertificates},
      {"missing key", {"1", "0", "0", "0", "0", "0", "0"}, false, "Private-key.crt",
       ActionResult::kEndProcess, kMissingCertificates},
      // The system cannot examine it (a link to itself): as good as missing.
      {"certificate that cannot be examined", {"1", "0", "0", "0", "0", "0", "0"}, false,
       "CRT.crt", ActionResult::kEndProcess, kMissingCertificates, true},
  };
  // The port texts come from the case, while Bind below always gets listener 1 alone, so a text
  // such as "8o80" fails when StartStop parses it.
  for (const auto& c : kCases) {
    RecordingConsole local;
    TServiceSettings s = settings;
    for (int i = 0; i < 7; ++i) s.Port[i] = c.ports[i];
    TempFolder other;
    testing::MakeCertificates(other.path());
    s.ExeFolder = other.folder();
    // The file is removed first; an unexaminable case then puts something in its place that cannot
    // be examined.
    if (c.missing_file) std::filesystem::remove(other.path() / "MySSL" / c.missing_file);
    if (c.unexaminable) {
#ifdef _WIN32
      // On Windows the folder name holds a character the system refuses, so the certificate path
      // cannot be examined at all.
      s.ExeFolder = other.folder() + "bad|name\\";  // a name Windows refuses outright
#else
      const auto loop = other.path() / "MySSL" / c.missing_file;
      // A link to itself: any look at its status fails, so the file counts as missing.
      std::filesystem::create_symlink(loop, loop);
#endif
    }
    int ends = 0;
    ServiceHost h(s, local, clock, [&]() -> std::string {
      if (c.database_down) throw std::runtime_error("connection refused");
      return "d";
    });
    h.OnEndProcess([&] { ++ends; });
    h.Bind({1, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(h.StartStop(), c.result) << c.name;
    EXPECT_EQ(local.Boxes(), std::vector<std::string>{c.message}) << c.name;
    EXPECT_FALSE(h.Running()) << c.name;
    EXPECT_FALSE(h.ListenerActive(1)) << c.name;
    EXPECT_TRUE(local.StartStop().empty()) << c.name;
    // Only kEndProcess runs the end-of-process callback.
    EXPECT_EQ(ends, c.result == ActionResult::kEndProcess ? 1 : 0) << c.name;
  }
}

// Listeners start in order and stop at the first that fails: port2 is held by another listener, so
// listener 1 runs, listener 3 is never tried, and Running stays false because not every listener
// runs.
TEST_F(ServiceHostTest, ListenerThatCannotStartStopsTheOrder) {
  // Listener 2's port is taken: listener 1 keeps running, listener 3 is not started.
  HttpListener squatter(9, ServiceMemoLog(console));
  // Takes port2 before the host's start.
  squatter.Start(port2, CertificateFiles(dir.folder()));
  const std::uint16_t port3 = FreePort();
  settings.Port[2] = std::to_string(port3);
  BindFromSettings();
  EXPECT_EQ(host->StartStop(), ActionResult::kFailed);
  EXPECT_EQ(console.Boxes(),
            std::vector<std::string>{"Could not bind socket. Address and port are already in use."});
  EXPECT_TRUE(host->ListenerActive(1));
  EXPECT_FALSE(host->ListenerActive(3));
  EXPECT_FALSE(host->Running());
  squatter.Stop();
  // Pressing Start again retries; the running listener is left as it is.
  EXPECT_EQ(host->StartStop(), ActionResult::kStarted);
  EXPECT_TRUE(host->ListenerActive(2));
  EXPECT_TRUE(host->ListenerActive(3));
}

// The file exists, so the check for missing files passes; loading it fails instead, which gives
// kFailed rather than kEndProcess.
TEST_F(ServiceHostTest, UnloadableCertificateFailsTheStart) {
  testing::WriteFile(dir.path() / "MySSL" / "CRT.crt", "not a certificate");
  BindFromSettings();
  EXPECT_EQ(host->StartStop(), ActionResult::kFailed);
  ASSERT_EQ(console.Boxes().size(), 1u);
  EXPECT_NE(console.Boxes()[0].find("Could not load certificate"), std::string::npos);
  EXPECT_FALSE(host->ListenerActive(1));
}

// No Bind was called, so the start fails with one box and nothing is bound.
TEST_F(ServiceHostTest, WithoutStartupBindingsNothingStarts) {
  EXPECT_EQ(host->StartStop(), ActionResult::kFailed);
  EXPECT_FALSE(host->ListenerActive(1));
  EXPECT_EQ(console.Boxes().size(), 1u);
}

// The date-call counts add up from the start's 1: only the tick at 00:00:01 restarts, a stop and a
// start, which makes 3; midnight itself and the next second leave it as it was.
TEST_F(ServiceHostTest, DailyRestartAtOneSecondPastMidnight) {
  BindFromSettings();
  ASSERT_EQ(host->StartStop(), ActionResult::kStarted);
  struct Step { const char* name; LocalDateTime at; int date_calls_after; };
  const Step kSteps[] = {
      {"an ordinary second", {2026, 12, 11, 23, 59, 59, 0}, 1},
      {"midnight itself", {2026, 12, 12, 0, 0, 0, 0}, 1},
      {"one second past midnight", {2026, 12, 12, 0, 0, 1, 0}, 3},
      {"the next second", {2026, 12, 12, 0, 0, 2, 0}, 3},
  };
  for (const auto& s : kSteps) {
    clock.Set(s.at);
    host->Tick();
    EXPECT_EQ(date_calls, s.date_calls_after) << s.name;
    EXPECT_TRUE(host->Running()) << s.name;
  }
  // The label comes from the restart's start, and the view's clock shows the last tick's time
  // alone.
  EXPECT_EQ(host->RestartLabel(), "1405/09/20  00:00:01");
  EXPECT_EQ(console.StartStop(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(view.clocks.back(), "00:00:02");
  EXPECT_TRUE(Answers(port1));
}

// Certificates are checked again at the restart's start, so the file removed after the first start
// is only noticed at 00:00:01.
TEST_F(ServiceHostTest, DailyRestartWithACertificateGoneEndsTheProcess) {
  BindFromSettings();
  ASSERT_EQ(host->StartStop(), ActionResult::kStarted);
  std::filesystem::remove(dir.path() / "MySSL" / "CRT.crt");
  clock.Set({2026, 12, 12, 0, 0, 0, 0});
  EXPECT_EQ(host->Tick(), std::nullopt);  // no restart this second: nothing to act on
  clock.Set({2026, 12, 12, 0, 0, 1, 0});
  EXPECT_EQ(host->Tick(), ActionResult::kEndProcess);
  EXPECT_EQ(console.Boxes(), std::vector<std::string>{kMissingCertificates});
  EXPECT_EQ(end_calls, 1);
}

// A busy or suspended machine may tick late: the first tick at or past 00:00:01 restarts,
// and that day's later ticks do not.
TEST_F(ServiceHostTest, ALateTickStillRestartsOnce) {
  BindFromSettings();
  ASSERT_EQ(host->StartStop(), ActionResult::kStarted);
  struct Step { const char* name; LocalDateTime at; int date_calls_after; };
  // A late tick at 00:00:03 still restarts (1 becomes 3), later ticks that day do not, and a clock
  // jump over the next midnight restarts once more (3 becomes 5).
  const Step kSteps[] = {
      {"just before midnight", {2026, 12, 11, 23, 59, 58, 0}, 1},
      {"the tick comes three seconds late", {2026, 12, 12, 0, 0, 3, 0}, 3},
      {"the next tick", {2026, 12, 12, 0, 0, 4, 0}, 3},
      {"later that day", {2026, 12, 12, 18, 0, 0, 0}, 3},
      {"a machine asleep over the next midnight", {2026, 12, 13, 7, 30, 0, 0}, 5},
      {"and awake after", {2026, 12, 13, 7, 30, 1, 0}, 5},
  };
  for (const auto& s : kSteps) {
    clock.Set(s.at);
    host->Tick();
    EXPECT_EQ(date_calls, s.date_calls_after) << s.name;
  }
  // Three starts and two stops: the first start and two restarts.
  EXPECT_EQ(console.StartStop(), (std::vector<bool>{true, false, true, false, true}));
}

// The restart is a day's first tick past the moment, counted from the Start: a service
// started in the afternoon does not restart at its first tick.
TEST_F(ServiceHostTest, NoRestartAtTheFirstTickAfterAStart) {
  BindFromSettings();
  // Started after that day's 00:00:01, so the next restart falls on the following day.
  clock.Set({2026, 12, 12, 0, 0, 5, 0});
  ASSERT_EQ(host->StartStop(), ActionResult::kStarted);
  clock.Set({2026, 12, 12, 0, 0, 6, 0});
  host->Tick();
  EXPECT_EQ(date_calls, 1);
}

// Bind_Address: the listeners take that address only (here a second loopback address, so
// that 127.0.0.1 is refused).
TEST_F(ServiceHostTest, ListenersBindTheConfiguredAddress) {
  settings.Bind_Address = "127.0.0.2";
  BindFromSettings();
  ASSERT_EQ(host->StartStop(), ActionResult::kStarted);
  EXPECT_FALSE(Exchange(port1, SimpleRequest("GET", "/")).received);
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.2"), port1}, ec);
  EXPECT_FALSE(ec) << ec.message();
}

// The headless service's start while its database is away: nothing shown, the driver's
// message given back, nothing started; the next try starts.
TEST_F(ServiceHostTest, TryStartGivesBackTheDatabaseFailure) {
  // TryStart puts the failure's message in why and shows no box; once it runs, a further TryStart
  // reports kStarted without calling the date callback again, so the failed try and the start make
  // 2.
  BindFromSettings();
  database_down = true;
  std::string why;
  EXPECT_EQ(host->TryStart(why), ActionResult::kDatabaseAway);
  EXPECT_EQ(why, "connection refused");
  EXPECT_TRUE(console.Boxes().empty());
  EXPECT_FALSE(host->ListenerActive(1));
  database_down = false;
  EXPECT_EQ(host->TryStart(why), ActionResult::kStarted);
  EXPECT_TRUE(Answers(port1));
  EXPECT_EQ(host->TryStart(why), ActionResult::kStarted);  // running already: no second start
  EXPECT_EQ(date_calls, 2);
}

// While stopped, Tick neither calls the date callback nor shows a clock.
TEST_F(ServiceHostTest, TimerIdleWhileStopped) {
  BindFromSettings();
  clock.Set({2026, 12, 12, 0, 0, 1, 0});
  host->Tick();
  EXPECT_EQ(date_calls, 0);
  EXPECT_TRUE(view.clocks.empty());
}

// A date failure at the restart shows its message as a box, while the listeners keep answering.
TEST_F(ServiceHostTest, DatabaseDownAtMidnightKeepsListenersRunning) {
  BindFromSettings();
  ASSERT_EQ(host->StartStop(), ActionResult::kStarted);
  database_down = true;
  clock.Set({2026, 12, 12, 0, 0, 1, 0});
  host->Tick();
  EXPECT_TRUE(host->Running());
  EXPECT_TRUE(Answers(port1));
  EXPECT_EQ(console.Boxes(), std::vector<std::string>{"connection refused"});
}

// StopListener1 stops listener 1 alone: Running follows listener 1 and turns false, while the
// timer stays enabled. The console records each command, the repeated start too, giving four
// records.
TEST_F(ServiceHostTest, PortCommandsActOnListenerOneAlone) {
  BindFromSettings();
  ASSERT_EQ(host->StartStop(), ActionResult::kStarted);
  PortControl& control = *host;
  control.StopListener1();
  EXPECT_FALSE(host->ListenerActive(1));
  EXPECT_TRUE(host->ListenerActive(2));
  EXPECT_FALSE(host->Running());       // the caption reads "Start"
  EXPECT_TRUE(host->TimerEnabled());   // the timer keeps its state
  EXPECT_FALSE(Answers(port1));
  EXPECT_TRUE(Answers(port2));
  control.StartListener1();
  EXPECT_TRUE(host->ListenerActive(1));
  EXPECT_TRUE(host->Running());
  EXPECT_TRUE(Answers(port1));
  control.StartListener1();  // no change when it already runs
  EXPECT_TRUE(Answers(port1));
  EXPECT_EQ(console.StartStop(), (std::vector<bool>{true, false, true, true}));
}

// After a remote stop of listener 1, the daily restart starts every listener again, listener 1
// included.
TEST_F(ServiceHostTest, DailyRestartAfterRemoteStopStartsEverything) {
  BindFromSettings();
  ASSERT_EQ(host->StartStop(), ActionResult::kStarted);
  host->StopListener1();
  clock.Set({2026, 12, 12, 0, 0, 1, 0});
  host->Tick();
  EXPECT_TRUE(host->Running());
  EXPECT_TRUE(host->ListenerActive(1));
  EXPECT_TRUE(host->ListenerActive(2));
  EXPECT_TRUE(Answers(port1));
}

// A listener disabled before the start is skipped with a line in the service memo and no box,
// while the others start. Each start (the first and the restart's) writes that line once, and
// StartListener1 writes none, so there are 2 lines.
TEST_F(ServiceHostTest, ADisabledListenerNeverStartsAndTheOthersDo) {
  host->Disable(1, "its relay could not be set up");
  BindFromSettings();
  ASSERT_EQ(host->StartStop(), ActionResult::kStarted);
  EXPECT_FALSE(host->ListenerActive(1));
  EXPECT_TRUE(host->ListenerActive(2));
  EXPECT_FALSE(Answers(port1));
  EXPECT_TRUE(Answers(port2));
  EXPECT_TRUE(console.Boxes().empty());
  const auto memo = console.Lines(Memo::kService);
  ASSERT_EQ(memo.size(), 1u);
  EXPECT_NE(memo[0].find("Listener 1 not started: its relay could not be set up"),
            std::string::npos) << memo[0];
  // Neither a remote start nor the daily restart starts it.
  host->StartListener1();
  EXPECT_FALSE(host->ListenerActive(1));
  clock.Set({2026, 12, 12, 0, 0, 1, 0});
  host->Tick();
  EXPECT_FALSE(host->ListenerActive(1));
  EXPECT_TRUE(host->ListenerActive(2));
  EXPECT_EQ(console.Lines(Memo::kService).size(), 2u);
}

// Listeners without a handler of their own answer with kDefaultBody.
TEST_F(ServiceHostTest, HandlersByListenerNumber) {
  host->SetHandler(2, [](const HttpRequest&, HttpResponse& res) { res.body = "two"; });
  BindFromSettings();
  ASSERT_EQ(host->StartStop(), ActionResult::kStarted);
  EXPECT_EQ(Exchange(port2, SimpleRequest("GET", "/")).body, "two");
  EXPECT_EQ(Exchange(port1, SimpleRequest("GET", "/")).body, std::string(kDefaultBody));
}

// The watchdog over real listeners: a request whose handler is held on purpose stops the
// pings once it has run a whole interval with nothing else ending (one ping at half an
// interval, none after); requests that keep being answered on another listener meanwhile (a
// busy service) keep them coming; released, the work turns and the pings come back.
TEST_F(ServiceHostTest, TheWatchdogSeesAWorkerHeldOnPurpose) {
  // Counts only the watchdog pings, ignoring any other state sent.
  struct Pings : NotifySink {
    std::atomic<int> count{0};
    void Notify(std::string_view state) override {
      if (state == "WATCHDOG=1") ++count;
    }
  };
  struct Case { const char* name; bool busy; int pings; };
  // Expected pings over the three seconds of checks while listener 1's handler is held, as the
  // comment above the test describes.
  const Case kCases[] = {{"held, nothing else ending", false, 1}, {"held, listener 2 busy", true, 6}};
  for (const auto& c : kCases) {
    // The first round uses the fixture's host; the round before resets it, so the next round
    // builds a new host on fresh ports.
    if (!host) SetUp();
    std::promise<void> release;
    // The handler holds a copy of the shared future and blocks in wait() until release is set.
    std::shared_future<void> released = release.get_future().share();
    host->SetHandler(1, [released](const HttpRequest&, HttpResponse& res) {
      released.wait();
      res.body = "one";
    });
    host->SetHandler(2, [](const HttpRequest&, HttpResponse& res) { res.body = "two"; });
    BindFromSettings();
    ASSERT_EQ(host->StartStop(), ActionResult::kStarted) << c.name;
    Pings pings;
    using namespace std::chrono_literals;
    // The watchdog's time is given to each Check from t0, not read from a clock, so the three
    // seconds pass at once.
    const Watchdog::Clock::time_point t0{};
    Watchdog dog(pings, 1000ms, host->Progress(), t0);
    // Sent on another thread, since its answer does not come until release.
    auto held = std::async(std::launch::async, [this] { return Exchange(port1, SimpleRequest("GET", "/")); });
    // Waits up to 10 s for the held request to be counted as under way before the checks begin.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         host->Progress().UnderWay() == 0 && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(host->Progress().UnderWay(), 1u) << c.name;
    // Three seconds of the watchdog's time, the worker held from the start.
    for (auto t = 0ms; t <= 3000ms; t += 250ms) {
      if (c.busy) {
        EXPECT_EQ(Exchange(port2, SimpleRequest("GET", "/")).body, "two") << c.name;
      }
      dog.Check(t0 + t);
    }
    EXPECT_EQ(pings.count, c.pings) << c.name;
    release.set_value();
    EXPECT_EQ(held.get().body, "one") << c.name;
    // Waits until the held request has ended, so the check at 3500 ms sees the work turned and
    // sends one more ping.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         host->Progress().UnderWay() != 0 && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    dog.Check(t0 + 3500ms);
    EXPECT_EQ(pings.count, c.pings + 1) << c.name;
    // Destroys the host so that the next round's check sees none and runs SetUp again.
    host.reset();
  }
}

}  // namespace
}  // namespace veltra
