// One HTTP listener: binds all local IPv4 addresses on a port, reads each request on the
// listener's event loop, runs the handler for a complete request on a worker thread, answers
// one request per connection and closes it. A request with "Expect: 100-continue" is told to
// go on once its headers have passed.
// HEAD, GET and POST reach the handler; every other method gets the default answer. An
// exception that escapes the handler becomes the 500 answer. Connections that arrive on
// local port 443 speak TLS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/console.h"
#include "host/http.h"
#include "host/settings.h"

namespace veltra {

// Protection the design did not need on a closed network; over a limit the client gets a
// clear answer and the listener goes on serving.
struct ListenerLimits {
  std::uint64_t max_body_bytes = 256ull << 20;  // 413
  std::uint32_t max_header_bytes = 64u << 10;   // 431
  // A client that sends nothing while its request arrives, or takes nothing while its
  // answer is written, for this long is dropped.
  std::uint32_t read_timeout_seconds = 30;
  // Handlers running at once, on as many worker threads; as many more whole requests wait
  // for a worker, and a request beyond those gets 503.
  std::uint32_t max_connections = 256;
  // Connections still sending their request; beyond it the one silent longest is dropped.
  std::uint32_t max_incoming_connections = 1024;
  // Request bodies held in memory by all listeners together; a request that would pass it
  // gets 503 at once.
  std::uint64_t max_inflight_bytes = 1ull << 30;
  // Multipart bodies larger than this are kept in a temporary file while their request is
  // served (HttpRequest::body_file) instead of in memory; 0: never.
  std::uint64_t spool_above_bytes = 1u << 20;
  std::filesystem::path spool_folder;  // empty: the system's temporary folder

  static ListenerLimits From(const TServiceSettings& settings);
};

// The three PEM files of the TLS configuration, read again by every Start.
struct TlsFiles {
  std::string ca_bundle;
  std::string certificate;
  std::string private_key;
};

// Told of each connection: `arrived` before its request is read, on a worker thread (it
// may wait for the disk); `ended` once it is closed, on the listener's event loop. Each is
// run only when `wanted` says so at that moment.
struct ConnectionHook {
  std::function<bool()> wanted;
  std::function<void(const std::string& peer)> arrived;
  std::function<void(const std::string& peer)> ended;
};

class HttpListener {
 public:
  // `number` (1..7) names the listener in the operator's messages.
  HttpListener(int number, Console& console, ListenerLimits limits = {});
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Before Start. Without a handler every request gets the default answer.
  void SetHandler(Handler handler);
  // Before Start. Without a hook connections go unreported.
  void SetConnectionHook(ConnectionHook hook);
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

// The body of the default answer for a status: "<HTML><BODY><B>200 OK</B></BODY></HTML>".
std::string DefaultAnswerBody(int status);

}  // namespace veltra
