// The CA file for FreeTDS. FreeTDS checks the server's certificate only against a "ca file"
// of freetds.conf ("freetds.conf settings" in the FreeTDS User Guide); the ODBC driver of
// Debian's FreeTDS 1.3 has no connection-string keyword for it and drops keywords it does not
// know (src/odbc/connectparams.c; ServerCertificate came after 1.3). Its ODBC driver reads
// freetds.conf only for a server named with SERVERNAME, not for SERVER (the guide's
// "servername Lookup": "ODBC lookup is different"), and takes the file that FREETDSCONF names
// before any other ("Environment variables"). So with a CA file the service names a
// freetds.conf of its own through FREETDSCONF, with a section for the database server, and
// connects with SERVERNAME; the connection string's keywords after it still apply.
#pragma once

#include <string>

#include "db/connection.h"

namespace veltra::db {

// The section of the service's freetds.conf: the name SERVERNAME gives.
inline constexpr const char* kFreeTdsSection = "veltra";

// The freetds.conf for `settings`: the section with the server's host (and instance) and the
// CA file. Throws, with the operator's message, for a value freetds.conf cannot hold.
std::string FreeTdsConf(const ConnectionSettings& settings);

// From now on FREETDSCONF names a freetds.conf of this process's own for `settings` (a memory
// file) when they name a CA file; without one FREETDSCONF gets back the value this process
// found. Throws, with the operator's message, where no such file can be made (Windows).
void UseFreeTdsConf(const ConnectionSettings& settings);

}  // namespace veltra::db
