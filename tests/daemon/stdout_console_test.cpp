/*
 * Checks StdoutConsole, which writes each memo line, message box and button state to a FILE as one
 * "name\ttext" line. Text with line breaks becomes one such line per piece, and a box's line
 * breaks are written as two-character escapes. With journal levels on, every line is prefixed by
 * its syslog priority, and the journal's own entries (JournalEvents over a StreamOutput on the
 * same FILE) use the same line format. The tests also cover recognising the journal by
 * $JOURNAL_STREAM, lines from many threads kept whole, switches read from the [Console] section,
 * and the CRLF connection log file.
 */
#include "daemon/stdout_console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "daemon/journal.h"
#include "daemon/service_events.h"
#include "platform/platform.h"
#include "tests/support/environment.h"
#include "tests/support/test_files.h"
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace veltra {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// A temporary file opened "w+b" that stands in for stdout. Text reads it back by path, so both the
// console's pending output and the FILE's buffer must be flushed before reading.
struct Captured {
  TempFolder dir;
  std::FILE* file = nullptr;
  Captured() { file = std::fopen((dir.path() / "out.txt").string().c_str(), "w+b"); }
  ~Captured() { std::fclose(file); }
  // What `console` wrote, once it has written all it was given.
  std::string Text(StdoutConsole& console) {
    console.Flush();
    std::fflush(file);
    return ReadFile(dir.path() / "out.txt");
  }
};

TEST(StdoutConsoleTest, MemoLinesAndBoxes) {
  Captured out;
  // The first argument is the connection-log path (see AppendConnectionLog below); the FILE is
  // where the console lines go.
  StdoutConsole console((out.dir.path() / "1.txt").string(), out.file);
  console.Append(Memo::kService, "10:15:02 SP_Per_Update_2224");
  // The "\r\n" breaks split this into two lines, each carrying the MS2 name. The trailing break
  // adds no empty line.
  console.Append(Memo::kService2, "id=1\r\nname=x\r\n");
  console.Append(Memo::kCommand, "c");
  console.Append(Memo::kConnect, "127.0.0.1");
  console.Append(Memo::kDisconnect, "127.0.0.1");
  console.ShowMessage("Not found \n\rMySSL");
  // true is written as "Stop".
  console.ShowStartStop(true);
  EXPECT_EQ(out.Text(console),
            "MS\t10:15:02 SP_Per_Update_2224\n"
            "MS2\tid=1\nMS2\tname=x\n"
            "Mem_Command\tc\n"
            "Mem_Connect\t127.0.0.1\n"
            "Mem_Disconnect\t127.0.0.1\n"
            "MessageBox\tNot found \\n\\rMySSL\n"
            "BB_Start_Stop\tStop\n");
}

// Written to the journal, each line carries its syslog level: the journal files it at that
// priority, so `journalctl -p warning` lists the boxes and the errors that ended the service.
TEST(StdoutConsoleTest, JournalLevelsOnEveryLine) {
  Captured out;
  StdoutConsole console((out.dir.path() / "1.txt").string(), out.file);
  // In the expected text, ordinary lines get <6> and the message box gets <4>. The failed stop,
  // written by JournalEvents, gets <3>.
  console.UseJournalLevels(true);
  console.Append(Memo::kService, "10:15:02 SP_Per_Update_2224");
  console.Append(Memo::kService2, "id=1\r\nname=x");
  console.ShowMessage("Not found \n\rMySSL");
  console.ShowStartStop(true);
  console.Write("SB_A", "Veltra Web Service");
  // JournalEvents writes straight to the FILE, so the console's lines must be out first or the
  // order in the file would differ.
  console.Flush();  // the journal's entries below are written at once
  StreamOutput stream(out.file);
  JournalEvents journal(stream);
  ServiceEvents events(journal);
  events.Started("listener 1 on port 8081");
  // Only the stop with code 1 shows this box: as an error it repeats the last message, with its
  // \r\n written escaped.
  events.Message("a box");  // the console's line has it already
  events.Stopped(1);
  events.Stopped(0);
  EXPECT_EQ(out.Text(console),
            "<6>MS\t10:15:02 SP_Per_Update_2224\n"
            "<6>MS2\tid=1\n<6>MS2\tname=x\n"
            "<4>MessageBox\tNot found \\n\\rMySSL\n"
            "<6>BB_Start_Stop\tStop\n"
            "<6>SB_A\tVeltra Web Service\n"
            "<6>Service\tVeltra Web Service started: listener 1 on port 8081.\n"
            "<3>Service\tVeltra Web Service stopped: it could not start or could not go on (exit "
            "code 1). Its last message:\\r\\na box\n"
            "<6>Service\tVeltra Web Service stopped.\n");
}

#ifndef _WIN32
// systemd names the journal's stream in $JOURNAL_STREAM as "<device>:<inode>"; output that
// goes elsewhere (redirected by the administrator) is written as before.
TEST(StdoutConsoleTest, TheJournalIsKnownByItsStream) {
  Captured out;
  struct stat st {};
  ASSERT_EQ(fstat(fileno(out.file), &st), 0);
  // The stream id spelled the way $JOURNAL_STREAM spells it: the device and inode of the captured
  // file. The same device with the next inode stands for a different stream.
  const std::string own = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  struct Case { const char* name; std::string stream; bool journal; };
  const Case kCases[] = {
      {"this stream", own, true},
      {"another stream", std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1), false},
      {"not set", "", false},
      {"not a stream", "journal", false},
  };
  for (const auto& c : kCases) {
    testing::SetEnv("JOURNAL_STREAM", c.stream);
    // WritesToJournal is true only when the variable names exactly this file's device and inode;
    // an empty or malformed value gives false.
    EXPECT_EQ(WritesToJournal(out.file), c.journal) << c.name;
  }
  testing::SetEnv("JOURNAL_STREAM", "");
}
#endif

TEST(StdoutConsoleTest, LinesFromManyThreadsNeverInterleave) {
  Captured out;
  StdoutConsole console((out.dir.path() / "1.txt").string(), out.file);
  std::vector<std::thread> threads;
  const std::string payload(500, 'p');
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // 4 threads each write 200 lines of 500 bytes. Every line read back must be whole, and there
      // must be exactly 800.
      for (int i = 0; i < 200; ++i) console.Append(Memo::kService, payload);
    });
  }
  for (auto& t : threads) t.join();
  std::string text = out.Text(console);
  std::size_t lines = 0, start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_EQ(text.substr(start, end - start), "MS\t" + payload);
    ++lines;
  }
  EXPECT_EQ(lines, 800u);
}

TEST(StdoutConsoleTest, SwitchesFromTheConsoleSection) {
  TempFolder dir;
  // Only [Console] counts: the Log_Service=True under [config] is not the one read. Key case does
  // not matter. "1" and "TRUE" are on, "false" and a non-boolean value are off, and an absent key
  // is off.
  WriteFile(dir.path() / "c.ini",
            "[config]\nLog_Service=True\n[Console]\nlog_service=1\nLog_Command=false\n"
            "Log_Connect=TRUE\nShow_Request=maybe\n");
  StdoutConsole console((dir.path() / "1.txt").string());
  // The file has no Auto_Start key, yet kAutoStart is expected on; the only other input shown is
  // the true passed here.
  console.LoadSwitches(IniFile(dir.path() / "c.ini"), true);
  struct Case { const char* name; Switch s; bool on; };
  const Case kCases[] = {
      {"number", Switch::kLogService, true},     {"False", Switch::kLogCommand, false},
      {"TRUE", Switch::kLogConnect, true},       {"not boolean", Switch::kShowRequest, false},
      {"absent", Switch::kShowResponse, false},  {"auto start", Switch::kAutoStart, true},
  };
  for (const auto& c : kCases) EXPECT_EQ(console.IsOn(c.s), c.on) << c.name;
}

TEST(StdoutConsoleTest, ConnectionLogKeepsEveryLineWithCrLf) {
  TempFolder dir;
  const auto log = dir.path() / "1.txt";
  StdoutConsole console(log.string());
  console.AppendConnectionLog("10.0.0.1");
  EXPECT_EQ(ReadFile(log), "10.0.0.1\r\n");
  // A hand-added line ending in a bare "\n" ends in "\r\n" after the next append, so every line of
  // the file reads back with CRLF.
  WriteFile(log, ReadFile(log) + "written by hand\n");
  console.AppendConnectionLog("10.0.0.2");
  EXPECT_EQ(ReadFile(log), "10.0.0.1\r\nwritten by hand\r\n10.0.0.2\r\n");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) console.AppendConnectionLog("127.0.0.1");
    });
  }
  for (auto& t : threads) t.join();
  const std::string text = ReadFile(log);
  std::size_t count = 0;
  for (std::size_t p = 0; (p = text.find("127.0.0.1\r\n", p)) != std::string::npos; ++p) ++count;
  EXPECT_EQ(count, 100u);
}

}  // namespace
}  // namespace veltra
