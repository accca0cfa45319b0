// One HTTP listener: binds a port (on all local IPv4 addresses, or on one address), reads each
// request on the listener's event loop, runs the handler for a complete request on a worker
// thread, answers one request per connection and closes it. A request with
// "Expect: 100-continue" is told to go on once its headers have passed.
// HEAD, GET and POST reach the handler (or every method, when it asks for them); any other
// method gets the default answer. An exception that escapes the handler becomes the 500
// answer. On a listener started with TLS files, connections that arrive on local port 443
// speak TLS.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/http.h"
#include "http/listener_shared.h"
#include "http/relay.h"

namespace veltra {

// Start's message when another socket holds the port (the window says more:
// window/start_failure.h).
inline constexpr std::string_view kAddressInUse =
    "Could not bind socket. Address and port are already in use.";

class HttpListener {
 public:
  // `number` (1..7) names the listener in what `log` tells the operator.
  HttpListener(int number, ListenerLog log, ListenerLimits limits = {});
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Which requests reach the handler.
  enum class Methods { kGetHeadPost, kEvery };
  // Before Start. Without a handler every request gets the default answer.
  void SetHandler(Handler handler, Methods methods = Methods::kGetHeadPost);
  // Before Start. Without a hook connections go unreported.
  void SetConnectionHook(ConnectionHook hook);
  // Before Start: every connection is relayed to the old service (relay.h) instead of
  // reaching the handler.
  void SetRelay(RelaySetup relay);
  // Before Start: `watcher` is told of the handler's answers of up to `keep_bytes`.
  void SetAnswerWatcher(AnswerWatcher* watcher, std::size_t keep_bytes);
  // Before Start: where this listener counts for monitoring; `counters` outlives it.
  void SetCounters(ListenerCounters& counters);
  // Loads the TLS files and opens the listening socket on `address` (IPv4 or IPv6; empty:
  // all local IPv4 addresses; port 0: any free port). No change when already active. Throws
  // with the operator's message when either fails or `address` is not an IP address.
  void Start(std::uint16_t port, const TlsFiles& tls, const std::string& address = {});
  // Opens the listening socket on `address` (IPv4 or IPv6) for plain HTTP alone, whatever
  // the port. Otherwise as above; also throws when `address` is not an IP address.
  void StartPlain(const std::string& address, std::uint16_t port);
  // Closes the listening socket and the connections whose request is not whole yet; returns
  // at once. The requests already read go on (Stop waits for them). Safe from any thread.
  void StopAccepting();
  // Stops accepting (when StopAccepting has not), lets every request already read finish and
  // write its whole answer for up to the stop timeout from when accepting stopped, then
  // closes every connection left and waits for handlers under way. Safe from any thread
  // except this listener's own worker threads.
  void Stop();
  bool Active() const;
  std::uint16_t LocalPort() const;  // the bound port while active

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltra
