// The configuration editor's behaviour (window/config_editor.h) on a folder laid out like the
// executable's, for the tests of the editor and of its Qt and Win32 windows.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config/ini_file.h"
#include "serving/settings.h"
#include "window/config_editor.h"
#include "tests/support/temp_folder.h"

namespace veltra::testing {

// A folder with config/web_service_config.ini holding `ini_text` (no file when it is empty).
class EditorFolder {
 public:
  explicit EditorFolder(const std::string& ini_text) {
    std::filesystem::create_directories(temp_.path() / "config");
    if (!ini_text.empty()) std::ofstream(IniPath()) << ini_text;
  }
  std::string Path() const { return temp_.folder(); }
  std::filesystem::path IniPath() const { return temp_.path() / "config" / "web_service_config.ini"; }
  std::string Ini() const {
    std::ifstream in(IniPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Key(const char* key) const { return IniFile(IniPath()).ReadKey("config", key); }

 private:
  TempFolder temp_{"veltra-editor-"};
};

// A clinic's file: every key the editor shows, MyFiles_Path and Port_08 to Port_12 that it
// must leave alone, and Auto_Start as given.
inline std::string EditorIni(const std::string& auto_start) {
  return "[config]\n"
         "MyFiles_Path=D:\\Veltra Files\\\n"
         "Auto_Start=" + auto_start + "\n"
         "ProviderName=SQL Server\n"
         "DataBase_Server=old-server\n"
         "Database_Name=clinic\n"
         "DataBase_Username=sa\n"
         "DataBase_Password=cce\n"
         "Coding_Mode=2\n"
         "Port_01=443\nPort_02=8082\nPort_03=8083\nPort_04=8084\nPort_05=8085\nPort_06=8086\n"
         "Port_07=8087\n"
         "Port_08=not a number\nPort_09=\nPort_10=9\nPort_11=x11\nPort_12=  12  \n";
}

// The editor opened on `folder`; the boxes it shows before its window exists are recorded.
struct EditorFixture {
  explicit EditorFixture(const EditorFolder& folder, std::function<void()> test_connection = [] {})
      : editor(folder.Path(), settings, std::move(test_connection),
               [this](const std::string& t) { boxes.push_back(t); }) {}
  TServiceSettings settings;
  std::vector<std::string> boxes;
  ConfigEditor editor;
};

}  // namespace veltra::testing
