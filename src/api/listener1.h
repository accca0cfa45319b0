// Listener 1 (IdHTTPServer1): the coded JSON API of numbered requests. Every request text is
// decoded with TransportDecode and every answer coded with TransportEncode under Coding_Mode.
#pragma once

#include "api/api_request.h"
#include "api/prescriber.h"
#include "db/gateway.h"
#include "http/http.h"
#include "serving/clock.h"
#include "serving/console.h"
#include "serving/settings.h"

namespace veltra::api {

class Listener1 {
 public:
  Listener1(const TServiceSettings& settings, db::StoredProcGateway& gateway, Console& console,
            const Clock& clock, Prescriber& prescriber);

  // Errors are not caught: they reach the HTTP layer, which answers 500 with the headers
  // already set here.
  void Handle(const HttpRequest& request, HttpResponse& response);

 private:
  // Numbers without a case of their own: the dispatcher, guarded below 1000.
  std::string GenericAnswer(const ApiRequest& r, int id, const std::string& id_text,
                            const std::string& sp_param, const std::string& token,
                            const std::string& user_cp);
  std::string PermissionCheck(const ApiRequest& r, int id, const std::string& id_text,
                              const std::string& sp_param, const std::string& token,
                              const std::string& user_cp);

  const TServiceSettings& settings_;
  db::StoredProcGateway& gateway_;
  Console& console_;
  const Clock& clock_;
  Prescriber& prescriber_;
  RequestTable requests_;  // filled once in the constructor, read-only afterwards
};

}  // namespace veltra::api
