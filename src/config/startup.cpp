/*
 * Loads the service's settings at start-up. RunStartup first checks that the configuration file
 * can be examined. ReadServiceSettings then fills TServiceSettings from the config section key by
 * key, reading optional numbers through OptionalNumber and the [shadow] section through
 * ReadShadowSettings, and RefuseOwnPortsAsOld checks the old ports against the service's own. A
 * ConversionError raised inside RunStartup's try stops start-up with its message, while a missing
 * MyFiles folder only shows a message and a failing hook is ignored. The remaining helpers build
 * the status bar text, the listener ports, paths under the executable's folder and the shifted
 * form of the password.
 */
#include "config/startup.h"

#include <charconv>
#include <filesystem>
#include <limits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/platform.h"

namespace veltra {
namespace {

// Our own optional keys: absent or empty is the default; anything else must convert.
template <typename T>
T OptionalNumber(const IniFile& ini, std::string_view key, T fallback, T min_value,
                 T max_value, std::string_view section = kConfigSection) {
  std::string raw = ini.ReadKey(section, key);
  std::string text = Trim(raw);
  // Example: an absent key, an empty value or "  " gives `fallback`, and "+42" reads as 42.
  if (text.empty()) return fallback;
  long long value = 0;
  const char* begin = text.data();
  // std::from_chars does not accept a leading '+', so it is skipped here; "-5" still parses and is
  // then checked against min_value.
  if (*begin == '+') ++begin;
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) throw ConversionError("Range check error");
  // Trailing text fails as well: "42x" throws "'42x' is not a valid integer value", which quotes
  // the untrimmed raw text.
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw ConversionError("'" + raw + "' is not a valid integer value");
  }
  // Every call in this file passes a min_value of 0 or more, so a value that passes the lower
  // check is not negative and the unsigned comparison is exact. Example: Pool_Size 1001 against
  // its limit of 1000 throws Range check error.
  if (value < static_cast<long long>(min_value) ||
      static_cast<unsigned long long>(value) > static_cast<unsigned long long>(max_value)) {
    throw ConversionError("Range check error");
  }
  return static_cast<T>(value);
}

constexpr std::string_view kShadowSection = "shadow";

// "yes" / "no" and the boolean texts; empty is `fallback`.
bool YesNo(const std::string& raw, bool fallback) {
  // Case and surrounding spaces are ignored; any text other than yes or no goes to StrToBool.
  const std::string text = AsciiLower(Trim(raw));
  if (text.empty()) return fallback;
  if (text == "yes") return true;
  if (text == "no") return false;
  return StrToBool(text);
}

// Comma-separated items, trimmed; empty ones left out.
std::vector<std::string> Items(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // When no comma is left, comma - start still exceeds the rest of the text, so substr takes all
    // of it. Example: "1, ,2," gives "1" and "2".
    std::string item = Trim(text.substr(start, comma - start));
    if (!item.empty()) items.push_back(std::move(item));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

// Whether `host` names this machine: a loopback or unspecified address, "localhost", the
// machine's name, or an address a socket can be bound to here.
bool IsThisMachine(const std::string& host) {
  const std::string name = AsciiLower(host);
  boost::system::error_code ec;
  // Both names are compared in lower case.
  if (name == "localhost" || name == AsciiLower(boost::asio::ip::host_name(ec))) return true;
  const auto address = boost::asio::ip::make_address(host, ec);
  // A name that is neither "localhost" nor the machine's name, and is not an IP address, counts as
  // another machine.
  if (ec) return false;
  if (address.is_loopback() || address.is_unspecified()) return true;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io);
  const boost::asio::ip::tcp::endpoint here(address, 0);
  probe.open(here.protocol(), ec);
  // Binding to port 0 succeeds only for an address that belongs to a local interface, so a
  // successful bind means the address is this machine's.
  if (!ec) probe.bind(here, ec);
  return !ec;
}

ShadowSettings ReadShadowSettings(const IniFile& ini) {
  auto key = [&](std::string_view k) { return ini.ReadKey(kShadowSection, k); };
  ShadowSettings s;
  const std::string host = Trim(key("Old_Host"));
  // An empty Old_Host keeps the ShadowSettings default.
  if (!host.empty()) s.Old_Host = host;
  const std::vector<std::string> ports = Items(key("Old_Ports"));
  const std::string kPortsWanted = "' is not a valid Old_Ports (seven ports, in listener order, 0 "
                                   "for a listener this service answers itself)";
  // One port per listener is required; empty items are dropped first, so "1,,2" counts as two.
  if (ports.size() != static_cast<std::size_t>(kListenerCount)) {
    throw ConversionError("'" + key("Old_Ports") + kPortsWanted);
  }
  for (int n = 0; n < kListenerCount; ++n) {
    const auto port = TryStrToInt(ports[n]);
    // Each item must be a whole number from 0 to 65535; the message quotes the whole Old_Ports
    // text.
    if (!port || *port < 0 || *port > 65535) throw ConversionError("'" + key("Old_Ports") + kPortsWanted);
    s.Old_Ports[n] = static_cast<std::uint16_t>(*port);
  }
  const std::string answers = AsciiLower(Trim(key("Answers_From")));
  // Accepts old, new or empty, in any case. Only "new" sets Answers_From_New, so empty means old.
  if (!answers.empty() && answers != "old" && answers != "new") {
    throw ConversionError("'" + key("Answers_From") + "' is not a valid Answers_From (old or new)");
  }
  s.Answers_From_New = answers == "new";
  s.Old_CA_File = Trim(key("Old_CA_File"));
  s.Old_Trust_Certificate = YesNo(key("Old_Trust_Certificate"), false);
  if (const std::string file = Trim(key("Read_Only_File")); !file.empty()) s.Read_Only_File = file;
  // Each shadow number keeps its ShadowSettings default when absent. Keep_Days and Queue_Length
  // must be at least 1; the others may be 0.
  s.Sample_Percent = OptionalNumber<std::uint32_t>(ini, "Sample_Percent", s.Sample_Percent, 0,
                                                   100, kShadowSection);
  s.Ignore_Headers = Items(key("Ignore_Headers"));
  if (const std::string folder = Trim(key("Report_Folder")); !folder.empty()) {
    s.Report_Folder = folder;
  }
  s.Samples_Per_Request = OptionalNumber<std::uint32_t>(
      ini, "Samples_Per_Request", s.Samples_Per_Request, 0, 1000000, kShadowSection);
  s.Keep_Days = OptionalNumber<std::uint32_t>(ini, "Keep_Days", s.Keep_Days, 1, 36500,
                                              kShadowSection);
  s.Queue_Length = OptionalNumber<std::uint32_t>(ini, "Queue_Length", s.Queue_Length, 1, 100000,
                                                 kShadowSection);
  s.Old_Answer_Timeout_Seconds = OptionalNumber<std::uint32_t>(
      ini, "Old_Answer_Timeout_Seconds", s.Old_Answer_Timeout_Seconds, 0, 86400, kShadowSection);
  return s;
}

// An old port that is one of our own on this machine would relay every request back to this
// service, for ever.
void RefuseOwnPortsAsOld(const TServiceSettings& s) {
  const ShadowSettings& shadow = *s.Shadow;
  // Only an old host on this machine can make the requests loop back.
  if (!IsThisMachine(shadow.Old_Host)) return;
  for (int own = 0; own < kListenerCount; ++own) {
    const auto own_port = TryStrToInt(Trim(s.Port[own]));
    // An own port that is empty, not a number, or 0 or below belongs to a listener that is not in
    // use here, so it is skipped.
    if (!own_port || *own_port <= 0) continue;
    for (const std::uint16_t old : shadow.Old_Ports) {
      if (old != *own_port) continue;
      std::string ports;
      for (const std::uint16_t p : shadow.Old_Ports) ports += (ports.empty() ? "" : ",") + std::to_string(p);
      // Example: own Port_02 "8081" and old ports "0,8081,…" on "localhost" throw a message naming
      // port 8081 and Port_02.
      throw ConversionError("'" + ports + "' is not a valid Old_Ports: port " +
                            std::to_string(old) + " is this service's own Port_0" +
                            std::to_string(own + 1) + " on " + shadow.Old_Host +
                            " (give the old service ports of its own)");
    }
  }
}

}  // namespace

std::string PasswordShift(std::string_view text, ShiftDirection direction) {
  std::u16string units = Utf8ToUtf16(text);
  auto nul = units.find(u'\0');
  // Units after the first NUL are dropped.
  if (nul != std::u16string::npos) units.resize(nul);
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Example: hiding "ab" adds 2 to 'a' and 1 to 'b', giving "cc"; revealing "cc" gives "ab"
    // back. The cast to char16_t wraps modulo 65536.
    const unsigned shift = (i % 2 == 0) ? 2 : 1;  // position i+1: odd positions move by 2
    const unsigned c = units[i];
    units[i] = static_cast<char16_t>(direction == ShiftDirection::kHide ? c + shift
                                                                        : c - shift);
  }
  return Utf16ToUtf8(units);
}

std::string ResolvedPath(const std::string& exe_folder, const std::string& path) {
  // Empty stays empty, which RunStartup reports as a missing folder.
  if (path.empty()) return path;
  // A drive-qualified path ("D:\Files") names its own place, also on a host without drives.
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive) return path;
  // Any other path goes through std::filesystem's operator/, which joins a relative path onto
  // exe_folder.
  const std::u8string resolved = (PathFromUtf8(exe_folder) / PathFromUtf8(path)).u8string();
  return std::string(resolved.begin(), resolved.end());
}

std::string GeometryPath(const std::string& exe_folder) {
  return exe_folder + HostRelativePath("Temp\\mf\\mf_Location_Size.txt");
}

std::string StatusBarText(const TServiceSettings& s) {
  std::string text = "Veltra Web Service  " + s.ProviderName + " : " + s.DataBase_Server +
                     "   DB : " + s.Database_Name + "   Port : ";
  // The first seven Port texts as stored, empty ones included, separated by single spaces.
  for (int i = 0; i < 7; ++i) {
    if (i > 0) text += ' ';
    text += s.Port[i];
  }
  text += "   Code : " + std::to_string(s.Coding_Mode);
  return text;
}

int PortNumber(std::string_view text) {
  // Errors from StrToInt reach the caller, and negative numbers pass this check.
  const std::int32_t port = StrToInt(text);
  if (port > 65535) throw ConversionError("Range check error");
  return port;
}

std::array<int, kListenerCount> ListenerPorts(const TServiceSettings& settings) {
  std::array<int, kListenerCount> ports{};
  for (int n = 0; n < 7; ++n) {
    const int port = PortNumber(settings.Port[n]);
    // Example: "-1" or "0" gives 0, a listener with no port; "70000" has already thrown Range
    // check error in PortNumber.
    ports[n] = port > 0 ? port : 0;
  }
  return ports;
}

void ReadServiceSettings(const IniFile& ini, TServiceSettings& s) {
  auto key = [&](std::string_view k) { return ini.ReadKey(kConfigSection, k); };
  s.MyFiles_Path = key("MyFiles_Path");
  s.Auto_Start = StrToBool(key("Auto_Start"));
  s.ProviderName = key("ProviderName");
  s.DataBase_Server = key("DataBase_Server");
  s.Database_Name = key("Database_Name");
  s.DataBase_Username = key("DataBase_Username");
  // Turns the stored, shifted form written by StoreDatabasePassword back into the password.
  s.DataBase_Password = PasswordShift(key("DataBase_Password"), ShiftDirection::kReveal);
  s.Coding_Mode = CheckedInt16(StrToInt(key("Coding_Mode")));
  for (int i = 0; i < 12; ++i) {
    char name[] = "Port_00";
    // Builds Port_01 to Port_12. For i = 9 the digits are 10 / 10 = 1 and 10 % 10 = 0, giving
    // "Port_10".
    name[5] = static_cast<char>('0' + (i + 1) / 10);
    name[6] = static_cast<char>('0' + (i + 1) % 10);
    s.Port[i] = key(name);
  }
  // Each optional number falls back to the value s already holds, so the caller's defaults survive
  // when a key is absent.
  s.Ansi_Code_Page = OptionalNumber<int>(ini, "Ansi_Code_Page", s.Ansi_Code_Page, 0, 65535);
  s.Max_Body_Bytes = OptionalNumber<std::uint64_t>(ini, "Max_Body_Bytes", s.Max_Body_Bytes, 0,
                                                   std::numeric_limits<std::int64_t>::max());
  s.Max_Header_Bytes =
      OptionalNumber<std::uint32_t>(ini, "Max_Header_Bytes", s.Max_Header_Bytes, 1024, 1u << 30);
  s.Read_Timeout_Seconds = OptionalNumber<std::uint32_t>(ini, "Read_Timeout_Seconds",
                                                         s.Read_Timeout_Seconds, 1, 86400);
  s.Header_Timeout_Seconds = OptionalNumber<std::uint32_t>(ini, "Header_Timeout_Seconds",
                                                           s.Header_Timeout_Seconds, 1, 86400);
  s.Max_Connections =
      OptionalNumber<std::uint32_t>(ini, "Max_Connections", s.Max_Connections, 1, 100000);
  s.Max_Incoming_Connections = OptionalNumber<std::uint32_t>(
      ini, "Max_Incoming_Connections", s.Max_Incoming_Connections, 1, 1000000);
  s.Max_Inflight_Bytes = OptionalNumber<std::uint64_t>(
      ini, "Max_Inflight_Bytes", s.Max_Inflight_Bytes, 1u << 20,
      std::numeric_limits<std::int64_t>::max());
  s.Tamin_CA_File = key("Tamin_CA_File");
  s.Pool_Size = OptionalNumber<std::uint32_t>(ini, "Pool_Size", s.Pool_Size, 0, 1000);
  s.Pool_Idle_Seconds =
      OptionalNumber<std::uint32_t>(ini, "Pool_Idle_Seconds", s.Pool_Idle_Seconds, 0, 86400);
  s.Proc_Cache_Seconds =
      OptionalNumber<std::uint32_t>(ini, "Proc_Cache_Seconds", s.Proc_Cache_Seconds, 0, 86400);
  s.DataBase_Query_Timeout_Seconds = OptionalNumber<std::uint32_t>(
      ini, "DataBase_Query_Timeout_Seconds", s.DataBase_Query_Timeout_Seconds, 0, 86400);
  s.DataBase_Reconnect_Seconds = OptionalNumber<std::uint32_t>(
      ini, "DataBase_Reconnect_Seconds", s.DataBase_Reconnect_Seconds, 0, 3600);
  // Stored in lower case; only empty, yes, no and strict are accepted.
  s.DataBase_Encrypt = AsciiLower(Trim(key("DataBase_Encrypt")));
  if (!s.DataBase_Encrypt.empty() && s.DataBase_Encrypt != "yes" && s.DataBase_Encrypt != "no" &&
      s.DataBase_Encrypt != "strict") {
    throw ConversionError("'" + key("DataBase_Encrypt") + "' is not a valid DataBase_Encrypt (yes, no or strict)");
  }
  const std::string trust = AsciiLower(Trim(key("DataBase_Trust_Server_Certificate")));
  // "yes" is true, "no" and empty are false, and any other text goes through StrToBool.
  s.DataBase_Trust_Server_Certificate = trust == "yes" || (trust != "no" && !trust.empty() && StrToBool(trust));
  s.DataBase_Host_Name_In_Certificate = Trim(key("DataBase_Host_Name_In_Certificate"));
  s.DataBase_CA_File = Trim(key("DataBase_CA_File"));
  s.Admin_Port = OptionalNumber<std::uint16_t>(ini, "Admin_Port", s.Admin_Port, 0, 65535);
  // Only checks that non-empty text parses as an IP address; the trimmed text itself is what it
  // returns.
  auto address = [&](std::string_view name) {
    const std::string text = Trim(key(name));
    if (!text.empty()) {
      boost::system::error_code not_an_address;
      boost::asio::ip::make_address(text, not_an_address);
      if (not_an_address) {
        throw ConversionError("'" + key(name) + "' is not a valid " + std::string(name) +
                              " (an IP address)");
      }
    }
    return text;
  };
  // Admin_Address keeps its default when empty, whereas Bind_Address is overwritten even by empty
  // text.
  if (std::string admin = address("Admin_Address"); !admin.empty()) s.Admin_Address = admin;
  s.Bind_Address = address("Bind_Address");
  s.Stop_Timeout_Seconds = OptionalNumber<std::uint32_t>(ini, "Stop_Timeout_Seconds",
                                                         s.Stop_Timeout_Seconds, 0, 3600);
  s.Drain_Seconds = OptionalNumber<std::uint32_t>(ini, "Drain_Seconds", s.Drain_Seconds, 0, 3600);
  // Reset first, so settings that already held shadow values lose them when the file has no
  // [shadow] section.
  s.Shadow.reset();
  if (ini.HasSection(kShadowSection)) {
    s.Shadow = ReadShadowSettings(ini);
    // Must come after the Port_ reads above, which it compares against.
    RefuseOwnPortsAsOld(s);
  }
}

std::string UnreadableFileMessage(const std::string& path, const std::string& group) {
  // With no group name, the message tells an installer to name an operators' group and join it.
  const std::string who = group.empty()
      ? "an administrator (or, at install, name an operators' group with OPERATORS and join it)"
      : "an administrator, or a member of the operators' group \"" + group + "\"";
  return "This user may not read " + path + ". The window runs for " + who +
         ". Ask an administrator to add you to that group, or start the window with \"Run as "
         "administrator\".";
}

std::string ConfigFilePath(const std::string& exe_folder) {
  return exe_folder + HostRelativePath("config\\web_service_config.ini");
}

StartupResult RunStartup(const std::string& exe_folder, TServiceSettings& s, Console& console,
                         const Clock& clock, StartupHook* hook) {
  StartupResult result;
  s.ExeFolder = exe_folder;
  s.IniPath = ConfigFilePath(exe_folder);
  // A path the system cannot examine (too long, no access, an unreachable share) counts as
  // missing: these checks answer with a message, never with an error.
  std::error_code unexaminable;
  if (!std::filesystem::is_regular_file(PathFromUtf8(s.IniPath), unexaminable)) {
    // A denied access gets the message about who may read the file; any other error, or a path
    // that is not a regular file, gets " Not FileExists".
    console.ShowMessage(unexaminable == std::errc::permission_denied
                            ? UnreadableFileMessage(s.IniPath, OperatorsGroup())
                            : " Not FileExists : " + s.IniPath);
    result.outcome = StartupOutcome::kEndProcess;
    return result;
  }
  try {
    // The IniFile lives only for this call; nothing keeps the parsed lines.
    ReadServiceSettings(IniFile(PathFromUtf8(s.IniPath)), s);
    const std::string files = ResolvedPath(exe_folder, s.MyFiles_Path);
    // A missing or empty MyFiles folder only shows a message; start-up goes on.
    if (files.empty() || !std::filesystem::is_directory(PathFromUtf8(files), unexaminable)) {
      console.ShowMessage(" not DirectoryExists  MyFiles_Path   " + files);
    }
    if (hook) {
      try {
        hook->OnStartup();
      } catch (...) {
        // The hook reports its own failures; start-up goes on regardless.
      }
    }
    s.EmptyProcParams = kEmptyProcParams;
    // ListenerPorts can throw Range check error, which is caught below like any other conversion
    // error.
    result.bound_ports = ListenerPorts(s);
  } catch (const ConversionError& e) {
    // Only ConversionError is caught here. The ports are cleared, and the date text, the status
    // text and auto_start stay at their defaults.
    result.bound_ports = {};
    console.ShowMessage(e.what());
    result.outcome = StartupOutcome::kConversionError;
    return result;
  }
  // Reached only when the settings were read without a conversion error.
  result.date_text = FormatShortDate(clock.Now());
  result.status_text = StatusBarText(s);
  result.auto_start = s.Auto_Start;
  return result;
}

}  // namespace veltra
