/*
 * Holds the e-prescription switch, settings and bearer token, loads them through the
 * stored-procedure gateway, and answers request 112 by posting prescriptions to the service.
 * Loaders run requests 101 and 111 through CallLoader. They queue their message boxes while
 * state_mutex_ is held and show them only after it is released. F_112 locks the state, takes a
 * token when none is held, submits through SendVisitLocked and wraps the outcome with
 * EnvelopeWithB64; a 401 answer renews the token inside the submission. The last submission result
 * has its own mutex and is copied, filled and then published, so readers of it never wait on a
 * running flow.
 */
#include "eprescription/tamin_client.h"

#include <cstdint>

#include "eprescription/tamin_json.h"
#include "wire/envelope.h"
#include "base/text.h"
#include "wire/transport_coding.h"

namespace veltra {

namespace {

// Procedure name passed to the gateway for every loader request; only the request id (101 or 111)
// differs.
constexpr std::string_view kExecProc = "_Exec_Proc";

using tamin::Cat;
using tamin::FormEncode;
using tamin::MemberText;
using tamin::ParseObject;
using tamin::ReadStatus;
using tamin::ReadSubmissionFields;
using tamin::SubmissionFields;

}  // namespace

// Trims, Base64-encodes and appends " 112": for "  ab " the message is "YWI= 112" under status
// "1". Request 112 answers with it both for a sent result and for token or send errors.
std::string EnvelopeWithB64(std::string_view text) {
  return StatusAnswer("1", Base64Encode(Trim(text)) + " 112");
}

TaminClient::TaminClient(db::StoredProcGateway& gateway, Console& console, const Clock& clock,
                         HttpClient& http)
    : gateway_(gateway), console_(console), clock_(clock), http_(http) {}

void TaminClient::Log(std::string_view literal) { LogService(console_, clock_, literal); }

// Shows queued boxes one by one; callers invoke it only after state_mutex_ is released.
void TaminClient::Show(const Boxes& boxes) {
  for (const auto& b : boxes) console_.ShowMessage(b);
}

// Holds only last_result_mutex_. Flows that hold state_mutex_ call this too, so this lock is taken
// inside state_mutex_ and never the other way round.
std::string TaminClient::LastResult() const {
  std::lock_guard lock(last_result_mutex_);
  return last_result_;
}

void TaminClient::PublishLastResult(std::string result) {
  std::lock_guard lock(last_result_mutex_);
  last_result_ = std::move(result);
}

// Resets the published result to "0" without touching state_mutex_.
void TaminClient::ClearLastResult() { PublishLastResult("0"); }

TaminState TaminClient::State() const {
  TaminState s;
  {
    std::lock_guard lock(state_mutex_);
    s.settings = settings_;
    s.TaminActive = active_;
    s.TaminToken = token_;
    s.TaminLastMessage = last_message_;
  }
  // Read after state_mutex_ is released, so this call never holds both mutexes; the result may
  // therefore come from a slightly later moment than the other fields.
  s.TaminLastResult = LastResult();
  return s;
}

// ---- Loaders ----

void TaminClient::ReloadLocked(Boxes& boxes) {
  // Starting from off with no token means a failing request 101 leaves the switch off, and the
  // next request 112 must take a fresh token.
  active_ = false;
  token_.clear();
  LoadActiveLocked(boxes);
  // When the switch stays off, the settings keep their previous values.
  if (active_) LoadSettingsLocked(boxes);
}

void TaminClient::RunStartupLoaders() {
  Boxes boxes;
  {
    std::lock_guard lock(state_mutex_);
    ReloadLocked(boxes);
  }
  Show(boxes);
}

void TaminClient::Fill_msetting_Active_Params() {
  Boxes boxes;
  {
    std::lock_guard lock(state_mutex_);
    LoadActiveLocked(boxes);
  }
  Show(boxes);
}

void TaminClient::Fill_tamin_Params_and_take_token() {
  Boxes boxes;
  {
    std::lock_guard lock(state_mutex_);
    LoadSettingsLocked(boxes);
  }
  Show(boxes);
}

// called starts true and turns false only when the gateway throws. In that case this method queues
// the box and returns an empty envelope, so callers skip their own box.
DataEnvelope TaminClient::CallLoader(const char* request_id, std::string_view log_line,
                                     Boxes& boxes, bool& called) {
  DataEnvelope answer;
  called = true;
  try {
    answer = gateway_.ExecProcEnvelope(std::string(kExecProc), request_id,
                                       std::string(kEmptyProcParams), "0", "0");
  } catch (const std::exception&) {
    called = false;
    // The answer is still empty here; the box shows it as the design did.
    boxes.push_back(
        Cat({"_Exec_Proc ", request_id, " ", kLfCr, kEmptyProcParams, kLfCr, answer.text}));
  }
  // Both lines are logged whether or not the call threw.
  Log(log_line);
  Log(answer.text);
  return answer;
}

// active_ changes only when the first row has act_tamin_take_token and TryStrToBool accepts it.
// Otherwise it keeps its value (false after ReloadLocked), and a box explains the missing value if
// the gateway answered.
void TaminClient::LoadActiveLocked(Boxes& boxes) {
  bool called = true;
  const DataEnvelope answer =
      CallLoader("101", "Fill_msetting_Active_Params  101", boxes, called);
  std::optional<bool> active;
  if (answer.first_row) {
    if (const std::string* v = FindMember(*answer.first_row, "act_tamin_take_token")) {
      active = TryStrToBool(*v);
    }
  }
  if (active) {
    active_ = *active;
  } else if (called) {
    boxes.push_back(Cat({"_Exec_Proc 101 ", kLfCr, kEmptyProcParams, kLfCr, kLfCr, answer.text,
                         kLfCr, kLfCr,
                         "StrToBool(myObj.GetValue(act_tamin_take_token).value) is null "}));
  }
  // The switch is logged as "-1" when on and "0" when off.
  Log(Cat({"act_tamin_take_token=", active_ ? "-1" : "0"}));
}

void TaminClient::LoadSettingsLocked(Boxes& boxes) {
  bool called = true;
  const DataEnvelope answer =
      CallLoader("111", "Fill_tamin_Params_and_take_token 111", boxes, called);
  if (!answer.first_row) {
    // The settings stay as they were; the operator needs to know why request 112 will fail.
    if (called) {
      boxes.push_back(Cat({"_Exec_Proc 111 ", kLfCr, kEmptyProcParams, kLfCr, kLfCr, answer.text,
                           kLfCr, kLfCr, "no settings row "}));
    }
    return;
  }
  const EnvelopeRow& row = *answer.first_row;
  Log(EnvelopeRowText(row));
  // Maps each column name to a TaminSettings member pointer, so one loop fills all ten fields and
  // one loop logs them.
  struct Field { std::string_view name; std::string TaminSettings::*slot; };
  static const Field kFields[] = {
      {"tamin_auth_api_login_url", &TaminSettings::tamin_auth_api_login_url},
      {"tamin_client_id", &TaminSettings::tamin_client_id},
      {"tamin_secret", &TaminSettings::tamin_secret},
      {"tamin_main_url", &TaminSettings::tamin_main_url},
      {"tamin_PostQuery", &TaminSettings::tamin_PostQuery},
      {"tamin_PrescriptionTypeQuery", &TaminSettings::tamin_PrescriptionTypeQuery},
      {"tamin_srvTypeQuery", &TaminSettings::tamin_srvTypeQuery},
      {"tamin_srvCodeQuery", &TaminSettings::tamin_srvCodeQuery},
      {"tamin_parGrpCodeQuery", &TaminSettings::tamin_parGrpCodeQuery},
      {"tamin_drugAmntIdQuery", &TaminSettings::tamin_drugAmntIdQuery},
  };
  for (const auto& f : kFields) {
    std::string& slot = settings_.*f.slot;
    // Each slot is cleared first, so a column missing from the row leaves that setting empty
    // rather than stale.
    slot.clear();
    if (const std::string* v = FindMember(row, f.name)) slot = *v;
  }
  for (const auto& f : kFields) Log(Cat({f.name, "=", settings_.*f.slot}));
}

// ---- Exchanges ----

bool TaminClient::Tamin_Take_Token(const std::string& login_url, const std::string& client_id,
                                   const std::string& secret, std::string& token_slot,
                                   std::string& error_slot) {
  // Posts client_id and secret form-encoded. Only a parsed object whose status reads as 200
  // counts, and its "data" member becomes the token, which may be empty text. An unparsable or
  // non-200 answer returns false with error_slot untouched; only a thrown exception writes it.
  try {
    std::string body =
        Cat({"client_id=", FormEncode(client_id), "&secret=", FormEncode(secret)});
    HttpReply reply = http_.Post(
        login_url, {"Content-Type: application/x-www-form-urlencoded; charset=utf-8"}, body);
    auto answer = ParseObject(reply.body);
    if (!answer || ReadStatus(*answer) != 200) return false;
    token_slot.clear();
    token_slot = MemberText(*answer, "data");
    return true;
  } catch (const std::exception& e) {
    error_slot = e.what();
    return false;
  }
}

// Public entry point; it takes state_mutex_ because a 401 renewal writes token_ and last_message_.
bool TaminClient::Tamin_Send_Visit(const std::string& url, const std::string& token,
                                   const std::string& body, std::string& error_slot,
                                   std::string& result_slot) {
  std::lock_guard lock(state_mutex_);
  return SendVisitLocked(url, token, body, error_slot, result_slot);
}

bool TaminClient::SendVisitLocked(const std::string& url, const std::string& token,
                                  const std::string& body, std::string& error_slot,
                                  std::string& result_slot) {
  Log(Cat({"Tamin_Send_Visit", url}));
  try {
    HttpReply reply = http_.Post(url,
                                 {"Authorization: Bearer " + token,
                                  "Content-Type: application/json", "Accept-Encoding: UTF-8"},
                                 body);
    Log(Cat({"jsn=", reply.body}));
    auto answer = ParseObject(reply.body);
    // A missing or unparsable answer counts as status 0 with empty family and reason, so the
    // logging and result below still run.
    std::int32_t status = answer ? ReadStatus(*answer).value_or(0) : 0;
    std::string family = answer ? MemberText(*answer, "family") : std::string();
    std::string reason = answer ? MemberText(*answer, "reason") : std::string();
    // On 401 the process-wide token is renewed from settings_, not from the token argument. If
    // renewal fails, the result is status answer "0" with the error, and the call still returns
    // true. If renewal succeeds, the 401 answer's fields are read like any other answer's.
    if (status == 401) {
      if (!Tamin_Take_Token(settings_.tamin_auth_api_login_url, settings_.tamin_client_id,
                            settings_.tamin_secret, token_, last_message_)) {
        result_slot = StatusAnswer("0", last_message_ + " 112");
        return true;
      }
    }
    SubmissionFields f = ReadSubmissionFields(answer ? &*answer : nullptr);
    Log(Cat({"status=", std::to_string(status)}));
    Log(Cat({"family=", family}));
    Log(Cat({"reason=", reason}));
    Log(Cat({"trackingCode=", f.trackingCode}));
    Log(Cat({"error_Msg=", f.error_Msg}));
    Log(Cat({"error_Code=", f.error_Code}));
    Log(Cat({"complemantary_Msg=", f.complemantary_Msg}));
    Log(Cat({"head_EPRSC_ID=", f.head_EPRSC_ID}));
    // Five fields joined by kLfCr; an answer of the wrong shape gives four separators and no text.
    result_slot = Cat({f.trackingCode, kLfCr, f.error_Msg, kLfCr, f.error_Code, kLfCr,
                       f.complemantary_Msg, kLfCr, f.head_EPRSC_ID});
    return true;
  } catch (const std::exception& e) {
    // Only a thrown exception returns false; F112Locked then tries to take a new token.
    error_slot = e.what();
    return false;
  }
}

// ---- Request 112 ----

std::string TaminClient::F_112(const std::string& /*request_id: every answer names 112*/,
                               const std::string& prescription) {
  // The lock_guard is scoped inside the try, so it is released before the catch builds its answer.
  try {
    std::lock_guard lock(state_mutex_);
    return F112Locked(prescription);
  } catch (const std::exception& e) {
    // Nothing above should throw; listener 1 must still get an answer of this form.
    return EnvelopeWithB64(e.what());
  }
}

std::string TaminClient::F112Locked(const std::string& prescription) {
  Log("F_112");
  std::string answer;
  // A token is taken only when none is held; an expired one is renewed by the 401 path in
  // SendVisitLocked.
  if (token_.empty()) {
    if (!Tamin_Take_Token(settings_.tamin_auth_api_login_url, settings_.tamin_client_id,
                          settings_.tamin_secret, token_, last_message_)) {
      answer = EnvelopeWithB64(last_message_);
    }
  }
  Log(Cat({"Token_Tamin=", token_}));
  Log(Cat({"sp_params=", prescription}));
  // Still no token: returns the failure envelope, or empty text when the service answered status
  // 200 with empty data.
  if (token_.empty()) return answer;

  // Starts from the published result, so a thrown send leaves that result unchanged; it is
  // published only when SendVisitLocked returns true.
  std::string result = LastResult();
  if (SendVisitLocked(settings_.tamin_main_url + settings_.tamin_PostQuery, token_,
                      prescription, last_message_, result)) {
    PublishLastResult(result);
    return EnvelopeWithB64(result);
  }
  // The send threw, so a fresh token is taken and the caller is told to retry; if that also fails,
  // the latest error text is returned.
  if (Tamin_Take_Token(settings_.tamin_auth_api_login_url, settings_.tamin_client_id,
                       settings_.tamin_secret, token_, last_message_)) {
    return RetryAnswer();
  }
  return EnvelopeWithB64(last_message_);
}

}  // namespace veltra
