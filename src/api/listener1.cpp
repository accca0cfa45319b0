/*
 * Listener1::Handle decodes the request's parameter text once under Coding_Mode and reads the
 * frame fields id, sp_param, Login_User_Token and Login_User_cp. It then routes the number: 0, 2
 * and 3 get fixed bodies, numbers in the request table go to their body, other numbers from 1000
 * up go to the generic dispatcher, and lower ones go to the permission check. The constructor
 * fills the table before any call to Handle. Every routed answer is coded with TransportEncode and
 * forced to ASCII, and an empty body is left to the HTTP layer's default answer.
 */
#include "api/listener1.h"

#include <stdexcept>
#include <string>

#include "wire/envelope.h"
#include "wire/request_fields.h"
#include "base/text.h"
#include "wire/transport_coding.h"

namespace veltra::api {
namespace {

// Called before dispatch, so these CORS and cache headers are already on the response when a body
// throws and the HTTP layer answers 500.
void SetJsonHeaders(HttpResponse& response) {
  response.content_type = "application/json";
  response.charset = "ASCII";
  response.AddHeader("Access-Control-Allow-Origin", "*");
  response.AddHeader("Access-Control-Allow-Methods", "*");
  response.AddHeader("Access-Control-Allow-Headers",
                     "Origin, X-Requested-With, Content-Type, Accept, Authorization");
  response.AddHeader("Cache-Control", "no-cache");
}

// "s_result" of the check's first row as an integer (" " for NULL does not convert).
int PermissionResult(const DataEnvelope& check) {
  if (!check.first_row) throw std::runtime_error("The permission check answered no row");
  const std::string* result = FindMember(*check.first_row, "s_result");
  if (result == nullptr) throw std::runtime_error("Field 's_result' not found");
  return StrToInt(*result);
}

}  // namespace

Listener1::Listener1(const TServiceSettings& settings, db::StoredProcGateway& gateway,
                     Console& console, const Clock& clock, Prescriber& prescriber)
    : settings_(settings),
      gateway_(gateway),
      console_(console),
      clock_(clock),
      prescriber_(prescriber) {
  // The area functions assign with table[id] =, so a number registered by two areas keeps the body
  // of the later call.
  AddSignInRequests(requests_);
  AddPersonRequests(requests_);
  AddLookupRequests(requests_);
  AddDocumentRequests(requests_);
}

void Listener1::Handle(const HttpRequest& request, HttpResponse& response) {
  const std::string raw = ParameterText(request.ContentType(), request.body, request.query);
  // Decoded once; every field of the frame and of the bodies is looked up in this text.
  const std::string text = TransportDecode(Trim(raw), settings_.Coding_Mode);
  const ApiRequest r{text, gateway_, console_, clock_};
  const std::string id_text = r.Field("id");
  const std::string sp_param = r.Field("sp_param");
  const std::string token = r.Field("Login_User_Token");
  const std::string user_cp = r.Field("Login_User_cp");
  // A missing or non-numeric id reads as 0, which the switch below answers with "error".
  const int id = StrToIntDef(id_text, 0);

  // The request is shown and logged before the method check, so a GET request is logged even
  // though it gets no headers or body.
  if (console_.IsOn(Switch::kShowRequest)) console_.ShowMessage(raw);
  if (console_.IsOn(Switch::kLogCommand)) console_.Append(Memo::kCommand, text);
  if (request.method != "POST") return;

  SetJsonHeaders(response);
  if (console_.IsOn(Switch::kLogService)) {
    LogService(console_, clock_, " CommandGet ");
    console_.Append(Memo::kService, text);
    console_.Append(Memo::kService2, raw);
  }

  // These fixed bodies skip TransportEncode and the ASCII pass below; they go out exactly as
  // written.
  switch (id) {
    case 0: response.body = "error"; return;
    case 2: response.body = "22222222222222"; return;
    case 3: response.body = "33333333333333"; return;
    default: break;
  }

  std::string answer;
  // The table is searched before the 1000 threshold, so a low number in it, such as 1, is served
  // directly and skips the permission check.
  if (auto it = requests_.find(id); it != requests_.end()) {
    answer = it->second(r);
  } else if (id >= 1000) {
    answer = GenericAnswer(r, id, id_text, sp_param, token, user_cp);
  } else {
    answer = PermissionCheck(r, id, id_text, sp_param, token, user_cp);
  }
  // Answers are ASCII by construction; anything else that slips through becomes "?".
  std::string coded = TransportEncode(answer, settings_.Coding_Mode);
  // The IsAscii test avoids building a second string in the usual case where the coded answer is
  // already ASCII.
  response.body = IsAscii(coded) ? std::move(coded) : AsciiOrQuestionMark(coded);
  if (response.body.empty()) response.LeaveForDefaultAnswer();
}

std::string Listener1::GenericAnswer(const ApiRequest& r, int id, const std::string& id_text,
                                     const std::string& sp_param, const std::string& token,
                                     const std::string& user_cp) {
  r.Log(std::to_string(id));
  LogServiceRaw(console_, sp_param);
  // The id goes to the dispatcher as the field text received, not as the parsed number.
  return gateway_.ExecProc("_Exec_Proc", id_text, sp_param, token, user_cp);
}

std::string Listener1::PermissionCheck(const ApiRequest& r, int id, const std::string& id_text,
                                       const std::string& sp_param, const std::string& token,
                                       const std::string& user_cp) {
  r.Log(std::to_string(id));
  LogServiceRaw(console_, sp_param);
  // Reset on every permission check, whether or not the check passes.
  prescriber_.ClearLastResult();
  DataEnvelope check =
      gateway_.ExecProcEnvelope("_Exec_Proc", id_text, settings_.EmptyProcParams, token, user_cp);
  // Any s_result other than 1 makes the check's own envelope text the answer, for example a result
  // of "0".
  if (PermissionResult(check) != 1) return std::move(check.text);
  // Only 112 does work after a passing check; any other passing number below 1000 gets the "OK"
  // status answer.
  if (id == 112) return prescriber_.F_112(id_text, sp_param);
  // The final blank goes again with the Trim of TransportEncode.
  return StatusAnswer("1", "OK  " + id_text);
}

}  // namespace veltra::api
