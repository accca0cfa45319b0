// Names the listener's own files share: the Asio and Beast namespaces, and the completion
// token that hands a coroutine its error code instead of throwing it.
#pragma once

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace veltra {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

inline constexpr auto kTuple = net::as_tuple(net::use_awaitable);

}  // namespace veltra
