#include "wire/envelope.h"

#include "base/text.h"

namespace veltra {

namespace {

void EscapeUnit(std::string& out, char16_t u) {
  switch (u) {
    case u'"': out += "\\\""; break;
    case u'\\': out += "\\\\"; break;
    case u'/': out += "\\/"; break;
    case 8: out += "\\b"; break;
    case 9: out += "\\t"; break;
    case 10: out += "\\n"; break;
    case 12: out += "\\f"; break;
    case 13: out += "\\r"; break;
    default:
      if (u < 32 || u >= 128) {
        out += "\\u";
        out += kUpperHexDigits[(u >> 12) & 15];
        out += kUpperHexDigits[(u >> 8) & 15];
        out += kUpperHexDigits[(u >> 4) & 15];
        out += kUpperHexDigits[u & 15];
      } else {
        out += static_cast<char>(u);
      }
  }
}

}  // namespace

// Escapes UTF-16 units. An ASCII byte is never part of a longer UTF-8 sequence, so only the
// runs of other bytes need converting.
std::string EnvelopeEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 8);
  std::size_t i = 0;
  while (i < utf8.size()) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      EscapeUnit(out, static_cast<char16_t>(utf8[i++]));
      continue;
    }
    std::size_t end = i;
    while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) >= 0x80) ++end;
    for (char16_t u : Utf8ToUtf16(utf8.substr(i, end - i))) EscapeUnit(out, u);
    i = end;
  }
  return out;
}

std::string SpaceIfEmpty(const Cell& value) {
  if (!value || value->empty()) return " ";
  return *value;
}

EnvelopeObject& EnvelopeObject::Add(std::string_view name, std::string_view value) {
  if (text_.size() > 1) text_ += ',';
  text_ += '"';
  text_ += EnvelopeEscape(name);
  text_ += "\":\"";
  text_ += EnvelopeEscape(value);
  text_ += '"';
  return *this;
}

DataEnvelope ReadDataEnvelope(RowSet& rows) {
  DataEnvelope envelope;
  std::string& out = envelope.text;
  out = "{\"Data\":[";
  const std::vector<Column>& columns = rows.Columns();
  rows.First();
  const std::size_t count = rows.RowCount();
  if (count > 0) envelope.first_row.emplace();
  for (std::size_t r = 0; r < count; ++r) {
    EnvelopeObject row;
    // A value is looked up by name, so a repeated column name repeats the first one's value.
    for (const Column& column : columns) {
      const std::string value = SpaceIfEmpty(rows.FieldByName(column.name));
      row.Add(column.name, value);
      if (r == 0 && !FindMember(*envelope.first_row, column.name)) {
        envelope.first_row->emplace_back(column.name, value);
      }
    }
    if (r) out += ',';
    out += row.Text();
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
