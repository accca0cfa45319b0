// The window's behaviour in front of the real service: start-up from a configuration file,
// the listener set on real loopback ports, the gateway over ODBC against the private
// PostgreSQL cluster of scripts/test, and the ways the program ends, drawn on a recording
// view with the two desktop hooks replaced.
#include "window/windowed_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <atomic>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/startup.h"
#include "http/listener.h"
#include "listener_set/service_host.h"
#include "platform/platform.h"
#include "wire/transport_coding.h"
#include "tests/support/api_harness.h"
#include "tests/support/environment.h"
#include "tests/support/loopback.h"
#include "tests/support/port_probe.h"
#include "tests/support/recording_console.h"
#include "tests/support/service_folder.h"
#include "tests/support/test_database.h"
#include "tests/window/fake_view.h"

namespace veltra::testing {
namespace {

// rfind from position 0 can only match at index 0, so this holds exactly when text begins with
// prefix; an empty prefix always matches.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Each test gets a fresh service folder with two ports, a FakeClock, a recording view and the two
// desktop hooks replaced by recorders that append to events_.
class WindowedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion in SetUp stops the test before any service is built.
    ASSERT_TRUE(TestDatabaseIsSet());
    folder_ = std::make_unique<ServiceFolder>("veltra-window-service-", 2);
    root_ = folder_->Root();
    port1_ = folder_->Port(1);
    port2_ = folder_->Port(2);

    ProcessHooks hooks;
    // Records the launch and then runs the test's own callback, if one is set. A test can read the
    // state at the moment of launch, or throw from the callback to make the launch fail.
    hooks.start_new_instance = [this] {
      events_.push_back("new instance");
      if (on_new_instance_) on_new_instance_();
    };
    hooks.open_folder = [this](const std::string& folder) {
      events_.push_back("open " + folder);
    };
    // Tests that loop over cases call TearDown and SetUp again on the same fixture object. Without
    // these resets, the previous case's events and its callback, which captures that case's
    // locals, would carry over.
    events_.clear();
    on_new_instance_ = nullptr;
    view_ = std::make_unique<FakeView>();
    service_ = std::make_unique<WindowedService>(Folder(), clock_, std::move(hooks));
  }
  void TearDown() override {
    // The service goes first, while its view and folder still exist. Calling reset on pointers
    // that are already null does nothing, so TearDown can run again after a looping test has
    // already called it.
    service_.reset();
    view_.reset();
    folder_.reset();
  }

  // Opens the service; Auto_Start starts it.
  void OpenRunning() {
    // A fatal assertion inside a helper only returns from the helper, which is why every caller
    // wraps OpenRunning in ASSERT_NO_FATAL_FAILURE. Boxes() is streamed so that a failure shows
    // what the service said.
    ASSERT_TRUE(service_->Open(*view_)) << Boxes();
    // The start/stop state is drawn through posted tasks, so Running() can only be read after they
    // have been run.
    view_->RunPosted();  // what the listener set's threads asked to be drawn
    ASSERT_TRUE(Running()) << Boxes();
    // Start-up's e-prescription loader asked the test database for request 101 and, finding
    // no e-prescription switch in its answer, said so in a box.
    ASSERT_EQ(view_->Boxes().size(), 1u) << Boxes();
    EXPECT_TRUE(StartsWith(view_->Boxes()[0], "_Exec_Proc 101 ")) << Boxes();
    // Clearing here means every later Boxes() check in a test sees only the boxes that test's own
    // actions caused.
    view_->ClearBoxes();
  }
  std::string Folder() const { return folder_->Folder(); }
  const TlsFiles& Tls() const { return folder_->Tls(); }
  OperatorWindow& Window() { return service_->Window(); }
  // Joins the box texts with " | " for failure messages; the result is an empty string when no box
  // has come up.
  std::string Boxes() const {
    std::string all;
    for (const std::string& b : view_->Boxes()) all += b + " | ";
    return all;
  }
  // Running means the last recorded start/stop state is true; an empty history counts as stopped.
  bool Running() const { return !view_->start_stop.empty() && view_->start_stop.back(); }
  std::vector<std::string>& Lines(Memo m) { return view_->memos[m]; }
  bool AnyListenerActive() {
    // Listeners are numbered from 1 to kListenerCount inclusive.
    for (int n = 1; n <= kListenerCount; ++n) {
      if (service_->Host()->ListenerActive(n)) return true;
    }
    return false;
  }

  FakeClock clock_;
  std::unique_ptr<ServiceFolder> folder_;
  std::filesystem::path root_;
  int port1_ = 0, port2_ = 0;
  std::vector<std::string> events_;
  std::function<void()> on_new_instance_;
  std::unique_ptr<FakeView> view_;
  std::unique_ptr<WindowedService> service_;
};

TEST_F(WindowedServiceTest, ARealRequestWritesItsServiceAndConnectionLinesIntoTheWindow) {
  ASSERT_NO_FATAL_FAILURE(OpenRunning());
  EXPECT_TRUE(view_->shown);
  EXPECT_TRUE(view_->ticked[Switch::kAutoStart]);
  EXPECT_EQ(view_->clock_running, std::vector<bool>{true});
  // The restart label carries the database's date, read by Start.
  EXPECT_TRUE(StartsWith(view_->labels[Label::kRestartTime], "2026/01/02"))
      << view_->labels[Label::kRestartTime];
  EXPECT_TRUE(StartsWith(view_->labels[Label::kStatus], "Veltra Web Service  PostgreSQL : "))
      << view_->labels[Label::kStatus];
  // Goes through the same steps an operator would before ticking the two log switches; the areas
  // are checked only afterwards.
  Window().VersionDoubleClicked();
  Window().SwitchClicked(Switch::kLogService, true);
  Window().SwitchClicked(Switch::kLogConnect, true);
  EXPECT_TRUE(view_->areas[Area::kService]);
  EXPECT_TRUE(view_->areas[Area::kCommand]);

  const Fields fields = {{"id", "1010"}, {"Login_User_Token", "gui-it-1010"},
                         {"Login_User_cp", "7"}};
  // The response body is decoded with the same coding argument the request was built with.
  const auto res = TrySend(port1_, FormRequest(fields, 2));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->result_int(), 200);
  EXPECT_EQ(TransportDecode(res->body(), 2), "2026/01/02");

  // The disconnect line is drawn after the exchange ends on a listener thread, so events are
  // handled until it appears. By then the connect and disconnect memos each hold the one client
  // address.
  ASSERT_TRUE(view_->RunUntil([&] { return Lines(Memo::kDisconnect).size() == 1; }));
  EXPECT_EQ(Lines(Memo::kConnect), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(Lines(Memo::kDisconnect), std::vector<std::string>{"127.0.0.1"});
  const std::vector<std::string> service = Lines(Memo::kService);
  ASSERT_GE(service.size(), 2u);
  // Expects an hour of one or two digits, minutes and seconds, then the command name and a
  // trailing space.
  EXPECT_TRUE(std::regex_search(service[0], std::regex("^\\d{1,2}:\\d{2}:\\d{2} CommandGet $")))
      << service[0];
  // The decoded request text as one line holding its line breaks.
  EXPECT_NE(service[1].find("id=1010"), std::string::npos) << service[1];
  EXPECT_NE(service[1].find("Login_User_cp=7"), std::string::npos) << service[1];
  // The raw parameter text: the coded body as it came.
  ASSERT_GE(Lines(Memo::kService2).size(), 1u);
  // Service2 holds the coded body exactly as it was sent, followed by CRLF.
  EXPECT_EQ(Lines(Memo::kService2)[0], TransportEncode(PlainLines(fields), 2) + "\r\n");
  // The connection log on disk also starts with the client's address.
  std::ifstream log(PathFromUtf8(ConnectionLogPath(Folder())));
  std::string first;
  std::getline(log, first);
  EXPECT_EQ(first.substr(0, 9), "127.0.0.1");

  // Listener 2 never logs connections, even with the switch ticked.
  const auto res2 = TrySend(port2_, FormRequest({{"id", "0"}}, 0));
  ASSERT_TRUE(res2.has_value());
  // Any drawing from the second exchange is run first, so the count below proves that listener 2
  // added no connect line.
  view_->RunPosted();
  EXPECT_EQ(Lines(Memo::kConnect).size(), 1u);
  EXPECT_TRUE(view_->Boxes().empty()) << Boxes();
}

TEST_F(WindowedServiceTest, ShowRequestHoldsTheRequestUntilItsBoxIsDismissed) {
  ASSERT_NO_FATAL_FAILURE(OpenRunning());
  Window().SwitchClicked(Switch::kShowRequest, true);
  std::optional<boost::beast::http::response<boost::beast::http::string_body>> answer;
  std::atomic<bool> answered{false};
  std::thread client([&] {
    answer = TrySend(port1_, FormRequest({{"id", "1010"}}, 2));
    answered = true;
  });
  // The box is up while the operator reads it: the request has no answer yet.
  view_->on_box = [&](const std::string&) {
    // The handler runs while the box is up; during its 300 ms the client thread must still be
    // waiting for its answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(answered);
  };
  // The box reaches the view through the event loop run here, which also lets the held request go
  // on once the handler returns.
  ASSERT_TRUE(view_->RunUntil([&] { return !view_->Boxes().empty(); }));
  // answer is written only by the client thread, so it is read only after the join.
  client.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(TransportDecode(answer->body(), 2), "2026/01/02");
  EXPECT_EQ(view_->Boxes(),
            std::vector<std::string>{TransportEncode(PlainLines({{"id", "1010"}}), 2) + "\r\n"});
}

TEST_F(WindowedServiceTest, StartStopFollowsTheRealListeners) {
  ASSERT_NO_FATAL_FAILURE(OpenRunning());
  // Stopping turns off both the listeners and the clock. A request to port 1 then gets no response
  // at all, which TrySend reports as an empty optional.
  Window().StartStop();
  view_->RunPosted();
  EXPECT_FALSE(Running());
  ASSERT_FALSE(view_->clock_running.empty());
  EXPECT_EQ(view_->clock_running.back(), false);
  EXPECT_FALSE(AnyListenerActive());
  EXPECT_FALSE(TrySend(port1_, FormRequest({{"id", "1010"}}, 2)).has_value());

  // A second StartStop starts both listeners again on the same ports, and a request is answered
  // normally.
  Window().StartStop();
  view_->RunPosted();
  EXPECT_TRUE(Running());
  EXPECT_TRUE(service_->Host()->ListenerActive(1));
  EXPECT_TRUE(service_->Host()->ListenerActive(2));
  const auto res = TrySend(port1_, FormRequest({{"id", "1010"}}, 2));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(TransportDecode(res->body(), 2), "2026/01/02");
  EXPECT_TRUE(view_->Boxes().empty()) << Boxes();
}

TEST_F(WindowedServiceTest, TheTimerShowsTheClock) {
  ASSERT_NO_FATAL_FAILURE(OpenRunning());
  // The fake clock decides what the tick draws: 10:11:12 becomes the clock label "10:11:12".
  clock_.Set({2026, 12, 12, 10, 11, 12, 0});
  Window().TimerTick();
  view_->RunPosted();
  EXPECT_EQ(view_->labels[Label::kClock], "10:11:12");
}

// The daily restart runs the Start/Stop action, certificate check included: a file gone
// ends the process as it does when the operator presses Start.
TEST_F(WindowedServiceTest, DailyRestartWithACertificateFileGoneEndsTheProcess) {
  ASSERT_NO_FATAL_FAILURE(OpenRunning());
  // Only CRT.crt is removed, yet the expected box below lists all three certificate file names.
  std::filesystem::remove(root_ / "MySSL" / "CRT.crt");
  // A time just past midnight makes this tick the daily restart.
  clock_.Set({2026, 12, 12, 0, 0, 1, 0});
  Window().TimerTick();
  EXPECT_EQ(view_->loop_exit, 1);
  EXPECT_EQ(view_->Boxes(),
            std::vector<std::string>{"Not found Certificat Files \n\rMySSL\\Cabundle.crt\n\r"
                                     "MySSL\\CRT.crt\n\rMySSL\\Private-key.crt\n\rin root path"});
  EXPECT_FALSE(AnyListenerActive());
  EXPECT_FALSE(TrySend(port1_, FormRequest({{"id", "1010"}}, 2)).has_value());
}

TEST_F(WindowedServiceTest, SavingInTheEditorWritesTheFileAndClosingItRestarts) {
  ASSERT_NO_FATAL_FAILURE(OpenRunning());
  // The editor runs inside Config. Fill shows the running settings, so Port_01 reads as port1_.
  // Port_03 is given surrounding spaces to show that Save trims them; the file afterwards holds
  // "9093".
  view_->on_editor = [&](ConfigEditor& editor) {
    FakeConfigView fields;
    editor.Fill(fields);
    EXPECT_EQ(fields.Field("E_Port_01"), std::to_string(port1_));
    fields.Field("E_Port_03") = " 9093 ";
    editor.Save(fields);
  };
  Window().Config();
  // Config returns only after the editor has closed. Closing it asks for a new instance once, and
  // loop_exit stays 0.
  EXPECT_EQ(view_->editors_opened, 1);
  EXPECT_EQ(events_, std::vector<std::string>{"new instance"});
  EXPECT_EQ(view_->loop_exit, 0);
  const IniFile ini(root_ / "config" / "web_service_config.ini");
  EXPECT_EQ(ini.ReadKey("config", "Port_03"), "9093");
  EXPECT_EQ(ini.ReadKey("config", "Auto_Start"), "-1");
  EXPECT_EQ(ini.ReadKey("config", "DataBase_Password"), "");
}

// Test connects with the settings the service runs with and asks nothing of the server: a
// database that takes the login but holds none of the service's procedures passes.
TEST_F(WindowedServiceTest, TheEditorsTestOpensAConnectionAndNothingMore) {
  struct Case {
    const char* name;
    std::string database;
    bool connects;
  };
  const Case cases[] = {
      {"the service's database", Env("VELTRA_TEST_PG_DB"), true},
      {"a database without the service's procedures", "postgres", true},
      {"a database that does not exist", "veltra_no_such_database", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenRunning());
    // Test uses the settings the process runs with, not the editor's fields, so changing
    // Database_Name here chooses the database each case connects to.
    service_->Settings().Database_Name = c.database;  // what the running process holds
    FakeConfigView fields;
    view_->on_editor = [&](ConfigEditor& editor) {
      editor.Fill(fields);
      // The question asked after a successful connection is declined, so nothing else happens.
      fields.answer_yes = false;
      editor.Test(fields);
    };
    Window().Config();
    // A connection that succeeds asks exactly one question and shows no box. One that fails shows
    // exactly one box, naming the database.
    EXPECT_EQ(fields.questions.size(), c.connects ? 1u : 0u);
    EXPECT_EQ(fields.boxes.size(), c.connects ? 0u : 1u);
    for (const std::string& box : fields.boxes) {
      EXPECT_NE(box.find("veltra_no_such_database"), std::string::npos) << box;
    }
    // All of Test's output goes to the editor's own view; the main window shows nothing.
    EXPECT_TRUE(view_->Boxes().empty()) << Boxes();
  }
}

TEST_F(WindowedServiceTest, ClosingTheEditorReleasesThePortsBeforeTheNewInstanceStarts) {
  struct Case {
    const char* name;
    bool launch_fails;
    int exit_code;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {"new instance started", false, 0, {}},
      {"new instance cannot start", true, 1, {"Cannot start the test program"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenRunning());
    // The port must be busy while the service runs; otherwise a true reading from PortCanBeBound
    // below would prove nothing.
    ASSERT_FALSE(PortCanBeBound(port1_, Tls()));  // the check below can fail

    bool editor_gone = false, listeners_stopped = false, port1_free = false, port2_free = false;
    bool editor_open = false;
    // Returning at once closes the editor, and the flag records that it ran.
    view_->on_editor = [&](ConfigEditor&) { editor_open = true; };  // closed at once
    on_new_instance_ = [&] {
      // Everything below is read at the moment of launch: by then the editor must have run, every
      // listener must be stopped and both ports must be free.
      editor_gone = editor_open;
      listeners_stopped = !AnyListenerActive();
      port1_free = PortCanBeBound(port1_, Tls());
      port2_free = PortCanBeBound(port2_, Tls());
      // A launch that throws ends the process with exit code 1 and shows the exception text in a
      // box.
      if (c.launch_fails) throw std::runtime_error("Cannot start the test program");
    };
    Window().Config();
    EXPECT_EQ(view_->loop_exit, c.exit_code);
    EXPECT_EQ(events_, std::vector<std::string>{"new instance"});
    EXPECT_TRUE(editor_gone);
    EXPECT_TRUE(listeners_stopped);
    EXPECT_TRUE(port1_free);
    EXPECT_TRUE(port2_free);
    EXPECT_EQ(view_->Boxes(), c.boxes);
  }
}

TEST_F(WindowedServiceTest, AnEditorWithoutItsFileEndsTheProcessWithoutARestart) {
  ASSERT_NO_FATAL_FAILURE(OpenRunning());
  // The file is removed after start-up, so Open succeeded. Config then finds no file: it opens no
  // editor, asks for no new instance, stops the listeners and ends with code 1.
  std::filesystem::remove(root_ / "config" / "web_service_config.ini");
  Window().Config();
  EXPECT_EQ(view_->editors_opened, 0);
  EXPECT_EQ(view_->loop_exit, 1);
  EXPECT_TRUE(events_.empty());
  ASSERT_EQ(view_->Boxes().size(), 1u);
  EXPECT_TRUE(StartsWith(view_->Boxes()[0], " Not FileExists : ")) << Boxes();
  EXPECT_FALSE(AnyListenerActive());
}

TEST_F(WindowedServiceTest, FindTargetAndExitEndTheServiceWithItsPortsReleased) {
  struct Case {
    const char* name;
    window::MenuItem item;
    bool opens_folder;
    bool saves_geometry;
  };
  const Case cases[] = {
      {"Find Target", window::MenuItem::kFindTarget, true, false},
      {"Exit", window::MenuItem::kExit, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenRunning());
    // Both items end the process with exit code 0 and free the ports. Only Find Target opens the
    // service folder through the hook, and only Exit writes the geometry file.
    Window().MenuChosen(c.item);
    EXPECT_EQ(view_->loop_exit, 0);
    EXPECT_FALSE(AnyListenerActive());
    EXPECT_TRUE(PortCanBeBound(port1_, Tls()));
    const std::vector<std::string> opened =
        c.opens_folder ? std::vector<std::string>{"open " + Folder()} : std::vector<std::string>{};
    EXPECT_EQ(events_, opened);
    EXPECT_EQ(std::filesystem::exists(PathFromUtf8(GeometryPath(Folder()))), c.saves_geometry);
  }
}

TEST_F(WindowedServiceTest, DiagnosticMenuItemsShowTheirOutcomes) {
  ASSERT_NO_FATAL_FAILURE(OpenRunning());
  // Each of the item's outcomes comes up as its own box, four of them in order, including the
  // empty ones.
  Window().MenuChosen(window::MenuItem::kTaminSample);
  EXPECT_EQ(view_->Boxes(), (std::vector<std::string>{
                                "", "تاریخ نسخه باید تاریخ امروز باشد", "300", ""}));

  view_->ClearBoxes();
  // With no test credentials configured, the single box names the tamin_test.ini file that should
  // hold them.
  Window().MenuChosen(window::MenuItem::kTaminTokenA);
  ASSERT_EQ(view_->Boxes().size(), 1u);
  EXPECT_TRUE(StartsWith(view_->Boxes()[0], "No e-prescription test credentials are configured ("))
      << Boxes();
  EXPECT_NE(view_->Boxes()[0].find("tamin_test.ini"), std::string::npos) << Boxes();

  // Without e-prescription settings in the test database the flow fails at the token and
  // answers request 112's envelope.
  view_->ClearBoxes();
  Window().MenuChosen(window::MenuItem::kTaminTokenB);
  ASSERT_FALSE(view_->Boxes().empty());
  EXPECT_TRUE(StartsWith(view_->Boxes().back(), "{\"Data\":[{\"s_result\":\"")) << Boxes();
  EXPECT_NE(view_->Boxes().back().find(" 112"), std::string::npos) << Boxes();
}

// With no configuration file, Open fails before the view is shown and reports it in exactly one
// box.
TEST_F(WindowedServiceTest, WithoutAConfigurationFileTheProcessEndsAtOnce) {
  std::filesystem::remove(root_ / "config" / "web_service_config.ini");
  EXPECT_FALSE(service_->Open(*view_));
  EXPECT_FALSE(view_->shown);
  ASSERT_EQ(view_->Boxes().size(), 1u);
}

}  // namespace
}  // namespace veltra::testing
