// veltra-web-serviced --check-database: checks, without serving and without calling any
// procedure, that a database has every procedure the service calls, with the parameters the
// service binds and reads back.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "db/database.h"

namespace veltra {

// One procedure the service calls, and what its calls rely on.
struct ProcedureUse {
  const char* name;                 // as the service names it
  int positions = 0;                // highest position bound (1..n)
  std::vector<const char*> names;   // parameters bound by name
  std::vector<int> outputs;         // positions read back after the call
  bool required = true;             // false: a key of "_Exec_Proc", not called directly
};

// Every procedure the listeners, the document calls and the e-prescription loaders call.
const std::vector<ProcedureUse>& ServiceProcedures();

// Describes each procedure of `uses` over one connection of `database` and prints one line per
// procedure to `out`; returns 0 when everything required is there, 1 otherwise. When the
// connection fails (at the start or later) the check ends there with that one message and 1.
int CheckDatabaseContract(db::Database& database, const std::vector<ProcedureUse>& uses,
                          std::ostream& out);

// The command itself (check_database_command.cpp): reads the configuration beside the
// executable as start-up does, connects and checks ServiceProcedures(). Returns the process's
// exit code.
int RunCheckDatabase(const std::string& exe_folder, std::ostream& out);

}  // namespace veltra
