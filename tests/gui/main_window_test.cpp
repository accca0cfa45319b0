#include "gui/main_window.h"

#include <QApplication>
#include <QScreen>
#include <QCheckBox>
#include <QImage>
#include <QTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "config/startup.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/window_grab.h"
#include "tests/support/recording_console.h"
#include "tests/support/temp_folder.h"

namespace veltra {
namespace {

using veltra::testing::ProcessUntil;
using veltra::testing::TempFolder;

template <typename T>
T* Child(Tmf& w, const char* name) {
  T* c = w.findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

QStringList Lines(Tmf& w, const char* memo) {
  return Child<QPlainTextEdit>(w, memo)->toPlainText().split('\n');
}

QAction* MenuItem(Tmf& w, const char* name) {
  QAction* item = Child<QMenu>(w, "PM_Server")->findChild<QAction*>(name);
  EXPECT_NE(item, nullptr) << name;
  return item;
}

void DoubleClickVersion(Tmf& w) {
  QTest::mouseDClick(Child<QLabel>(w, "Label_Version"), Qt::LeftButton);
}

TEST(Tmf, OpensWithItsCaptionsTextsAndHiddenParts) {
  const TempFolder exe_folder;
  OperatorWindow w_presenter(exe_folder.folder());
  Tmf w(w_presenter);
  EXPECT_EQ(w.windowTitle(), "Veltra https  web service 1402/09/22");
  auto* start = Child<QPushButton>(w, "BB_Start_Stop");
  EXPECT_EQ(start->text(), "Start");
  EXPECT_TRUE(start->styleSheet().contains("red"));
  EXPECT_EQ(Child<QPushButton>(w, "BB_Config")->text(), "Config");
  EXPECT_EQ(Child<QLabel>(w, "L_Time")->text(), "00:00:00");
  EXPECT_TRUE(Child<QLabel>(w, "L_Time")->styleSheet().contains("red"));
  EXPECT_TRUE(Child<QLabel>(w, "L_Date")->styleSheet().contains("green"));
  EXPECT_EQ(Child<QLabel>(w, "Label_Version")->text(), "R:1403/01/17 16:00");
  EXPECT_EQ(Child<QLabel>(w, "Label_Restart_Time")->text(), "----");
  EXPECT_TRUE(Child<QLabel>(w, "Label_Restart_Time")->styleSheet().contains("maroon"));
  ASSERT_NE(w.findChild<QStatusBar*>("SB_A"), nullptr);

  struct Memo { const char* name; const char* first; };
  const Memo memos[] = {{"MS", "Service"}, {"MS2", "Service"}, {"Mem_Command", "Command"},
                        {"Mem_Connect", "Connect"}, {"Mem_Disconnect", "Disconnect"}};
  for (const auto& m : memos) EXPECT_EQ(Lines(w, m.name), QStringList{m.first}) << m.name;

  w.show();
  for (const char* name : {"CB_LS", "CB_LC", "CB_LCD", "CB_Show_Request", "CB_Show_Response",
                           "CB_Auto_Start"}) {
    EXPECT_FALSE(Child<QCheckBox>(w, name)->isVisible()) << name;
  }
  EXPECT_TRUE(Child<QWidget>(w, "P_Top")->isVisible());
  EXPECT_FALSE(Child<QWidget>(w, "P_Client")->isVisible());
  EXPECT_FALSE(Child<QWidget>(w, "P_Bottom")->isVisible());
}

TEST(Tmf, PopupMenuHoldsItsItemsInOrder) {
  const TempFolder exe_folder;
  OperatorWindow w_presenter(exe_folder.folder());
  Tmf w(w_presenter);
  auto* menu = Child<QMenu>(w, "PM_Server");
  QStringList items;
  for (QAction* a : menu->actions()) items << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(items, (QStringList{"Find Target", "-", "Test Tamin Token A", "Test Tamin Token B",
                                "test", "-", "Exit"}));
  EXPECT_EQ(Child<QWidget>(w, "P_Top")->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST(Tmf, EachDiagnosticMenuItemCallsItsOwnAction) {
  struct Case { const char* item; const char* action; };
  const Case cases[] = {{"Test_Tamin_Token_A", "token A"},
                        {"estTaminTokenB1", "token B"},
                        {"test1", "sample answer"}};
  for (const Case& c : cases) {
    const TempFolder exe_folder;
  OperatorWindow w_presenter(exe_folder.folder());
  Tmf w(w_presenter);
    QStringList called;
    OperatorWindow::Actions actions;
    actions.tamin_token_a = [&] { called << "token A"; };
    actions.tamin_token_b = [&] { called << "token B"; };
    actions.tamin_sample = [&] { called << "sample answer"; };
    actions.config = [&] { called << "config"; };
    actions.open_folder = [&](const std::string&) { called << "open folder"; };
    w_presenter.SetActions(actions);
    MenuItem(w, c.item)->trigger();
    EXPECT_EQ(called, QStringList{c.action}) << c.item;
  }
}

TEST(Tmf, FindTargetOpensTheExecutablesFolderThenEndsTheLoop) {
  TempFolder folder("find_target");
  OperatorWindow w_presenter(folder.folder());
  Tmf w(w_presenter);
  QStringList events;
  OperatorWindow::Actions actions;
  actions.open_folder = [&](const std::string& f) {
    events << "open " + QString::fromStdString(f);
  };
  w_presenter.SetActions(actions);
  w.show();
  const int code = testing::RunEventLoopWith([&] { MenuItem(w, "Find_Target1")->trigger(); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(events, QStringList{"open " + QString::fromStdString(folder.folder())});
  EXPECT_FALSE(std::filesystem::exists(GeometryPath(folder.folder())));
}

std::vector<std::string> GeometryLines(const std::string& exe_folder) {
  std::ifstream in(GeometryPath(exe_folder));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The file holds the outer rectangle (frame included), as the old program wrote it.
TEST(Tmf, ExitSavesTheGeometryAndTheNextWindowOpensThere) {
  TempFolder folder("exit");
  QRect outer;
  {
    OperatorWindow w_presenter(folder.folder());
    Tmf w(w_presenter);
    w.show();
    w.move(40, 60);
    w.resize(600, 500);  // on the screen of the offscreen platform (800 by 800)
    QApplication::processEvents();
    outer = w.frameGeometry();
    ASSERT_NE(outer.size(), w.size()) << "the window has no frame here; nothing would be shown";
    const int code = testing::RunEventLoopWith([&] { MenuItem(w, "Exit1")->trigger(); });
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(outer.topLeft(), QPoint(40, 60));
  EXPECT_EQ(GeometryLines(folder.folder()),  // top left height width
            (std::vector<std::string>{"60", "40", std::to_string(outer.height()),
                                      std::to_string(outer.width())}));

  OperatorWindow next_presenter(folder.folder());
  Tmf next(next_presenter);
  next_presenter.RestoreGeometry();
  next.show();
  QApplication::processEvents();
  EXPECT_EQ(next.frameGeometry(), outer);

  OperatorWindow without_file_presenter(folder.folder() + "none/");
  Tmf without_file(without_file_presenter);
  without_file_presenter.RestoreGeometry();
  without_file.show();
  QApplication::processEvents();
  // The designed place (686, 231) does not fit this screen: the window is moved onto it.
  const QRect screen = without_file.screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(without_file.frameGeometry()))
      << "the window lies outside the screen's work area";
  EXPECT_LT(without_file.frameGeometry().left(), 686);
}

TEST(Tmf, AFileOfTheOldProgramKeepsItsOuterRectangle) {
  TempFolder folder("old_geometry");
  std::filesystem::create_directories(std::filesystem::path(GeometryPath(folder.folder())).parent_path());
  // Within the offscreen platform's screen (800 by 800).
  std::ofstream(GeometryPath(folder.folder()), std::ios::binary) << "31\r\n86\r\n670\r\n619\r\n";
  OperatorWindow w_presenter(folder.folder());
  Tmf w(w_presenter);
  w_presenter.RestoreGeometry();
  w.show();
  QApplication::processEvents();
  EXPECT_EQ(w.frameGeometry(), QRect(86, 31, 619, 670));  // left, top, width, height
  EXPECT_LT(w.width(), 619);  // the frame is part of the rectangle, not added to it
}

TEST(Tmf, WindowGrabSavesThePictureAndEnds) {
  constexpr int kStillRunning = 5;
  struct Case {
    const char* name;
    const char* file;  // under the test folder
    int exit_code;
    bool picture;
  };
  const Case cases[] = {
      {"the picture is saved and the program ends", "window.png", 0, true},
      {"the file cannot be written: ends with a failure", "missing/window.png", 1, false},
  };
  for (const Case& c : cases) {
    TempFolder folder("grab");
    const std::string file = folder.folder() + c.file;
    OperatorWindow w_presenter(folder.folder());
    Tmf w(w_presenter);
    w.show();
    QTimer still_running;  // ends with this case, so it never reaches a later loop
    still_running.setSingleShot(true);
    QObject::connect(&still_running, &QTimer::timeout,
                     [] { QCoreApplication::exit(kStillRunning); });
    const int code = testing::RunEventLoopWith([&] {
      ScheduleWindowGrab(w, QString::fromStdString(file), 0);
      still_running.start(1000);
    });
    EXPECT_EQ(code, c.exit_code) << c.name;
    const QImage picture(QString::fromStdString(file));
    EXPECT_EQ(!picture.isNull(), c.picture) << c.name;
    if (c.picture) {
      EXPECT_EQ(picture.size(), w.size()) << c.name;
    }
  }
}

// Only the Start/Stop caption, the version and the restart label are bold.
TEST(Tmf, OnlyTheCaptionVersionAndRestartLabelAreBold) {
  const TempFolder exe_folder;
  OperatorWindow w_presenter(exe_folder.folder());
  Tmf w(w_presenter);
  w.show();
  struct Case { const char* name; bool bold; };
  const Case kCases[] = {{"BB_Start_Stop", true}, {"Label_Version", true},
                         {"Label_Restart_Time", true}, {"L_Time", false}, {"L_Date", false}};
  for (bool running : {false, true}) {
    w_presenter.ShowClockRunning(running);
    w_presenter.ShowStartStop(running);
    QApplication::processEvents();
    for (const Case& c : kCases) {
      QWidget* widget = Child<QWidget>(w, c.name);
      widget->ensurePolished();
      EXPECT_EQ(widget->font().bold(), c.bold) << c.name << (running ? " running" : " stopped");
    }
  }
}

// The operator's boxes show request texts, envelopes and database errors exactly, however
// much they look like HTML.
TEST(Tmf, BoxesShowTheirTextExactly) {
  const QString kTexts[] = {
      "id=2371\r\nsp_param=<b>bold</b>",
      R"({"Data":[{"np":"<i>x</i>  two  blanks"}]})",
      "<html>ERROR:  relation \"sp_x\" does not exist\n\rline two</html>",
  };
  for (const QString& text : kTexts) {
    const TempFolder exe_folder;
  OperatorWindow w_presenter(exe_folder.folder());
  Tmf w(w_presenter);
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      auto* label = box->findChild<QLabel*>("qt_msgbox_label");
      ASSERT_NE(label, nullptr);
      shown = label->text();
      format = label->textFormat();
      box->accept();
    });
    dismiss.start(10);
    w_presenter.ShowMessage(text.toStdString());  // the window's own thread: the box is up meanwhile
    dismiss.stop();
    EXPECT_EQ(shown, text);
    EXPECT_EQ(format, Qt::PlainText) << text.toStdString();
  }
}

TEST(Tmf, DoubleClickOnVersionShowsTheSwitchesForGood) {
  const TempFolder exe_folder;
  OperatorWindow w_presenter(exe_folder.folder());
  Tmf w(w_presenter);
  w.show();
  DoubleClickVersion(w);
  DoubleClickVersion(w);
  for (const char* name : {"CB_LS", "CB_LC", "CB_LCD", "CB_Show_Request", "CB_Show_Response",
                           "CB_Auto_Start"}) {
    EXPECT_TRUE(Child<QCheckBox>(w, name)->isVisible()) << name;
  }
}

TEST(Tmf, SwitchClicksShowAndHideTheAreas) {
  struct Case {
    const char* name;
    std::vector<const char*> clicks;
    bool service_area, command_area;
    std::vector<Switch> on;
  };
  const Case cases[] = {
      {"log service shows the service area", {"CB_LS"}, true, false, {Switch::kLogService}},
      {"log service twice hides it again", {"CB_LS", "CB_LS"}, false, false, {}},
      {"log command shows the command area", {"CB_LC"}, false, true, {Switch::kLogCommand}},
      {"log connect shows the command area", {"CB_LCD"}, false, true, {Switch::kLogConnect}},
      {"unticking log connect hides it though log command is ticked",
       {"CB_LC", "CB_LCD", "CB_LCD"}, false, false, {Switch::kLogCommand}},
      {"show request changes no area", {"CB_Show_Request"}, false, false, {Switch::kShowRequest}},
  };
  for (const Case& c : cases) {
    const TempFolder exe_folder;
  OperatorWindow w_presenter(exe_folder.folder());
  Tmf w(w_presenter);
    w.show();
    DoubleClickVersion(w);
    for (const char* name : c.clicks) Child<QCheckBox>(w, name)->click();
    EXPECT_EQ(Child<QWidget>(w, "P_Client")->isVisible(), c.service_area) << c.name;
    EXPECT_EQ(Child<QWidget>(w, "P_Bottom")->isVisible(), c.command_area) << c.name;
    for (Switch s : {Switch::kLogService, Switch::kLogCommand, Switch::kLogConnect,
                     Switch::kShowRequest, Switch::kShowResponse}) {
      const bool expected = std::find(c.on.begin(), c.on.end(), s) != c.on.end();
      EXPECT_EQ(w_presenter.IsOn(s), expected) << c.name << " switch " << static_cast<int>(s);
    }
  }
}

TEST(Tmf, AppendsFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  const TempFolder exe_folder;
  OperatorWindow w_presenter(exe_folder.folder());
  Tmf w(w_presenter);
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&w_presenter, t] {
      for (int i = 0; i < kLines; ++i) {
        w_presenter.Append(Memo::kService, "thread " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  for (auto& t : threads) t.join();
  w_presenter.Append(Memo::kService, "from the window's thread");
  ASSERT_TRUE(ProcessUntil([&] { return Lines(w, "MS").size() == 2 + kThreads * kLines; }));
  const QStringList lines = Lines(w, "MS");
  EXPECT_EQ(lines.front(), "Service");
  std::vector<int> next(kThreads, 0);
  for (const QString& line : lines.mid(1)) {
    if (line == "from the window's thread") continue;
    const QStringList parts = line.split(' ');
    ASSERT_EQ(parts.size(), 4) << line.toStdString();
    const int t = parts[1].toInt(), i = parts[3].toInt();
    EXPECT_EQ(i, next[t]) << line.toStdString();
    next[t] = i + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
  EXPECT_EQ(Lines(w, "MS2"), QStringList{"Service"});
}

TEST(Tmf, BoxFromARequestThreadHoldsOnlyThatThreadUntilDismissed) {
  const TempFolder exe_folder;
  OperatorWindow w_presenter(exe_folder.folder());
  Tmf w(w_presenter);
  QStringList shown;
  std::atomic<bool> returned{false};
  w.SetBoxPresenter([&](const QString& text) {
    shown << text;
    EXPECT_FALSE(returned);  // the asking thread is still held while the box is up
  });
  std::thread request([&] {
    w_presenter.ShowMessage("id=2371\r\nLogin_User_cp=1");
    returned = true;
  });
  ASSERT_TRUE(ProcessUntil([&] { return returned.load(); }));
  request.join();
  EXPECT_EQ(shown, QStringList{"id=2371\r\nLogin_User_cp=1"});
  EXPECT_EQ(w_presenter.PendingBoxes(), 0u);
}

TEST(Tmf, WaitingForARequestThreadThatWaitsOnABoxDoesNotDeadlock) {
  // As when Stop waits for connection threads while one of them shows "Show Request".
  const TempFolder exe_folder;
  OperatorWindow w_presenter(exe_folder.folder());
  Tmf w(w_presenter);
  int boxes = 0;
  w.SetBoxPresenter([&](const QString&) { ++boxes; });
  std::atomic<bool> asked{false};
  std::thread request([&] {
    asked = true;
    w_presenter.ShowMessage("request text");
  });
  while (!asked) std::this_thread::yield();
  w_presenter.RunKeepingEvents([&] { request.join(); });
  EXPECT_EQ(boxes, 1);
}

TEST(Tmf, StartStopCaptionAndClockColoursFollowTheListenerSet) {
  struct Case { const char* name; bool running; const char* caption; const char* colour; };
  const Case cases[] = {{"running", true, "Stop", "green"}, {"stopped", false, "Start", "red"}};
  for (const Case& c : cases) {
    const TempFolder exe_folder;
  OperatorWindow w_presenter(exe_folder.folder());
  Tmf w(w_presenter);
    std::thread other([&] {  // listener 5's port commands call these from request threads
      w_presenter.ShowStartStop(c.running);
      w_presenter.ShowClockRunning(c.running);
      w_presenter.ShowClock("12:34:56");
    });
    other.join();
    ASSERT_TRUE(ProcessUntil([&] { return Child<QLabel>(w, "L_Time")->text() == "12:34:56"; }));
    auto* button = Child<QPushButton>(w, "BB_Start_Stop");
    EXPECT_EQ(button->text(), c.caption) << c.name;
    EXPECT_TRUE(button->styleSheet().contains(c.colour)) << c.name;
    EXPECT_TRUE(Child<QLabel>(w, "L_Time")->styleSheet().contains(c.colour)) << c.name;
  }
}

TEST(Tmf, StartWithoutActivePortKeepsStartAndShowsWhy) {
  const TempFolder temp;
  const std::filesystem::path& folder = temp.path();
  std::filesystem::create_directories(folder / "MySSL");
  for (const char* f : {"Cabundle.crt", "CRT.crt", "Private-key.crt"}) {
    std::ofstream(folder / "MySSL" / f) << "x";
  }
  const std::string exe_folder = folder.string() + "/";
  OperatorWindow w_presenter(exe_folder);
  Tmf w(w_presenter);
  QStringList shown;
  w.SetBoxPresenter([&](const QString& t) { shown << t; });
  TServiceSettings settings;
  settings.ExeFolder = exe_folder;
  for (auto& port : settings.Port) port = "0";
  testing::FakeClock clock;
  ServiceHost host(settings, w_presenter, clock, [] { return std::string("1405/09/20"); },
                   &w_presenter);
  host.Bind({0, 0, 0, 0, 0, 0, 0});
  w_presenter.SetHost(&host);
  QTest::mouseClick(Child<QPushButton>(w, "BB_Start_Stop"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(shown.contains("There is no active port "));
  EXPECT_EQ(Child<QPushButton>(w, "BB_Start_Stop")->text(), "Start");
  EXPECT_TRUE(Child<QLabel>(w, "Label_Restart_Time")->text().startsWith("1405/09/20  "));
  w_presenter.Shutdown();
}

TEST(Tmf, ClosingTheWindowMinimisesIt) {
  const TempFolder exe_folder;
  OperatorWindow w_presenter(exe_folder.folder());
  Tmf w(w_presenter);
  w.show();
  EXPECT_FALSE(w.close());
  QApplication::processEvents();
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.windowState() & Qt::WindowMinimized);
}

}  // namespace
}  // namespace veltra
