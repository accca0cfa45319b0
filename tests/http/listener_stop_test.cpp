// A listener's stop, as the service manager's stop, an upgrade, the daily restart and the
// window's Stop all make it: no new connection, a request still arriving closed, every
// request already read answered whole, and no longer than the stop timeout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "http/listener.h"
#include "tests/support/listener_fixture.h"
#include "tests/support/wait_until.h"

namespace veltra {
namespace {

using testing::Exchange;
using testing::Response;
using testing::SimpleRequest;
using namespace std::chrono_literals;

using ListenerStopTest = testing::ListenerFixture;

// Holds every handler that enters until it is opened.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int Entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;  // guards entered_ and open_
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

TEST_F(ListenerStopTest, RequestsAlreadyReadAreAnsweredWholeAndNothingElseIsTaken) {
  Gate gate;
  const std::string big(3 << 20, 'x');  // more than the socket buffers take at once
  std::atomic<int> taken{0};
  listener1_hook.wanted = [] { return true; };
  listener1_hook.arrived = [&](const std::string&) { ++taken; };
  listener1_hook.ended = [](const std::string&) {};
  auto l = Listen([&](const HttpRequest& req, HttpResponse& res) {
    gate.Pass();
    res.body = req.target == "/big" ? big : "done " + req.target;
  }, {}, 1);
  const std::uint16_t port = l->LocalPort();

  std::vector<std::future<Response>> read;
  for (const char* target : {"/1", "/2", "/big"}) {
    read.push_back(std::async(std::launch::async, [port, target] {
      return Exchange(port, SimpleRequest("GET", target), false, 30s);
    }));
  }
  ASSERT_TRUE(testing::WaitUntil([&] { return gate.Entered() == 3; }));
  auto arriving = std::async(std::launch::async, [port] {
    return Exchange(port, "GET /half HTTP/1.1\r\n", false, 30s);
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return taken == 4; }));

  auto stopped = std::async(std::launch::async, [&] { l->Stop(); });
  // The half-sent request is closed at once, unanswered; nothing new is taken.
  EXPECT_FALSE(arriving.get().received);
  ASSERT_TRUE(testing::WaitUntil([&] { return !Exchange(port, SimpleRequest("GET", "/new")).received; }));
  EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout) << "the stop did not wait";

  gate.Open();
  stopped.get();
  EXPECT_FALSE(l->Active());
  EXPECT_EQ(read[0].get().body, "done /1");
  EXPECT_EQ(read[1].get().body, "done /2");
  const Response big_answer = read[2].get();
  EXPECT_EQ(big_answer.status, 200);
  EXPECT_EQ(big_answer.body.size(), big.size());
  EXPECT_EQ(gate.Entered(), 3);
}

// A client that takes nothing of its answer holds the stop only until the stop timeout.
TEST_F(ListenerStopTest, AnAnswerNobodyTakesIsDroppedAtTheStopTimeout) {
#ifdef _WIN32
  // Windows ends a send still pending on a socket it closes ("Any pending overlapped send and
  // receive operations ... are also canceled": closesocket, learn.microsoft.com/windows/
  // win32/api/winsock/nf-winsock-closesocket), which the stop relies on. The Windows build's
  // tests run under wine, whose sockets never end such a send while the peer takes nothing:
  // the event loop's end then waits for it for ever.
  GTEST_SKIP() << "wine never ends a send pending on a closed socket whose peer takes nothing";
#endif
  ListenerLimits limits;
  limits.stop_timeout_seconds = 1;
  std::atomic<int> handled{0};
  auto l = Listen([&](const HttpRequest&, HttpResponse& res) {
    res.body.assign(64 << 20, 'y');
    ++handled;
  }, limits);
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket stalled(ioc);
  stalled.connect({boost::asio::ip::make_address("127.0.0.1"), l->LocalPort()});
  boost::asio::write(stalled, boost::asio::buffer(SimpleRequest("GET", "/")));
  ASSERT_TRUE(testing::WaitUntil([&] { return handled == 1; }));

  const auto begun = std::chrono::steady_clock::now();
  l->Stop();
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
  EXPECT_FALSE(l->Active());
}

// Clients that keep asking while the listener stops: every request a handler ran gets its
// answer whole; the others are refused or closed before they were read, which a client may
// send again safely.
TEST_F(ListenerStopTest, UnderLoadEveryRequestThatRanIsAnswered) {
  std::atomic<int> ran{0};
  auto l = Listen([&](const HttpRequest&, HttpResponse& res) {
    std::this_thread::sleep_for(5ms);  // a database call's time
    res.body = "ran";
    ++ran;
  });
  const std::uint16_t port = l->LocalPort();
  std::atomic<bool> go_on{true};
  std::atomic<int> answered{0}, broken{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&] {
      while (go_on) {
        const Response r = Exchange(port, SimpleRequest("GET", "/"), false, 10s);
        if (r.body == "ran") {
          ++answered;
        } else if (r.received) {
          ++broken;  // an answer cut short
        }
      }
    });
  }
  ASSERT_TRUE(testing::WaitUntil([&] { return ran >= 200; }));
  l->Stop();
  go_on = false;
  for (auto& c : clients) c.join();
  std::cout << "requests run: " << ran << ", answered: " << answered << "\n";
  EXPECT_EQ(answered.load(), ran.load());
  EXPECT_EQ(broken.load(), 0);
}

}  // namespace
}  // namespace veltra
