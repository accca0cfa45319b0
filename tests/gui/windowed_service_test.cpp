// The Qt window in front of the real service: what a real request writes into its memos,
// its Start/Stop button driving the real listeners, and its editor dialog before the restart.
// The behaviour behind it is tested on a recording view (tests/window).
#include "window/windowed_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include "config/startup.h"
#include "config/startup.h"
#include "gui/config_editor.h"
#include "gui/main_window.h"
#include "listener_set/service_host.h"
#include "platform/platform.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/api_harness.h"
#include "tests/support/api_harness.h"
#include "tests/support/loopback.h"
#include "tests/support/port_probe.h"
#include "tests/support/recording_console.h"
#include "tests/support/service_folder.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_database.h"

namespace veltra::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// Each test gets a fresh service folder with two ports, and a service whose process hooks record
// into events_ instead of acting. Its window collects message boxes into boxes_ instead of showing
// them, so a test can assert on every box raised.
class QtWindowedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestDatabaseIsSet());
    // Two ports are taken: Port(1) and Port(2) feed the two listeners that the tests send to.
    folder_ = std::make_unique<ServiceFolder>("veltra-gui-service-", 2);
    root_ = folder_->Root();
    port1_ = folder_->Port(1);
    port2_ = folder_->Port(2);

    ProcessHooks hooks;
    // The event is recorded before on_new_instance_ runs, so it is listed even when that callback
    // throws to act out a failed launch.
    hooks.start_new_instance = [this] {
      events_.push_back("new instance");
      if (on_new_instance_) on_new_instance_();
    };
    hooks.open_folder = [this](const std::string& folder) {
      events_.push_back("open " + folder);
    };
    // These are reset here because the editor test calls TearDown and SetUp again inside one test
    // object, and the previous case's events, boxes and callback would otherwise carry over.
    events_.clear();
    boxes_.clear();
    on_new_instance_ = nullptr;
    service_ = std::make_unique<WindowedService>(Folder(), clock_, std::move(hooks));
    window_ = std::make_unique<Tmf>(service_->Window());
    // Boxes go to boxes_ instead of a modal dialog, so no box can block the event loop the tests
    // drive.
    window_->SetBoxPresenter([this](const QString& text) { boxes_ << text; });
  }
  // The window goes first because it was built from the service's window, and the folder goes
  // last, after the service that was given its path.
  void TearDown() override {
    window_.reset();
    service_.reset();
    folder_.reset();
  }

  std::string Folder() const { return folder_->Folder(); }
  const TlsFiles& Tls() const { return folder_->Tls(); }
  Tmf& Window() { return *window_; }

  template <typename T>
  T* Child(const char* name) {
    // A missing child records a failure naming it and yields null.
    T* c = Window().findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  QStringList Lines(const char* memo) {
    return Child<QPlainTextEdit>(memo)->toPlainText().split('\n');
  }
  // The colour a widget draws its text in.
  static QColor Ink(QWidget* w) {
    // Polishing first applies the style, so the palette read below holds the colour actually drawn
    // rather than a default one.
    w->ensurePolished();
    return w->palette().color(w->foregroundRole());
  }
  QString Caption() { return Child<QPushButton>("BB_Start_Stop")->text(); }
  bool AnyListenerActive() {
    for (int n = 1; n <= kListenerCount; ++n) {
      if (service_->Host()->ListenerActive(n)) return true;
    }
    return false;
  }
  // A double-click on the version label shows the switches, and clicking then toggles each named
  // check box.
  void ShowSwitchesAndTick(std::initializer_list<const char*> switches) {
    QTest::mouseDClick(Child<QLabel>("Label_Version"), Qt::LeftButton);
    for (const char* name : switches) Child<QCheckBox>(name)->click();
  }

  FakeClock clock_;
  std::unique_ptr<ServiceFolder> folder_;
  std::filesystem::path root_;
  int port1_ = 0, port2_ = 0;
  std::vector<std::string> events_;
  std::function<void()> on_new_instance_;
  QStringList boxes_;
  std::unique_ptr<WindowedService> service_;
  std::unique_ptr<Tmf> window_;
};

TEST_F(QtWindowedServiceTest, ARealRequestWritesItsServiceAndConnectionLinesIntoTheWindow) {
  ASSERT_TRUE(service_->Open(*window_)) << boxes_.join(" | ").toStdString();
  // The caption reads "Stop" only once Start has run, so waiting for it waits for the listeners.
  // The boxes are printed on failure to explain why it never came.
  ASSERT_TRUE(ProcessUntil([&] { return Caption() == "Stop"; }))
      << boxes_.join(" | ").toStdString();
  EXPECT_EQ(Ink(Child<QPushButton>("BB_Start_Stop")), QColor(0, 128, 0));  // green
  // Start-up's e-prescription loader asked the test database for request 101 and, finding no
  // e-prescription switch in its answer, said so in a box.
  ASSERT_EQ(boxes_.size(), 1);
  EXPECT_TRUE(boxes_[0].startsWith("_Exec_Proc 101 ")) << boxes_[0].toStdString();
  boxes_.clear();
  // The restart label carries the database's date, read by Start.
  EXPECT_TRUE(Child<QLabel>("Label_Restart_Time")->text().startsWith("2026/01/02"))
      << Child<QLabel>("Label_Restart_Time")->text().toStdString();
  ShowSwitchesAndTick({"CB_LS", "CB_LCD"});
  EXPECT_TRUE(Child<QWidget>("P_Client")->isVisible());
  EXPECT_TRUE(Child<QWidget>("P_Bottom")->isVisible());

  const Fields fields = {{"id", "1010"}, {"Login_User_Token", "gui-it-1010"},
                         {"Login_User_cp", "7"}};
  const auto res = TrySend(port1_, FormRequest(fields, 2));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->result_int(), 200);
  EXPECT_EQ(TransportDecode(res->body(), 2), "2026/01/02");

  // The disconnect memo reaches two lines, its title and the address, once the connection has
  // closed. Waiting for that means both memos are final before they are read.
  ASSERT_TRUE(ProcessUntil([&] { return Lines("Mem_Disconnect").size() == 2; }));
  EXPECT_EQ(Lines("Mem_Connect"), (QStringList{"Connect", "127.0.0.1"}));
  EXPECT_EQ(Lines("Mem_Disconnect"), (QStringList{"Disconnect", "127.0.0.1"}));
  const QStringList service = Lines("MS");
  ASSERT_GE(service.size(), 3) << service.join(" | ").toStdString();
  EXPECT_EQ(service[0], "Service");
  EXPECT_TRUE(service[1].endsWith(" CommandGet ")) << service[1].toStdString();
  EXPECT_TRUE(QRegularExpression("^\\d{1,2}:\\d{2}:\\d{2}").match(service[1]).hasMatch())
      << service[1].toStdString();
  // The decoded request text, its line breaks as the memo's own.
  EXPECT_EQ(service.mid(2, 3), (QStringList{"id=1010", "Login_User_Token=gui-it-1010",
                                            "Login_User_cp=7"}));
  // The raw parameter text: the coded body as it came.
  ASSERT_GE(Lines("MS2").size(), 2);
  // The second MS2 line must equal the encoded body the client sent, byte for byte.
  EXPECT_EQ(Lines("MS2")[1].toStdString(), TransportEncode(PlainLines(fields), 2));
  std::ifstream log(ConnectionLogPath(Folder()));
  std::string first;
  std::getline(log, first);
  EXPECT_EQ(first.substr(0, 9), "127.0.0.1");

  // Listener 2 never logs connections, even with the switch ticked.
  const auto res2 = TrySend(port2_, FormRequest({{"id", "0"}}, 0));
  ASSERT_TRUE(res2.has_value());
  // One pass of events lets any connect line queued by listener 2 reach the memo before the size
  // is checked.
  QApplication::processEvents();
  EXPECT_EQ(Lines("Mem_Connect").size(), 2);
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join(" | ").toStdString();
}

TEST_F(QtWindowedServiceTest, StartStopCaptionsFollowTheRealListeners) {
  ASSERT_TRUE(service_->Open(*window_));
  ASSERT_TRUE(ProcessUntil([&] { return Caption() == "Stop"; }))
      << boxes_.join(" | ").toStdString();
  boxes_.clear();  // start-up's e-prescription note
  auto* button = Child<QPushButton>("BB_Start_Stop");

  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(ProcessUntil([&] { return Caption() == "Start"; }));
  EXPECT_EQ(Ink(button), QColor(255, 0, 0));  // red
  EXPECT_FALSE(AnyListenerActive());
  // With the listeners stopped, the send finds nothing accepting on the port and yields no
  // response.
  EXPECT_FALSE(TrySend(port1_, FormRequest({{"id", "1010"}}, 2)).has_value());

  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(ProcessUntil([&] { return Caption() == "Stop"; }));
  EXPECT_EQ(Ink(button), QColor(0, 128, 0));  // green
  EXPECT_TRUE(service_->Host()->ListenerActive(1));
  EXPECT_TRUE(service_->Host()->ListenerActive(2));
  const auto res = TrySend(port1_, FormRequest({{"id", "1010"}}, 2));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(TransportDecode(res->body(), 2), "2026/01/02");
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join(" | ").toStdString();
}

TEST_F(QtWindowedServiceTest, ClosingTheEditorReleasesThePortsBeforeTheNewInstanceStarts) {
  struct Case {
    const char* name;
    bool launch_fails;
    int exit_code;
    QStringList boxes;
  };
  const Case cases[] = {
      {"new instance started", false, 0, {}},
      {"new instance cannot start", true, 1, {"Cannot start the test program"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds the fixture, so it gets a new folder, new ports and a new service.
    TearDown();
    SetUp();
    ASSERT_TRUE(service_->Open(*window_));
    ASSERT_TRUE(ProcessUntil([&] { return Caption() == "Stop"; }))
        << boxes_.join(" | ").toStdString();
    boxes_.clear();  // start-up's e-prescription note
    // This shows that PortCanBeBound reports a busy port, so a true from it later really means the
    // port was released.
    ASSERT_FALSE(PortCanBeBound(port1_, Tls()));  // the check below can fail

    bool editor_gone = false, listeners_stopped = false, port1_free = false, port2_free = false;
    // The hook samples the window, the listeners and both ports at the moment the new instance
    // would start. It throws in the failing case, which is expected to yield exit code 1 and that
    // exact box.
    on_new_instance_ = [&] {
      editor_gone = Window().findChild<Tconfig_f*>() == nullptr;
      listeners_stopped = !AnyListenerActive();
      port1_free = PortCanBeBound(port1_, Tls());
      port2_free = PortCanBeBound(port2_, Tls());
      if (c.launch_fails) throw std::runtime_error("Cannot start the test program");
    };
    // The operator closes the editor with its close box as soon as it is up.
    QTimer closer;
    // The editor is modal, so it is closed from a 20 ms poll that runs while its dialog loop
    // blocks the click below.
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (auto* editor = qobject_cast<Tconfig_f*>(QApplication::activeModalWidget())) {
        editor->close();
      }
    });
    closer.start(20);
    const int code = RunEventLoopWith(
        [&] { QTest::mouseClick(Child<QPushButton>("BB_Config"), Qt::LeftButton); });
    closer.stop();

    EXPECT_EQ(code, c.exit_code);
    // Exactly one hook ran, and the folder was never opened.
    EXPECT_EQ(events_, std::vector<std::string>{"new instance"});
    EXPECT_TRUE(editor_gone);
    EXPECT_TRUE(listeners_stopped);
    EXPECT_TRUE(port1_free);
    EXPECT_TRUE(port2_free);
    EXPECT_EQ(boxes_, c.boxes);
  }
}

}  // namespace
}  // namespace veltra::testing
