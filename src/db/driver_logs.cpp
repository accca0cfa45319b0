/*
 * Rewrites the text of odbcinst.ini in two passes. The first pass splits it into sections of
 * lines, and each line keeps its raw text with its line ending. The second pass copies every line
 * through unchanged, except a CommLog or Debug line with a non-zero value in a section whose
 * Driver or Setup value contains psqlodbc in any case; that line's value becomes 0.
 */
#include "db/driver_logs.h"

#include <vector>

#include "base/text.h"

namespace veltra::db {
namespace {

struct Line {
  std::string_view text;
  std::string key;    // lower case; empty for a section header, a comment or a blank line
  std::string value;  // trimmed
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::string> WithDriverLogsOff(std::string_view ini) {
  // Sections as runs of lines; a section is psqlODBC's when a key of it names the library.
  std::vector<std::vector<Line>> sections(1);
  // end points one past the newline, so each line's text keeps its own ending, and joining all the
  // texts gives back the input exactly.
  for (std::size_t start = 0; start < ini.size();) {
    std::size_t end = ini.find('\n', start);
    end = end == std::string_view::npos ? ini.size() : end + 1;
    Line line{ini.substr(start, end - start), {}, {}};
    start = end;
    const std::string trimmed(Trim(line.text));
    // Lines before the first header stay in sections[0]; a header line opens a new section and is
    // its first line.
    if (!trimmed.empty() && trimmed[0] == '[') sections.emplace_back();
    if (auto eq = trimmed.find('='); eq != std::string::npos && trimmed[0] != '#' && trimmed[0] != ';') {
      line.key = Lower(Trim(trimmed.substr(0, eq)));
      line.value = std::string(Trim(trimmed.substr(eq + 1)));
    }
    sections.back().push_back(std::move(line));
  }
  bool changed = false;
  std::string out;
  for (const auto& section : sections) {
    bool psqlodbc = false;
    for (const Line& l : section) {
      if ((l.key == "driver" || l.key == "setup") && Lower(l.value).find("psqlodbc") != std::string::npos) {
        psqlodbc = true;
      }
    }
    for (const Line& l : section) {
      const bool log_key = l.key == "commlog" || l.key == "debug";
      if (psqlodbc && log_key && l.value != "0" && !l.value.empty()) {
        out += l.text.substr(0, l.text.find('='));
        out += "=0";
        // Everything up to the '=' is kept and the ending is kept as found: "CommLog = 1\r\n"
        // becomes "CommLog =0\r\n", and a last line without a newline gets none.
        out += l.text.back() == '\n' ? (l.text.size() > 1 && l.text[l.text.size() - 2] == '\r' ? "\r\n" : "\n") : "";
        changed = true;
      } else {
        out += l.text;
      }
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace veltra::db
