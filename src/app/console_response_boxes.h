// The gateway's "Show Response" boxes on the operator's console.
#pragma once

#include "db/response_boxes.h"
#include "serving/console.h"

namespace veltra {

class ConsoleResponseBoxes : public db::ResponseBoxes {
 public:
  explicit ConsoleResponseBoxes(Console& console) : console_(console) {}
  bool ShowResponse() const override { return console_.IsOn(Switch::kShowResponse); }
  void ShowMessage(std::string_view text) override { console_.ShowMessage(text); }

 private:
  Console& console_;
};

}  // namespace veltra
