// A fixture for tests that run real listeners on loopback: a test certificate made once per
// suite, the lines the listeners tell the operator, and listeners started on free ports.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/listener.h"
#include "tests/support/loopback.h"
#include "tests/support/test_certificates.h"

namespace veltra::testing {

// A handler that answers "ok" and remembers which threads it ran on.
class ThreadRecorder {
 public:
  Handler Answer() {
    return [this](const HttpRequest&, HttpResponse& res) {
      std::lock_guard lock(mutex_);
      threads_.insert(std::this_thread::get_id());
      res.body = "ok";
    };
  }
  std::size_t Threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

// What listeners tell the operator, line by line.
class RecordingLog {
 public:
  ListenerLog Sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;  // guards lines_
  std::vector<std::string> lines_;
};

struct ListenerFixture : ::testing::Test {
  static inline SelfSignedTls* tls = nullptr;
  static void SetUpTestSuite() { tls = new SelfSignedTls; }
  static void TearDownTestSuite() {
    delete tls;
    tls = nullptr;
  }

  RecordingLog log;
  TlsFiles files = tls->Files();
  // Given to listener 1 only, as the listener set does with its connection log.
  ConnectionHook listener1_hook;

  std::unique_ptr<HttpListener> Listen(Handler handler, ListenerLimits limits = {}, int number = 2,
                                       std::uint16_t port = 0) {
    auto l = std::make_unique<HttpListener>(number, log.Sink(), limits);
    if (number == 1 && listener1_hook.wanted) l->SetConnectionHook(listener1_hook);
    if (handler) l->SetHandler(std::move(handler));
    l->Start(port, files);
    return l;
  }
};

}  // namespace veltra::testing
