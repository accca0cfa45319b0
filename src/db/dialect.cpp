#include "db/dialect.h"

#include "base/text.h"
#include "db/freetds_conf.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace veltra::db {
namespace {

std::string Lower(std::string_view text) { return AsciiLower(text); }

constexpr const char* kSupportedDrivers =
    "Supported: ODBC Driver 18 for SQL Server, ODBC Driver 17 for SQL Server or FreeTDS for SQL "
    "Server (ProviderName=SQL Server takes the first installed), PostgreSQL Unicode for "
    "PostgreSQL.";

bool Contains(const std::string& text, const std::string& part) {
  return Lower(text).find(Lower(part)) != std::string::npos;
}

// A value enclosed in braces when it holds a character that would end or confuse the pair.
std::string Attribute(const std::string& key, const std::string& value) {
  bool plain = value.find_first_of(";{}= ") == std::string::npos;
  if (plain) return key + "=" + value + ";";
  std::string braced = "{";
  for (char c : value) {
    braced += c;
    if (c == '}') braced += '}';
  }
  return key + "=" + braced + "};";
}

// Without the procedure group suffix ";N", which PostgreSQL has no notion of.
std::string WithoutGroup(const std::string& procedure) {
  auto semicolon = procedure.rfind(';');
  if (semicolon == std::string::npos) return procedure;
  auto rest = procedure.substr(semicolon + 1);
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return procedure;
  return procedure.substr(0, semicolon);
}

}  // namespace

ServerAddress SplitServer(const std::string& server) {
  ServerAddress address{server, {}};
  if (auto comma = server.find(','); comma != std::string::npos) {
    address.port = server.substr(comma + 1);
    address.host = server.substr(0, comma);
  }
  return address;
}

Dialect DialectFromDbmsName(const std::string& dbms_name) {
  return Contains(dbms_name, "postgres") ? Dialect::kPostgreSql : Dialect::kSqlServer;
}

LongText LongTextOfDriver(const std::string& driver_file) {
  return Contains(driver_file, "tdsodbc") ? LongText::kLongTypes : LongText::kSizeZero;
}

std::string ResolveDriver(const std::string& provider, const std::vector<std::string>& registered) {
  // Driver names are matched without regard to case, as the driver managers do.
  auto is_registered = [&](const std::string& name) {
    return std::any_of(registered.begin(), registered.end(),
                       [&](const std::string& r) { return Lower(r) == Lower(name); });
  };
  if (Lower(provider) == "sql server") {
    for (const char* candidate :
         {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server", "FreeTDS"}) {
      if (is_registered(candidate)) return candidate;
    }
    // Windows' own driver (SQLSRV32) is registered under the alias's very name. It knows
    // neither the session reset nor the (max) types, and offers only outdated encryption.
    if (is_registered("SQL Server")) {
      throw std::runtime_error(
          "The ODBC driver \"SQL Server\" (Windows' own, SQLSRV32) is not supported. " +
          std::string(kSupportedDrivers));
    }
    throw std::runtime_error("No ODBC driver for SQL Server is installed. " +
                             std::string(kSupportedDrivers));
  }
  if (Lower(provider) == "postgresql") return "PostgreSQL Unicode";
  // A driver named as registered. Where the driver manager lists none (it may not tell),
  // the connection itself says whether it is there.
  if (!registered.empty() && !is_registered(provider)) {
    throw std::runtime_error("The ODBC driver \"" + provider + "\" is not installed. " +
                             std::string(kSupportedDrivers));
  }
  return provider;
}

std::string BuildConnectionString(const std::string& driver, const ConnectionSettings& settings) {
  const auto [host, port] = SplitServer(settings.server);
  std::string s = Attribute("DRIVER", driver);
  if (Contains(driver, "postgres")) {
    s += Attribute("SERVER", host);
    if (!port.empty()) s += Attribute("PORT", port);
    s += Attribute("DATABASE", settings.database) + Attribute("UID", settings.user) +
         Attribute("PWD", settings.password);
    // Booleans as bits, text columns as text, no driver log; refcursors returned by a
    // function come back as ordinary result sets.
    s += "BoolsAsChar=0;TextAsLongVarchar=0;CommLog=0;FetchRefcursors=1;";
    // The two settings psqlODBC makes when it connects, also as the session's defaults, so
    // that the one-statement reset of a pooled session (DISCARD ALL) keeps them. libpq
    // reads PGOPTIONS only when no options are given, so those are carried over first.
    std::string options;
    if (const char* env = std::getenv("PGOPTIONS"); env && *env) options = std::string(env) + " ";
    options += "-c DateStyle=ISO -c extra_float_digits=2";
    auto quoted = [](std::string_view value) {
      std::string q = "'";
      for (char c : value) {
        if (c == '\\' || c == '\'') q += '\\';
        q += c;
      }
      return q + "'";
    };
    std::string pqopt = "options=" + quoted(options);
    // The session's name likewise: on Windows the driver may live where this process's
    // environment does not reach (wine's bridge to a Linux driver).
    if (const char* name = std::getenv("PGAPPNAME"); name && *name) {
      pqopt += " application_name=" + quoted(name);
    }
    s += Attribute("pqopt", pqopt);
  } else if (Contains(driver, "freetds")) {
    // With a CA file the host comes from the service's own freetds.conf (see FreeTdsConf).
    s += settings.ca_file.empty() ? Attribute("SERVER", host)
                                  : Attribute("SERVERNAME", kFreeTdsSection);
    if (!port.empty()) s += Attribute("PORT", port);
    s += Attribute("DATABASE", settings.database) + Attribute("UID", settings.user) +
         Attribute("PWD", settings.password) + "ClientCharset=UTF-8;TDS_Version=7.4;";
    // FreeTDS names the levels differently. What decides is the encryption byte of the
    // PRELOGIN message ([MS-TDS] 2.2.6.5 PRELOGIN): the Microsoft drivers' "no" sends
    // ENCRYPT_OFF (the login is encrypted, the rest only when the server requires it), and so
    // does FreeTDS's "request". FreeTDS's "off" sends ENCRYPT_NOT_SUP: the login, password
    // included, would cross in clear, and a server that forces encryption refuses it.
    const std::string encrypt = Lower(settings.encrypt);
    if (encrypt == "yes") s += "Encryption=require;";
    else if (encrypt == "no") s += "Encryption=request;";
    else if (encrypt == "strict") s += "Encryption=strict;";
  } else {
    // The Microsoft drivers take host,port as written. Without a user name the service signs
    // in with its own Windows account (Kerberos on Linux); user and password are then not
    // sent ("DSN and Connection String Keywords and Attributes", Trusted_Connection).
    s += Attribute("SERVER", settings.server) + Attribute("DATABASE", settings.database);
    if (settings.user.empty()) {
      s += "Trusted_Connection=yes;";
    } else {
      s += Attribute("UID", settings.user) + Attribute("PWD", settings.password);
    }
    if (!settings.encrypt.empty()) s += Attribute("Encrypt", Lower(settings.encrypt));
    if (settings.trust_server_certificate) s += "TrustServerCertificate=yes;";
    // Driver 18's keyword ("DSN and Connection String Keywords and Attributes").
    if (!settings.host_name_in_certificate.empty() && Contains(driver, "odbc driver 18")) {
      s += Attribute("HostNameInCertificate", settings.host_name_in_certificate);
    }
  }
  return s;
}

std::string MaskedConnectionString(const std::string& driver, const ConnectionSettings& settings) {
  ConnectionSettings masked = settings;
  masked.password = "***";
  return BuildConnectionString(driver, masked);
}

void CheckSettingsForDriver(const std::string& driver, const ConnectionSettings& settings) {
  if (Contains(driver, "postgres")) return;
  if (Contains(driver, "freetds")) {
    UseFreeTdsConf(settings);
  } else if (!settings.ca_file.empty()) {
    // Microsoft's drivers check the server's certificate against the system's certificate
    // store and take no CA file; Driver 18.1's ServerCertificate is the server's own
    // certificate, matched exactly, and only with Encrypt=strict ("DSN and Connection String
    // Keywords and Attributes").
    throw std::runtime_error(
        "DataBase_CA_File is FreeTDS's alone; the driver \"" + driver + "\" checks the "
        "server's certificate against the system's certificate store. Install the CA "
        "certificate there (Windows: Trusted Root Certification Authorities; Linux: "
        "/usr/local/share/ca-certificates, then update-ca-certificates) and leave "
        "DataBase_CA_File empty. (ODBC Driver 18.1 and later can instead match the server's own "
        "certificate, ServerCertificate, with DataBase_Encrypt=strict.)");
  }
  if (Contains(driver, "odbc driver 18")) return;
  if (Lower(settings.encrypt) == "strict") {
    throw std::runtime_error("DataBase_Encrypt=strict needs ODBC Driver 18 for SQL Server; the "
                             "driver \"" + driver + "\" cannot encrypt that way. Install "
                             "ODBC Driver 18, or set DataBase_Encrypt=yes.");
  }
}

std::vector<std::string> ConnectionNotes(const std::string& driver,
                                         const ConnectionSettings& settings) {
  std::vector<std::string> notes;
  if (!settings.host_name_in_certificate.empty() && !Contains(driver, "odbc driver 18")) {
    notes.push_back("DataBase_Host_Name_In_Certificate is ignored: only ODBC Driver 18 for SQL "
                    "Server takes it");
  }
  if (Contains(driver, "postgres")) {
    if (!settings.encrypt.empty())
      notes.push_back("DataBase_Encrypt is ignored: it applies to SQL Server only");
    if (settings.trust_server_certificate)
      notes.push_back("DataBase_Trust_Server_Certificate is ignored: it applies to SQL Server only");
    if (!settings.ca_file.empty())
      notes.push_back("DataBase_CA_File is ignored: it applies to SQL Server only");
  } else if (Contains(driver, "freetds")) {
    // FreeTDS checks the server's certificate only against a CA file it is given; it has no
    // use for the system's store unless told so, and nothing turns the check off.
    if (settings.trust_server_certificate)
      notes.push_back(
          "DataBase_Trust_Server_Certificate is ignored by FreeTDS: it checks the server's "
          "certificate against DataBase_CA_File when one is given, and accepts any without one");
    const std::string encrypt = Lower(settings.encrypt);
    if ((encrypt == "yes" || encrypt == "strict") && settings.ca_file.empty())
      notes.push_back(
          "The server's certificate is not checked: FreeTDS encrypts the link with "
          "DataBase_Encrypt=" + encrypt + " but accepts any certificate without DataBase_CA_File");
  }
  return notes;
}

std::string DiscoveryName(Dialect dialect, const std::string& procedure) {
  if (dialect == Dialect::kSqlServer) return procedure;
  return Lower(WithoutGroup(procedure));
}

std::string CallText(Dialect dialect, const std::string& procedure, int markers, bool with_return) {
  std::string name = dialect == Dialect::kSqlServer ? procedure : Lower(WithoutGroup(procedure));
  std::string text = with_return ? "{? = call " : "{call ";
  text += name;
  // SQL Server writes a call without parameters without parentheses; psqlODBC wants them.
  if (markers > 0 || dialect == Dialect::kPostgreSql) {
    text += "(";
    for (int i = 0; i < markers; ++i) text += i == 0 ? "?" : ",?";
    text += ")";
  }
  text += "}";
  return text;
}

}  // namespace veltra::db
