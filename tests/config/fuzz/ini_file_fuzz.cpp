// The INI reader on arbitrary files. The first three lines of the input name a section, a
// key and a value; the rest is the file. Reading never fails; writing the key changes what
// that key reads and nothing else, in the object and in the file written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "config/ini_file.h"
#include "tests/support/test_certificates.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Folder {
  veltra::testing::TempFolder folder{"veltra-ini-fuzz-"};
  const std::filesystem::path& path = folder.path();
};

std::string NextLine(std::string_view& rest) {
  const auto end = rest.find('\n');
  std::string line(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

// A name that reads back as itself: no surrounding blanks or quotes, nothing that the file
// format gives a meaning.
bool PlainName(const std::string& s) {
  return !s.empty() && veltra::Trim(s) == s && s.find_first_of("[]=;\r\n") == std::string::npos &&
         veltra::IsValidUtf8(s);
}

bool PlainValue(const std::string& s) {
  return veltra::Trim(s) == s && s.find_first_of("\r\n") == std::string::npos &&
         !(s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) &&
         s.size() <= veltra::IniFile::kMaxValueLength && veltra::IsValidUtf8(s);
}

// Every section and key name the file mentions, as a crude line split finds them.
std::vector<std::pair<std::string, std::string>> Mentioned(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> names;
  std::string section;
  std::size_t start = 0;
  while (start <= text.size() && names.size() < 32) {
    auto end = text.find_first_of("\r\n", start);
    std::string line = veltra::Trim(text.substr(start, end - start));
    if (!line.empty() && line.front() == '[' && line.find(']') != std::string::npos) {
      section = veltra::Trim(line.substr(1, line.find(']') - 1));
    } else if (auto eq = line.find('='); eq != std::string::npos) {
      names.emplace_back(section, veltra::Trim(line.substr(0, eq)));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string section = NextLine(rest);
  const std::string key = NextLine(rest);
  const std::string value = NextLine(rest);
  const std::string text(rest);
  const auto path = folder.path / "fuzz.ini";
  veltra::testing::WriteText(path, text);

  veltra::IniFile ini(path);
  const auto names = Mentioned(text);
  std::vector<std::string> before;
  for (const auto& [s, k] : names) {
    const std::string v = ini.ReadKey(s, k);
    if (veltra::IsValidUtf8(v)) Check(veltra::Utf8ToUtf16(v).size() <= veltra::IniFile::kMaxValueLength);
    Check(ini.HasKey(s, k) || v.empty());
    before.push_back(v);
  }
  if (!PlainName(section) || !PlainName(key) || !PlainValue(value)) return 0;

  ini.WriteKey(section, key, value);
  const veltra::IniFile reread(path);
  const veltra::IniFile& written = ini;
  for (const veltra::IniFile* file : {&written, &reread}) {
    Check(file->ReadKey(section, key) == value);
    Check(file->HasKey(section, key));
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto& [s, k] = names[i];
      if (veltra::EqualsNoCase(s, section) && veltra::EqualsNoCase(k, key)) continue;
      Check(file->ReadKey(s, k) == before[i]);
    }
  }
  return 0;
}
