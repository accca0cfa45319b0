// One HTTP listener: binds all local IPv4 addresses on a port, reads each request on the
// listener's event loop, runs the handler for a complete request on a worker thread, answers
// one request per connection and closes it. A request with "Expect: 100-continue" is told to
// go on once its headers have passed.
// HEAD, GET and POST reach the handler; every other method gets the default answer. An
// exception that escapes the handler becomes the 500 answer. Connections that arrive on
// local port 443 speak TLS.
#pragma once

#include <cstdint>
#include <memory>

#include "http/http.h"
#include "http/listener_shared.h"

namespace veltra {

class HttpListener {
 public:
  // `number` (1..7) names the listener in what `log` tells the operator.
  HttpListener(int number, ListenerLog log, ListenerLimits limits = {});
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Before Start. Without a handler every request gets the default answer.
  void SetHandler(Handler handler);
  // Before Start. Without a hook connections go unreported.
  void SetConnectionHook(ConnectionHook hook);
  // Before Start: where this listener counts for monitoring; `counters` outlives it.
  void SetCounters(ListenerCounters& counters);
  // Loads the TLS files and opens the listening socket (port 0: any free port). No change
  // when already active. Throws with the operator's message when either fails.
  void Start(std::uint16_t port, const TlsFiles& tls);
  // Closes the listening socket and every connection, and waits for handlers under way.
  // Safe from any thread except this listener's own worker threads.
  void Stop();
  bool Active() const;
  std::uint16_t LocalPort() const;  // the bound port while active

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltra
