/*
 * Formats console output as tab-separated labelled lines and hands them to a single OutputSink.
 * The first constructor builds its own QueuedOutput over a StreamOutput on the given FILE*; the
 * second writes to a shared sink. Flush waits only on a queue of the console's own. Switches live
 * in atomic flags indexed by Switch. Memo lines, captions and message boxes all pass through
 * WriteAt, which adds the journal level in front when it is enabled.
 */
#include "daemon/stdout_console.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "base/text.h"
#include "daemon/journal.h"

namespace veltra {
namespace {

std::string_view MemoName(Memo m) {
  switch (m) {
    case Memo::kService: return "MS";
    case Memo::kService2: return "MS2";
    case Memo::kCommand: return "Mem_Command";
    case Memo::kConnect: return "Mem_Connect";
    case Memo::kDisconnect: return "Mem_Disconnect";
  }
  // Fallback for a value outside the listed enumerators.
  return "MS";
}

}  // namespace

// Member order matters here: stream_ is built before own_queue_, which wraps it, and out_ is bound
// to own_queue_ last.
StdoutConsole::StdoutConsole(std::string connection_log, std::FILE* out)
    : connection_log_(std::move(connection_log)),
      stream_(out),
      own_queue_(std::in_place, stream_),
      out_(*own_queue_) {}

StdoutConsole::StdoutConsole(std::string connection_log, OutputSink& out)
    : connection_log_(std::move(connection_log)), stream_(stdout), out_(out) {}

void StdoutConsole::Flush() {
  if (own_queue_) own_queue_->Flush();
}

void StdoutConsole::LoadSwitches(const IniFile& ini, bool auto_start) {
  const std::pair<const char*, Switch> keys[] = {
      {"Log_Service", Switch::kLogService},     {"Log_Command", Switch::kLogCommand},
      {"Log_Connect", Switch::kLogConnect},     {"Show_Request", Switch::kShowRequest},
      {"Show_Response", Switch::kShowResponse},
  };
  for (const auto& [key, s] : keys) {
    // A missing key, empty text or unrecognised text all read as off.
    Set(s, TryStrToBool(Trim(ini.ReadKey(kConsoleSection, key))).value_or(false));
  }
  Set(Switch::kAutoStart, auto_start);
}

void StdoutConsole::Set(Switch s, bool on) { on_[static_cast<std::size_t>(s)] = on; }

bool StdoutConsole::IsOn(Switch s) const { return on_[static_cast<std::size_t>(s)]; }

void StdoutConsole::Write(std::string_view label, std::string_view text) {
  WriteAt(kJournalInfo, label, text);
}

void StdoutConsole::WriteAt(std::string_view level, std::string_view prefix, std::string_view text) {
  std::string out;
  // Each piece SplitLines yields gets its own prefix, and all the pieces go out in one Write so
  // that they stay together in the output.
  for (auto line : SplitLines(text)) {
    if (journal_levels_) out += level;
    out += prefix;
    out += '\t';
    out += line;
    out += '\n';
  }
  out_.Write(out);
}

void StdoutConsole::Append(Memo m, std::string_view line) { Write(MemoName(m), line); }

void StdoutConsole::ShowMessage(std::string_view text) {
  // One box is one output line: its own line breaks are written as \r and \n.
  std::string flat;
  // Line breaks are escaped so the box stays one output line, while also_ still receives the
  // original text.
  for (char c : text) {
    if (c == '\r') flat += "\\r";
    else if (c == '\n') flat += "\\n";
    else flat += c;
  }
  WriteAt(kJournalWarning, "MessageBox", flat);
  if (also_) also_(text);
}

void StdoutConsole::AppendConnectionLog(std::string_view line) { connection_log_.Append(line); }

void StdoutConsole::ShowStartStop(bool running) {
  Write("BB_Start_Stop", running ? "Stop" : "Start");
}

}  // namespace veltra
