// The daemon's console: memo lines go to standard output as "<memo>\t<line>", message boxes
// as "MessageBox\t<text>" (dismissed at once), the Start/Stop caption as
// "BB_Start_Stop\t<caption>". Written to the journal, every line starts with its level: "<4>"
// for a message box, "<6>" for the rest (daemon/journal.h). The switches come from the optional [console] section of the
// configuration file and never change while the process runs; they are read without a lock.
// Lines are written by a thread of their own (daemon/queued_output.h): a caller never waits
// for the output.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "config/ini_file.h"
#include "daemon/output_file.h"
#include "daemon/queued_output.h"
#include "serving/connection_log.h"
#include "serving/console.h"

namespace veltra {

inline constexpr std::string_view kConsoleSection = "console";

class StdoutConsole : public Console {
 public:
  // `out` defaults to standard output, written by a queue of the console's own;
  // `connection_log` is the connection log's path.
  StdoutConsole(std::string connection_log, std::FILE* out = stdout);
  // Writes to `out` instead, which outlives the console: a QueuedOutput that the daemon's
  // other writers (the journal's entries) share, so that the lines keep their order.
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
  // Waits until every line given so far is written (with a queue of the console's own; a
  // sink given is flushed by its owner).
  void Flush();

 private:
  void WriteAt(std::string_view level, std::string_view label, std::string_view text);

  const ConnectionLog connection_log_;
  StreamOutput stream_;
  std::optional<QueuedOutput> own_queue_;  // over stream_, for a FILE*
  OutputSink& out_;                        // own_queue_, or the sink given
  std::function<void(std::string_view)> also_;
  bool journal_levels_ = false;
  std::array<std::atomic<bool>, static_cast<std::size_t>(Switch::kAutoStart) + 1> on_{};  // by Switch
};

}  // namespace veltra
