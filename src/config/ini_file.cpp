/*
 * Keeps an INI file as a list of lines. The constructor reads it once and notes its byte-order
 * mark, its line-end style and whether it ends with a line end, so that Save can write it back the
 * same way. Locate scans the lines for a section and key and serves both the reads and WriteKey.
 * Reads also strip one pair of quotes and cut long values, as the private-profile reader does.
 * WriteKey edits the list and saves it, and puts the old list back if the save throws.
 */
#include "config/ini_file.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/durable_file.h"

namespace veltra {
namespace {

// UTF-8 byte-order mark; remembered so that Save writes it back.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The name of a "[name]" line, or nullopt for any other line.
std::optional<std::string> SectionName(std::string_view line) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  auto close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  // Example: "[ Main ] ; note" gives "Main"; text after the first ']' is ignored.
  return Trim(std::string_view(t).substr(1, close - 1));
}

bool IsComment(std::string_view line) {
  std::string t = Trim(line);
  // Blank lines count as comments, so they never split into a key and a value.
  return t.empty() || t.front() == ';';
}

// Key and value of a "key=value" line; false for lines without '='.
bool SplitKeyLine(std::string_view line, std::string& key, std::string& value) {
  if (IsComment(line)) return false;
  // Splits at the first '=' only, so "a=b=c" gives key "a" and value "b=c".
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  // The private-profile reader drops one pair of enclosing quotes.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    // Example: "\"abc\"" reads as abc, while "'abc\"" keeps both quotes because its ends differ.
    value = value.substr(1, value.size() - 2);
  }
  return true;
}

std::string CutValue(const std::string& value) {
  // UTF-8 never takes fewer bytes than UTF-16 takes code units, so a value of at most 2047 bytes
  // needs no conversion.
  if (value.size() <= IniFile::kMaxValueLength) return value;  // bytes >= code units
  std::u16string wide = Utf8ToUtf16(value);
  if (wide.size() <= IniFile::kMaxValueLength) return value;
  // Example: a value of 3000 Latin letters comes back as its first 2047.
  wide.resize(IniFile::kMaxValueLength);
  return Utf16ToUtf8(wide);
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // On text shorter than the mark the comparison simply differs, so short files are read as they
  // are.
  if (text.compare(0, kBom.size(), kBom) == 0) {
    bom_ = true;
    text.erase(0, kBom.size());
  }
  auto lf = text.find('\n');
  // Example: "a\nb" keeps "\n"; "a\r\nb", and a file with no LF at all, get "\r\n".
  newline_ = (lf != std::string::npos && lf > 0 && text[lf - 1] == '\r') || lf == std::string::npos
                 ? "\r\n"
                 : "\n";
  // An empty file counts as ending with a line end, so keys written into it end with one.
  final_newline_ = text.empty() || text.back() == '\n' || text.back() == '\r';
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines_.push_back(text.substr(start));
      break;
    }
    lines_.push_back(text.substr(start, end - start));
    // "\r\n" is one line end, and a lone '\r' or '\n' is one each, so "a\r\n\r\nb" gives "a", "",
    // "b". A trailing line end adds no empty line, because the loop stops at the end of the text.
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
}

IniFile::Located IniFile::Locate(std::string_view section, std::string_view key) const {
  Located at;
  bool inside = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (auto name = SectionName(lines_[i])) {
      // A later section with the same name is never read or written.
      if (inside) break;  // only the first matching section counts
      inside = EqualsNoCase(*name, section);
      if (inside) at.section_line = at.last_line = static_cast<std::ptrdiff_t>(i);
      continue;
    }
    if (!inside) continue;
    // Comments count as non-blank here, so a new key goes after them but before any blank lines
    // that come before the next section.
    if (!Trim(lines_[i]).empty()) at.last_line = static_cast<std::ptrdiff_t>(i);
    std::string k, v;
    // With a repeated key, the first occurrence wins for reads and for writes.
    if (at.key_line < 0 && SplitKeyLine(lines_[i], k, v) && EqualsNoCase(k, key)) {
      at.key_line = static_cast<std::ptrdiff_t>(i);
    }
  }
  return at;
}

std::string IniFile::ReadKey(std::string_view section, std::string_view key) const {
  Located at = Locate(section, key);
  if (at.key_line < 0) return {};
  std::string k, v;
  SplitKeyLine(lines_[at.key_line], k, v);
  return CutValue(v);
}

bool IniFile::HasKey(std::string_view section, std::string_view key) const {
  return Locate(section, key).key_line >= 0;
}

bool IniFile::HasSection(std::string_view section) const {
  // The empty key is passed only because Locate takes one; section_line alone decides.
  return Locate(section, {}).section_line >= 0;
}

void IniFile::WriteKey(std::string_view section, std::string_view key, std::string_view value) {
  std::string line = std::string(key) + "=" + std::string(value);
  // Copied so that a failed save can put the lines back, and this object then matches the
  // unchanged file.
  std::vector<std::string> before = lines_;
  Located at = Locate(section, key);
  if (at.key_line >= 0) {
    lines_[at.key_line] = line;
  } else if (at.section_line >= 0) {
    // Example: lines "[S]", "a=1", "", "[T]"; writing b into S inserts at index 2, giving "a=1",
    // "b=…", "".
    lines_.insert(lines_.begin() + at.last_line + 1, line);
  } else {
    // A blank line separates the new section from a non-blank last line.
    if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(line);
  }
  try {
    Save();
  } catch (...) {
    lines_ = std::move(before);
    throw;
  }
}

void IniFile::Save() const {
  std::string text;
  if (bom_) text += kBom;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    text += lines_[i];
    // Line ends go between lines, and after the last line only when the file that was read ended
    // with one.
    if (i + 1 < lines_.size() || final_newline_) text += newline_;
  }
  // Whole or not at all: a crash or a full disk halfway leaves the previous file, and the
  // service still starts.
  try {
    ReplaceFileWhole(path_, [&](const auto& write) { write(text); });
  } catch (const std::exception&) {
    // Any std::exception from the replacement becomes this one message naming the path.
    throw std::runtime_error("Unable to write to " + Utf8FromPath(path_));
  }
}

}  // namespace veltra
