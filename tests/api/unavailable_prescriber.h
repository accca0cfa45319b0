// A prescriber for tests that do not submit prescriptions: request 112 is refused with an
// error-shaped answer, never a pretended submission.
#pragma once

#include <string>

#include "api/prescriber.h"
#include "wire/envelope.h"

namespace veltra::api {

class UnavailablePrescriber : public Prescriber {
 public:
  std::string F_112(const std::string& /*request_id*/,
                    const std::string& /*prescription*/) override {
    return StatusAnswer("0", "The e-prescription client is not available");
  }
  void ClearLastResult() override {}
};

}  // namespace veltra::api
