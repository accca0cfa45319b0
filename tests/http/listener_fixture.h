// A fixture for tests that run real listeners on loopback: test certificates made once per
// suite, a recording console, and listeners started on free ports.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "host/http_server.h"
#include "host/service_host.h"
#include "host_test_support.h"
#include "tests/support/recording_console.h"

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

struct ListenerFixture : ::testing::Test {
  static inline TempFolder* certs = nullptr;
  static void SetUpTestSuite() {
    certs = new TempFolder;
    MakeCertificates(certs->path());
  }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }

  RecordingConsole console;
  TlsFiles files = CertificateFiles(certs->folder());

  std::unique_ptr<HttpListener> Listen(Handler handler, ListenerLimits limits = {}, int number = 2,
                                       std::uint16_t port = 0) {
    auto l = std::make_unique<HttpListener>(number, console, limits);
    // As in the listener set, listener 1 reports its connections.
    if (number == 1) l->SetConnectionHook(ConnectionLogHook(console));
    if (handler) l->SetHandler(std::move(handler));
    l->Start(port, files);
    return l;
  }
};

}  // namespace veltra::testing
