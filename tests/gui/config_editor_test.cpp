/*
 * These tests check the Tconfig_f dialog, built over an EditorFixture whose folder holds an ini
 * made by EditorIni. Fields are looked up by object name to check the texts the dialog shows, what
 * Save writes back to the folder's keys, where the dialog opens, and how the Test question and Esc
 * behave. Modal question boxes are answered either by a QTimer that finds the active modal box and
 * clicks a button, or by SetAsk, which replaces the question with a callback.
 */
#include "gui/config_editor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QScreen>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <algorithm>
#include <vector>

#include "config/ini_file.h"
#include "window/config_editor.h"
#include "tests/support/editor_fixture.h"

namespace veltra {
namespace {

using testing::EditorFixture;
using testing::EditorFolder;
using testing::EditorIni;

// A missing name records a non-fatal failure naming the field, and the pointer is still returned,
// possibly null.
QLineEdit* Field(Tconfig_f& f, const char* name) {
  auto* e = f.findChild<QLineEdit*>(name);
  EXPECT_NE(e, nullptr) << name;
  return e;
}

using Editor = EditorFixture;

TEST(Tconfig_f, ShowsTheFileValuesWithTooltipsPlaceholdersAndAMaskedPassword) {
  EditorFolder folder(EditorIni("True"));
  Editor e(folder);
  Tconfig_f dialog(e.editor);
  EXPECT_EQ(dialog.windowTitle(), "Config");
  EXPECT_EQ(Field(dialog, "E_DataBase_Server")->text(), "old-server");
  EXPECT_EQ(Field(dialog, "E_Port_05")->text(), "8085");
  EXPECT_EQ(Field(dialog, "E_Port_01")->toolTip(), "Port 1  Post  For HTTPS  Use :  443   codeing");
  EXPECT_EQ(Field(dialog, "E_DataBase_Server")->placeholderText(), "DataBase Server");
  EXPECT_EQ(Field(dialog, "E_DataBase_Server")->toolTip(), "DataBase  Server");
  auto* password = Field(dialog, "E_DataBase_Password");
  EXPECT_EQ(password->text(), "");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.findChild<QPushButton*>("BB_Test_Connection")->text(), "Test ");
  EXPECT_EQ(dialog.findChild<QPushButton*>("BB_Save")->text(), "Save");
  std::vector<QString> labels;
  // Collects every label's text so each expected caption is found regardless of layout order; the
  // texts must match exactly, doubled blanks included.
  for (QLabel* label : dialog.findChildren<QLabel*>()) labels.push_back(label->text());
  for (const char* text : {"Provider", "Server", "DataBase", "Username", "Password", "Codeing",
                           "Port  01", "Port  07", "For HTTPS / SSL  Use :  443  Post codeing",
                           "All Get Requset  sample  Caller ID Insert",
                           " Post Request  Send File to Server",
                           "Request  Recice File From Server"}) {
    EXPECT_NE(std::find(labels.begin(), labels.end(), QString(text)), labels.end()) << text;
  }
}

TEST(Tconfig_f, TheSaveButtonWritesWhatTheFieldsHoldAndFocusesTest) {
  EditorFolder folder(EditorIni("True"));
  Editor e(folder);
  Tconfig_f dialog(e.editor);
  dialog.show();
  // Blanks around the value are expected to be trimmed, so "  8080 " saves as "8080".
  Field(dialog, "E_Port_01")->setText("  8080 ");
  Field(dialog, "E_DataBase_Password")->setText("abc");
  dialog.findChild<QPushButton*>("BB_Save")->click();
  EXPECT_EQ(folder.Key("Port_01"), "8080");
  // The file holds "cce" for the typed "abc", not the typed text itself.
  EXPECT_EQ(folder.Key("DataBase_Password"), "cce");
  EXPECT_EQ(folder.Key("Auto_Start"), "-1");
  EXPECT_EQ(dialog.focusWidget(), dialog.findChild<QPushButton*>("BB_Test_Connection"));
  dialog.hide();
}

TEST(Tconfig_f, OpensCentredOnTheDesktopNotOverItsWindow) {
  EditorFolder folder(EditorIni("0"));
  Editor e(folder);
  QWidget main_window;
  main_window.setGeometry(10, 10, 200, 120);
  main_window.show();
  Tconfig_f dialog(e.editor, &main_window);
  dialog.show();
  // Lets the shown dialog be placed before its frame is read.
  QApplication::processEvents();
  const QPoint centre = dialog.screen()->availableGeometry().center();
  const QPoint shown = dialog.frameGeometry().center();
  // Allows a few pixels between the frame's centre and the work area's centre; a dialog centred
  // over the small main window near (10, 10) would miss by far more.
  EXPECT_LE((shown - centre).manhattanLength(), 6)
      << "centre at " << shown.x() << "," << shown.y() << ", desktop centre at " << centre.x()
      << "," << centre.y();
  dialog.hide();
}

TEST(Tconfig_f, TheQuestionShowsItsTextExactlyAndNoKeepsTheDialog) {
  EditorFolder folder(EditorIni("0"));
  Editor e(folder);
  Tconfig_f dialog(e.editor);
  QString shown;
  Qt::TextFormat format = Qt::AutoText;
  QTimer answer;
  // The question box is modal and blocks inside click(), so this timer fires within the box's own
  // loop, reads its label and presses No.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) {
      shown = label->text();
      format = label->textFormat();
    }
    box->button(QMessageBox::No)->click();
  });
  // Polls every 10 ms and returns early until a message box is the active modal widget.
  answer.start(10);
  dialog.findChild<QPushButton*>("BB_Test_Connection")->click();
  answer.stop();
  // The exact text, including the blanks and "\n\r\n\r", shown as plain text so nothing in it is
  // read as markup.
  EXPECT_EQ(shown, " Connected successfully  \n\r\n\r  Close Config ? ");
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(Tconfig_f, YesAfterASuccessfulTestClosesTheDialog) {
  EditorFolder folder(EditorIni("0"));
  Editor e(folder);
  Tconfig_f dialog(e.editor);
  // The callback answers Yes without showing a box.
  dialog.SetAsk([](const QString&) { return true; });
  dialog.findChild<QPushButton*>("BB_Test_Connection")->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// Esc is no way out: closing the editor restarts the program, which only the close box (or
// Yes after a successful Test) asks for.
TEST(Tconfig_f, EscDoesNotCloseTheDialog) {
  EditorFolder folder(EditorIni("0"));
  Editor e(folder);
  Tconfig_f dialog(e.editor);
  dialog.show();
  // The key press goes straight to the dialog.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&dialog, &esc);
  EXPECT_TRUE(dialog.isVisible());
  // result() is still 0, its value before any accept or reject.
  EXPECT_EQ(dialog.result(), 0);
  dialog.close();  // the close box
  EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
}  // namespace veltra
