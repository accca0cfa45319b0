// Whether a port is free for the service's own listeners, asked the way they ask: by starting
// one on it.
#pragma once

#include <cstdint>
#include <exception>

#include "http/listener.h"
#include "listener_set/service_host.h"
#include "tests/support/recording_console.h"

namespace veltra::testing {

// Whether a listener as a new instance of the service makes it could bind `port` now.
inline bool PortCanBeBound(int port, const TlsFiles& tls) {
  RecordingConsole console;
  HttpListener probe(1, ServiceMemoLog(console));
  try {
    probe.Start(static_cast<std::uint16_t>(port), tls);
  } catch (const std::exception&) {
    return false;
  }
  probe.Stop();
  return true;
}

}  // namespace veltra::testing
