// The daemon as a black box: copied into a folder of its own with its configuration and
// certificates, started as a process, spoken to over loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <thread>

#include "config/ini_file.h"
#include "config/startup.h"
#include "tests/daemon/notify_receiver.h"
#include "tests/support/tcp_forwarder.h"
#include "tests/support/test_files.h"
#include "tests/support/wait_until.h"

namespace veltra {
namespace {

using testing::Exchange;
using testing::FreePort;
using testing::ReadFile;
using testing::SimpleRequest;
using testing::TempFolder;
using testing::WriteFile;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class Daemon {
 public:
  explicit Daemon(const TempFolder& dir) : dir_(dir.path()) {
    std::filesystem::copy_file(VELTRA_DAEMON_PATH, dir_ / "veltra-web-serviced",
                               std::filesystem::copy_options::overwrite_existing);
  }
  ~Daemon() {
    if (started_ && !Finished()) Signal("KILL");
  }
  // `environment`: "NAME=value ..." for the daemon only.
  void Start(const std::string& environment = "") {
    const std::string cmd = "cd '" + dir_.string() + "' && (env " + environment +
                            " ./veltra-web-serviced >out.txt 2>&1 & echo $! >pid; wait $!;"
                            " echo $? >rc.tmp; mv rc.tmp rc) >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    started_ = true;
  }
  bool Finished() const { return std::filesystem::exists(dir_ / "rc"); }
  // Waits for the process to end; its exit code, or -1 when it did not end in time.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (Finished()) return std::atoi(ReadFile(dir_ / "rc").c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  // Waits until the output holds `text` (or the process ends).
  bool WaitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (Output().find(text) != std::string::npos) return true;
      if (Finished()) return Output().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Signal(const std::string& name) {
    // The shell writes the process id once it has started the daemon: the file may be there
    // before its line is.
    std::string pid;
    testing::WaitUntil([&] {
      pid = ReadFile(dir_ / "pid");
      return !pid.empty() && pid.back() == '\n';
    });
    while (!pid.empty() && std::isspace(static_cast<unsigned char>(pid.back()))) pid.pop_back();
    const std::string cmd = "kill -" + name + " " + pid + " 2>/dev/null";
    std::system(cmd.c_str());
  }
  std::string Output() const { return ReadFile(dir_ / "out.txt"); }
  int Pid() const { return std::atoi(ReadFile(dir_ / "pid").c_str()); }
  // The environment that tells the daemon its standard output is the journal, as systemd does.
  std::string JournalEnvironment() const {
    WriteFile(dir_ / "out.txt", "");  // the same file (inode) once the shell redirects into it
    struct stat st {};
    stat((dir_ / "out.txt").c_str(), &st);
    return "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }

 private:
  std::filesystem::path dir_;
  bool started_ = false;
};

struct DaemonTest : ::testing::Test {
  TempFolder dir;
  std::unique_ptr<Daemon> daemon;
  std::uint16_t http_port = FreePort();

  void SetUp() override {
    daemon = std::make_unique<Daemon>(dir);
    testing::MakeCertificates(dir.path());
    std::filesystem::create_directories(dir.path() / "files");
  }
  bool HaveDatabase() const { return !Env("VELTRA_TEST_PG_HOST").empty(); }
  // The configuration with the private cluster and `ports` for Port_01 .. Port_07.
  void Configure(const std::vector<std::string>& ports, const std::string& extra = "",
                 const std::string& auto_start = "0") {
    std::string ini = "; test configuration\r\n[config]\r\n";
    ini += "MyFiles_Path=" + (dir.path() / "files").string() + "\r\n";
    ini += "Auto_Start=" + auto_start + "\r\n";
    ini += "ProviderName=PostgreSQL\r\n";
    ini += "DataBase_Server=" + Env("VELTRA_TEST_PG_HOST") + "," + Env("VELTRA_TEST_PG_PORT") + "\r\n";
    ini += "Database_Name=" + Env("VELTRA_TEST_PG_DB") + "\r\n";
    ini += "DataBase_Username=" + Env("VELTRA_TEST_PG_USER") + "\r\n";
    ini += "DataBase_Password=" +
           PasswordShift(Env("VELTRA_TEST_PG_PASSWORD"), ShiftDirection::kHide) + "\r\n";
    ini += "Coding_Mode=2\r\n";
    for (int i = 0; i < 7; ++i) ini += "Port_0" + std::to_string(i + 1) + "=" + ports[i] + "\r\n";
    ini += "Port_08=reserved\r\n";
    ini += extra;
    WriteFile(dir.path() / "config" / "web_service_config.ini", ini);
  }
  void StartRunning() {
    daemon->Start();
    ASSERT_TRUE(daemon->WaitForOutput("BB_Start_Stop\tStop")) << daemon->Output();
  }
};

#define REQUIRE_DATABASE()                                                   \
  if (!HaveDatabase()) GTEST_SKIP() << "VELTRA_TEST_PG_* not set (scripts/test sets them)"

TEST_F(DaemonTest, HttpsOn443AndHttpElsewhere) {
  REQUIRE_DATABASE();
  Configure({"443", std::to_string(http_port), "0", "0", "0", "0", "0"});
  StartRunning();
  const std::string out = daemon->Output();
  EXPECT_NE(out.find("Label_Restart_Time\t2026/01/02  "), std::string::npos) << out;
  EXPECT_NE(out.find("SB_A\tVeltra Web Service  PostgreSQL : "), std::string::npos) << out;
  auto secure = Exchange(443, SimpleRequest("GET", "/"), true);
  EXPECT_EQ(secure.status, 200);
  EXPECT_EQ(secure.body, "<HTML><BODY><B>200 OK</B></BODY></HTML>");
  EXPECT_NE(Exchange(443, SimpleRequest("GET", "/"), false, std::chrono::seconds(5)).status, 200);
  auto plain = Exchange(http_port, SimpleRequest("GET", "/"));
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(Exchange(http_port, SimpleRequest("GET", "/"), true, std::chrono::seconds(5)).received);
  auto preflight = Exchange(http_port, SimpleRequest("OPTIONS", "/", "",
                                                     "Origin: http://a\r\nAccess-Control-Request-Method: POST\r\n"));
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.body, "<HTML><BODY><B>200 OK</B></BODY></HTML>");
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Origin"), "");
  auto head = Exchange(http_port, SimpleRequest("HEAD", "/"));
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());

  daemon->Signal("TERM");
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Output();
  EXPECT_FALSE(Exchange(http_port, SimpleRequest("GET", "/")).received);
}

TEST_F(DaemonTest, LimitsHoldAndServingGoesOn) {
  REQUIRE_DATABASE();
  Configure({std::to_string(http_port), "0", "0", "0", "0", "0", "0"},
            "Max_Header_Bytes=2048\r\nMax_Body_Bytes=4096\r\nRead_Timeout_Seconds=1\r\n"
            "[console]\r\nLog_Connect=True\r\n");
  StartRunning();
  EXPECT_EQ(Exchange(http_port, SimpleRequest("GET", "/", "", "X-Big: " + std::string(8000, 'h') + "\r\n")).status, 431);
  EXPECT_EQ(Exchange(http_port, SimpleRequest("POST", "/", std::string(10000, 'b'))).status, 413);
  EXPECT_FALSE(Exchange(http_port, "GET / HTTP/1.1\r\n", false, std::chrono::seconds(10)).received);
  EXPECT_EQ(Exchange(http_port, SimpleRequest("GET", "/")).status, 200);
  // Listener 1 with "Log Conect Disconnect": one log line per connection, CR LF.
  ASSERT_TRUE(daemon->WaitForOutput("Mem_Disconnect\t127.0.0.1"));
  const std::string log = ReadFile(dir.path() / "1.txt");
  EXPECT_EQ(log.find("127.0.0.1\r\n"), 0u) << log;
  daemon->Signal("INT");
  EXPECT_EQ(daemon->Wait(), 0);
}

TEST_F(DaemonTest, NoActivePort) {
  REQUIRE_DATABASE();
  Configure({"0", "0", "0", "0", "0", "-1", "0"});
  daemon->Start();
  EXPECT_NE(daemon->Wait(), 0);
  EXPECT_NE(daemon->Output().find("MessageBox\tThere is no active port \n"), std::string::npos)
      << daemon->Output();
}

TEST_F(DaemonTest, StartupFailuresEndTheProcess) {
  struct Case { const char* name; std::string setup; std::string message; };
  const Case kCases[] = {
      {"missing certificate", "cert", "MessageBox\tNot found Certificat Files \\n\\rMySSL\\Cabundle.crt"
                                      "\\n\\rMySSL\\CRT.crt\\n\\rMySSL\\Private-key.crt\\n\\rin root path\n"},
      {"value that does not convert", "bool", "MessageBox\t'maybe' is not a valid boolean value\n"},
      {"no configuration file", "noini", "MessageBox\t Not FileExists : "},
  };
  for (const auto& c : kCases) {
    TempFolder local;
    Daemon d(local);
    testing::MakeCertificates(local.path());
    std::string ini = "[config]\r\nMyFiles_Path=" + local.path().string() +
                      "\r\nAuto_Start=" + (c.setup == "bool" ? "maybe" : "0") +
                      "\r\nCoding_Mode=0\r\nPort_01=" + std::to_string(http_port) +
                      "\r\nPort_02=0\r\nPort_03=0\r\nPort_04=0\r\nPort_05=0\r\nPort_06=0\r\nPort_07=0\r\n";
    if (c.setup != "noini") WriteFile(local.path() / "config" / "web_service_config.ini", ini);
    if (c.setup == "cert") std::filesystem::remove(local.path() / "MySSL" / "Cabundle.crt");
    d.Start();
    EXPECT_NE(d.Wait(), 0) << c.name;
    EXPECT_NE(d.Output().find(c.message), std::string::npos) << c.name << ": " << d.Output();
    EXPECT_EQ(d.Output().find("BB_Start_Stop\tStop"), std::string::npos) << c.name;
  }
}

// The temporary files an earlier run left behind (cut short by a crash or a power cut) go at
// start-up, and their number goes to the "Log Service" memo; files of the service's own that
// are newer, and anyone else's files of similar names, stay.
TEST_F(DaemonTest, LeftoversOfAnEarlierRunGoAtStart) {
  REQUIRE_DATABASE();
  namespace fs = std::filesystem;
  Configure({std::to_string(http_port), "0", "0", "0", "0", "0", "0"});
  const fs::path person = dir.path() / "files" / "1230000-1239999" / "1234500-1234599" / "1234567";
  const fs::path tmp = dir.path() / "tmp";
  struct Case { const char* name; fs::path file; bool removed; };
  const Case kCases[] = {
      {"part of a stored file", person / ".x.jpg.part-0123456789abcdef", true},
      {"replacement of the configuration",
       dir.path() / "config" / ".web_service_config.ini.part-00000000000000aa", true},
      {"replacement of the geometry", dir.path() / "Temp" / "mf" / ".mf_Location_Size.txt.part-00000000000000bb", true},
      {"replacement of the connection log", dir.path() / ".1.txt.part-00000000000000cc", true},
      {"replacement of the private key",
       dir.path() / "MySSL" / ".Private-key.crt.part-00000000000000dd", true},
      {"spooled request body", tmp / "veltra-body-0123456789abcdef.tmp", true},
      {"a user's file beside a stored one", person / "x.jpg.part-0123456789abcdef", false},
      {"a user's file in the temporary folder", tmp / "veltra-body-notes.tmp", false},
      {"another file's replacement in the configuration folder",
       dir.path() / "config" / ".tamin_test.ini.part-0123456789abcdef", false},
  };
  const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& c : kCases) {
    fs::create_directories(c.file.parent_path());
    WriteFile(c.file, "left over");
    fs::last_write_time(c.file, earlier);
  }
  daemon->Start("TMPDIR='" + tmp.string() + "'");
  ASSERT_TRUE(daemon->WaitForOutput("BB_Start_Stop\tStop")) << daemon->Output();
  EXPECT_TRUE(daemon->WaitForOutput(
      " Removed 6 temporary file(s) left by an earlier run (unfinished uploads and request bodies)\n"))
      << daemon->Output();
  for (const auto& c : kCases) EXPECT_EQ(fs::exists(c.file), !c.removed) << c.name;
  daemon->Signal("TERM");
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Output();
}

// Run by systemd: READY=1 once the listener accepts, the status, watchdog pings at half the
// asked interval, STOPPING=1 at the end; every output line with its journal level.
TEST_F(DaemonTest, TellsSystemdAndWritesToTheJournal) {
  REQUIRE_DATABASE();
  using namespace std::chrono_literals;
  Configure({std::to_string(http_port), "0", "0", "0", "0", "0", "0"});
  testing::NotifyReceiver systemd(dir.path() / "notify");
  daemon->Start("NOTIFY_SOCKET='" + systemd.path() + "' WATCHDOG_USEC=1000000 " +
                daemon->JournalEnvironment());
  const auto ready = systemd.Next(20s);
  ASSERT_TRUE(ready) << daemon->Output();
  // Ready means accepting: the first request after it is answered.
  EXPECT_EQ(Exchange(http_port, SimpleRequest("GET", "/")).status, 200);
  EXPECT_EQ(*ready, "READY=1\nSTATUS=Serving listener 1 on port " + std::to_string(http_port) +
                        "; database PostgreSQL on " + Env("VELTRA_TEST_PG_HOST") + "," +
                        Env("VELTRA_TEST_PG_PORT") + ", " + Env("VELTRA_TEST_PG_DB"))
      << daemon->Output();
  // Pings never closer than half the interval, never further apart than the interval.
  auto last = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    const auto ping = systemd.Next(2s);
    const auto now = std::chrono::steady_clock::now();
    ASSERT_EQ(ping, "WATCHDOG=1") << i;
    if (i > 0) {
      EXPECT_GE(now - last, 450ms) << i;
      EXPECT_LT(now - last, 1000ms) << i;
    }
    last = now;
  }
  daemon->Signal("TERM");
  std::optional<std::string> state;
  while ((state = systemd.Next(10s)) && *state == "WATCHDOG=1") {
  }
  EXPECT_EQ(state, "STOPPING=1\nSTATUS=Stopping");
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Output();
  const std::string out = daemon->Output();
  EXPECT_NE(out.find("<6>BB_Start_Stop\tStop\n"), std::string::npos) << out;
  EXPECT_NE(out.find("<6>Service\tVeltra Web Service started: listener 1 on port " +
                     std::to_string(http_port) + ".\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("<6>Service\tVeltra Web Service stopped.\n"), std::string::npos) << out;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_EQ(out.compare(start, 1, "<"), 0) << out.substr(start, end - start);
  }
}

// Ended by an error: the box as a warning, then the error that ended it; without the journal
// the same lines as ever.
TEST_F(DaemonTest, AnErrorThatEndsTheServiceIsAnErrorInTheJournal) {
  Configure({std::to_string(http_port), "0", "0", "0", "0", "0", "0"});
  std::filesystem::remove(dir.path() / "MySSL" / "Cabundle.crt");
  daemon->Start(daemon->JournalEnvironment());
  EXPECT_EQ(daemon->Wait(), 1) << daemon->Output();
  const std::string box = "MessageBox\tNot found Certificat Files \\n\\rMySSL\\Cabundle.crt";
  EXPECT_NE(daemon->Output().find("<4>" + box), std::string::npos) << daemon->Output();
  EXPECT_NE(daemon->Output().find("<3>Service\tVeltra Web Service stopped: it could not start or could "
                                  "not go on (exit code 1). Its last message:\\r\\nNot found Certificat"),
            std::string::npos)
      << daemon->Output();
  daemon = std::make_unique<Daemon>(dir);
  std::filesystem::remove(dir.path() / "rc");
  daemon->Start("JOURNAL_STREAM=1:1");
  EXPECT_EQ(daemon->Wait(), 1) << daemon->Output();
  const std::string plain = daemon->Output();
  EXPECT_NE(plain.find("\n" + box), std::string::npos) << plain;
  EXPECT_TRUE(plain[0] != '<' && plain.find("\n<") == std::string::npos) << plain;
}

// What the person at the terminal gets from the options that do not serve.
struct Ran {
  int code = -1;
  std::string out;
};
Ran RunDaemonCommand(const std::filesystem::path& folder, const std::string& arguments,
                     const std::string& input = "") {
  // `input` is printf's format: \n and octal escapes (sh's printf has no \x).
  const std::string cmd = "cd '" + folder.string() + "' && printf '" + input +
                          "' | ./veltra-web-serviced " + arguments + " >said.txt 2>&1";
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(folder / "said.txt")};
}

TEST_F(DaemonTest, OptionsThatAnswerAndOptionsNotUnderstood) {
  struct Case { const char* name; std::string arguments; int code; std::string says; };
  const Case kCases[] = {
      {"help", "--help", 0, "Usage: veltra-web-serviced [OPTION]\n"},
      {"version", "--version", 0, "veltra-web-serviced "},
      {"an unknown option", "--verbose", 2,
       "Not an option of veltra-web-serviced: --verbose\n\nUsage: veltra-web-serviced [OPTION]\n"},
      {"help with more after it", "--help me", 2, "Not an option of veltra-web-serviced: --help me\n"},
      {"a group missing", "--grant-operators", 2,
       "Not an option of veltra-web-serviced: --grant-operators\n"},
  };
  for (const auto& c : kCases) {
    const Ran ran = RunDaemonCommand(dir.path(), c.arguments);
    EXPECT_EQ(ran.code, c.code) << c.name;
    EXPECT_EQ(ran.out.rfind(c.says, 0), 0u) << c.name << ": " << ran.out;
  }
  const Ran help = RunDaemonCommand(dir.path(), "--help");
  for (const char* option : {"--check-database", "--set-database-password", "--make-certificate",
                             "--install-service", "--uninstall-service", "--grant-operators",
                             "--add-firewall-rule", "--remove-firewall-rule", "--service", "--help",
                             "--version"}) {
    EXPECT_NE(help.out.find(std::string("  ") + option), std::string::npos) << option;
  }
}

// The password stored as the window's editor stores it, the rest of the file as it was.
TEST_F(DaemonTest, SetsTheDatabasePasswordFromStandardInput) {
  Configure({std::to_string(http_port), "0", "0", "0", "0", "0", "0"});
  const std::filesystem::path ini = dir.path() / "config" / "web_service_config.ini";
  const std::string before = ReadFile(ini);
  const Ran ran = RunDaemonCommand(dir.path(), "--set-database-password", " s3cret p\\047ss\\n");
  EXPECT_EQ(ran.code, 0) << ran.out;
  EXPECT_NE(ran.out.find("The database password is stored in "), std::string::npos) << ran.out;
  EXPECT_EQ(PasswordShift(IniFile(ini).ReadKey("config", "DataBase_Password"),
                          ShiftDirection::kReveal),
            "s3cret p'ss");
  std::string after = ReadFile(ini);
  const std::string old_line = "DataBase_Password=" +
      PasswordShift(Env("VELTRA_TEST_PG_PASSWORD"), ShiftDirection::kHide) + "\r\n";
  const std::string new_line = "DataBase_Password=" + PasswordShift("s3cret p'ss", ShiftDirection::kHide) + "\r\n";
  ASSERT_NE(after.find(new_line), std::string::npos) << after;
  after.replace(after.find(new_line), new_line.size(), old_line);
  EXPECT_EQ(after, before);

  // Nothing typed: nothing changes.
  const std::string stored = ReadFile(ini);
  const Ran nothing = RunDaemonCommand(dir.path(), "--set-database-password");
  EXPECT_EQ(nothing.code, 1);
  EXPECT_EQ(ReadFile(ini), stored);
  // No configuration file: none is made.
  std::filesystem::remove(ini);
  const Ran missing = RunDaemonCommand(dir.path(), "--set-database-password", "x\\n");
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.out.find(" Not FileExists : "), std::string::npos) << missing.out;
  EXPECT_FALSE(std::filesystem::exists(ini));
}

// A database that comes up after the service: the service stays, says once why it waits,
// tells systemd it runs and why it waits, answers /health with 503 and the reason, and
// serves as soon as the database answers.
TEST_F(DaemonTest, WaitsForADatabaseThatComesUpLater) {
  REQUIRE_DATABASE();
  using namespace std::chrono_literals;
  testing::TcpForwarder database(FreePort(), static_cast<std::uint16_t>(std::stoi(Env("VELTRA_TEST_PG_PORT"))));
  const std::uint16_t admin_port = FreePort();
  Configure({std::to_string(http_port), "0", "0", "0", "0", "0", "0"},
            "DataBase_Reconnect_Seconds=1\r\nAdmin_Port=" + std::to_string(admin_port) + "\r\n");
  {
    const std::filesystem::path ini = dir.path() / "config" / "web_service_config.ini";
    std::string text = ReadFile(ini);
    const std::string real = "DataBase_Server=" + Env("VELTRA_TEST_PG_HOST") + "," + Env("VELTRA_TEST_PG_PORT");
    text.replace(text.find(real), real.size(),
                 "DataBase_Server=127.0.0.1," + std::to_string(database.port()));
    WriteFile(ini, text);
  }
  testing::NotifyReceiver systemd(dir.path() / "notify");
  daemon->Start("NOTIFY_SOCKET='" + systemd.path() + "'");
  const auto ready = systemd.Next(20s);
  ASSERT_TRUE(ready) << daemon->Output();
  EXPECT_EQ(ready->rfind("READY=1\nSTATUS=Waiting for the database PostgreSQL on 127.0.0.1,", 0), 0u)
      << *ready;
  const auto health = Exchange(admin_port, SimpleRequest("GET", "/health"));
  EXPECT_EQ(health.status, 503);
  EXPECT_NE(health.body.find(R"("status":"waiting for the database","reason":")"), std::string::npos)
      << health.body;
  EXPECT_FALSE(Exchange(http_port, SimpleRequest("GET", "/")).received);
  // Three more tries, and still one message.
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(daemon->Finished()) << daemon->Output();
  const std::string waiting = daemon->Output();
  std::size_t said = 0;
  for (std::size_t at = 0; (at = waiting.find("The database cannot be reached", at)) != std::string::npos; ++at) ++said;
  EXPECT_EQ(said, 1u) << waiting;

  database.Open();
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::WaitUntil([&] { return Exchange(http_port, SimpleRequest("GET", "/")).status == 200; }, 20s))
      << daemon->Output();
  std::cout << "first answer " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - opened).count()
            << " ms after the database came up\n";
  const auto serving = systemd.Next(5s);
  ASSERT_TRUE(serving);
  EXPECT_EQ(serving->rfind("STATUS=Serving listener 1 on port " + std::to_string(http_port), 0), 0u) << *serving;
  EXPECT_TRUE(testing::WaitUntil([&] { return Exchange(admin_port, SimpleRequest("GET", "/health")).status == 200; }));
  EXPECT_TRUE(daemon->WaitForOutput("The database answers: the service serves"));
  daemon->Signal("TERM");
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Output();
}

// Stopped while it waits: it ends at once, without an error.
TEST_F(DaemonTest, AStopWhileWaitingForTheDatabaseEndsIt) {
  Configure({std::to_string(http_port), "0", "0", "0", "0", "0", "0"});
  const std::filesystem::path ini = dir.path() / "config" / "web_service_config.ini";
  std::string text = ReadFile(ini);
  const std::size_t at = text.find("DataBase_Server=");
  text.replace(at, text.find("\r\n", at) - at, "DataBase_Server=127.0.0.1," + std::to_string(FreePort()));
  WriteFile(ini, text + "DataBase_Reconnect_Seconds=0\r\n");
  daemon->Start();
  ASSERT_TRUE(daemon->WaitForOutput("The database cannot be reached")) << daemon->Output();
  const auto signalled = std::chrono::steady_clock::now();
  daemon->Signal("TERM");
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Output();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
}

// With Drain_Seconds, a stop first says "stopping" on /health and serves on, so that a load
// balancer sends the next requests elsewhere; then it stops.
TEST_F(DaemonTest, DrainsBeforeItStops) {
  REQUIRE_DATABASE();
  using namespace std::chrono_literals;
  const std::uint16_t admin_port = FreePort();
  Configure({std::to_string(http_port), "0", "0", "0", "0", "0", "0"},
            "Drain_Seconds=2\r\nAdmin_Port=" + std::to_string(admin_port) + "\r\n");
  StartRunning();
  EXPECT_EQ(Exchange(admin_port, SimpleRequest("GET", "/health")).status, 200);
  const auto signalled = std::chrono::steady_clock::now();
  daemon->Signal("TERM");
  ASSERT_TRUE(testing::WaitUntil([&] {
    return Exchange(admin_port, SimpleRequest("GET", "/health")).body.find(R"("status":"stopping")") !=
           std::string::npos;
  }));
  EXPECT_EQ(Exchange(admin_port, SimpleRequest("GET", "/health")).status, 503);
  EXPECT_EQ(Exchange(http_port, SimpleRequest("GET", "/")).status, 200);  // still serving
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Output();
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 6s);
}

// DataBase_Query_Timeout_Seconds holds on a request's own path: a list procedure (called
// with the pooled session's reset in the same round trip) that keeps the server busy for
// 8 s is cut at the limit, answered with the driver's message within the limit and a second,
// and the session it ran on is not used again.
TEST_F(DaemonTest, ACallPastItsTimeLimitIsCutOnTheRequestPath) {
  REQUIRE_DATABASE();
  using namespace std::chrono_literals;
  Configure({std::to_string(http_port), "0", "0", "0", "0", "0", "0"},
            "DataBase_Query_Timeout_Seconds=1\r\nPool_Size=1\r\n");
  {
    const std::filesystem::path ini = dir.path() / "config" / "web_service_config.ini";
    std::string text = ReadFile(ini);
    text.replace(text.find("Coding_Mode=2"), 13, "Coding_Mode=0");  // plain text on listener 1
    WriteFile(ini, text);
  }
  daemon->Start("PGOPTIONS='-c search_path=veltra_slow_it,public'");
  ASSERT_TRUE(daemon->WaitForOutput("BB_Start_Stop\tStop")) << daemon->Output();
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  const auto asked = std::chrono::steady_clock::now();
  const auto slow = Exchange(http_port, SimpleRequest("POST", "/", "id=2371&Login_User_cp=1", form));
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(slow.status, 500) << slow.raw;
  EXPECT_NE(slow.body.find("cancel"), std::string::npos) << slow.body;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 2s);
  // The next call gets a session of its own and its answer.
  const auto next = Exchange(http_port, SimpleRequest("POST", "/", "id=2374&Login_User_cp=1", form));
  EXPECT_EQ(next.status, 200) << next.raw;
  EXPECT_NE(next.body.find("sp_per_sex_select_2374"), std::string::npos) << next.body;
  daemon->Signal("TERM");
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Output();
}

// psqlODBC's logs, which its registration may turn on (Debian's turns the communication log
// on), never reach /tmp (the driver's fixed folder) or the temporary folder: a daemon started
// and stopped twice leaves no file named after its process there.
TEST_F(DaemonTest, NoDriverLogsLeftBehind) {
  REQUIRE_DATABASE();
  namespace fs = std::filesystem;
  Configure({std::to_string(http_port), "0", "0", "0", "0", "0", "0"});
  // A registration of the test's own with both of the driver's logs on.
  const fs::path registrations = dir.path() / "odbc";
  fs::create_directories(registrations);
  {
    std::ifstream in("/etc/odbcinst.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = std::regex_replace(text, std::regex("(CommLog|Debug)=0"), "$1=1");
    WriteFile(registrations / "odbcinst.ini", text);
  }
  struct Case { const char* name; std::string environment; };
  const Case kCases[] = {
      {"the machine's registration", ""},
      {"both logs on", "ODBCSYSINI='" + registrations.string() + "'"},
  };
  // The driver names a log psqlodbc_<program>_<user><pid>.log (mylog_... for the debug log).
  // Other test processes running meanwhile leave theirs, and the machine keeps older ones:
  // only a file named after this program and this run's process, and not there before it,
  // is the daemon's.
  const fs::path folders[] = {fs::path("/tmp"), fs::path(Env("TMPDIR"))};
  const auto names_in_folders = [&] {
    std::set<fs::path> names;
    for (const fs::path& folder : folders) {
      if (folder.empty()) continue;
      for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path());
    }
    return names;
  };
  for (const auto& c : kCases) {
    for (int run = 1; run <= 2; ++run) {
      for (const char* previous : {"rc", "pid", "out.txt"}) fs::remove(dir.path() / previous);
      const std::set<fs::path> before = names_in_folders();
      daemon->Start(c.environment);
      ASSERT_TRUE(daemon->WaitForOutput("BB_Start_Stop\tStop")) << c.name << daemon->Output();
      // Start asked the database for its date; the pool closes that session at the end.
      daemon->Signal("TERM");
      const int pid = daemon->Pid();
      ASSERT_EQ(daemon->Wait(), 0) << c.name << daemon->Output();
      const std::regex driver_log("(psqlodbc|mylog)_veltra-web-serviced_(.*\\D)?" +
                                  std::to_string(pid) + "\\.log");
      // psqlODBC's own folder, and the run's temporary folder (scripts/test sets TMPDIR).
      for (const fs::path& path : names_in_folders()) {
        if (before.count(path)) continue;
        EXPECT_FALSE(std::regex_match(path.filename().string(), driver_log))
            << c.name << ", run " << run << ": " << path;
      }
    }
  }
}

}  // namespace
}  // namespace veltra
