#include "daemon/service_notify.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"
#ifndef _WIN32
#include "tests/daemon/notify_receiver.h"
#endif

namespace veltra {
namespace {

using namespace std::chrono_literals;
using Clock = Watchdog::Clock;

class RecordingSink : public NotifySink {
 public:
  void Notify(std::string_view state) override {
    std::lock_guard lock(mutex_);
    states_.emplace_back(state);
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return states_.size();
  }

 private:
  std::mutex mutex_;  // guards states_
  std::vector<std::string> states_;
};

// Runs a counted handler on a thread of its own until Release (a worker held on purpose).
class HeldHandler {
 public:
  explicit HeldHandler(WorkProgress& work)
      : thread_([this, handler = work.Counted([this](const HttpRequest&, HttpResponse&) {
                  started_.set_value();
                  release_.get_future().wait();
                })] {
          HttpRequest req;
          HttpResponse res;
          handler(req, res);
        }) {
    started_.get_future().wait();
  }
  void Release() {
    release_.set_value();
    thread_.join();
  }
  ~HeldHandler() {
    if (thread_.joinable()) Release();
  }

 private:
  std::promise<void> started_;
  std::promise<void> release_;
  std::thread thread_;
};

void RunOnce(WorkProgress& work) {
  HttpRequest req;
  HttpResponse res;
  work.Counted([](const HttpRequest&, HttpResponse&) {})(req, res);
}

TEST(WatchdogTest, PingsEveryHalfIntervalWhileIdle) {
  RecordingSink sink;
  WorkProgress work;
  const Clock::time_point t0{};
  Watchdog dog(sink, 1000ms, work, t0);
  // Checked every 50 ms for 3 s: a ping at 0.5 s, 1 s, ... 3 s, never two closer than 0.5 s.
  for (auto t = 0ms; t <= 3000ms; t += 50ms) dog.Check(t0 + t);
  EXPECT_EQ(sink.Count(), 6u);
}

TEST(WatchdogTest, NoIntervalNoPings) {
  RecordingSink sink;
  WorkProgress work;
  Watchdog dog(sink, 0us, work, Clock::time_point{});
  for (auto t = 0ms; t <= 3000ms; t += 50ms) dog.Check(Clock::time_point{} + t);
  EXPECT_EQ(sink.Count(), 0u);
}

TEST(WatchdogTest, AWedgedWorkerStopsThePingsABusyOneDoesNot) {
  struct Case {
    const char* name;
    bool others_finish;  // other requests keep being answered meanwhile
    std::size_t pings;   // over 3 s with the worker held from 0.2 s
  };
  const Case kCases[] = {
      // Pings at 0.5 and 1.0 s; from 1.2 s the held handler has run a whole interval alone.
      {"wedged", false, 2},
      {"busy", true, 6},
  };
  for (const auto& c : kCases) {
    RecordingSink sink;
    WorkProgress work;
    const Clock::time_point t0{};
    Watchdog dog(sink, 1000ms, work, t0);
    std::optional<HeldHandler> held;
    for (auto t = 0ms; t <= 3000ms; t += 50ms) {
      if (t == 200ms) held.emplace(work);
      if (c.others_finish) RunOnce(work);
      dog.Check(t0 + t);
    }
    EXPECT_EQ(sink.Count(), c.pings) << c.name;
    EXPECT_EQ(work.UnderWay(), 1u) << c.name;
    // Released, the work turns again and the pings come back.
    held->Release();
    const std::size_t before = sink.Count();
    for (auto t = 3050ms; t <= 4000ms; t += 50ms) dog.Check(t0 + t);
    EXPECT_GT(sink.Count(), before) << c.name;
    EXPECT_EQ(work.UnderWay(), 0u) << c.name;
  }
}

TEST(WatchdogTest, IntervalFromTheEnvironment) {
  struct Case { const char* name; std::string usec; std::string pid; std::chrono::microseconds want; };
  const std::string own = std::to_string(
#ifdef _WIN32
      0
#else
      getpid()
#endif
  );
  const Case kCases[] = {
      {"none", "", "", 0us},
      {"asked", "30000000", "", 30s},
      {"asked of this process", "500000", own, 500ms},
      {"asked of another process", "500000", "1", 0us},
      {"not a number", "12x", "", 0us},
  };
  for (const auto& c : kCases) {
    testing::SetEnv("WATCHDOG_USEC", c.usec);
    testing::SetEnv("WATCHDOG_PID", c.pid);
#ifndef _WIN32
    EXPECT_EQ(WatchdogIntervalFromEnvironment(), c.want) << c.name;
#endif
  }
  testing::SetEnv("WATCHDOG_USEC", "");
  testing::SetEnv("WATCHDOG_PID", "");
}

#ifndef _WIN32
// systemd names a path, or a name in the abstract namespace written with a leading '@'.
TEST(NotifySocketTest, SendsEachStateAsOneDatagram) {
  testing::TempFolder dir;
  // The folder's unique name keeps the abstract name apart from other tests' too.
  for (const std::string& name : {(dir.path() / "notify").string(), "@" + dir.path().string()}) {
    testing::NotifyReceiver receiver(name);
    testing::SetEnv("NOTIFY_SOCKET", receiver.path());
    auto sink = NotifySocketFromEnvironment();
    testing::SetEnv("NOTIFY_SOCKET", "");
    ASSERT_NE(sink, nullptr) << name;
    sink->Notify("READY=1\nSTATUS=Serving listener 1 on port 8081");
    sink->Notify("WATCHDOG=1");
    EXPECT_EQ(receiver.Next(5s), "READY=1\nSTATUS=Serving listener 1 on port 8081") << name;
    EXPECT_EQ(receiver.Next(5s), "WATCHDOG=1") << name;
  }
  EXPECT_EQ(NotifySocketFromEnvironment(), nullptr);  // not run by systemd: nothing to send to
}
#endif

}  // namespace
}  // namespace veltra
