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

using veltra::testing::TempFolder;

template <typename T>
T* Child(Tmf& w, const char* name) {
  T* c = w.findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

QAction* MenuItem(Tmf& w, const char* name) {
  QAction* item = Child<QMenu>(w, "PM_Server")->findChild<QAction*>(name);
  EXPECT_NE(item, nullptr) << name;
  return item;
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

// What the Qt window decides alike with the Win32 one is checked by the view contract
// (view_contract_test.cpp); these are the Qt window's own: its frame in the geometry file,
// its picture, its plain-text boxes.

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

}  // namespace
}  // namespace veltra
