#include "wire/envelope.h"

#include <array>

#include "base/text.h"

namespace veltra {

namespace {

// For each ASCII byte: 0 when it is written as it is, 'u' for \u00XX, else the letter of its
// two-character escape.
constexpr std::array<char, 128> MakeAsciiEscapes() {
  std::array<char, 128> table{};
  for (int c = 0; c < 32; ++c) table[c] = 'u';
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  table[8] = 'b';
  table[9] = 't';
  table[10] = 'n';
  table[12] = 'f';
  table[13] = 'r';
  return table;
}
constexpr auto kAsciiEscapes = MakeAsciiEscapes();

void WriteUnicodeEscape(char* out, char16_t u) {
  out[0] = '\\';
  out[1] = 'u';
  out[2] = kUpperHexDigits[(u >> 12) & 15];
  out[3] = kUpperHexDigits[(u >> 8) & 15];
  out[4] = kUpperHexDigits[(u >> 4) & 15];
  out[5] = kUpperHexDigits[u & 15];
}

// Units of non-ASCII bytes are all 128 or above, so each one is a \uXXXX.
void AppendUnicodeEscapes(std::string& out, std::u16string_view units) {
  const std::size_t at = out.size();
  out.resize(at + 6 * units.size());
  char* o = out.data() + at;
  for (char16_t u : units) {
    WriteUnicodeEscape(o, u);
    o += 6;
  }
}

void AppendNonAsciiRun(std::string& out, std::string_view run) {
  constexpr std::size_t kOnStack = 128;
  if (run.size() <= kOnStack) {
    char16_t units[kOnStack];
    AppendUnicodeEscapes(out, {units, Utf8ToUtf16(run, units)});
  } else {
    AppendUnicodeEscapes(out, Utf8ToUtf16(run));
  }
}

// Escapes UTF-16 units. An ASCII byte is never part of a longer UTF-8 sequence, so only the
// runs of other bytes need converting, and runs of plain ASCII are copied whole.
void AppendEscaped(std::string& out, std::string_view utf8) {
  std::size_t i = 0;
  const std::size_t n = utf8.size();
  while (i < n) {
    std::size_t end = i;
    while (end < n && static_cast<unsigned char>(utf8[end]) < 0x80 &&
           kAsciiEscapes[static_cast<unsigned char>(utf8[end])] == 0) {
      ++end;
    }
    out.append(utf8.data() + i, end - i);
    i = end;
    if (i == n) break;
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      const char escape = kAsciiEscapes[c];
      if (escape == 'u') {
        char text[6];
        WriteUnicodeEscape(text, c);
        out.append(text, 6);
      } else {
        out += '\\';
        out += escape;
      }
      ++i;
      continue;
    }
    while (end < n && static_cast<unsigned char>(utf8[end]) >= 0x80) ++end;
    AppendNonAsciiRun(out, utf8.substr(i, end - i));
    i = end;
  }
}

std::string_view SpaceIfEmptyView(const Cell& value) {
  if (!value || value->empty()) return " ";
  return *value;
}

}  // namespace

std::string EnvelopeEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 8);
  AppendEscaped(out, utf8);
  return out;
}

std::string SpaceIfEmpty(const Cell& value) { return std::string(SpaceIfEmptyView(value)); }

EnvelopeObject& EnvelopeObject::Add(std::string_view name, std::string_view value) {
  if (text_.size() > 1) text_ += ',';
  text_ += '"';
  AppendEscaped(text_, name);
  text_ += "\":\"";
  AppendEscaped(text_, value);
  text_ += '"';
  return *this;
}

DataEnvelope ReadDataEnvelope(RowSet& rows) {
  DataEnvelope envelope;
  std::string& out = envelope.text;
  out = "{\"Data\":[";
  const std::vector<Column>& columns = rows.Columns();
  // A value is looked up by name, so a repeated column name repeats the first one's value.
  // Names, and so the column each one reads, are the same in every row: each member's
  // opening ("name":") and source column are worked out once.
  std::vector<std::size_t> sources(columns.size());
  std::vector<std::string> openings(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    // A column always finds itself, or an earlier namesake.
    sources[c] = static_cast<std::size_t>(rows.FindColumn(columns[c].name));
    std::string& opening = openings[c];
    opening = c ? ",\"" : "{\"";
    AppendEscaped(opening, columns[c].name);
    opening += "\":\"";
  }
  rows.First();
  const std::size_t count = rows.RowCount();
  if (count > 0) envelope.first_row.emplace();
  for (std::size_t r = 0; r < count; ++r) {
    if (r) out += ',';
    if (columns.empty()) out += '{';
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string_view value = SpaceIfEmptyView(rows.Value(sources[c]));
      out += openings[c];
      AppendEscaped(out, value);
      out += '"';
      if (r == 0 && !FindMember(*envelope.first_row, columns[c].name)) {
        envelope.first_row->emplace_back(columns[c].name, value);
      }
    }
    out += '}';
    rows.Next();
  }
  out += "]}";
  return envelope;
}

std::string DataSetToEnvelope(RowSet& rows) { return ReadDataEnvelope(rows).text; }

const std::string* FindMember(const EnvelopeRow& row, std::string_view name) {
  for (const auto& [member, value] : row) {
    if (member == name) return &value;
  }
  return nullptr;
}

std::string EnvelopeRowText(const EnvelopeRow& row) {
  EnvelopeObject object;
  for (const auto& [name, value] : row) object.Add(name, value);
  return object.Text();
}

std::string StatusAnswer(std::string_view result, std::string_view message) {
  std::string out = R"({"Data":[{"s_result":")";
  out += result;
  out += R"(","s_message":")";
  out += message;
  out += kStatusEnd;
  return out;
}

}  // namespace veltra
