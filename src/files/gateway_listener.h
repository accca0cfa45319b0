// Listener 6: a thin, uncoded gateway to the database dispatcher "_exec_proc", answering rows
// as a typed JSON array. Request 1412 also stores an uploaded file in the MyFiles_Path
// folder, bucketed by person code, and confirms it with request 1413.
#pragma once

#include <string>
#include <string_view>

#include "db/gateway.h"
#include "http/http.h"
#include "serving/console.h"
#include "serving/settings.h"

namespace veltra {

inline constexpr std::string_view kUnknownRequest = "Unknown Request";
inline constexpr std::string_view kMissingApiAnswer =
    "{\"Error\": \"Parameter API doesn't exists\"}";

class GatewayListener {
 public:
  GatewayListener(db::StoredProcGateway& gateway, Console& console,
                  const TServiceSettings& settings)
      : gateway_(gateway), console_(console), settings_(settings) {}

  // Never throws: every failure becomes the error form (or, outside the steps that have
  // one, the answer made so far).
  void Handle(const HttpRequest& request, HttpResponse& response);

 private:
  db::StoredProcGateway& gateway_;
  Console& console_;
  const TServiceSettings& settings_;
};

}  // namespace veltra
