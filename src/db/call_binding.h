// One call's arguments on the parameter markers of its procedure: inputs matched by position
// or name, output buffers, and the outputs read back once the call has run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/dialect.h"
#include "db/odbc_handles.h"
#include "db/procedure_parameters.h"

namespace veltra::db {

class CallBinding {
 public:
  // Throws when an input names no parameter or an output position is not declared.
  CallBinding(const Call& call, const ParameterList& list);
  // The buffers are bound where they are: a binding never moves.
  CallBinding(const CallBinding&) = delete;
  CallBinding& operator=(const CallBinding&) = delete;

  // The call text with its markers ("{? = call name(?,?)}").
  std::string Text(Dialect dialect) const;
  // Throws when a value is longer than the driver would send whole.
  void BindTo(const OdbcStatement& st, Dialect dialect, LongText long_text, int ansi_code_page);
  // After the call has run: the outputs in the order of Call::outputs.
  std::vector<std::optional<std::string>> Outputs() const;

 private:
  // One parameter marker and the buffers bound to it.
  struct Slot {
    Parameter parameter;
    const Binding* input = nullptr;
    bool output = false;
    std::basic_string<SQLWCHAR> wide{};
    std::vector<SQLWCHAR> out{};
    SQLLEN indicator = 0;
  };
  Slot& At(int position) { return slots_[position - (with_return_ ? 0 : 1)]; }
  const Slot& At(int position) const { return slots_[position - (with_return_ ? 0 : 1)]; }
  void Bind(const OdbcStatement& st, SQLUSMALLINT marker, Slot& slot, Dialect dialect,
            LongText long_text, int ansi_code_page);

  const Call& call_;
  bool with_return_ = false;
  int declared_ = 0;
  std::vector<Slot> slots_;  // sized once: the driver holds pointers into them
};

}  // namespace veltra::db
