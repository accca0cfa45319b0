// What the listener (listener.h) and its sessions (session.h) share: the limits a client is
// held to, the TLS files, the connection hook, the operator's log, and the state every
// connection of one listener uses. Both roles include this header; it includes only the
// support beneath them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/connection_table.h"
#include "http/http.h"
#include "http/listener_counters.h"
#include "http/relay.h"
#include "http/worker_pool.h"

namespace boost::asio::ssl {
class context;
}

namespace veltra {

// Protection the design did not need on a closed network; over a limit the client gets a
// clear answer and the listener goes on serving.
struct ListenerLimits {
  std::uint64_t max_body_bytes = 256ull << 20;  // 413
  std::uint32_t max_header_bytes = 64u << 10;   // 431
  // A client that sends nothing while its request arrives, or takes nothing while its
  // answer is written, for this long is dropped.
  std::uint32_t read_timeout_seconds = 30;
  // The request line and headers (and on port 443 the TLS handshake) must have arrived this
  // long after the accept, however steadily they trickle in; the body is timed by silence.
  std::uint32_t header_timeout_seconds = 60;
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
  // At a stop, how long the requests already read have to finish and write their answers.
  std::uint32_t stop_timeout_seconds = 30;
  std::filesystem::path spool_folder;  // empty: the system's temporary folder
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

// Where a listener tells the operator of trouble of the server's own (a connection it could
// not accept); called on the listener's event loop. May be empty.
using ListenerLog = std::function<void(const std::string& line)>;

// The state of one listener that its connections use: on the listener's event loop, except
// where noted.
struct ListenerShared {
  ListenerShared(int n, const ListenerLimits& l)
      : number(n), limits(l), workers(l.max_connections) {}

  const int number;  // 1..7
  const ListenerLimits limits;
  Handler handler;      // set before Start, read by worker threads while active
  ConnectionHook hook;  // likewise
  bool every_method = false;  // likewise: every method reaches the handler, not only HEAD, GET, POST
  // Set before Start: every connection goes to the old service instead of the handler.
  std::optional<RelaySetup> relay;
  // Set before Start: told of each answer the handler gave (not while relaying).
  AnswerWatcher* answer_watcher = nullptr;
  std::size_t answer_keep_bytes = 0;  // the largest answer it is given
  std::shared_ptr<boost::asio::ssl::context> tls;  // loaded by Start; none for StartPlain
  // Where the connections and answers are counted: the listener's own until SetCounters
  // names others (set before Start).
  ListenerCounters own_counters;
  ListenerCounters* counters = &own_counters;
  ConnectionTable connections{own_counters.dropped};
  std::size_t serving = 0;  // whole requests from their handler to the end of the answer
  std::atomic<std::size_t> open{0};  // connections not yet ended; read by Stop from any thread
  bool stopping = false;  // accepting has stopped: a connection not yet served is closed
  WorkerPool workers;       // any thread

  // Every worker and every place in the queue is taken.
  bool ServingIsFull() const { return serving >= 2ull * limits.max_connections; }
};

}  // namespace veltra
