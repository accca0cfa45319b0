// The operator's e-prescription test commands and the private file of their fixed values.
#include "eprescription/tamin_client.h"

#include <fstream>
#include <map>

#include "eprescription/tamin_json.h"
#include "base/text.h"
#include "base/utf8_path.h"

namespace veltra {

using tamin::Cat;
using tamin::JsonString;
using tamin::ParseObject;
using tamin::ReadSubmissionFields;
using tamin::SubmissionFields;

// The data member is a JSON text whose data.data.result object carries the five submission fields;
// TestSampleAnswer reads it through the same path as a live answer.
const std::string_view kSampleSubmissionAnswer =
    R"({"status":200,"family":"SUCCESSFUL","reason":"OK","data":"{\"status\":200,)"
    R"(\"family\":\"SUCCESSFUL\",\"reason\":\"OK\",\"data\":{\"status\":200,)"
    R"(\"family\":\"SUCCESSFUL\",\"reason\":\"OK\",\"data\":{\"result\":{)"
    R"(\"trackingCode\":null,\"error_Msg\":\"تاریخ نسخه باید تاریخ امروز باشد\",)"
    R"(\"error_Code\":\"300\",\"complemantary_Msg\":null,\"head_EPRSC_ID\":null}}}}"})";

std::optional<TaminTestValues> LoadTaminTestValues(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> values;
  std::string line;
  // Lines are trimmed. Blank lines, [section] headers and lines starting with ; or # are skipped,
  // and a line without '=' is ignored. Key and value split at the first '=', so a value may
  // contain '='; a repeated key keeps its last value.
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '[' || t[0] == ';' || t[0] == '#') continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    values[Trim(std::string_view(t).substr(0, eq))] = Trim(std::string_view(t).substr(eq + 1));
  }
  // operator[] yields empty text for absent keys, so the check below treats them as missing.
  TaminTestValues v{values["login_url"], values["client_id"], values["secret"],
                    values["send_url"], values["prescription"]};
  if (v.login_url.empty() || v.client_id.empty() || v.secret.empty() || v.send_url.empty()) {
    return std::nullopt;
  }
  if (v.prescription.empty()) {
    // JsonString quotes each value, so a missing key becomes an empty JSON string; prescTypeId,
    // comments and creatorType are fixed.
    auto s = [&](const char* key) { return JsonString(values[key]); };
    v.prescription = Cat({"{\"patient\":", s("patient"), ",\"mobile\":", s("mobile"),
                          ",\"prescType\":{\"prescTypeId\":3},\"prescDate\":", s("prescDate"),
                          ",\"expireDate\":", s("expireDate"), ",\"docId\":", s("docId"),
                          ",\"docMobileNo\":", s("docMobileNo"), ",\"docNationalCode\":",
                          s("docNationalCode"),
                          ",\"comments\":\"1\",\"creatorType\":\"4\",\"noteDetailEprscs\":[]}"});
  }
  return v;
}

void TaminClient::TestTaminTokenA(const std::filesystem::path& test_values_file) {
  auto values = LoadTaminTestValues(test_values_file);
  if (!values) {
    console_.ShowMessage("No e-prescription test credentials are configured (" +
                        Utf8FromPath(test_values_file) + ")");
    return;
  }
  Boxes boxes;
  {
    std::lock_guard lock(state_mutex_);
    // On success the file's credentials replace the process-wide token_, and the send's 401 path
    // may renew it from settings_.
    if (!Tamin_Take_Token(values->login_url, values->client_id, values->secret, token_,
                          last_message_)) {
      boxes.push_back(last_message_);
    } else {
      boxes.push_back("Token: " + token_);
      // The box shows result whether or not the send succeeded; it is published only when
      // SendVisitLocked returns true.
      std::string result = LastResult();
      if (SendVisitLocked(values->send_url, token_, values->prescription, last_message_,
                          result)) {
        PublishLastResult(result);
      }
      boxes.push_back(result);
    }
  }
  Show(boxes);
}

void TaminClient::TestTaminTokenB() {
  Boxes boxes;
  {
    std::lock_guard lock(state_mutex_);
    // Runs a full reload, which drops the token, then request 112 with body "1" under the same
    // lock. The flow therefore takes a fresh token from settings_ as just reloaded.
    ReloadLocked(boxes);
    boxes.push_back(F112Locked("1"));
  }
  Show(boxes);
}

void TaminClient::TestSampleAnswer() {
  auto answer = ParseObject(kSampleSubmissionAnswer);
  SubmissionFields f = ReadSubmissionFields(answer ? &*answer : nullptr);
  // Shows four of the five fields; no lock or network is used.
  Show({f.trackingCode, f.error_Msg, f.error_Code, f.complemantary_Msg});
}

}  // namespace veltra
