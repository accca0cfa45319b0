/*
 * Checks that WithDriverLogsOff turns off the CommLog and Debug logs only in psqlodbc driver
 * sections of odbcinst.ini text, and leaves everything else as it was. It returns nullopt when
 * nothing needs to change.
 */
#include "db/driver_logs.h"

#include <gtest/gtest.h>

namespace veltra::db {
namespace {

// Debian's registrations of psqlODBC (odbc-postgresql's odbcinst.ini template) with FreeTDS
// before them, as /etc/odbcinst.ini holds them once both drivers are installed.
constexpr std::string_view kDebian =
    "[FreeTDS]\n"
    "Description=TDS driver (Sybase/MS SQL)\n"
    "Driver=libtdsodbc.so\n"
    "Setup=libtdsS.so\n"
    "UsageCount=1\n"
    "\n"
    "[PostgreSQL ANSI]\n"
    "Description=PostgreSQL ODBC driver (ANSI version)\n"
    "Driver=psqlodbca.so\n"
    "Setup=libodbcpsqlS.so\n"
    "Debug=0\n"
    "CommLog=1\n"
    "UsageCount=1\n"
    "\n"
    "[PostgreSQL Unicode]\n"
    "Description=PostgreSQL ODBC driver (Unicode version)\n"
    "Driver=psqlodbcw.so\n"
    "Setup=libodbcpsqlS.so\n"
    "Debug=0\n"
    "CommLog=1\n"
    "UsageCount=1\n";

TEST(DriverLogsTest, LogsOfPsqlodbcGoOffAndNothingElseChanges) {
  struct Case { const char* name; std::string in; std::optional<std::string> out; };
  std::string debian_quiet(kDebian);
  // Each pass rewrites one match, so searching again from the start finds the next one. Offset 8
  // is the value digit just after "CommLog=".
  for (auto at = debian_quiet.find("CommLog=1"); at != std::string::npos; at = debian_quiet.find("CommLog=1")) {
    debian_quiet[at + 8] = '0';
  }
  // The second case expects "commlog = 1" to become "commlog =0", so the rewrite replaces
  // everything after '=' on that line. An out of nullopt means the input needs no change: logs
  // already off, a Debug key under another driver, a commented-out key, or empty text.
  const Case kCases[] = {
      {"Debian's registration", std::string(kDebian), debian_quiet},
      {"both logs on, by path, CR LF, spaces and any case",
       "[PG]\r\nDriver = /usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\r\ncommlog = 1\r\nDEBUG=2\r\n",
       "[PG]\r\nDriver = /usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\r\ncommlog =0\r\nDEBUG=0\r\n"},
      {"last line without a break", "[PG]\nDriver=psqlodbcw.so\nCommLog=1",
       "[PG]\nDriver=psqlodbcw.so\nCommLog=0"},
      {"logs already off", "[PG]\nDriver=psqlodbcw.so\nCommLog=0\nDebug=0\n", std::nullopt},
      {"another driver's Debug key", "[Other]\nDriver=libother.so\nDebug=1\n", std::nullopt},
      {"a comment", "[PG]\nDriver=psqlodbcw.so\n;CommLog=1\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  // The case name is streamed into the failure message so a failing row can be told apart from the
  // others.
  for (const auto& c : kCases) EXPECT_EQ(WithDriverLogsOff(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace veltra::db
