/*
 * Tests the database layer's dialect and connection helpers. It covers the ODBC call text and
 * catalog name of a procedure per dialect, the installed ODBC driver a provider name resolves to,
 * and connection strings for the SQL Server drivers, FreeTDS and the PostgreSQL driver. It also
 * covers the notes and refusals for encryption settings a driver cannot honour, the freetds.conf
 * written to hand FreeTDS a CA file, the stripping of bracketed vendor tags from driver messages,
 * and the long-text mode chosen by driver file. Most tests are table-driven: each case array feeds
 * a parameterized suite whose test names come from the case's name field. Several tests set
 * PGOPTIONS, PGAPPNAME or FREETDSCONF and clear them again, because the code under test reads them
 * from the process environment.
 */
#include "db/dialect.h"
#include "db/freetds_conf.h"
#include "db/odbc_handles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/environment.h"

namespace veltra::db {
namespace {

// One procedure call. markers is the number of ? parameters, and with_return asks for a leading "?
// =" return marker. discovery is the name looked up in the catalog, and call is the ODBC escape
// text.
struct CallCase {
  const char* name;
  Dialect dialect;
  std::string procedure;
  int markers;
  bool with_return;
  std::string discovery;
  std::string call;
};

// SQL Server keeps a ";1" group suffix and the name's case, and writes parentheses only when there
// are markers. The PostgreSQL cases drop a numeric ";n" suffix (a non-numeric one stays), lower
// the name, and write "()" when there are no markers. For example, "sp_per_insert;1" with 3
// markers gives "{call sp_per_insert(?,?,?)}".
const CallCase kCalls[] = {
    {"SqlServerKeepsTheGroupSuffix", Dialect::kSqlServer, "sp_server_date;1", 1, true,
     "sp_server_date;1", "{? = call sp_server_date;1(?)}"},
    {"SqlServerKeepsCase", Dialect::kSqlServer, "_Exec_Proc", 4, true, "_Exec_Proc",
     "{? = call _Exec_Proc(?,?,?,?)}"},
    {"SqlServerWithoutParameters", Dialect::kSqlServer, "sp_weekly_select", 0, true,
     "sp_weekly_select", "{? = call sp_weekly_select}"},
    {"SqlServerWithoutReturnValue", Dialect::kSqlServer, "p", 2, false, "p", "{call p(?,?)}"},
    {"PostgresStripsTheGroupAndLowers", Dialect::kPostgreSql, "sp_per_insert;1", 3, false,
     "sp_per_insert", "{call sp_per_insert(?,?,?)}"},
    {"PostgresDispatcher", Dialect::kPostgreSql, "_Exec_Proc", 4, false, "_exec_proc",
     "{call _exec_proc(?,?,?,?)}"},
    {"PostgresWithoutParameters", Dialect::kPostgreSql, "SP_Per_Select_main_2221", 0, false,
     "sp_per_select_main_2221", "{call sp_per_select_main_2221()}"},
    {"PostgresKeepsANonNumericSuffix", Dialect::kPostgreSql, "a;b", 0, false, "a;b", "{call a;b()}"},
};

class CallTextTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallTextTest, DiscoveryNameAndCallText) {
  const auto& c = GetParam();
  EXPECT_EQ(DiscoveryName(c.dialect, c.procedure), c.discovery);
  EXPECT_EQ(CallText(c.dialect, c.procedure, c.markers, c.with_return), c.call);
}

// The name generator uses each case's name field, so a failure is reported as, for example,
// All/CallTextTest.DiscoveryNameAndCallText/PostgresDispatcher.
INSTANTIATE_TEST_SUITE_P(All, CallTextTest, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DialectTest, FromDbmsName) {
  EXPECT_EQ(DialectFromDbmsName("PostgreSQL"), Dialect::kPostgreSql);
  EXPECT_EQ(DialectFromDbmsName("Microsoft SQL Server"), Dialect::kSqlServer);
}

struct DriverCase {
  const char* name;
  std::string provider;
  std::vector<std::string> registered;
  std::string driver;
};

// For "SQL Server", in any case, Driver 18 is preferred, then 17, then FreeTDS, whatever order
// they are registered in. "PostgreSQL" resolves to "PostgreSQL Unicode" even with nothing
// registered. A name that is itself registered is returned as it stands.
const DriverCase kDrivers[] = {
    {"SqlServerPrefers18", "SQL Server",
     {"FreeTDS", "ODBC Driver 17 for SQL Server", "ODBC Driver 18 for SQL Server"},
     "ODBC Driver 18 for SQL Server"},
    {"SqlServerThen17", "SQL Server", {"FreeTDS", "ODBC Driver 17 for SQL Server"},
     "ODBC Driver 17 for SQL Server"},
    {"SqlServerThenFreeTds", "sql server", {"PostgreSQL Unicode", "FreeTDS"}, "FreeTDS"},
    {"PostgresAlias", "PostgreSQL", {}, "PostgreSQL Unicode"},
    {"DriverNameAsIs", "PostgreSQL ANSI", {"PostgreSQL ANSI"}, "PostgreSQL ANSI"},
};

class DriverTest : public ::testing::TestWithParam<DriverCase> {};

TEST_P(DriverTest, Resolves) {
  EXPECT_EQ(ResolveDriver(GetParam().provider, GetParam().registered), GetParam().driver);
}

INSTANTIATE_TEST_SUITE_P(All, DriverTest, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DialectTest, SqlServerWithoutAnyDriverIsAnError) {
  // With only a PostgreSQL driver registered, nothing can serve SQL Server, so ResolveDriver
  // throws instead of returning a name.
  EXPECT_THROW(ResolveDriver("SQL Server", {"PostgreSQL Unicode"}), std::runtime_error);
}

// Drivers the service cannot use are refused by name, and the message names those it can.
TEST(DialectTest, UnsupportedOrMissingDriversAreNamed) {
  struct Case { const char* name; const char* provider; std::vector<std::string> registered; const char* says; };
  // A driver registered as plain "SQL Server" is refused even when it matches the provider's name
  // exactly. A named driver that is not registered is refused as not installed.
  const Case kCases[] = {
      {"WindowsOwnDriverOnly", "SQL Server", {"SQL Server", "PostgreSQL Unicode"},
       "The ODBC driver \"SQL Server\" (Windows' own, SQLSRV32) is not supported."},
      {"NoSqlServerDriver", "SQL Server", {"PostgreSQL Unicode"},
       "No ODBC driver for SQL Server is installed."},
      {"NamedDriverMissing", "ODBC Driver 17 for SQL Server", {"SQL Server", "FreeTDS"},
       "The ODBC driver \"ODBC Driver 17 for SQL Server\" is not installed."},
  };
  for (const auto& c : kCases) {
    try {
      ResolveDriver(c.provider, c.registered);
      ADD_FAILURE() << c.name << ": resolved";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      // rfind(prefix, 0) == 0 checks that the message starts with the expected sentence; whatever
      // follows it is free.
      EXPECT_EQ(what.rfind(c.says, 0), 0u) << c.name << ": " << what;
      EXPECT_NE(what.find("Supported: ODBC Driver 18 for SQL Server, ODBC Driver 17 for SQL Server or "
                          "FreeTDS"), std::string::npos) << c.name << ": " << what;
    }
  }
  // Named as registered, in any case; or not checked where the driver manager lists nothing.
  EXPECT_EQ(ResolveDriver("freetds", {"FreeTDS"}), "freetds");
  // With an empty registered list the name is not checked and comes back as given.
  EXPECT_EQ(ResolveDriver("My Driver", {}), "My Driver");
}

// An environment variable of this process; empty removes it.
void SetPgOptions(const std::string& value) { testing::SetEnv("PGOPTIONS", value); }

TEST(ConnectionStringTest, PerDriver) {
  // PGOPTIONS is cleared first, because the PostgreSQL string below would otherwise carry the
  // environment's options.
  SetPgOptions("");
  ConnectionSettings s;
  s.server = "db.local,1433";
  s.database = "clinic";
  s.user = "sa";
  // The password holds ';' and '}'. It is wrapped in braces with its '}' doubled, "p;w}d" →
  // "{p;w}}d}", so the driver cannot end the value at the ';'.
  s.password = "p;w}d";
  EXPECT_EQ(BuildConnectionString("ODBC Driver 18 for SQL Server", s),
            "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db.local,1433;DATABASE=clinic;UID=sa;"
            "PWD={p;w}}d};");
  // For FreeTDS, "host,port" is split into SERVER and PORT, and UTF-8 and TDS 7.4 are added after
  // the credentials.
  EXPECT_EQ(BuildConnectionString("FreeTDS", s),
            "DRIVER=FreeTDS;SERVER=db.local;PORT=1433;DATABASE=clinic;UID=sa;PWD={p;w}}d};"
            "ClientCharset=UTF-8;TDS_Version=7.4;");
  s.server = "127.0.0.1";
  // The PostgreSQL driver gets its fixed keywords, and its session options (ISO dates,
  // extra_float_digits=2) go in pqopt.
  EXPECT_EQ(BuildConnectionString("PostgreSQL Unicode", s),
            "DRIVER={PostgreSQL Unicode};SERVER=127.0.0.1;DATABASE=clinic;UID=sa;PWD={p;w}}d};"
            "BoolsAsChar=0;TextAsLongVarchar=0;CommLog=0;FetchRefcursors=1;"
            "pqopt={options='-c DateStyle=ISO -c extra_float_digits=2'};");
}

TEST(ConnectionStringTest, PostgresKeepsOptionsFromTheEnvironment) {
  ConnectionSettings s;
  s.server = "127.0.0.1";
  s.database = "clinic";
  s.user = "u";
  s.password = "p";
  // PGOPTIONS holds an escaped quote, it\'s. Inside pqopt's quoted options its backslash and quote
  // are each escaped again, so it\'s becomes it\\\'s. The environment's options come before the
  // service's own.
  SetPgOptions("-c search_path=it\\'s,public");
  const std::string text = BuildConnectionString("PostgreSQL Unicode", s);
  // Cleared at once so later tests build their strings without it.
  SetPgOptions("");
  EXPECT_NE(text.find("pqopt={options='-c search_path=it\\\\\\'s,public -c DateStyle=ISO "
                      "-c extra_float_digits=2'};"),
            std::string::npos)
      << text;
}

TEST(ConnectionStringTest, PostgresTakesTheSessionNameFromTheEnvironment) {
  ConnectionSettings s;
  s.server = "127.0.0.1";
  SetPgOptions("");
  // PGAPPNAME is added to pqopt as application_name, quoted with its apostrophe escaped: "it's a
  // test" → 'it\'s a test'.
  testing::SetEnv("PGAPPNAME", "it's a test");
  const std::string text = BuildConnectionString("PostgreSQL Unicode", s);
  testing::SetEnv("PGAPPNAME", "");
  EXPECT_NE(text.find("pqopt={options='-c DateStyle=ISO -c extra_float_digits=2' "
                      "application_name='it\\'s a test'};"),
            std::string::npos)
      << text;
}

// The SQL Server encryption settings as each driver spells them; the password masked for the
// operator (these are the strings the README shows).
struct EncryptCase {
  // encrypt is DataBase_Encrypt as written ("", "yes", "no" or "strict"), and trust is
  // DataBase_Trust_Server_Certificate. masked is the expected string with PWD=***, and notes are
  // the warnings ConnectionNotes must return, in order.
  const char* name;
  std::string driver;
  std::string encrypt;
  bool trust;
  std::string masked;
  std::vector<std::string> notes;
  std::string ca_file = {};  // DataBase_CA_File, resolved
};

// The Driver 17 and 18 cases pass encrypt on as Encrypt=, trust adds TrustServerCertificate=yes,
// and an empty encrypt adds nothing. FreeTDS maps "yes" to Encryption=require and "no" to
// Encryption=request; with a CA file it connects through the "veltra" section via SERVERNAME
// instead of SERVER. The PostgreSQL driver writes none of these settings and notes each one as
// ignored, and there "db.local,1433" is split into SERVER and PORT.
const EncryptCase kEncryptCases[] = {
    {"Driver18Default", "ODBC Driver 18 for SQL Server", "", false,
     "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db.local,1433;DATABASE=clinic;UID=sa;PWD=***;", {}},
    {"Driver18Trusting", "ODBC Driver 18 for SQL Server", "yes", true,
     "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db.local,1433;DATABASE=clinic;UID=sa;PWD=***;"
     "Encrypt=yes;TrustServerCertificate=yes;", {}},
    {"Driver18Strict", "ODBC Driver 18 for SQL Server", "strict", false,
     "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db.local,1433;DATABASE=clinic;UID=sa;PWD=***;"
     "Encrypt=strict;", {}},
    {"Driver17NotEncrypting", "ODBC Driver 17 for SQL Server", "no", false,
     "DRIVER={ODBC Driver 17 for SQL Server};SERVER=db.local,1433;DATABASE=clinic;UID=sa;PWD=***;"
     "Encrypt=no;", {}},
    {"FreeTdsRequire", "FreeTDS", "yes", true,
     "DRIVER=FreeTDS;SERVER=db.local;PORT=1433;DATABASE=clinic;UID=sa;PWD=***;"
     "ClientCharset=UTF-8;TDS_Version=7.4;Encryption=require;",
     {"DataBase_Trust_Server_Certificate is ignored by FreeTDS: it checks the server's "
      "certificate against DataBase_CA_File when one is given, and accepts any without one",
      "The server's certificate is not checked: FreeTDS encrypts the link with "
      "DataBase_Encrypt=yes but accepts any certificate without DataBase_CA_File"}},
    // Without the trust setting the warning stands alone: encryption on is not a checked server.
    {"FreeTdsRequireUnchecked", "FreeTDS", "yes", false,
     "DRIVER=FreeTDS;SERVER=db.local;PORT=1433;DATABASE=clinic;UID=sa;PWD=***;"
     "ClientCharset=UTF-8;TDS_Version=7.4;Encryption=require;",
     {"The server's certificate is not checked: FreeTDS encrypts the link with "
      "DataBase_Encrypt=yes but accepts any certificate without DataBase_CA_File"}},
    // A CA file checks the server: no warning. FreeTDS takes it from a freetds.conf of the
    // service's own, whose section names the host (see FreeTdsConf).
    {"FreeTdsRequireChecked", "FreeTDS", "yes", false,
     "DRIVER=FreeTDS;SERVERNAME=veltra;PORT=1433;DATABASE=clinic;UID=sa;PWD=***;"
     "ClientCharset=UTF-8;TDS_Version=7.4;Encryption=require;",
     {}, "/opt/veltra/MySSL/sql-ca.pem"},
    // Microsoft's drivers refuse a CA file before they connect (CheckSettingsForDriver).
    {"Driver18WithCaFile", "ODBC Driver 18 for SQL Server", "yes", false,
     "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db.local,1433;DATABASE=clinic;UID=sa;PWD=***;"
     "Encrypt=yes;", {}, "/opt/veltra/MySSL/sql-ca.pem"},
    {"PostgresIgnoresTheCaFile", "PostgreSQL Unicode", "", false,
     "DRIVER={PostgreSQL Unicode};SERVER=db.local;PORT=1433;DATABASE=clinic;UID=sa;PWD=***;"
     "BoolsAsChar=0;TextAsLongVarchar=0;CommLog=0;FetchRefcursors=1;"
     "pqopt={options='-c DateStyle=ISO -c extra_float_digits=2'};",
     {"DataBase_CA_File is ignored: it applies to SQL Server only"}, "/opt/veltra/MySSL/sql-ca.pem"},
    // FreeTDS's "request" sends the PRELOGIN encryption byte the Microsoft drivers send for
    // "no" (ENCRYPT_OFF); its "off" would send ENCRYPT_NOT_SUP, the login in clear.
    {"FreeTdsNo", "FreeTDS", "no", false,
     "DRIVER=FreeTDS;SERVER=db.local;PORT=1433;DATABASE=clinic;UID=sa;PWD=***;"
     "ClientCharset=UTF-8;TDS_Version=7.4;Encryption=request;", {}},
    {"PostgresIgnoresBoth", "PostgreSQL Unicode", "yes", true,
     "DRIVER={PostgreSQL Unicode};SERVER=db.local;PORT=1433;DATABASE=clinic;UID=sa;PWD=***;"
     "BoolsAsChar=0;TextAsLongVarchar=0;CommLog=0;FetchRefcursors=1;"
     "pqopt={options='-c DateStyle=ISO -c extra_float_digits=2'};",
     {"DataBase_Encrypt is ignored: it applies to SQL Server only",
      "DataBase_Trust_Server_Certificate is ignored: it applies to SQL Server only"}},
};

class EncryptTest : public ::testing::TestWithParam<EncryptCase> {};

TEST_P(EncryptTest, ConnectionStringAndNotes) {
  SetPgOptions("");
  const EncryptCase& c = GetParam();
  ConnectionSettings s;
  s.server = "db.local,1433";
  s.database = "clinic";
  s.user = "sa";
  s.password = "secret";
  s.encrypt = c.encrypt;
  s.trust_server_certificate = c.trust;
  s.ca_file = c.ca_file;
  EXPECT_EQ(MaskedConnectionString(c.driver, s), c.masked);
  // The full string is the masked one with the password put back, so the two builders must agree
  // on everything else.
  std::string full = c.masked;
  full.replace(full.find("PWD=***"), 7, "PWD=secret");
  EXPECT_EQ(BuildConnectionString(c.driver, s), full);
  // The notes are compared as a vector, so their order matters as well as their text.
  EXPECT_EQ(ConnectionNotes(c.driver, s), c.notes);
}

INSTANTIATE_TEST_SUITE_P(All, EncryptTest, ::testing::ValuesIn(kEncryptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Strict encryption (TDS 8) is Driver 18's alone: any other SQL Server driver is refused
// before it connects, with a message that says what to do.
TEST(EncryptTest, StrictIsRefusedForDriversOtherThan18) {
  ConnectionSettings s;
  s.encrypt = "strict";
  EXPECT_NO_THROW(CheckSettingsForDriver("ODBC Driver 18 for SQL Server", s));
  EXPECT_NO_THROW(CheckSettingsForDriver("PostgreSQL Unicode", s));  // ignored there, with a note
  // Driver 17 and FreeTDS both throw. The message names the setting, then the driver it needs,
  // then the driver given.
  for (const char* driver : {"ODBC Driver 17 for SQL Server", "FreeTDS"}) {
    try {
      CheckSettingsForDriver(driver, s);
      ADD_FAILURE() << driver << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("DataBase_Encrypt=strict needs ODBC Driver 18 for SQL Server; "
                                            "the driver \"" + std::string(driver) + "\"", 0), 0u)
          << e.what();
    }
  }
  // "yes" passes for FreeTDS, so only "strict" causes the refusal.
  s.encrypt = "yes";
  EXPECT_NO_THROW(CheckSettingsForDriver("FreeTDS", s));
}

// Microsoft's drivers check the server against the system's store and take no CA file: the key
// is refused before they connect, with what to do instead.
TEST(EncryptTest, CaFileIsRefusedForMicrosoftDrivers) {
  ConnectionSettings s;
  s.encrypt = "yes";
  s.ca_file = "/opt/veltra/MySSL/sql-ca.pem";
  // Both SQL Server ODBC drivers throw when a CA file is set. The message points to the system's
  // store and names DataBase_Encrypt=strict as well.
  for (const char* driver : {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server"}) {
    try {
      CheckSettingsForDriver(driver, s);
      ADD_FAILURE() << driver << ": accepted";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("DataBase_CA_File is FreeTDS's alone; the driver \"" + std::string(driver) +
                           "\" checks the server's certificate against the system's certificate "
                           "store. Install the CA certificate there", 0), 0u) << what;
      EXPECT_NE(what.find("ServerCertificate, with DataBase_Encrypt=strict"), std::string::npos) << what;
    }
  }
  // The PostgreSQL driver accepts the same settings: they only produce notes there.
  EXPECT_NO_THROW(CheckSettingsForDriver("PostgreSQL Unicode", s));  // ignored there, with a note
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// FreeTDS gets its CA file through a freetds.conf of the service's own that FREETDSCONF names,
// with a section for the server; without a CA file FREETDSCONF is what it was.
TEST(EncryptTest, FreeTdsGetsTheCaFileThroughFreetdsConf) {
  ConnectionSettings s;
  s.server = "db.local,1433";
  s.encrypt = "yes";
  s.ca_file = "/opt/veltra/MySSL/sql ca.pem";
  // The CA path is written unquoted, space included, after "ca file = "; the port after the comma
  // is not part of the section.
  EXPECT_EQ(FreeTdsConf(s), "[veltra]\n\thost = db.local\n\tca file = /opt/veltra/MySSL/sql ca.pem\n");
  s.server = "db.local\\CLINIC";
  // A "host\instance" server is split into separate host and instance lines.
  EXPECT_EQ(FreeTdsConf(s),
            "[veltra]\n\thost = db.local\n\tinstance = CLINIC\n\tca file = /opt/veltra/MySSL/sql ca.pem\n");
  // What freetds.conf cannot hold is refused, naming the key.
  for (const std::string& ca : std::vector<std::string>{"ca.pem\n[global]", "a;b.pem", "two  spaces.pem", std::string(250, 'a')}) {
    // Each of these is refused: a line break followed by a section header, a ';', two spaces in a
    // row, and a 250-character name.
    s.ca_file = ca;
    try {
      FreeTdsConf(s);
      ADD_FAILURE() << ca << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("DataBase_CA_File \"" + ca + "\" cannot be handed to FreeTDS", 0), 0u)
          << e.what();
    }
  }
  s.server = "db.local";
  s.ca_file = "/opt/veltra/MySSL/sql ca.pem";
  // The operator's own FREETDSCONF, which must be restored once no CA file is set.
  testing::SetEnv("FREETDSCONF", "/etc/clinic/freetds.conf");
#ifdef _WIN32
  try {
    // On Windows a CA file for FreeTDS is refused outright.
    CheckSettingsForDriver("FreeTDS", s);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("DataBase_CA_File cannot be handed to FreeTDS on this system", 0), 0u)
        << e.what();
  }
#else
  // Elsewhere the check writes the section to a file of its own and points FREETDSCONF at it
  // instead of the operator's file.
  CheckSettingsForDriver("FreeTDS", s);
  const std::string named = testing::Env("FREETDSCONF");
  EXPECT_NE(named, "/etc/clinic/freetds.conf");
  EXPECT_EQ(FileText(named), FreeTdsConf(s));
  // Checking the same settings again keeps the same path. A changed CA file is then written into
  // the file FREETDSCONF names.
  CheckSettingsForDriver("FreeTDS", s);  // the same file again
  EXPECT_EQ(testing::Env("FREETDSCONF"), named);
  s.ca_file = "/opt/veltra/MySSL/other-ca.pem";
  CheckSettingsForDriver("FreeTDS", s);
  EXPECT_EQ(FileText(testing::Env("FREETDSCONF")), FreeTdsConf(s));
#endif
  s.ca_file.clear();
  // With the CA file cleared, FREETDSCONF is back to the operator's value.
  CheckSettingsForDriver("FreeTDS", s);
  EXPECT_EQ(testing::Env("FREETDSCONF"), "/etc/clinic/freetds.conf");
  testing::SetEnv("FREETDSCONF", "");
}

// The host name the certificate must carry: Driver 18's keyword; ignored with a note elsewhere.
TEST(EncryptTest, HostNameInCertificateIsDriver18s) {
  ConnectionSettings s;
  s.server = "10.0.0.5,1433";
  s.database = "clinic";
  s.user = "sa";
  s.password = "p";
  s.encrypt = "yes";
  s.host_name_in_certificate = "db.clinic.local";
  // Only Driver 18 gets HostNameInCertificate. Driver 17 leaves it out of the string, and
  // ConnectionNotes reports it as ignored.
  EXPECT_EQ(MaskedConnectionString("ODBC Driver 18 for SQL Server", s),
            "DRIVER={ODBC Driver 18 for SQL Server};SERVER=10.0.0.5,1433;DATABASE=clinic;UID=sa;PWD=***;"
            "Encrypt=yes;HostNameInCertificate=db.clinic.local;");
  EXPECT_TRUE(ConnectionNotes("ODBC Driver 18 for SQL Server", s).empty());
  EXPECT_EQ(MaskedConnectionString("ODBC Driver 17 for SQL Server", s),
            "DRIVER={ODBC Driver 17 for SQL Server};SERVER=10.0.0.5,1433;DATABASE=clinic;UID=sa;PWD=***;"
            "Encrypt=yes;");
  EXPECT_EQ(ConnectionNotes("ODBC Driver 17 for SQL Server", s),
            std::vector<std::string>{"DataBase_Host_Name_In_Certificate is ignored: only ODBC Driver 18 "
                                     "for SQL Server takes it"});
}

// Without DataBase_Username the Microsoft drivers sign in with the service's own Windows
// account ("DSN and Connection String Keywords and Attributes": Trusted_Connection): no user
// and no password are sent, not even one left in the configuration. FreeTDS has no such
// keyword: an empty user is its single sign-on where it was built with SSPI or Kerberos.
struct SignInCase {
  const char* name;
  std::string driver;
  std::string user, password, encrypt;
  std::string connection;
};
// Makes gtest print a failing parameter by its case name.
void PrintTo(const SignInCase& c, std::ostream* os) { *os << c.name; }

// For the SQL Server drivers, an empty user gives Trusted_Connection=yes with neither UID nor PWD,
// even when a password is left in the settings. FreeTDS instead gets UID= and PWD= with empty
// values.
const SignInCase kSignInCases[] = {
    {"Driver18WindowsAccount", "ODBC Driver 18 for SQL Server", "", "", "",
     "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db.local,1433;DATABASE=clinic;"
     "Trusted_Connection=yes;"},
    {"Driver17WindowsAccountNotEncrypting", "ODBC Driver 17 for SQL Server", "", "", "no",
     "DRIVER={ODBC Driver 17 for SQL Server};SERVER=db.local,1433;DATABASE=clinic;"
     "Trusted_Connection=yes;Encrypt=no;"},
    {"Driver18LeftoverPasswordNotSent", "ODBC Driver 18 for SQL Server", "", "old secret", "",
     "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db.local,1433;DATABASE=clinic;"
     "Trusted_Connection=yes;"},
    {"Driver18SqlLogin", "ODBC Driver 18 for SQL Server", "web", "secret", "",
     "DRIVER={ODBC Driver 18 for SQL Server};SERVER=db.local,1433;DATABASE=clinic;UID=web;"
     "PWD=secret;"},
    {"FreeTdsEmptyUser", "FreeTDS", "", "", "",
     "DRIVER=FreeTDS;SERVER=db.local;PORT=1433;DATABASE=clinic;UID=;PWD=;ClientCharset=UTF-8;"
     "TDS_Version=7.4;"},
};

class SignInTest : public ::testing::TestWithParam<SignInCase> {};

TEST_P(SignInTest, ConnectionString) {
  const SignInCase& c = GetParam();
  ConnectionSettings s;
  s.server = "db.local,1433";
  s.database = "clinic";
  s.user = c.user;
  s.password = c.password;
  s.encrypt = c.encrypt;
  EXPECT_EQ(BuildConnectionString(c.driver, s), c.connection);
}

INSTANTIATE_TEST_SUITE_P(All, SignInTest, ::testing::ValuesIn(kSignInCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What front-ends see of a driver's message: the server's own text.
struct TagCase {
  const char* name;
  std::string text;
  std::string message;
};

// The leading bracketed tags and the space after them are removed. Brackets later in the text, and
// messages with no leading tags, are kept as they are.
const TagCase kTagCases[] = {
    {"Driver18", "[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Access denied to 2371",
     "Access denied to 2371"},
    {"Driver17", "[Microsoft][ODBC Driver 17 for SQL Server][SQL Server]Invalid object name 'per'.",
     "Invalid object name 'per'."},
    {"Driver18Itself",
     "[Microsoft][ODBC Driver 18 for SQL Server]SSL Provider: [error:0A000086:SSL routines::certificate "
     "verify failed:self-signed certificate]",
     "SSL Provider: [error:0A000086:SSL routines::certificate verify failed:self-signed certificate]"},
    {"FreeTds", "[FreeTDS][SQL Server]Login failed for user 'web'.", "Login failed for user 'web'."},
    {"DriverManager", "[unixODBC][Driver Manager]Can't open lib 'x' : file not found",
     "Can't open lib 'x' : file not found"},
    {"WindowsDriverManager", "[Microsoft][ODBC Driver Manager] Data source name not found",
     "Data source name not found"},
    {"PostgreSql", "ERROR: procedure failed: because;\nError while executing the query",
     "ERROR: procedure failed: because;\nError while executing the query"},
    {"BracketsInsideStay", "Value [a] refused", "Value [a] refused"},
};

class VendorTagTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(VendorTagTest, LeavesTheServersText) {
  EXPECT_EQ(WithoutVendorTags(GetParam().text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(All, VendorTagTest, ::testing::ValuesIn(kTagCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Which drivers are asked for nvarchar(max) with the long types: FreeTDS only, by its file.
TEST(DialectTest, LongTextByDriverFile) {
  struct Case { const char* file; LongText expected; };
  // The FreeTDS driver files (libtdsodbc.so, tdsodbc.dll) get kLongTypes. Every other file listed
  // here, including an empty name, gets kSizeZero.
  const Case kCases[] = {
      {"libtdsodbc.so", LongText::kLongTypes},
      {"tdsodbc.dll", LongText::kLongTypes},
      {"msodbcsql18.dll", LongText::kSizeZero},
      {"libmsodbcsql-18.3.so.2.1", LongText::kSizeZero},
      {"SQLSRV32.DLL", LongText::kSizeZero},
      {"", LongText::kSizeZero},
  };
  for (const auto& c : kCases) EXPECT_EQ(LongTextOfDriver(c.file), c.expected) << c.file;
}

}  // namespace
}  // namespace veltra::db
