/*
 * Writes a freetds.conf text for the connection settings and makes FREETDSCONF name it.
 * FreeTdsConf builds one section named kFreeTdsSection with a host line, an optional instance line
 * and a ca file line, and Line checks each of them. UseFreeTdsConf, serialized by a static mutex,
 * compares that text with the one in use. Without a CA file it restores the FREETDSCONF the
 * process started with; otherwise it writes the text to a memory file and points FREETDSCONF at
 * it.
 */
#include "db/freetds_conf.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "db/dialect.h"
#include "platform/platform.h"

namespace veltra::db {
namespace {

// FreeTDS 1.3 reads a line of freetds.conf in at most 255 characters, ends a value at ';' or
// '#', and folds runs of spaces into one (src/tds/config.c, tds_read_conf_section).
std::string Line(const std::string& key, const std::string& setting, const std::string& value) {
  // The limit covers the whole written line: tab, key, " = " and newline. For "host" the value
  // therefore has at most 255 - 4 - 5 = 246 characters.
  std::string line = "\t" + key + " = " + value + "\n";
  bool fits = line.size() <= 255 && value.find_first_of(";#\r\n\t") == std::string::npos &&
              value.find("  ") == std::string::npos &&
              (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (!fits) {
    throw std::runtime_error(setting + " \"" + value + "\" cannot be handed to FreeTDS, which "
                             "reads it from freetds.conf: there a value holds no ';', '#', tab, "
                             "line break or double space and a line is 255 characters at most");
  }
  return line;
}

}  // namespace

std::string FreeTdsConf(const ConnectionSettings& settings) {
  std::string host = SplitServer(settings.server).host, instance;
  // A host of "db1\SQLEXPRESS" is written as host "db1" and instance "SQLEXPRESS"; the port is
  // never written.
  if (auto backslash = host.find('\\'); backslash != std::string::npos) {
    instance = host.substr(backslash + 1);
    host = host.substr(0, backslash);
  }
  std::string conf = "[" + std::string(kFreeTdsSection) + "]\n" +
                     Line("host", "DataBase_Server", host);
  if (!instance.empty()) conf += Line("instance", "DataBase_Server", instance);
  return conf + Line("ca file", "DataBase_CA_File", settings.ca_file);
}

void UseFreeTdsConf(const ConnectionSettings& settings) {
  static std::mutex mutex;
  static std::string in_use;                   // the text FREETDSCONF names now; empty: none
  static std::optional<std::string> original;  // FREETDSCONF as this process found it
  const std::string text = settings.ca_file.empty() ? std::string() : FreeTdsConf(settings);
  std::lock_guard lock(mutex);
  // The same text as the one in use returns here, so with no CA file ever set, FREETDSCONF is
  // never touched.
  if (text == in_use) return;
  if (!original) {
    const char* found = std::getenv("FREETDSCONF");
    // This is read once, before the first change, so a restore gives back the process's own value
    // and not one set here.
    original = found ? found : "";
  }
  if (text.empty()) {
    SetEnvironment("FREETDSCONF", *original);
    in_use.clear();
    return;
  }
  const std::string file = MemoryFile(text);
  if (file.empty()) {
    throw std::runtime_error(
        "DataBase_CA_File cannot be handed to FreeTDS on this system: it takes the file only "
        "from a freetds.conf, which the service makes in memory on Linux alone. Use ODBC Driver "
        "18 or 17 for SQL Server, which check the server's certificate against the system's "
        "certificate store.");
  }
  // in_use changes only after the file exists and FREETDSCONF names it, so a throw above leaves
  // the previous state and the next call tries again.
  SetEnvironment("FREETDSCONF", file);
  in_use = text;
}

}  // namespace veltra::db
