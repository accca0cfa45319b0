// A fixture for tests that run real listeners on loopback: test certificates made once per
// suite, a recording console, and listeners started on free ports.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "host/http_server.h"
#include "host/service_host.h"
#include "host_test_support.h"
#include "tests/support/recording_console.h"

namespace veltra::testing {

struct ListenerFixture : ::testing::Test {
  static inline TempDir* certs = nullptr;
  static void SetUpTestSuite() {
    certs = new TempDir;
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
    if (handler) l->SetHandler(std::move(handler));
    l->Start(port, files);
    return l;
  }
};

}  // namespace veltra::testing
