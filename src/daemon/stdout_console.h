// The daemon's console: memo lines go to standard output as "<memo>\t<line>", message boxes
// as "MessageBox\t<text>" (dismissed at once), the Start/Stop caption as
// "BB_Start_Stop\t<caption>". Written to the journal, every line starts with its level: "<4>"
// for a message box, "<6>" for the rest (daemon/journal.h). The switches come from the optional [console] section of the
// configuration file and never change while the process runs.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "config/ini_file.h"
#include "daemon/output_file.h"
#include "serving/connection_log.h"
#include "serving/console.h"

namespace veltra {

inline constexpr std::string_view kConsoleSection = "console";

class StdoutConsole : public Console {
 public:
  // `out` defaults to standard output; `connection_log` is the connection log's path.
  StdoutConsole(std::string connection_log, std::FILE* out = stdout);
  // Writes to `out` instead (the service's output file), which outlives the console.
  StdoutConsole(std::string connection_log, OutputSink& out);
  // Every message box is also handed to `also` (the Windows Event Log in service mode).
  // Before the console is in use.
  void AlsoShowMessagesTo(std::function<void(std::string_view text)> also) { also_ = std::move(also); }
  // Every line with its journal level in front. Before the console is in use.
  void UseJournalLevels(bool on) { journal_levels_ = on; }

  // Log_Service, Log_Command, Log_Connect, Show_Request, Show_Response from [console]
  // (boolean texts; absent or unrecognised is off), and Auto Start.
  void LoadSwitches(const IniFile& ini, bool auto_start);
  void Set(Switch s, bool on);

  bool IsOn(Switch s) const override;
  void Append(Memo m, std::string_view line) override;
  void ShowMessage(std::string_view text) override;
  void AppendConnectionLog(std::string_view line) override;
  void ShowStartStop(bool running) override;

  // One or more output lines "<label>\t<line>" for other window parts (SB_A, L_Date, ...).
  void Write(std::string_view label, std::string_view text);

 private:
  void WriteAt(std::string_view level, std::string_view label, std::string_view text);

  const ConnectionLog connection_log_;
  StreamOutput stream_;
  OutputSink& out_;
  std::function<void(std::string_view)> also_;
  bool journal_levels_ = false;
  mutable std::mutex mutex_;  // guards on_ and the order of the writes to out_
  std::set<Switch> on_;
};

}  // namespace veltra
