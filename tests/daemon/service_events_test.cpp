/*
 * Checks how ServiceEvents turns the service's start, its message boxes and its stop into
 * event-log entries through an EventSink, reading time from a clock and reporting refused entries
 * through a callback, both supplied by the fixture. A message box becomes a warning entry. A stop
 * with a non-zero code becomes an error entry that repeats the last message. Messages past
 * kMessagesPerMinute within a minute are only counted, and the count is written as one entry
 * before the next entry that gets through.
 */
#include "daemon/service_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace veltra {
namespace {

using namespace std::chrono_literals;

// One recorded entry. operator== and the operator<< below let EXPECT_EQ compare whole vectors and
// print a failing entry as level/id and text.
struct Entry {
  EventLevel level;
  EventId id;
  std::string text;
  bool operator==(const Entry& o) const { return level == o.level && id == o.id && text == o.text; }
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << static_cast<int>(e.level) << "/" << static_cast<int>(e.id) << " " << e.text;
}

struct RecordingSink : EventSink {
  std::vector<Entry> entries;
  // Write records every entry and then returns this flag, so a test can make the log refuse
  // entries while still seeing what was offered.
  bool accepts = true;
  bool Write(EventLevel level, EventId id, std::string_view text) override {
    entries.push_back({level, id, std::string(text)});
    return accepts;
  }
};

struct ServiceEventsTest : ::testing::Test {
  RecordingSink sink;
  std::vector<std::string> refused;
  // The clock ServiceEvents reads. It starts at the epoch and moves only when a test adds to it,
  // so the one-minute window ends exactly where the test says.
  std::chrono::steady_clock::time_point now{};
  ServiceEvents events{sink, [this](std::string_view t) { refused.emplace_back(t); },
                       [this] { return now; }};
};

TEST_F(ServiceEventsTest, StartStopAndMessageBoxes) {
  events.Started("listener 1 on port 8081");
  // The "\n\r" pair in the box text appears as "\r\n" in the expected warning entry.
  events.Message("Not found Certificat Files \n\rMySSL\\Cabundle.crt");
  events.Stopped(0);
  const std::vector<Entry> expected = {
      {EventLevel::kInformation, EventId::kStarted, "Veltra Web Service started: listener 1 on port 8081."},
      {EventLevel::kWarning, EventId::kMessage, "Not found Certificat Files \r\nMySSL\\Cabundle.crt"},
      {EventLevel::kInformation, EventId::kStopped, "Veltra Web Service stopped."},
  };
  EXPECT_EQ(sink.entries, expected);
  EXPECT_TRUE(refused.empty());
}

TEST_F(ServiceEventsTest, AFailedEndIsAnErrorRepeatingTheLastMessage) {
  events.Message("first");
  events.Message("Could not bind socket. Address and port are already in use.");
  events.Stopped(1);
  ASSERT_EQ(sink.entries.size(), 3u);
  EXPECT_EQ(sink.entries.back(),
            (Entry{EventLevel::kError, EventId::kFailed,
                   "Veltra Web Service stopped: it could not start or could not go on (exit code 1). "
                   "Its last message:\r\nCould not bind socket. Address and port are already in use."}));
}

TEST_F(ServiceEventsTest, AFloodOfBoxesIsCountedNotWritten) {
  // There are kMessagesPerMinute + 7 messages at one instant. The first kMessagesPerMinute are
  // written and the 7 beyond them are only counted.
  for (int i = 0; i < kMessagesPerMinute + 7; ++i) events.Message("box " + std::to_string(i));
  EXPECT_EQ(sink.entries.size(), static_cast<std::size_t>(kMessagesPerMinute));
  // After 61 s the window has passed, so the next message first writes the count of 7 and then
  // itself. With the stop entry that gives kMessagesPerMinute + 3 entries.
  now += 61s;
  events.Message("a minute later");
  events.Stopped(0);
  ASSERT_EQ(sink.entries.size(), static_cast<std::size_t>(kMessagesPerMinute) + 3);
  EXPECT_EQ(sink.entries[kMessagesPerMinute],
            (Entry{EventLevel::kWarning, EventId::kMessagesSkipped,
                   "7 more messages were not written here, too many coming at once; "
                   "service_output.txt has them all."}));
  EXPECT_EQ(sink.entries[kMessagesPerMinute + 1].text, "a minute later");
  EXPECT_EQ(sink.entries.back().id, EventId::kStopped);
}

TEST_F(ServiceEventsTest, SkippedBoxesAreToldAtTheStop) {
  // One message goes over the limit and no later message follows. The single skipped message is
  // reported at Stopped, in the singular, just before the stop entry.
  for (int i = 0; i < kMessagesPerMinute + 1; ++i) events.Message("box");
  events.Stopped(0);
  ASSERT_EQ(sink.entries.size(), static_cast<std::size_t>(kMessagesPerMinute) + 2);
  EXPECT_EQ(sink.entries[kMessagesPerMinute].text,
            "1 more message was not written here, too many coming at once; "
            "service_output.txt has them all.");
}

TEST_F(ServiceEventsTest, EntriesTheLogRefusesAreToldElsewhere) {
  // The sink still records both entries. refused receives the started entry as formatted and the
  // message text as given.
  sink.accepts = false;
  events.Started("x");
  events.Message("y");
  EXPECT_EQ(refused, (std::vector<std::string>{"Veltra Web Service started: x.", "y"}));
}

}  // namespace
}  // namespace veltra
