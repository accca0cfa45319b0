// Reading the e-prescription service's JSON answers and writing its request texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

namespace veltra::tamin {

namespace json = boost::json;

// The parts joined.
inline std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// A member as the platform's "value as text" (strings as they are, numbers and booleans in
// their JSON form); empty text when it is missing, null, an object or an array.
std::string MemberText(const json::object& o, std::string_view name);
// "status" as a 32-bit integer: a JSON number or a string holding one.
std::optional<std::int32_t> ReadStatus(const json::object& o);
// nullopt unless `text` is one JSON object.
std::optional<json::object> ParseObject(std::string_view text);

// The innermost result object of a submission answer's "data" text.
struct SubmissionFields {
  std::string trackingCode, error_Msg, error_Code, complemantary_Msg, head_EPRSC_ID;
};
// Empty fields wherever the answer does not have the expected shape.
SubmissionFields ReadSubmissionFields(const json::object* answer);

// application/x-www-form-urlencoded: letters, digits and "-._*" stay, blank is "+",
// everything else %XX.
std::string FormEncode(std::string_view text);
// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);

}  // namespace veltra::tamin
