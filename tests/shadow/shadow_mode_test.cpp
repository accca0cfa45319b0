#include "shadow/shadow_mode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "http/listener.h"
#include "http/response_writer.h"
#include "tests/support/listener_fixture.h"
#include "tests/support/loopback.h"
#include "tests/support/recording_console.h"
#include "tests/support/test_files.h"
#include "tests/support/wait_until.h"

namespace veltra::shadow {
namespace {

using testing::Exchange;
using testing::SimpleRequest;
using testing::WaitUntil;

class FixedClock : public Clock {
 public:
  LocalDateTime Now() const override { return {2026, 12, 13, 10, 11, 12, 0}; }
};

// The answer both services give to a path, but that a path may make differ.
void Answer(const std::string& text, HttpResponse& res) {
  res.content_type = "text/plain";
  res.body = text;
}

struct ShadowModeTest : testing::ListenerFixture {
  testing::TempFolder folder{"veltra-shadow-mode-"};
  testing::RecordingConsole console;
  FixedClock clock;
  std::atomic<int> old_race_calls{0}, old_race_new_calls{0};
  std::unique_ptr<HttpListener> old;
  // Our own handler, held inside "/block" until released.
  std::mutex mutex;
  std::condition_variable changed;
  bool blocked = false, released = false;

  void SetUp() override {
    old = Listen([this](const HttpRequest& req, HttpResponse& res) {
      // The old service's data changes after its first answer to "/race".
      if (req.path == "/race") return Answer(old_race_calls++ == 0 ? "before" : "after", res);
      if (req.path == "/race-new") {
        ++old_race_new_calls;
        return Answer("after", res);
      }
      Answer(req.path == "/diff" ? "old text" : "same text", res);
    });
  }

  std::unique_ptr<ShadowMode> Make(bool answers_from_new, std::uint32_t queue_length = 8) {
    ShadowSettings settings;
    settings.Old_Ports[3] = old->LocalPort();
    settings.Answers_From_New = answers_from_new;
    settings.Queue_Length = queue_length;
    std::array<Handler, kListenerCount> handlers;
    handlers[3] = [this](const HttpRequest& req, HttpResponse& res) {
      if (req.path == "/block") {
        std::unique_lock lock(mutex);
        blocked = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
      }
      if (req.path == "/race" || req.path == "/race-new") return Answer("after", res);
      Answer(req.path == "/diff" ? "new text" : "same text", res);
    };
    console.Set(Switch::kLogService);
    return std::make_unique<ShadowMode>(
        settings, 0, ReadOnlyList::Parse("4:all\n"), handlers,
        std::make_unique<ShadowReport>(folder.path() / "report", 5, 14), console, clock);
  }

  // What the relay hands over for `path`: the request and the old service's answer.
  RelayedExchange Relayed(const std::string& path) {
    RelayedExchange x;
    const std::string request = SimpleRequest("GET", path);
    x.request.method = "GET";
    x.request.target = x.request.path = path;
    x.request_whole = x.request_kept = true;
    x.request_bytes = request;
    x.answer_bytes = Exchange(old->LocalPort(), request).raw;
    x.answered = x.answer_kept = !x.answer_bytes.empty();
    x.old_status = AnswerStatus(x.answer_bytes);
    return x;
  }

  static std::uint64_t Counted(const ShadowMode& mode, const std::string& result) {
    const std::string label = "veltra_shadow_compared_total{listener=\"4\",request=\"all\",result=\"" +
                              result + "\"} ";
    std::istringstream text(mode.Report()->MetricsText());
    for (std::string line; std::getline(text, line);) {
      if (line.rfind(label, 0) == 0) return std::stoull(line.substr(label.size()));
    }
    return 0;
  }

  // Of every day's file: the clock's fixed day is not today's, so the report's daily move may
  // put the lines in that day's file at any moment.
  std::vector<std::string> DifferenceLines() {
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "report")) {
      if (entry.path().filename().string().rfind("differences", 0) != 0) continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(ShadowModeTest, EachRelayedReadIsComparedAndCounted) {
  auto mode = Make(false);
  mode->Relayed(4, Relayed("/same"));
  mode->Relayed(4, Relayed("/diff"));
  mode->Relayed(4, Relayed("/race"));
  RelayedExchange unanswered = Relayed("/same");
  unanswered.answered = unanswered.answer_kept = false;
  mode->Relayed(4, unanswered);
  RelayedExchange late = unanswered;
  late.old_timed_out = true;
  mode->Relayed(4, late);
  ASSERT_TRUE(WaitUntil([&] {
    return Counted(*mode, "same") == 1 && Counted(*mode, "different") == 1 &&
           Counted(*mode, "race") == 1 && Counted(*mode, "old_failed") == 1 &&
           Counted(*mode, "old_timeout") == 1;
  }));
  const auto lines = DifferenceLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"request\":\"/diff\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"part\":\"body\""), std::string::npos) << lines[0];
  // The operator sees each relayed request, and the first difference of a request.
  EXPECT_TRUE(WaitUntil([&] { return console.Lines(Memo::kService).size() >= 6; }));
  bool first_difference = false;
  for (const auto& line : console.Lines(Memo::kService)) {
    first_difference = first_difference || line.find("first difference, listener 4 request /diff") !=
                                               std::string::npos;
  }
  EXPECT_TRUE(first_difference);
  EXPECT_EQ(console.Lines(Memo::kService)[0], "10:11:12 Shadow listener 4 /same 200 0.0 ms");
}

TEST_F(ShadowModeTest, AFullQueueSkipsAndNobodyWaits) {
  auto mode = Make(false, 1);
  mode->Relayed(4, Relayed("/block"));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return blocked; }));
  }
  mode->Relayed(4, Relayed("/same"));  // waits in the queue
  mode->Relayed(4, Relayed("/diff"));  // finds it full
  mode->Relayed(4, Relayed("/diff"));
  EXPECT_EQ(Counted(*mode, "skipped"), 2u);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  EXPECT_TRUE(WaitUntil([&] { return Counted(*mode, "same") == 2; }));
  EXPECT_EQ(Counted(*mode, "different"), 0u);
}

TEST_F(ShadowModeTest, TheComparisonsWaitingHoldABoundedShareOfMemory) {
  auto mode = Make(false, 1000);
  mode->Relayed(4, Relayed("/block"));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return blocked; }));
  }
  // Each waiting comparison holds a 4 MiB answer: the queue takes what fits in its bytes.
  RelayedExchange large = Relayed("/same");
  large.answer_bytes.resize(kKeptBytes, ' ');
  const std::size_t fit = kQueuedBytes / large.answer_bytes.size();
  for (std::size_t i = 0; i < fit + 3; ++i) mode->Relayed(4, large);
  EXPECT_GE(Counted(*mode, "skipped"), 3u);
  EXPECT_LE(Counted(*mode, "skipped"), 4u);  // the request's own bytes count too
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  EXPECT_TRUE(WaitUntil([&] {
    return Counted(*mode, "skipped") + Counted(*mode, "different") + Counted(*mode, "same") ==
           fit + 4;
  }, std::chrono::seconds(60)));
}

TEST_F(ShadowModeTest, AfterTheSwitchTheOldServiceIsAskedAfterwards) {
  auto mode = Make(true);
  auto ours = [&](const std::string& path, const std::string& text) {
    HttpRequest req;
    req.method = "GET";
    req.target = req.path = path;
    const AnswerInterest interest = mode->WantsAnswer(4, req);
    ASSERT_TRUE(interest);
    HttpResponse res;
    Answer(text, res);
    mode->Answered(4, req, *AnswerBytes(res, false, 1u << 20), std::chrono::microseconds(5),
                   interest.tag);
  };
  ours("/same", "same text");
  ours("/diff", "new text");
  // Our data changed after our answer ("before"): run here again, we now say what the old
  // service said, and the old service is asked only once.
  ours("/race-new", "before");
  ASSERT_TRUE(WaitUntil([&] {
    return Counted(*mode, "same") == 1 && Counted(*mode, "different") == 1 &&
           Counted(*mode, "race") == 1;
  }));
  EXPECT_EQ(old_race_new_calls, 1);
  EXPECT_EQ(DifferenceLines().size(), 1u);
  // A listener without an old port is never relayed nor asked.
  EXPECT_FALSE(mode->OldServiceOf(1));
  const auto old_service = mode->OldServiceOf(4);
  ASSERT_TRUE(old_service);
  EXPECT_EQ(old_service->target.port, old->LocalPort());
  EXPECT_FALSE(old_service->target.tls);
}

}  // namespace
}  // namespace veltra::shadow
