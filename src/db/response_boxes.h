// What the database layer needs of the operator's console: the "Show Response" switch and a
// modal message box. The host wires it to its console where the gateway is made.
#pragma once

#include <string_view>

namespace veltra::db {

class ResponseBoxes {
 public:
  virtual ~ResponseBoxes() = default;
  // "Show Response" is ticked; read at each box, as the operator may tick it during a call.
  virtual bool ShowResponse() const = 0;
  // Modal: holds the calling thread until the operator dismisses it.
  virtual void ShowMessage(std::string_view text) = 0;
};

}  // namespace veltra::db
