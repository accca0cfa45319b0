// What differs between the servers the gateway talks to: the connection string, how a
// procedure is named for parameter discovery and how its call is written.
#pragma once

#include <string>
#include <vector>

#include "db/connection.h"

namespace veltra::db {

enum class Dialect { kSqlServer, kPostgreSql };

// How a SQL Server driver is asked to declare a text parameter as nvarchar(max). Microsoft's
// drivers take SQL_WVARCHAR with column size 0 ("Using Large Value Types"); FreeTDS declares
// that as nvarchar of at most 4,000 characters and drops the rest without a word, and sends
// only the long types (SQL_WLONGVARCHAR) as nvarchar(max), from TDS 7.2 on.
enum class LongText { kSizeZero, kLongTypes };

// From the driver's file as SQL_DRIVER_NAME reports it ("libtdsodbc.so", "msodbcsql18.dll").
LongText LongTextOfDriver(const std::string& driver_file);

// From SQL_DBMS_NAME ("Microsoft SQL Server", "PostgreSQL"); anything else is treated as
// SQL Server, the database the procedures were written for.
Dialect DialectFromDbmsName(const std::string& dbms_name);

// The ODBC driver for `provider`: "SQL Server" is the first registered of the Microsoft
// drivers 18 and 17 and FreeTDS, "PostgreSQL" is "PostgreSQL Unicode", any other name is a
// driver name as registered. Throws, naming the supported drivers, when "SQL Server" finds
// none of its drivers (also when only Windows' own "SQL Server" is there) and when a named
// driver is not among those registered.
std::string ResolveDriver(const std::string& provider, const std::vector<std::string>& registered);

// The full connection string for `driver`. Holds the password: never log it.
std::string BuildConnectionString(const std::string& driver, const ConnectionSettings& settings);
// The same with the password's value replaced by "***", for the operator and the README.
std::string MaskedConnectionString(const std::string& driver, const ConnectionSettings& settings);
// Throws, with the operator's message, when the settings ask what `driver` cannot do:
// DataBase_Encrypt=strict with any SQL Server driver but ODBC Driver 18, a CA file with
// Microsoft's drivers. For FreeTDS it also puts in place the freetds.conf that carries the CA
// file (UseFreeTdsConf), which its connection string cannot. Called before every connection.
void CheckSettingsForDriver(const std::string& driver, const ConnectionSettings& settings);

// DataBase_Server ("host" or "host,port") as host and port; the port empty when not given.
struct ServerAddress {
  std::string host, port;
};
ServerAddress SplitServer(const std::string& server);
// What the connection string cannot say for `driver` (settings it ignores), one line each.
std::vector<std::string> ConnectionNotes(const std::string& driver,
                                         const ConnectionSettings& settings);

// The name under which parameters are discovered, and the call text with `markers` question
// marks (the declared parameters) and a return-value marker when `with_return`.
std::string DiscoveryName(Dialect dialect, const std::string& procedure);
std::string CallText(Dialect dialect, const std::string& procedure, int markers, bool with_return);

}  // namespace veltra::db
