// The relay's side of a connection (relay.h), for the listener's sessions: serves one
// connection of a relaying listener to its end.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/connection_stream.h"
#include "http/connection_table.h"
#include "http/listener_io.h"
#include "http/listener_shared.h"

namespace veltra {

// `client` is the connection's stream (TLS or `client_tcp` itself). True when the request
// was read whole (nothing of it is left unread).
template <typename Client>
net::awaitable<bool> ServeRelay(ListenerShared& shared, ConnectionWatch& watch, Client& client,
                                ConnectionStream& client_tcp, const std::string& peer,
                                std::uint16_t local_port);

}  // namespace veltra
