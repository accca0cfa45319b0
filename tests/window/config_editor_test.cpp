/*
 * Tests ConfigEditor, which edits the service's ini file through a view. Each test builds a folder
 * from ini text with EditorFolder, fills a FakeConfigView from the file, changes field texts by
 * name, and then calls Save or Test. It checks the written keys with folder.Key or folder.Ini. Two
 * kinds of box are kept apart: e.boxes collects the texts passed to the editor's box callback, and
 * e.view.boxes collects the editor's own boxes.
 */
#include "window/config_editor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config/ini_file.h"
#include "tests/support/editor_fixture.h"
#include "tests/window/fake_view.h"

namespace veltra::testing {
namespace {

// The editor on its recording window, filled from the file.
struct Editor : EditorFixture {
  // Fill runs in the constructor, so every test starts with the view already showing the file's
  // values. The default connection test does not throw, which counts as a connection that
  // succeeds.
  explicit Editor(const EditorFolder& folder, std::function<void()> test_connection = [] {})
      : EditorFixture(folder, std::move(test_connection)) {
    editor.Fill(view);
  }
  FakeConfigView view;
};

TEST(ConfigEditor, OpensWithTheFileValuesAndAnEmptyPassword) {
  EditorFolder folder(EditorIni("True"));
  Editor e(folder);
  ASSERT_TRUE(e.editor.Loaded());
  EXPECT_TRUE(e.settings.Auto_Start);
  // Thirteen field texts in the editor's field order; the fifth is the password, which is shown
  // empty.
  EXPECT_EQ(e.view.fields,
            (std::vector<std::string>{"SQL Server", "old-server", "clinic", "sa", "", "2", "443",
                                      "8082", "8083", "8084", "8085", "8086", "8087"}));
  EXPECT_TRUE(e.boxes.empty());
}

TEST(ConfigEditor, SaveWritesTheShownKeysAndLeavesTheOthersAlone) {
  struct Case { const char* name; const char* auto_start; const char* written; };
  // Auto_Start is converted and written back as -1 or 0; "5" converts to true and so becomes -1.
  const Case cases[] = {{"true as -1", "True", "-1"},
                        {"false as 0", "False", "0"},
                        {"number as -1", "5", "-1"}};
  for (const Case& c : cases) {
    EditorFolder folder(EditorIni(c.auto_start));
    Editor e(folder);
    // Blanks around typed values are trimmed before writing: "  8080 " is stored as "8080".
    e.view.Field("E_Port_01") = "  8080 ";
    e.view.Field("E_DataBase_Server") = " new-server ";
    // The stored password is expected to differ from the typed text.
    e.view.Field("E_DataBase_Password") = "abc";
    // Three saves must leave the same file. Each save moves the focus to Test, so test_focused
    // reaches 3.
    for (int i = 0; i < 3; ++i) e.editor.Save(e.view);
    EXPECT_EQ(folder.Key("Auto_Start"), c.written) << c.name;
    EXPECT_EQ(folder.Key("Port_01"), "8080") << c.name;
    EXPECT_EQ(folder.Key("DataBase_Server"), "new-server") << c.name;
    EXPECT_EQ(folder.Key("DataBase_Password"), "cce") << c.name;
    EXPECT_EQ(folder.Key("Coding_Mode"), "2") << c.name;
    EXPECT_EQ(folder.Key("Port_07"), "8087") << c.name;
    const std::string ini = folder.Ini();
    // Keys the editor does not show, including odd or blank port values, must survive byte for
    // byte.
    for (const char* kept : {"MyFiles_Path=D:\\Veltra Files\\\n", "Port_08=not a number\n",
                             "Port_09=\n", "Port_10=9\n", "Port_11=x11\n", "Port_12=  12  \n"}) {
      EXPECT_NE(ini.find(kept), std::string::npos) << c.name << ": " << kept;
    }
    EXPECT_EQ(e.view.test_focused, 3) << c.name;
    EXPECT_TRUE(e.boxes.empty()) << c.name;
  }
}

// The keys go in the order the editor shows them, after Auto_Start.
TEST(ConfigEditor, SaveWritesItsKeysInOrderIntoAFileWithoutThem) {
  EditorFolder folder("[config]\nAuto_Start=False\nMyFiles_Path=files\n");
  Editor e(folder);
  // Field i gets the text of i, so the written file shows the order in which the fields are saved.
  for (std::size_t i = 0; i < window::kConfigFieldCount; ++i) e.view.fields[i] = std::to_string(i);
  e.view.fields[window::kPasswordField] = "";
  e.editor.Save(e.view);
  // Keys missing from the file are added after the existing ones, in field order. The existing
  // Auto_Start=False is rewritten as 0.
  EXPECT_EQ(folder.Ini(),
            "[config]\nAuto_Start=0\nMyFiles_Path=files\nProviderName=0\nDataBase_Server=1\n"
            "Database_Name=2\nDataBase_Username=3\nDataBase_Password=\nCoding_Mode=5\n"
            "Port_01=6\nPort_02=7\nPort_03=8\nPort_04=9\nPort_05=10\nPort_06=11\nPort_07=12\n");
}

// Auto_Start converts as at start-up; a value that does not convert is shown, and Save leaves
// the operator's text alone (the editor has no control for it).
TEST(ConfigEditor, AutoStartThatIsNotABooleanIsShownAndKept) {
  struct Case { const char* name; const char* auto_start; const char* message; };
  const Case cases[] = {{"a word", "yes", "'yes' is not a valid boolean value"},
                        {"empty", "", "'' is not a valid boolean value"}};
  for (const Case& c : cases) {
    EditorFolder folder(EditorIni(c.auto_start));
    TServiceSettings settings;
    // Start-up already left Auto_Start true, yet the editor still shows a box for the file's text
    // it cannot convert.
    settings.Auto_Start = true;  // as start-up left it
    std::vector<std::string> boxes;
    ConfigEditor editor(folder.Path(), settings, [] {},
                        [&](const std::string& t) { boxes.push_back(t); });
    FakeConfigView view;
    editor.Fill(view);
    ASSERT_TRUE(editor.Loaded()) << c.name;
    EXPECT_EQ(boxes, std::vector<std::string>{c.message}) << c.name;
    EXPECT_EQ(view.Field("E_DataBase_Server"), "old-server") << c.name;
    view.Field("E_Port_02") = "9092";
    editor.Save(view);
    // Save writes back the unconvertible text unchanged while still writing the fields the
    // operator changed.
    EXPECT_EQ(folder.Key("Auto_Start"), c.auto_start) << c.name;
    EXPECT_EQ(folder.Key("Port_02"), "9092") << c.name;
    // Save shows no second box for the same value.
    EXPECT_EQ(boxes.size(), 1u) << c.name;
  }
}

TEST(ConfigEditor, SaveWithoutTypingAPasswordStoresAnEmptyOne) {
  EditorFolder folder(EditorIni("0"));
  Editor e(folder);
  e.editor.Save(e.view);
  // Auto_Start "0" converts to false and is written as "0".
  EXPECT_EQ(folder.Key("DataBase_Password"), "");
  EXPECT_EQ(folder.Key("Auto_Start"), "0");
}

TEST(ConfigEditor, TestAsksToCloseOnlyAfterAConnection) {
  struct Case { const char* name; bool connects; bool yes; bool closed; std::size_t boxes; };
  const Case cases[] = {{"failure shows the error", false, true, false, 1},
                        {"success and yes closes", true, true, true, 0},
                        {"success and no stays", true, false, false, 0}};
  for (const Case& c : cases) {
    EditorFolder folder(EditorIni("0"));
    // A throwing connection test stands for a refused login; its message must reach the editor's
    // own box and no question is asked.
    Editor e(folder, [&] {
      if (!c.connects) throw std::runtime_error("Login failed for user 'sa'.");
    });
    e.view.answer_yes = c.yes;
    e.editor.Test(e.view);
    EXPECT_EQ(e.view.closed, c.closed) << c.name;
    EXPECT_TRUE(e.boxes.empty()) << c.name;  // the editor's box, not the main window's
    EXPECT_EQ(e.view.boxes.size(), c.boxes) << c.name;
    if (c.connects) {
      // The question text is compared exactly, spaces and line breaks included.
      EXPECT_EQ(e.view.questions,
                std::vector<std::string>{" Connected successfully  \n\r\n\r  Close Config ? "})
          << c.name;
    } else {
      EXPECT_EQ(e.view.boxes, std::vector<std::string>{"Login failed for user 'sa'."});
      EXPECT_TRUE(e.view.questions.empty());
    }
  }
}

// The operating system refuses the write (here the folder is gone): the error is shown in the
// editor's own box, Save ends there, and the focus stays where the operator left it.
TEST(ConfigEditor, ARefusedWriteIsShownAndEndsSave) {
  EditorFolder folder(EditorIni("True"));
  Editor e(folder);
  e.view.Field("E_Port_03") = "9093";
  // Removing the folder makes the write fail.
  std::filesystem::remove_all(folder.IniPath().parent_path());
  e.editor.Save(e.view);
  ASSERT_EQ(e.view.boxes.size(), 1u);
  EXPECT_EQ(e.view.boxes[0].rfind("Unable to write to ", 0), 0u) << e.view.boxes[0];
  EXPECT_NE(e.view.boxes[0].find("web_service_config.ini"), std::string::npos) << e.view.boxes[0];
  EXPECT_TRUE(e.boxes.empty());
  // A failed write leaves the focus where it was, so FocusTestButton is never called.
  EXPECT_EQ(e.view.test_focused, 0);
  EXPECT_FALSE(std::filesystem::exists(folder.IniPath()));

  // A write that goes through moves the focus to Test, as before.
  EditorFolder writable(EditorIni("True"));
  Editor ok(writable);
  ok.editor.Save(ok.view);
  EXPECT_TRUE(ok.view.boxes.empty());
  EXPECT_EQ(ok.view.test_focused, 1);
}

TEST(ConfigEditor, MissingFileIsReported) {
  // With empty text the folder holds no ini file, as the last check of this test confirms.
  EditorFolder folder("");
  Editor e(folder);
  EXPECT_FALSE(e.editor.Loaded());
  ASSERT_EQ(e.boxes.size(), 1u);
  EXPECT_EQ(e.boxes[0].rfind(" Not FileExists : ", 0), 0u) << e.boxes[0];
  EXPECT_NE(e.boxes[0].find("web_service_config.ini"), std::string::npos) << e.boxes[0];
  // An editor that did not load must not create the file when Save is called.
  e.editor.Save(e.view);  // nothing to write to
  EXPECT_FALSE(std::filesystem::exists(folder.IniPath()));
}

#ifndef _WIN32
// A file the system cannot examine (here a link to itself) counts as missing.
TEST(ConfigEditor, AFileThatCannotBeExaminedCountsAsMissing) {
  EditorFolder folder("");
  // A link to itself cannot be resolved, so examining the file fails.
  std::filesystem::create_symlink(folder.IniPath(), folder.IniPath());
  Editor e(folder);
  EXPECT_FALSE(e.editor.Loaded());
  ASSERT_EQ(e.boxes.size(), 1u);
  EXPECT_EQ(e.boxes[0].rfind(" Not FileExists : ", 0), 0u) << e.boxes[0];
}
#endif

}  // namespace
}  // namespace veltra::testing
