/*
 * Reads the service's JSON answers with Boost.JSON and builds request texts. ParseObject turns a
 * reply body into an object without throwing, and ReadStatus and MemberText read its members.
 * ReadSubmissionFields parses the text held in "data" a second time to reach the result object.
 * FormEncode and JsonString write form and JSON values for requests.
 */
#include "eprescription/tamin_json.h"


#include "base/text.h"

namespace veltra::tamin {
namespace {

// A JSON value as the platform's "value as text": strings as they are, numbers and booleans
// in their JSON form, null as empty text; objects and arrays have no text.
std::optional<std::string> AsText(const json::value& v) {
  // Numbers and booleans go through serialize: 200 gives "200", true gives "true".
  switch (v.kind()) {
    case json::kind::string: return std::string(v.get_string());
    case json::kind::null: return std::string();
    case json::kind::object:
    case json::kind::array: return std::nullopt;
    default: return json::serialize(v);
  }
}

}  // namespace

std::string MemberText(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  if (!v) return {};
  return AsText(*v).value_or(std::string());
}

std::optional<std::int32_t> ReadStatus(const json::object& o) {
  const json::value* v = o.if_contains("status");
  if (!v) return std::nullopt;
  // Each branch checks the range before casting: 200.0 gives 200, while 200.5 and 3e9 give
  // nullopt; a string such as "401" goes through TryStrToInt.
  if (v->is_int64()) {
    auto n = v->get_int64();
    if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<std::int32_t>(n);
  } else if (v->is_uint64()) {
    if (v->get_uint64() <= INT32_MAX) return static_cast<std::int32_t>(v->get_uint64());
  } else if (v->is_double()) {
    double d = v->get_double();
    if (d >= INT32_MIN && d <= INT32_MAX && static_cast<double>(static_cast<std::int32_t>(d)) == d)
      return static_cast<std::int32_t>(d);
  } else if (v->is_string()) {
    return TryStrToInt(std::string_view(v->get_string()));
  }
  return std::nullopt;
}

std::optional<json::object> ParseObject(std::string_view text) {
  json::error_code ec;
  // The error_code overload reports bad text through ec instead of throwing; valid JSON that is
  // not an object also yields nullopt.
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.get_object());
}

SubmissionFields ReadSubmissionFields(const json::object* answer) {
  SubmissionFields f;
  if (!answer) return f;
  const json::value* data = answer->if_contains("data");
  if (!data || !data->is_string()) return f;
  std::string inner(data->get_string());
  // Every backslash is dropped before parsing again, so a data text escaped one more time still
  // parses; a backslash inside a value is lost too.
  std::erase(inner, '\\');
  auto node = ParseObject(inner);
  if (!node) return f;
  const json::object* at = &*node;
  // Walks inner.data.data.result; any step that is missing or not an object returns all fields
  // empty.
  for (std::string_view step : {"data", "data", "result"}) {
    const json::value* next = at->if_contains(step);
    if (!next || !next->is_object()) return f;
    at = &next->get_object();
  }
  f.trackingCode = MemberText(*at, "trackingCode");
  f.error_Msg = MemberText(*at, "error_Msg");
  f.error_Code = MemberText(*at, "error_Code");
  f.complemantary_Msg = MemberText(*at, "complemantary_Msg");
  f.head_EPRSC_ID = MemberText(*at, "head_EPRSC_ID");
  return f;
}

std::string FormEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Example: '&' (0x26) becomes "%26" and a blank becomes "+". Each byte of a UTF-8 character is
    // encoded on its own, high nibble first.
    if (IsAsciiAlnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kUpperHexDigits[c >> 4];
      out += kUpperHexDigits[c & 15];
    }
  }
  return out;
}

// serialize escapes quotes and control characters and adds the enclosing quotes, so ab becomes
// "ab".
std::string JsonString(std::string_view text) { return json::serialize(json::value(text)); }

}  // namespace veltra::tamin
