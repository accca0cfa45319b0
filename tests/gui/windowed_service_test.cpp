// The window in front of the real service: start-up from a configuration file, the listener
// set on real loopback ports, the gateway over ODBC against the private PostgreSQL cluster of
// scripts/test, and the ways the program ends, with the two desktop hooks replaced.
#include "gui/windowed_service.h"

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

#include "gui/config_editor.h"
#include "host/service_host.h"
#include "host/platform.h"
#include "host/startup.h"
#include "tests/api/api_harness.h"
#include "tests/support/test_certificates.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/loopback.h"
#include "tests/support/recording_console.h"
#include "tests/support/test_database.h"
#include "wire/transport_coding.h"

namespace veltra::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// Whether a listener as the new instance makes it could bind `port` now.
bool PortCanBeBound(int port, const TlsFiles& tls) {
  RecordingConsole console;
  HttpListener probe(1, ServiceMemoLog(console));
  try {
    probe.Start(static_cast<std::uint16_t>(port), tls);
  } catch (const std::exception&) {
    return false;
  }
  probe.Stop();
  return true;
}

class WindowedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestDatabaseIsSet());
    const db::ConnectionSettings database = TestDatabaseSettings();
    temp_ = std::make_unique<TempFolder>("veltra-gui-service-");
    root_ = temp_->path();
    std::filesystem::create_directories(root_ / "config");
    std::filesystem::create_directories(root_ / "MySSL");
    std::filesystem::create_directories(root_ / "files");
    std::filesystem::copy_file(tls_.Files().ca_bundle, root_ / "MySSL" / "Cabundle.crt");
    std::filesystem::copy_file(tls_.Files().certificate, root_ / "MySSL" / "CRT.crt");
    std::filesystem::copy_file(tls_.Files().private_key, root_ / "MySSL" / "Private-key.crt");
    port1_ = FreePort();
    port2_ = FreePort();
    std::ofstream(root_ / "config" / "web_service_config.ini")
        << "[config]\n"
        << "MyFiles_Path=" << (root_ / "files").string() << "\n"
        << "Auto_Start=True\n"
        << "ProviderName=PostgreSQL\n"
        << "DataBase_Server=" << database.server << "\n"
        << "Database_Name=" << database.database << "\n"
        << "DataBase_Username=" << database.user << "\n"
        << "DataBase_Password=" << PasswordShift(database.password, ShiftDirection::kHide) << "\n"
        << "Coding_Mode=2\n"
        << "Port_01=" << port1_ << "\nPort_02=" << port2_ << "\n"
        << "Port_03=0\nPort_04=0\nPort_05=0\nPort_06=0\nPort_07=0\n"
        << "Port_08=0\nPort_09=0\nPort_10=0\nPort_11=0\nPort_12=0\n";

    ProcessHooks hooks;
    hooks.start_new_instance = [this] {
      events_.push_back("new instance");
      if (on_new_instance_) on_new_instance_();
    };
    hooks.open_folder = [this](const std::string& folder) {
      events_.push_back("open " + folder);
    };
    events_.clear();
    boxes_.clear();
    on_new_instance_ = nullptr;
    service_ = std::make_unique<WindowedService>(Folder(), clock_, std::move(hooks));
    service_->Window().SetBoxPresenter([this](const QString& text) { boxes_ << text; });
  }
  void TearDown() override {
    service_.reset();
    temp_.reset();
  }

  std::string Folder() const { return root_.string() + "/"; }
  Tmf& Window() { return service_->Window(); }

  template <typename T>
  T* Child(const char* name) {
    T* c = Window().findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  QStringList Lines(const char* memo) {
    return Child<QPlainTextEdit>(memo)->toPlainText().split('\n');
  }
  QString Caption() { return Child<QPushButton>("BB_Start_Stop")->text(); }
  bool AnyListenerActive() {
    for (int n = 1; n <= kListenerCount; ++n) {
      if (service_->Host()->ListenerActive(n)) return true;
    }
    return false;
  }
  void ShowSwitchesAndTick(std::initializer_list<const char*> switches) {
    QTest::mouseDClick(Child<QLabel>("Label_Version"), Qt::LeftButton);
    for (const char* name : switches) Child<QCheckBox>(name)->click();
  }
  QAction* MenuItem(const char* name) {
    QAction* item = Child<QMenu>("PM_Server")->findChild<QAction*>(name);
    EXPECT_NE(item, nullptr) << name;
    return item;
  }

  SelfSignedTls tls_;
  FakeClock clock_;
  std::unique_ptr<TempFolder> temp_;
  std::filesystem::path root_;
  int port1_ = 0, port2_ = 0;
  std::vector<std::string> events_;
  std::function<void()> on_new_instance_;
  QStringList boxes_;
  std::unique_ptr<WindowedService> service_;
};

TEST_F(WindowedServiceTest, ARealRequestWritesItsServiceAndConnectionLinesIntoTheWindow) {
  ASSERT_TRUE(service_->Open()) << boxes_.join(" | ").toStdString();
  ASSERT_EQ(Caption(), "Stop") << boxes_.join(" | ").toStdString();
  EXPECT_TRUE(Child<QPushButton>("BB_Start_Stop")->styleSheet().contains("green"));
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
  EXPECT_EQ(Lines("MS2")[1].toStdString(), TransportEncode(PlainLines(fields), 2));
  std::ifstream log(ConnectionLogPath(Folder()));
  std::string first;
  std::getline(log, first);
  EXPECT_EQ(first.substr(0, 9), "127.0.0.1");

  // Listener 2 never logs connections, even with the switch ticked.
  const auto res2 = TrySend(port2_, FormRequest({{"id", "0"}}, 0));
  ASSERT_TRUE(res2.has_value());
  QApplication::processEvents();
  EXPECT_EQ(Lines("Mem_Connect").size(), 2);
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join(" | ").toStdString();
}

TEST_F(WindowedServiceTest, StartStopCaptionsFollowTheRealListeners) {
  ASSERT_TRUE(service_->Open());
  ASSERT_EQ(Caption(), "Stop") << boxes_.join(" | ").toStdString();
  boxes_.clear();  // start-up's e-prescription note
  auto* button = Child<QPushButton>("BB_Start_Stop");

  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(ProcessUntil([&] { return Caption() == "Start"; }));
  EXPECT_TRUE(button->styleSheet().contains("red"));
  EXPECT_FALSE(AnyListenerActive());
  EXPECT_FALSE(TrySend(port1_, FormRequest({{"id", "1010"}}, 2)).has_value());

  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(ProcessUntil([&] { return Caption() == "Stop"; }));
  EXPECT_TRUE(button->styleSheet().contains("green"));
  EXPECT_TRUE(service_->Host()->ListenerActive(1));
  EXPECT_TRUE(service_->Host()->ListenerActive(2));
  const auto res = TrySend(port1_, FormRequest({{"id", "1010"}}, 2));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(TransportDecode(res->body(), 2), "2026/01/02");
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join(" | ").toStdString();
}

// The daily restart runs the Start/Stop action, certificate check included: a file gone
// ends the process as it does when the operator presses Start.
TEST_F(WindowedServiceTest, DailyRestartWithACertificateFileGoneEndsTheProcess) {
  ASSERT_TRUE(service_->Open());
  ASSERT_EQ(Caption(), "Stop") << boxes_.join(" | ").toStdString();
  boxes_.clear();  // start-up's e-prescription note
  // Should the process not end, the window lets go of its boxes first, so the test fails
  // instead of waiting on a box nobody answers.
  QTimer never_ended;
  never_ended.setSingleShot(true);
  QObject::connect(&never_ended, &QTimer::timeout, [this] {
    Window().Shutdown();
    QCoreApplication::exit(kLoopNeverEnded);
  });
  const int code = RunEventLoopWith([&] {
    std::filesystem::remove(root_ / "MySSL" / "CRT.crt");
    clock_.Set({2026, 12, 12, 0, 0, 1, 0});  // the window's timer ticks within a second
    never_ended.start(15000);
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(boxes_, QStringList{"Not found Certificat Files \n\rMySSL\\Cabundle.crt\n\r"
                                "MySSL\\CRT.crt\n\rMySSL\\Private-key.crt\n\rin root path"});
  EXPECT_FALSE(AnyListenerActive());
  EXPECT_FALSE(TrySend(port1_, FormRequest({{"id", "1010"}}, 2)).has_value());
}

TEST_F(WindowedServiceTest, ClosingTheEditorReleasesThePortsBeforeTheNewInstanceStarts) {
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
    TearDown();
    SetUp();
    ASSERT_TRUE(service_->Open());
    ASSERT_EQ(Caption(), "Stop") << boxes_.join(" | ").toStdString();
    boxes_.clear();  // start-up's e-prescription note
    ASSERT_FALSE(PortCanBeBound(port1_, tls_.Files()));  // the check below can fail

    bool editor_gone = false, listeners_stopped = false, port1_free = false, port2_free = false;
    on_new_instance_ = [&] {
      editor_gone = Window().findChild<Tconfig_f*>() == nullptr;
      listeners_stopped = !AnyListenerActive();
      port1_free = PortCanBeBound(port1_, tls_.Files());
      port2_free = PortCanBeBound(port2_, tls_.Files());
      if (c.launch_fails) throw std::runtime_error("Cannot start the test program");
    };
    // The operator closes the editor with its close box as soon as it is up.
    QTimer closer;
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
    EXPECT_EQ(events_, std::vector<std::string>{"new instance"});
    EXPECT_TRUE(editor_gone);
    EXPECT_TRUE(listeners_stopped);
    EXPECT_TRUE(port1_free);
    EXPECT_TRUE(port2_free);
    EXPECT_EQ(boxes_, c.boxes);
  }
}

TEST_F(WindowedServiceTest, FindTargetAndExitEndTheServiceWithItsPortsReleased) {
  struct Case {
    const char* name;
    const char* item;
    bool opens_folder;
    bool saves_geometry;
  };
  const Case cases[] = {
      {"Find Target", "Find_Target1", true, false},
      {"Exit", "Exit1", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(service_->Open());
    ASSERT_EQ(Caption(), "Stop") << boxes_.join(" | ").toStdString();
    const int code = RunEventLoopWith([&] { MenuItem(c.item)->trigger(); });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(AnyListenerActive());
    EXPECT_TRUE(PortCanBeBound(port1_, tls_.Files()));
    const std::vector<std::string> opened =
        c.opens_folder ? std::vector<std::string>{"open " + Folder()} : std::vector<std::string>{};
    EXPECT_EQ(events_, opened);
    EXPECT_EQ(std::filesystem::exists(GeometryPath(Folder())), c.saves_geometry);
  }
}

TEST_F(WindowedServiceTest, DiagnosticMenuItemsShowTheirOutcomes) {
  ASSERT_TRUE(service_->Open());
  boxes_.clear();

  MenuItem("test1")->trigger();
  EXPECT_EQ(boxes_, (QStringList{"", QString::fromUtf8("تاریخ نسخه باید تاریخ امروز باشد"),
                                 "300", ""}));

  boxes_.clear();
  MenuItem("Test_Tamin_Token_A")->trigger();
  ASSERT_EQ(boxes_.size(), 1);
  EXPECT_TRUE(boxes_[0].startsWith("No e-prescription test credentials are configured ("))
      << boxes_[0].toStdString();
  EXPECT_TRUE(boxes_[0].contains("tamin_test.ini")) << boxes_[0].toStdString();

  // Without e-prescription settings in the test database the flow fails at the token and
  // answers request 112's envelope.
  boxes_.clear();
  MenuItem("estTaminTokenB1")->trigger();
  ASSERT_FALSE(boxes_.isEmpty());
  EXPECT_TRUE(boxes_.last().startsWith("{\"Data\":[{\"s_result\":\"")) << boxes_.last().toStdString();
  EXPECT_TRUE(boxes_.last().contains(" 112")) << boxes_.last().toStdString();
}

}  // namespace
}  // namespace veltra::testing
