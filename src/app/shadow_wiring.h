// Shadow mode in the assembled service: this service's own handlers made quiet for the
// comparisons (a console that shows nothing, a gateway whose calls count nowhere, no
// e-prescription), the read-only list and the report, and the listeners that relay to the
// old service or whose answers are compared afterwards.
#pragma once

#include <memory>

#include "api/prescriber.h"
#include "app/console_response_boxes.h"
#include "db/database.h"
#include "db/gateway.h"
#include "listener_set/service_host.h"
#include "serving/console.h"
#include "serving/settings.h"
#include "shadow/shadow_mode.h"

namespace veltra {

// Shows nothing, asks nothing, writes nothing.
class QuietConsole : public Console {
 public:
  bool IsOn(Switch) const override { return false; }
  void Append(Memo, std::string_view) override {}
  void ShowMessage(std::string_view) override {}
  void AppendConnectionLog(std::string_view) override {}
  void ShowStartStop(bool) override {}
};

// A comparison never submits a prescription, nor touches the client's last result.
class NoPrescriber : public Prescriber {
 public:
  std::string F_112(const std::string&, const std::string&) override { return {}; }
  void ClearLastResult() override {}
};

struct ShadowParts {
  QuietConsole console;
  ConsoleResponseBoxes boxes{console};
  NoPrescriber prescriber;
  std::unique_ptr<db::StoredProcGateway> gateway;
  std::unique_ptr<shadow::ShadowMode> mode;  // last: its threads stop first
};

class ServiceParts;  // listener_wiring.h

// With a [shadow] section: the parts above over `database` (the service's own, uncounted),
// and each listener of `host` with an old port relaying to it (Answers_From=old) or watched
// (new). A read-only list or report folder that cannot be had is the operator's message;
// the relay goes on without it. A listener whose old service cannot be set up (its CA file)
// is the operator's message too, and does not start. Null without [shadow].
std::unique_ptr<ShadowParts> StartShadow(ServiceParts& parts, db::Database& database,
                                         ServiceHost& host);

}  // namespace veltra
