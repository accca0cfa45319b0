// One connection of a listener, from accept to close: the TLS handshake on port 443, one
// request read within the limits, its handler run on a worker thread, the answer written,
// and the rest of a request not read whole drained for a while so that the client sees the
// answer instead of a reset connection.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/listener_io.h"
#include "http/listener_shared.h"

namespace veltra {

net::awaitable<void> ServeConnection(ListenerShared& shared, tcp::socket socket);

}  // namespace veltra
