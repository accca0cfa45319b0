// The DataEnvelope: {"Data":[{column:"text",...},...]}, compact and pure ASCII, every value
// a string, NULL and empty values as one blank.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/row_set.h"

namespace veltra {

// Walks the rows from the first; leaves the row set past its last row.
std::string DataSetToEnvelope(RowSet& rows);

// One row as the envelope writes it: column names with their texts (NULL and empty as " "),
// each name once, in the order of its first column.
using EnvelopeRow = std::vector<std::pair<std::string, std::string>>;

// A DataEnvelope with its first row, for callers that relay the answer and read a field of it.
struct DataEnvelope {
  std::string text;
  std::optional<EnvelopeRow> first_row;  // nullopt when there are no rows
};
// DataSetToEnvelope, keeping the first row's members.
DataEnvelope ReadDataEnvelope(RowSet& rows);
// The text of the member named exactly `name`; nullptr when the row has none.
const std::string* FindMember(const EnvelopeRow& row, std::string_view name);
// The row as one compact envelope object: {"name":"text",...}.
std::string EnvelopeRowText(const EnvelopeRow& row);

// The one-row status answer front-ends read as a confirmation or a refusal:
//   {"Data":[{"s_result":"<result>","s_message":"<message>","s_param":"0"}]} and a blank
// (TransportEncode trims it where the answer is coded). The message is written as given.
std::string StatusAnswer(std::string_view result, std::string_view message);
inline constexpr std::string_view kStatusOpening1 = R"({"Data":[{"s_result":"1","s_message":")";
inline constexpr std::string_view kStatusOpening0 = R"({"Data":[{"s_result":"0","s_message":")";
inline constexpr std::string_view kStatusEnd = R"(","s_param":"0"}]} )";

// The escaped body of a JSON string in the envelope's form (no enclosing quotes): \" \\ \/
// \b \t \n \f \r, every other UTF-16 unit below 32 or from 128 up as \uXXXX (upper-case hex).
std::string EnvelopeEscape(std::string_view utf8);
// NULL and the empty text become " ".
std::string SpaceIfEmpty(const Cell& value);

// Writes one JSON object of string members in the envelope's form:
//   EnvelopeObject o; o.Add("s_result", "1"); o.Text() == R"({"s_result":"1"})"
class EnvelopeObject {
 public:
  EnvelopeObject& Add(std::string_view name, std::string_view value);
  std::string Text() const { return text_ + "}"; }

 private:
  std::string text_ = "{";
};

}  // namespace veltra
