/*
 * Runs RunStartup over configuration files written into a temporary folder, and checks the
 * outcome, the boxes shown on a recording console, the settings read and the ports bound. It also
 * checks the helpers beside it: the unreadable-file message, the password shift, path resolution
 * and port parsing. GoodConfig builds a [config] section that converts, and each test replaces,
 * removes or adds a few keys. A refusal is expected to show exactly one box and leave the bound
 * ports and status text empty.
 */
#include "config/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "base/utf8_path.h"
#include "listener_set/service_host.h"
#include "platform/platform.h"
#include "tests/support/recording_console.h"
#include "tests/support/test_files.h"

namespace veltra {
namespace {

using testing::FakeClock;
using testing::RecordingConsole;
using testing::TempFolder;
using testing::WriteFile;

TEST(UnreadableFileMessageTest, NamesTheFileAndWhoMayReadIt) {
  struct Case { const char* name; std::string group; std::string message; };
  // The two messages differ only in their middle sentence: a named group is quoted, while an empty
  // one brings the hint about naming it at install.
  const Case kCases[] = {
      {"a group named at install", "Veltra Operators",
       "This user may not read C:\\V\\config\\web_service_config.ini. The window runs for an "
       "administrator, or a member of the operators' group \"Veltra Operators\". Ask an "
       "administrator to add you to that group, or start the window with \"Run as administrator\"."},
      {"no group", "",
       "This user may not read C:\\V\\config\\web_service_config.ini. The window runs for an "
       "administrator (or, at install, name an operators' group with OPERATORS and join it). Ask "
       "an administrator to add you to that group, or start the window with \"Run as "
       "administrator\"."},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(UnreadableFileMessage("C:\\V\\config\\web_service_config.ini", c.group), c.message) << c.name;
  }
}

TEST(PasswordShiftTest, HidesAndReveals) {
  struct Case { const char* name; std::string plain; std::string hidden; };
  // Hiding adds 2 to the first code unit, 1 to the second, and so on alternately. "abc" becomes
  // a+2, b+1, c+2 = "cce", and "1234" becomes "3355".
  const Case kCases[] = {
      {"abc", "abc", "cce"},
      {"empty", "", ""},
      {"one character", "a", "c"},
      {"digits", "1234", "3355"},
      {"wraps at 16 bits", "\xEF\xBF\xBF", "\x01"},  // U+FFFF + 2
  };
  for (const auto& c : kCases) {
    // Every case is checked both ways, so reveal must undo hide exactly. That includes the wrapped
    // case, where U+FFFF + 2 = 0x10001 keeps only its low 16 bits, 0x0001.
    EXPECT_EQ(PasswordShift(c.plain, ShiftDirection::kHide), c.hidden) << c.name;
    EXPECT_EQ(PasswordShift(c.hidden, ShiftDirection::kReveal), c.plain) << c.name;
  }
  // The input has a NUL at index 2. Only "ab" is shifted, to a+2 and b+1, so the result ends there
  // as "cc".
  EXPECT_EQ(PasswordShift(std::string("ab\0cd", 5), ShiftDirection::kHide), "cc");
  // A supplementary character is two code units, each shifted by its own position.
  EXPECT_EQ(PasswordShift(PasswordShift("x\xF0\x9F\x98\x80y", ShiftDirection::kHide),
                          ShiftDirection::kReveal),
            "x\xF0\x9F\x98\x80y");
}

// Puts every key the tests write under [config].
std::string Config(const std::string& overrides_or_body) { return "[config]\r\n" + overrides_or_body; }

// A configuration that converts, with keys replaced or removed by `changes` (key -> value,
// a value of "\x01" removes the key).
std::string GoodConfig(const std::string& files, std::map<std::string, std::string> changes = {}) {
  // The base values bind ports 443 and 8085, set Port_06 to -1 and Port_08 to text that is no
  // number, and store the password hidden, so "cce" reveals as "abc".
  std::vector<std::pair<std::string, std::string>> keys = {
      {"MyFiles_Path", files},       {"Auto_Start", "0"},
      {"ProviderName", "SQL Server"}, {"DataBase_Server", "db1"},
      {"Database_Name", "clinic"},   {"DataBase_Username", "sa"},
      {"DataBase_Password", "cce"},  {"Coding_Mode", "2"},
      {"Port_01", "443"},            {"Port_02", "0"},
      {"Port_03", "0"},              {"Port_04", "0"},
      {"Port_05", "8085"},           {"Port_06", "-1"},
      {"Port_07", "0"},              {"Port_08", "not a number"},
  };
  std::string body;
  // Keys keep the list's order. A change replaces the value in place, or with "\x01" drops the
  // line, so the key reads as absent.
  for (auto& [k, v] : keys) {
    auto it = changes.find(k);
    if (it != changes.end()) {
      if (it->second == "\x01") continue;
      v = it->second;
    }
    body += k + "=" + v + "\r\n";
  }
  // Changes to keys outside the base list, such as the optional limits, are appended after it in
  // the map's key order.
  for (auto& [k, v] : changes) {
    bool known = false;
    for (auto& [kk, vv] : keys) known = known || kk == k;
    if (!known) body += k + "=" + v + "\r\n";
  }
  return Config(body);
}

struct StartupFixture : ::testing::Test {
  TempFolder dir;
  RecordingConsole console;
  FakeClock clock{{2026, 12, 11, 10, 15, 2, 0}};
  // Filled by RunStartup. SqlServerEncryptionKeys runs twice on this object, so a second run must
  // replace what the first one read.
  TServiceSettings settings;

  StartupResult Run(const std::string& ini, StartupHook* hook = nullptr) {
    WriteFile(dir.path() / "config" / "web_service_config.ini", ini);
    // dir.folder() ends with a separator, since the expected messages join relative names straight
    // onto it.
    return RunStartup(dir.folder(), settings, console, clock, hook);
  }
  std::string Files() {
    // create_directories does nothing when the folder already exists, so Files can be called in
    // every case of a loop.
    std::filesystem::create_directories(dir.path() / "files");
    return (dir.path() / "files").string();
  }
  // Start-up over a good configuration with `keys` changed, on settings and a console of
  // its own. A `refusal` expected: the one box it shows, and nullopt; else the settings read.
  std::optional<TServiceSettings> RunKeys(const char* name,
                                          const std::map<std::string, std::string>& keys,
                                          const std::string& refusal) {
    // A console and settings of the call's own keep one case's boxes and values out of the next.
    RecordingConsole local;
    TServiceSettings s;
    WriteFile(dir.path() / "config" / "web_service_config.ini", GoodConfig(Files(), keys));
    const auto outcome = RunStartup(dir.folder(), s, local, clock, nullptr).outcome;
    if (!refusal.empty()) {
      EXPECT_EQ(outcome, StartupOutcome::kConversionError) << name;
      EXPECT_EQ(local.Boxes(), std::vector<std::string>{refusal}) << name;
      return std::nullopt;
    }
    EXPECT_EQ(outcome, StartupOutcome::kComplete) << name;
    return s;
  }
};

TEST_F(StartupFixture, MissingConfigurationEndsTheProcess) {
  // No file was written, so start-up ends the process after a single box naming the expected path.
  StartupResult r = RunStartup(dir.folder(), settings, console, clock, nullptr);
  EXPECT_EQ(r.outcome, StartupOutcome::kEndProcess);
  EXPECT_EQ(console.Boxes(),
            std::vector<std::string>{" Not FileExists : " + dir.folder() +
                                     HostRelativePath("config\\web_service_config.ini")});
}

TEST_F(StartupFixture, ReadsEveryKeyAndBindsPositivePorts) {
  // Counts calls, to show that a complete start calls OnStartup exactly once.
  struct Hook : StartupHook {
    int calls = 0;
    void OnStartup() override { ++calls; }
  } hook;
  StartupResult r = Run(GoodConfig(Files()), &hook);
  ASSERT_EQ(r.outcome, StartupOutcome::kComplete);
  EXPECT_TRUE(console.Boxes().empty());
  EXPECT_EQ(hook.calls, 1);
  EXPECT_EQ(settings.ExeFolder, dir.folder());
  // The stored "cce" is revealed on reading, giving "abc".
  EXPECT_EQ(settings.DataBase_Password, "abc");
  EXPECT_EQ(settings.Coding_Mode, 2);
  // Port_08 is kept as raw text, so a value that is no number is no error.
  EXPECT_EQ(settings.Port[7], "not a number");
  EXPECT_EQ(settings.EmptyProcParams, "'0','0','0','0','0','0','0'");
  // Only positive ports are bound: Port_06's -1 is 0 here, while the status text shows it as
  // written.
  EXPECT_EQ(r.bound_ports, (std::array<int, 7>{443, 0, 0, 0, 8085, 0, 0}));
  EXPECT_EQ(r.status_text,
            "Veltra Web Service  SQL Server : db1   DB : clinic   Port : 443 0 0 0 8085 -1 0   Code : 2");
  EXPECT_EQ(r.date_text, "2026/12/11");
  EXPECT_FALSE(r.auto_start);
  // With the optional keys absent, the defaults are 256 << 20 = 268435456 body bytes, 1 << 30
  // in-flight bytes and a 60 s header timeout, which ListenerLimitsFrom passes on.
  EXPECT_EQ(settings.Max_Body_Bytes, 256ull << 20);
  EXPECT_EQ(settings.Max_Inflight_Bytes, 1ull << 30);
  EXPECT_EQ(settings.Header_Timeout_Seconds, 60u);
  EXPECT_EQ(ListenerLimitsFrom(settings).header_timeout_seconds, 60u);
}

TEST_F(StartupFixture, ConversionFailuresStopTheSequence) {
  struct Case { const char* name; std::string key; std::string value; std::string message; };
  // An absent key reads as the empty string, so removing Auto_Start, Coding_Mode or a port gives
  // the same message as an empty value.
  const Case kCases[] = {
      {"Auto_Start not boolean", "Auto_Start", "yes", "'yes' is not a valid boolean value"},
      {"Auto_Start empty", "Auto_Start", "", "'' is not a valid boolean value"},
      {"Auto_Start absent", "Auto_Start", "\x01", "'' is not a valid boolean value"},
      {"Coding_Mode not integer", "Coding_Mode", "two", "'two' is not a valid integer value"},
      {"Coding_Mode absent", "Coding_Mode", "\x01", "'' is not a valid integer value"},
      {"Coding_Mode out of 16 bits", "Coding_Mode", "40000", "Range check error"},
      {"port not integer", "Port_03", "80a", "'80a' is not a valid integer value"},
      {"port absent", "Port_07", "\x01", "'' is not a valid integer value"},
      {"port above 65535", "Port_02", "70000", "Range check error"},
      {"optional limit not integer", "Max_Body_Bytes", "lots", "'lots' is not a valid integer value"},
      {"optional limit negative", "Read_Timeout_Seconds", "-5", "Range check error"},
      {"header timeout not integer", "Header_Timeout_Seconds", "1m", "'1m' is not a valid integer value"},
      {"header timeout zero", "Header_Timeout_Seconds", "0", "Range check error"},
  };
  // 40000 is above 32767, the top of a signed 16-bit value, and 70000 is above 65535. Both fail
  // with "Range check error", as do a zero header timeout and a negative read timeout.
  for (const auto& c : kCases) {
    RecordingConsole local;
    TServiceSettings s;
    WriteFile(dir.path() / "config" / "web_service_config.ini", GoodConfig(Files(), {{c.key, c.value}}));
    StartupResult r = RunStartup(dir.folder(), s, local, clock, nullptr);
    EXPECT_EQ(r.outcome, StartupOutcome::kConversionError) << c.name;
    EXPECT_EQ(local.Boxes(), std::vector<std::string>{c.message}) << c.name;
    // A refusal comes before any port is bound or the status text is formed, so both keep their
    // empty defaults.
    EXPECT_EQ(r.bound_ports, (std::array<int, 7>{})) << c.name;
    EXPECT_TRUE(r.status_text.empty()) << c.name;
  }
}

TEST_F(StartupFixture, AcceptedValues) {
  struct Case { const char* name; std::string key; std::string value; };
  // Coding_Mode takes the signed 16-bit range down to -32768. Ports take a $-prefixed hexadecimal
  // value or leading blanks, Auto_Start takes "true" in any case or any non-zero number, and
  // Port_12 is never converted.
  const Case kCases[] = {
      {"coding mode 3", "Coding_Mode", "3"},
      {"negative coding mode", "Coding_Mode", "-32768"},
      {"hexadecimal port", "Port_02", "$1F90"},
      {"port with leading blanks", "Port_02", "  8080"},
      {"Auto_Start word in any case", "Auto_Start", "tRUE"},
      {"Auto_Start any non-zero number", "Auto_Start", "-1"},
      {"reserved port holds anything", "Port_12", "x"},
  };
  for (const auto& c : kCases) {
    RecordingConsole local;
    TServiceSettings s;
    WriteFile(dir.path() / "config" / "web_service_config.ini", GoodConfig(Files(), {{c.key, c.value}}));
    EXPECT_EQ(RunStartup(dir.folder(), s, local, clock, nullptr).outcome, StartupOutcome::kComplete)
        << c.name;
    EXPECT_TRUE(local.Boxes().empty()) << c.name;
  }
}

TEST_F(StartupFixture, HexPortAndAutoStart) {
  // 0x1F90 = 4096 + 3840 + 144 = 8080, which shows up in bound_ports[1], Port_02's slot.
  StartupResult r = Run(GoodConfig(Files(), {{"Port_02", "0x1F90"}, {"Auto_Start", "True"}}));
  EXPECT_EQ(r.bound_ports[1], 8080);
  EXPECT_TRUE(r.auto_start);
}

TEST_F(StartupFixture, MissingFilesFolderIsOnlyReported) {
  const std::string missing = (dir.path() / "nowhere").string();
  // The files folder is missing, yet start-up completes after a single box.
  StartupResult r = Run(GoodConfig(missing));
  EXPECT_EQ(r.outcome, StartupOutcome::kComplete);
  EXPECT_EQ(console.Boxes(),
            std::vector<std::string>{" not DirectoryExists  MyFiles_Path   " + missing});
}

// A folder the system cannot examine is a folder that does not exist: a message, and start-up
// goes on.
TEST_F(StartupFixture, UnexaminableFilesFolderIsOnlyReported) {
  // A single name of 300 characters is longer than file systems commonly allow, so examining it
  // fails. That counts as a missing folder, and the ports are still bound.
  const std::string too_long = (dir.path() / std::string(300, 'a')).string();
  StartupResult r = Run(GoodConfig(too_long));
  EXPECT_EQ(r.outcome, StartupOutcome::kComplete);
  EXPECT_EQ(console.Boxes(),
            std::vector<std::string>{" not DirectoryExists  MyFiles_Path   " + too_long});
  EXPECT_EQ(r.bound_ports, (std::array<int, 7>{443, 0, 0, 0, 8085, 0, 0}));
}

TEST_F(StartupFixture, UnexaminableConfigurationIsAMissingOne) {
#ifdef _WIN32
  // A folder name Windows refuses outright.
  const std::string folder = dir.folder() + "bad|name\\";
#else
  // Off Windows the folder itself is valid, and the failure comes from the configuration file's
  // link.
  const std::string folder = dir.folder();
  const auto link = dir.path() / "config" / "web_service_config.ini";
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(link, link);  // a link to itself: examining it fails
#endif
  // Whatever made the examination fail, the result matches an absent file: the process ends with
  // the same box.
  StartupResult r = RunStartup(folder, settings, console, clock, nullptr);
  EXPECT_EQ(r.outcome, StartupOutcome::kEndProcess);
  EXPECT_EQ(console.Boxes(),
            std::vector<std::string>{" Not FileExists : " + folder +
                                     HostRelativePath("config\\web_service_config.ini")});
}

// Relative paths are taken from the executable's folder, whatever the working directory.
TEST_F(StartupFixture, RelativeFilesFolderIsTakenFromTheExecutablesFolder) {
  std::filesystem::create_directories(dir.path() / "stored" / "files");
  // The working directory must differ from the executable's folder, or a path resolved against it
  // would pass by accident.
  ASSERT_NE(std::filesystem::current_path(), dir.path());
  struct Case { const char* name; std::string configured; std::vector<std::string> boxes; };
  const Case kCases[] = {
      {"relative folder beside the executable", "stored/files", {}},
      {"relative folder that does not exist there", "stored/none",
       {" not DirectoryExists  MyFiles_Path   " + dir.folder() + "stored/none"}},
  };
  for (const auto& c : kCases) {
    RecordingConsole local;
    TServiceSettings s;
    WriteFile(dir.path() / "config" / "web_service_config.ini", GoodConfig(c.configured));
    // Relative names are resolved against the folder given to RunStartup. The message for a
    // missing one therefore shows dir.folder() joined to the configured text.
    EXPECT_EQ(RunStartup(dir.folder(), s, local, clock, nullptr).outcome,
              StartupOutcome::kComplete) << c.name;
    EXPECT_EQ(local.Boxes(), c.boxes) << c.name;
    EXPECT_EQ(s.MyFiles_Path, c.configured) << c.name;  // the setting keeps the file's text
  }
}

TEST(ResolvedPathTest, RelativeOnlyFromTheExecutablesFolder) {
  struct Case { const char* name; std::string path; std::string resolved; };
  const Case kCases[] = {
      {"relative", "files", "/opt/veltra/files"},
      {"relative with folders", "a/b/", "/opt/veltra/a/b/"},
      {"absolute", "/srv/files", "/srv/files"},
      {"empty stays empty", "", ""},
      {"drive-qualified", "D:\\Veltra Files\\", "D:\\Veltra Files\\"},
      {"non-ASCII name", "\xD9\x81\xD8\xA7\xDB\x8C\xD9\x84",
       "/opt/veltra/\xD9\x81\xD8\xA7\xDB\x8C\xD9\x84"},
  };
  for (const auto& c : kCases) {
    // The base ends with a slash, and a relative path is appended to it unchanged. Absolute paths,
    // drive-qualified ones even off Windows, and the empty string come back as given.
    EXPECT_EQ(ResolvedPath("/opt/veltra/", c.path), c.resolved) << c.name;
  }
}

TEST_F(StartupFixture, EmptyPasswordRevealsEmpty) {
  // An empty stored password reveals as empty rather than failing.
  Run(GoodConfig(Files(), {{"DataBase_Password", ""}}));
  EXPECT_EQ(settings.DataBase_Password, "");
}

TEST_F(StartupFixture, OptionalKeysOfOurOwn) {
  // Each optional key gets its own small value so every field can be told apart; 33554432 is 32 <<
  // 20.
  Run(GoodConfig(Files(), {{"Max_Body_Bytes", "1024"},
                           {"Max_Header_Bytes", "2048"},
                           {"Read_Timeout_Seconds", "3"},
                           {"Header_Timeout_Seconds", "7"},
                           {"Max_Connections", "4"},
                           {"Max_Incoming_Connections", "40"},
                           {"Max_Inflight_Bytes", "33554432"},
                           {"Ansi_Code_Page", "1252"},
                           {"Pool_Size", "5"},
                           {"Tamin_CA_File", "ca.pem"}}));
  EXPECT_EQ(settings.Max_Body_Bytes, 1024u);
  EXPECT_EQ(settings.Max_Header_Bytes, 2048u);
  EXPECT_EQ(settings.Read_Timeout_Seconds, 3u);
  // Checking through ListenerLimitsFrom as well shows that these limits are carried from the
  // settings into the listener limits.
  EXPECT_EQ(ListenerLimitsFrom(settings).read_timeout_seconds, 3u);
  EXPECT_EQ(ListenerLimitsFrom(settings).header_timeout_seconds, 7u);
  EXPECT_EQ(settings.Max_Connections, 4u);
  EXPECT_EQ(ListenerLimitsFrom(settings).max_incoming_connections, 40u);
  EXPECT_EQ(settings.Max_Inflight_Bytes, 32u << 20);
  EXPECT_EQ(ListenerLimitsFrom(settings).max_inflight_bytes, 32u << 20);
  EXPECT_EQ(settings.Ansi_Code_Page, 1252);
  EXPECT_EQ(settings.Pool_Size, 5u);
  EXPECT_EQ(settings.Tamin_CA_File, "ca.pem");
}

TEST_F(StartupFixture, SqlServerEncryptionKeys) {
  Run(GoodConfig(Files(), {{"DataBase_Encrypt", " Strict "}, {"DataBase_Trust_Server_Certificate", "yes"},
                           {"DataBase_CA_File", " MySSL/sql ca.pem "}}));
  // DataBase_Encrypt is trimmed and lowercased, and "yes" counts as true for the trust flag.
  // DataBase_CA_File is trimmed at both ends but keeps its inner blank.
  EXPECT_EQ(settings.DataBase_Encrypt, "strict");
  EXPECT_TRUE(settings.DataBase_Trust_Server_Certificate);
  EXPECT_EQ(settings.DataBase_CA_File, "MySSL/sql ca.pem");
  // Same settings object, keys now absent: encryption, trust and CA file fall back to empty and
  // false.
  Run(GoodConfig(Files(), {{"DataBase_Trust_Server_Certificate", "0"}}));
  EXPECT_EQ(settings.DataBase_Encrypt, "");
  EXPECT_FALSE(settings.DataBase_Trust_Server_Certificate);
  EXPECT_EQ(settings.DataBase_CA_File, "");
  RecordingConsole local;
  TServiceSettings s;
  // Any word other than yes, no or strict is refused, and the message lists the allowed words.
  WriteFile(dir.path() / "config" / "web_service_config.ini",
            GoodConfig(Files(), {{"DataBase_Encrypt", "maybe"}}));
  EXPECT_EQ(RunStartup(dir.folder(), s, local, clock, nullptr).outcome, StartupOutcome::kConversionError);
  EXPECT_EQ(local.Boxes(),
            std::vector<std::string>{"'maybe' is not a valid DataBase_Encrypt (yes, no or strict)"});
}

TEST_F(StartupFixture, DatabaseCallKeys) {
  struct Case { const char* name; std::map<std::string, std::string> keys;
                std::uint32_t timeout, reconnect; std::string host_name, refusal; };
  // With the keys absent there is no query time limit (0) and a 10 s wait between reconnect tries.
  // The limits are a day, 86400 s, and an hour, 3600 s, so 86401 and 3601 are refused, while a
  // wait of 0 is allowed.
  const Case kCases[] = {
      {"absent: no time limit, ten seconds' wait", {}, 0, 10, "", ""},
      {"each set",
       {{"DataBase_Query_Timeout_Seconds", "30"}, {"DataBase_Reconnect_Seconds", "0"},
        {"DataBase_Host_Name_In_Certificate", " sql.clinic.local "}},
       30, 0, "sql.clinic.local", ""},
      {"a time limit past a day", {{"DataBase_Query_Timeout_Seconds", "86401"}}, 0, 0, "",
       "Range check error"},
      {"a wait past an hour", {{"DataBase_Reconnect_Seconds", "3601"}}, 0, 0, "",
       "Range check error"},
      {"a wait that is not a number", {{"DataBase_Reconnect_Seconds", "ten"}}, 0, 0, "",
       "'ten' is not a valid integer value"},
  };
  for (const auto& c : kCases) {
    const auto s = RunKeys(c.name, c.keys, c.refusal);
    // Refused cases were already checked inside RunKeys.
    if (!s) continue;
    EXPECT_EQ(s->DataBase_Query_Timeout_Seconds, c.timeout) << c.name;
    EXPECT_EQ(s->DataBase_Reconnect_Seconds, c.reconnect) << c.name;
    EXPECT_EQ(s->DataBase_Host_Name_In_Certificate, c.host_name) << c.name;
  }
}

TEST_F(StartupFixture, MonitoringListenerKeys) {
  struct Case { const char* name; std::map<std::string, std::string> keys;
                int port; std::string address; std::string refusal; };
  const Case kCases[] = {
      {"absent: off, loopback", {}, 0, "127.0.0.1", ""},
      {"a port", {{"Admin_Port", "9090"}}, 9090, "127.0.0.1", ""},
      {"all addresses", {{"Admin_Port", "9090"}, {"Admin_Address", " 0.0.0.0 "}}, 9090, "0.0.0.0", ""},
      {"IPv6", {{"Admin_Address", "::1"}}, 0, "::1", ""},
      {"empty address", {{"Admin_Address", ""}}, 0, "127.0.0.1", ""},
      {"a port too high", {{"Admin_Port", "65536"}}, 0, "", "Range check error"},
      {"a host name", {{"Admin_Address", "localhost"}}, 0, "",
       "'localhost' is not a valid Admin_Address (an IP address)"},
  };
  for (const auto& c : kCases) {
    const auto s = RunKeys(c.name, c.keys, c.refusal);
    if (!s) continue;
    EXPECT_EQ(s->Admin_Port, c.port) << c.name;
    EXPECT_EQ(s->Admin_Address, c.address) << c.name;
  }
}

TEST_F(StartupFixture, StopAndAddressKeys) {
  struct Case { const char* name; std::map<std::string, std::string> keys;
                std::string bind; std::uint32_t stop, drain; std::string refusal; };
  // The defaults are an empty Bind_Address, a 30 s stop and no drain. A stop of 0 is accepted,
  // 3601 is past the hour limit, and host names are refused as with Admin_Address.
  const Case kCases[] = {
      {"absent: every address, thirty seconds, no drain", {}, "", 30, 0, ""},
      {"each set",
       {{"Bind_Address", " 127.0.0.1 "}, {"Stop_Timeout_Seconds", "5"}, {"Drain_Seconds", "3"}},
       "127.0.0.1", 5, 3, ""},
      {"IPv6", {{"Bind_Address", "::1"}}, "::1", 30, 0, ""},
      {"no wait at a stop", {{"Stop_Timeout_Seconds", "0"}}, "", 0, 0, ""},
      {"a host name", {{"Bind_Address", "clinic-server"}}, "", 0, 0,
       "'clinic-server' is not a valid Bind_Address (an IP address)"},
      {"a stop past an hour", {{"Stop_Timeout_Seconds", "3601"}}, "", 0, 0, "Range check error"},
      {"a drain that is not a number", {{"Drain_Seconds", "a few"}}, "", 0, 0,
       "'a few' is not a valid integer value"},
  };
  for (const auto& c : kCases) {
    const auto s = RunKeys(c.name, c.keys, c.refusal);
    if (!s) continue;
    EXPECT_EQ(s->Bind_Address, c.bind) << c.name;
    EXPECT_EQ(s->Stop_Timeout_Seconds, c.stop) << c.name;
    // ListenerLimitsFrom carries the stop timeout over unchanged.
    EXPECT_EQ(ListenerLimitsFrom(*s).stop_timeout_seconds, c.stop) << c.name;
    EXPECT_EQ(s->Drain_Seconds, c.drain) << c.name;
  }
}

// An installation in a folder with a Persian name, its files folder too: nothing may go
// through the ANSI code page on the way to the file system.
TEST(StartupPathsTest, NonAsciiFoldersWork) {
  TempFolder dir;
  // Names built from u8string stay UTF-8 whatever the narrow code page, and Utf8FromPath turns
  // them back into the text the configuration holds.
  const std::filesystem::path home = dir.path() / std::u8string(u8"کلینیک");
  const std::filesystem::path files = home / std::u8string(u8"پرونده‌ها");
  std::filesystem::create_directories(files);
  WriteFile(home / "config" / "web_service_config.ini",
            GoodConfig(Utf8FromPath(files)));
  RecordingConsole console;
  FakeClock clock{{2026, 12, 11, 10, 15, 2, 0}};
  TServiceSettings settings;
  // RunStartup takes the folder as text ending with a separator, as dir.folder() does in the
  // fixture.
  const std::string folder = Utf8FromPath(home) + "/";
  StartupResult r = RunStartup(folder, settings, console, clock, nullptr);
  EXPECT_EQ(r.outcome, StartupOutcome::kComplete);
  EXPECT_TRUE(console.Boxes().empty()) << console.Boxes().front();
  // MyFiles_Path keeps the configured UTF-8 text byte for byte.
  EXPECT_EQ(settings.MyFiles_Path, Utf8FromPath(files));
}

TEST(PortNumberTest, Conversions) {
  // PortNumber returns negative values as they are, but throws ConversionError above 65535 or on
  // the empty string.
  EXPECT_EQ(PortNumber("443"), 443);
  EXPECT_EQ(PortNumber("-5"), -5);
  EXPECT_EQ(PortNumber("65535"), 65535);
  EXPECT_THROW(PortNumber("65536"), ConversionError);
  EXPECT_THROW(PortNumber(""), ConversionError);
}

}  // namespace
}  // namespace veltra
