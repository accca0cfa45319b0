// Connection settings of the gateway, from TServiceSettings.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "db/database.h"

namespace veltra::db {

struct ConnectionSettings {
  std::string provider;  // ODBC driver name, or the aliases "SQL Server" / "PostgreSQL"
  std::string server;    // host or host,port
  std::string database;
  std::string user;
  std::string password;  // never logged
  // SQL Server transport encryption: "" (the driver's default), "yes", "no" or "strict".
  std::string encrypt;
  bool trust_server_certificate = false;  // accept a certificate the client cannot verify
  // The name the server's certificate must carry when it differs from `server` (a server
  // reached by its IP address); ODBC Driver 18 only.
  std::string host_name_in_certificate;
  // The CA certificate (PEM) that signed the server's certificate, a full path; FreeTDS checks
  // the server against it. Empty: FreeTDS accepts any certificate.
  std::string ca_file;
  int ansi_code_page = 1256;
  // Pooled sessions kept per settings; 0: every call connects and disconnects.
  unsigned pool_size = 0;
  unsigned pool_idle_seconds = 60;   // an idle pooled session is closed after this
  unsigned proc_cache_seconds = 0;   // parameter lists kept this long; 0: discovered every call
  unsigned login_timeout_seconds = 0;  // a login that takes longer fails; 0: the driver's own
  // A call's time limit (db/call_timer.h): a call still running after it is cancelled and
  // fails with the driver's error; 0: no limit.
  unsigned query_timeout_seconds = 0;
  // A call that cannot reach the server before its procedure was sent (connection refused or
  // reset at login, the pooled session found dead) tries again, with a short pause between
  // tries, for up to this long; 0: once more at once, then it fails. A call whose procedure
  // was sent is never run again.
  unsigned reconnect_seconds = 0;
  // Lines for the "Log Service" memo (every diagnostic record of a failed call, notes on
  // settings the driver cannot honour). Called from any thread; may be empty.
  std::function<void(const std::string&)> log_service;
};

// The ODBC implementation of Database (db/odbc_database.cpp).
std::unique_ptr<Database> MakeOdbcDatabase(const ConnectionSettings& settings);
// The same with no pool, no cache of parameter lists and no waiting for a server that is away:
// every call opens a connection of its own and asks the server afresh (the editor's Test, the
// health probe, --check-database).
std::unique_ptr<Database> MakeUnpooledOdbcDatabase(ConnectionSettings settings);

}  // namespace veltra::db
