/*
 * Turns the console's output (memo lines, message boxes, the start/stop button) into tab-separated
 * lines, one per line of text, written to an output sink, and keeps the connection log as a file.
 * The switch set and the sink writes share one mutex; the connection log has its own process-wide
 * lock. Each appended log line rewrites the whole file, so earlier lines survive a failed write.
 */
#include "host/stdout_console.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "base/text.h"
#include "base/utf8_path.h"
#include "host/durable_file.h"
#include "host/journal.h"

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
  // Reached only by a value outside the enum; it falls back to "MS".
  return "MS";
}

// Splits at CR LF, CR or LF, as a memo does when a line holding breaks is added.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    // CR LF counts as one break, a lone CR or LF as one each: "a\r\nb\rc\n" gives "a", "b", "c". A
    // final break adds no empty line, but "a\n\nb" gives "a", "", "b", and empty text gives one
    // empty line.
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    if (start == text.size()) return lines;
  }
}

}  // namespace

std::mutex& ConnectionLogLock() {
  // A function-local static, so every caller in the process shares one mutex, built on first use.
  static std::mutex lock;
  return lock;
}

void AppendLineToFile(const std::string& path, std::string_view line) {
  std::string text;
  {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    // A missing or unreadable file counts as empty. Existing breaks of any kind are rewritten as
    // CR LF, so the whole file is rewritten on each call and the cost grows with its size.
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string out;
  if (!text.empty()) {
    for (auto l : SplitLines(text)) {
      out += l;
      out += "\r\n";
    }
  }
  out += line;
  out += "\r\n";
  // Replaced whole, so a failure halfway never loses the earlier lines.
  try {
    ReplaceFileWhole(PathFromUtf8(path), [&](const auto& write) { write(out); });
  } catch (const std::exception&) {
    throw std::runtime_error("Unable to write to " + path);
  }
}

StdoutConsole::StdoutConsole(std::string connection_log, std::FILE* out)
    : connection_log_(std::move(connection_log)), stream_(out), out_(stream_) {}

StdoutConsole::StdoutConsole(std::string connection_log, OutputSink& out)
    : connection_log_(std::move(connection_log)), stream_(stdout), out_(out) {}

void StdoutConsole::LoadSwitches(const IniFile& ini, bool auto_start) {
  const std::pair<const char*, Switch> keys[] = {
      {"Log_Service", Switch::kLogService},     {"Log_Command", Switch::kLogCommand},
      {"Log_Connect", Switch::kLogConnect},     {"Show_Request", Switch::kShowRequest},
      {"Show_Response", Switch::kShowResponse},
  };
  for (const auto& [key, s] : keys) {
    // Each key is trimmed and parsed as a boolean; a missing or unparsable value turns the switch
    // off. Auto-start comes from the argument, not the file.
    Set(s, TryStrToBool(Trim(ini.ReadKey(kConsoleSection, key))).value_or(false));
  }
  Set(Switch::kAutoStart, auto_start);
}

void StdoutConsole::Set(Switch s, bool on) {
  std::lock_guard lock(mutex_);
  if (on) on_.insert(s); else on_.erase(s);
}

bool StdoutConsole::IsOn(Switch s) const {
  std::lock_guard lock(mutex_);
  return on_.count(s) != 0;
}

void StdoutConsole::Write(std::string_view label, std::string_view text) {
  WriteAt(kJournalInfo, label, text);
}

void StdoutConsole::WriteAt(std::string_view level, std::string_view prefix, std::string_view text) {
  // Each line becomes the level (only when journal_levels_ is set), the prefix, a tab, the line
  // and LF. The block is built first and written under the lock, so one call's lines are never
  // interleaved with another's.
  std::string out;
  for (auto line : SplitLines(text)) {
    if (journal_levels_) out += level;
    out += prefix;
    out += '\t';
    out += line;
    out += '\n';
  }
  std::lock_guard lock(mutex_);
  out_.Write(out);
}

void StdoutConsole::Append(Memo m, std::string_view line) { Write(MemoName(m), line); }

void StdoutConsole::ShowMessage(std::string_view text) {
  // One box is one output line: its own line breaks are written as \r and \n.
  std::string flat;
  // E.g. "a\r\nb" is written as the single line a\r\nb; the callback gets the original text.
  for (char c : text) {
    if (c == '\r') flat += "\\r";
    else if (c == '\n') flat += "\\n";
    else flat += c;
  }
  WriteAt(kJournalWarning, "MessageBox", flat);
  if (also_) also_(text);
}

void StdoutConsole::AppendConnectionLog(std::string_view line) {
  // The shared connection-log lock rather than mutex_, so every writer of that file takes the same
  // lock.
  std::lock_guard lock(ConnectionLogLock());
  AppendLineToFile(connection_log_, line);
}

void StdoutConsole::ShowStartStop(bool running) {
  Write("BB_Start_Stop", running ? "Stop" : "Start");
}

}  // namespace veltra
