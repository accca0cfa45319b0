// The configuration editor's behaviour: the database settings, the coding mode and the seven
// listener ports of the configuration file, loaded when the editor opens, written by Save,
// and the connection Test. The running process never re-reads the file; whoever opens the
// editor restarts the program when it closes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/ini_file.h"
#include "serving/settings.h"
#include "window/window_view.h"

namespace veltra {

class ConfigEditor {
 public:
  // Opens the configuration file and reads Auto_Start into `settings` (the value Save writes
  // back). `test_connection` opens a connection with the settings the process runs with and
  // throws the data-access layer's error when it cannot; `show_box` shows what goes wrong
  // before the editor's window exists (later errors go to that window's own box).
  ConfigEditor(const std::string& exe_folder, TServiceSettings& settings,
               std::function<void()> test_connection,
               std::function<void(const std::string&)> show_box);

  // False when the configuration file is missing (" Not FileExists : " was shown).
  bool Loaded() const { return ini_ != nullptr; }

  // The file's values into the fields; the password field stays empty.
  void Fill(ConfigView& view) const;
  // Writes the fields, trimmed, in the table's order, the password shifted; then the focus
  // goes to the Test button. A refused write is shown and ends Save there.
  void Save(ConfigView& view);
  // Tests the running settings' connection; after a success asks whether to close.
  void Test(ConfigView& view);

 private:
  TServiceSettings& settings_;
  std::function<void()> test_connection_;
  std::function<void(const std::string&)> show_box_;
  std::unique_ptr<IniFile> ini_;
  bool auto_start_readable_ = true;  // Auto_Start converted when the editor opened
};

}  // namespace veltra
