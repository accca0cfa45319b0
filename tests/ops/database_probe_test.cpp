/*
 * Checks how DatabaseProbe reuses results: a check within the interval since the last query
 * returns that query's result, whether "ok" or the thrown message. A query that outlasts the
 * timeout yields a fixed message while it keeps running, and later checks neither wait for it nor
 * start another. The constructor takes the query, the interval and the timeout.
 */
#include "ops/database_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace veltra::ops {
namespace {

using namespace std::chrono_literals;

TEST(DatabaseProbe, ManyChecksWithinTheIntervalRunOneQuery) {
  std::atomic<int> queries{0};
  DatabaseProbe probe([&] { ++queries; }, 10s, 2s);
  std::vector<std::thread> pollers;
  // Eight threads make five checks each, 40 in all, within one 10 s interval; only the first check
  // runs the query.
  for (int i = 0; i < 8; ++i) {
    pollers.emplace_back([&] {
      for (int j = 0; j < 5; ++j) EXPECT_EQ(probe.Check(), "ok");
    });
  }
  for (auto& t : pollers) t.join();
  EXPECT_EQ(queries, 1);
}

TEST(DatabaseProbe, AsksAgainOnceTheIntervalHasPassed) {
  std::atomic<int> queries{0};
  DatabaseProbe probe([&] { ++queries; }, 100ms, 2s);
  EXPECT_EQ(probe.Check(), "ok");
  EXPECT_EQ(probe.Check(), "ok");
  EXPECT_EQ(queries, 1);
  // 150 ms is past the 100 ms interval, so the next check queries again.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(probe.Check(), "ok");
  EXPECT_EQ(queries, 2);
}

TEST(DatabaseProbe, AFailureIsTheDriversMessageAndIsSharedLikeAnAnswer) {
  std::atomic<int> queries{0};
  DatabaseProbe probe(
      [&] {
        ++queries;
        throw std::runtime_error("could not connect to server: Connection refused");
      },
      10s, 2s);
  EXPECT_EQ(probe.Check(), "could not connect to server: Connection refused");
  EXPECT_EQ(probe.Check(), "could not connect to server: Connection refused");
  // The cached failure stands as the answer for the interval, so the second check does not query.
  EXPECT_EQ(queries, 1);
}

TEST(DatabaseProbe, AQueryWithoutAnAnswerFailsAtTheTimeoutAndIsNotAskedTwice) {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<int> queries{0};
  DatabaseProbe probe(
      [&] {
        ++queries;
        std::unique_lock lock(mutex);
        released_cv.wait(lock, [&] { return released; });
      },
      50ms, 300ms);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(probe.Check(), "no answer within 300 ms");
  const auto waited = std::chrono::steady_clock::now() - began;
  // The check waits out the 300 ms timeout; the lower bound leaves 50 ms of slack for the clock.
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 5s);
  // Past the interval and the timeout, the query still hangs: no second one is started, and
  // the answer comes at once.
  std::this_thread::sleep_for(100ms);
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(probe.Check(), "no answer within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - again, 250ms);
  EXPECT_EQ(queries, 1);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  released_cv.notify_all();
  // Its late answer counts once it comes, and a check past the interval asks again.
  std::string answer;
  // Polls up to 200 times, 10 ms apart (about 2 s), for the released query's late result.
  for (int i = 0; i < 200 && (answer = probe.Check()) != "ok"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(answer, "ok");
  const int asked = queries;
  // Two queries are allowed, since a poll past the 50 ms interval may start one more before the
  // late answer lands.
  EXPECT_LE(asked, 2);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(probe.Check(), "ok");
  EXPECT_EQ(queries, asked + 1);
}

}  // namespace
}  // namespace veltra::ops
