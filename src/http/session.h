// One connection of a listener, from accept to close: the TLS handshake on port 443, one
// request read within the limits, its handler run on a worker thread, the answer written,
// and the rest of a request not read whole drained for a while so that the client sees the
// answer instead of a reset connection.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "host/connection_table.h"
#include "host/http.h"
#include "host/http_server.h"
#include "host/listener_io.h"
#include "host/worker_pool.h"

namespace veltra {

// What a listener's connections share. Used on the listener's event loop, except where noted.
struct ListenerShared {
  explicit ListenerShared(const ListenerLimits& l) : limits(l), workers(l.max_connections) {}

  const ListenerLimits limits;
  Handler handler;      // set before Start, read by worker threads while active
  ConnectionHook hook;  // likewise
  std::shared_ptr<net::ssl::context> tls;
  ConnectionTable connections;
  std::size_t serving = 0;  // whole requests from their handler to the end of the answer
  WorkerPool workers;       // any thread

  // Every worker and every place in the queue is taken.
  bool ServingIsFull() const { return serving >= 2ull * limits.max_connections; }
};

net::awaitable<void> ServeConnection(ListenerShared& shared, tcp::socket socket);

}  // namespace veltra
