/*
 * Answers listener 5's requests. Handle takes the fields from the body or the query string, and a
 * caller-ID report (a line number plus a number of three or more characters) replaces them. It
 * then either passes a numeric id to the gateway and returns the rows as an HTML table, or runs
 * the stop, start and status commands. The control commands must carry ClockCode's hourly code
 * followed by HostName's text. After the answer is set, LogRequest writes the request's details to
 * the service memo, but only when that switch is on.
 */
#include "callerid/callerid_listener.h"

#include "wire/envelope.h"
#include "wire/html_table.h"
#include "wire/request_fields.h"
#include "base/text.h"
#include "wire/transport_coding.h"

namespace veltra {

namespace {

// Counts UTF-16 code units, not bytes, so a three-digit number counts as 3 in any script, however
// many UTF-8 bytes it takes.
std::size_t CharacterCount(std::string_view utf8) { return Utf8ToUtf16(utf8).size(); }

// User name and password of HTTP basic authentication; both empty when none was sent.
std::pair<std::string, std::string> BasicCredentials(std::string_view authorization) {
  std::string value = Trim(authorization);
  constexpr std::string_view kScheme = "basic ";
  // The scheme is matched without regard to case on the trimmed header; any other scheme, or no
  // header at all, gives two empty strings.
  if (!EqualsNoCase(std::string_view(value).substr(0, kScheme.size()), kScheme)) return {};
  std::string decoded = Base64Decode(Trim(value.substr(kScheme.size())));
  // Splits at the first colon only: a decoded "ann:x:y" gives user "ann" and password "x:y"; with
  // no colon the whole decoded text is the user name.
  auto colon = decoded.find(':');
  if (colon == std::string::npos) return {decoded, {}};
  return {decoded.substr(0, colon), decoded.substr(colon + 1)};
}

// Only presence counts: an Authorization header with an empty value still makes this true.
bool HasHeader(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (EqualsNoCase(key, name)) return true;
  }
  return false;
}

}  // namespace

// Example: 09:40 on 5 March gives "9" + "5" + "3" = "953".
std::string ClockCode(const LocalDateTime& t) {
  return std::to_string(t.hour) + std::to_string(t.day) + std::to_string(t.month);
}

// Empty when no source was given or the source throws, so a control code then has to match the
// clock code alone.
std::string CallerIdListener::HostName() const {
  if (!host_name_) return {};
  try {
    return host_name_();
  } catch (...) {
    return {};
  }
}

void CallerIdListener::Handle(const HttpRequest& request, HttpResponse& response) {
  const std::string text =
      Trim(ParameterText(request.ContentType(), request.body, request.query));
  std::string id = FieldValue(text, "id");
  std::string params = FieldValue(text, "params");
  std::string token = FieldValue(text, "token");
  std::string lucp = FieldValue(text, "lucp");
  const std::string line_number = FieldValue(text, "LineNumber");
  const std::string number = FieldValue(text, "Number");
  const std::string dial_number = FieldValue(text, "DialNumber");

  // A ringing line outranks whatever request the same query carried.
  if (!line_number.empty() &&
      (CharacterCount(number) >= 3 || CharacterCount(dial_number) >= 3)) {
    // Example: LineNumber "2" and Number "0912" make the id 1434 with params built from the three
    // values, even when the query named some other id.
    id = "1434";
    params = QuotedValueList({line_number, number, dial_number});
    token = "0";
    lucp = "0";
  }

  LogService(console_, clock_, id);

  // Only an id that converts to an integer reaches the gateway; any other id is compared with the
  // three control words, and one that matches none leaves the body untouched.
  if (TryStrToInt(id)) {
    const auto rows = gateway_.OpenProcRows("_Exec_Proc", id, params, token, lucp);
    response.body = DataSetToHtmlTable(*rows);
  } else {
    // Read once, before the comparisons, so a request straddling the hour sees one code.
    const std::string clock_code = ClockCode(clock_.Now());
    if (id == "port_01_stop") {
      // Exact match only: at 09:40 on 5 March on host "PC1", params must be "953PC1". A wrong code
      // sets no body and leaves listener 1 as it was.
      if (params == clock_code + HostName()) {
        response.body = StatusAnswer("1", "port_01_stop  " + FormatDateTime(clock_.Now()) + " ");
        ports_.StopListener1();
      }
    } else if (id == "port_01_start") {
      if (params == clock_code + HostName()) {
        response.body = StatusAnswer("1", "port_01_start  " + FormatDateTime(clock_.Now()) + " ");
        ports_.StartListener1();
      }
    } else if (id == "status") {
      // Status needs no control code; its answer shows the host name and the current clock code.
      response.body = StatusAnswer("1", "status    " + HostName() + "   " +
                                             FormatDateTime(clock_.Now()) + "    " +
                                             clock_code + "    ");
    }
  }

  // Runs after the answer is built, for every id, including ones that matched nothing.
  LogRequest(request);
}

void CallerIdListener::LogRequest(const HttpRequest& request) {
  // Nothing is read or formatted unless the service log switch is on.
  if (!console_.IsOn(Switch::kLogService)) return;
  const auto authorization = request.Header("Authorization");
  const auto [user, password] = BasicCredentials(authorization);
  console_.Append(Memo::kService, FormatLongTime(clock_.Now()));
  console_.Append(Memo::kService, request.method);
  console_.Append(Memo::kService, request.Header("Host"));
  console_.Append(Memo::kService, request.target);
  console_.Append(Memo::kService, request.Header("User-Agent"));
  console_.Append(Memo::kService, request.Header("Referer"));
  console_.Append(Memo::kService, user);
  console_.Append(Memo::kService, password);
  // "-1" when an Authorization header was sent at all, "0" otherwise.
  console_.Append(Memo::kService, HasHeader(request, "Authorization") ? "-1" : "0");
}

}  // namespace veltra
