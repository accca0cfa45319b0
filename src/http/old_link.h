// The old service's end of one relayed connection, plain TCP or TLS over it, for the relay
// (relay.cpp) and for asking the old service again (AskOldService).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/ssl.hpp>

#include "http/listener_io.h"
#include "http/relay.h"

namespace veltra {

// Each read and write of a relayed connection moves up to this much.
inline constexpr std::size_t kRelayPieceBytes = 64u << 10;

// The old service's end of one connection: TCP, or TLS over it.
class OldLink {
 public:
  OldLink(const net::any_io_executor& ex, const RelayTarget& target, net::ssl::context* tls)
      : target_(target), tcp_(ex) {
    if (target.tls && tls) tls_.emplace(tcp_, *tls);
  }

  // Connected (and through the TLS handshake) within `limit`.
  net::awaitable<bool> Connect(SteadyClock::duration limit) {
    tcp_.expires_after(limit);
    // An address is taken as it is: a name lookup runs on a thread of its own, a hop every
    // relayed request would pay.
    boost::system::error_code not_an_address;
    const auto address = net::ip::make_address(target_.host, not_an_address);
    if (!not_an_address) {
      auto [cec] = co_await tcp_.async_connect(tcp::endpoint(address, target_.port), kTuple);
      if (cec) co_return false;
    } else {
      tcp::resolver resolver(co_await net::this_coro::executor);
      auto [rec, endpoints] =
          co_await resolver.async_resolve(target_.host, std::to_string(target_.port), kTuple);
      if (rec) co_return false;
      auto [cec, endpoint] = co_await tcp_.async_connect(endpoints, kTuple);
      if (cec) co_return false;
    }
    boost::system::error_code ec;
    tcp_.socket().set_option(tcp::no_delay(true), ec);
    if (tls_) {
      if (not_an_address) SSL_set_tlsext_host_name(tls_->native_handle(), target_.host.c_str());
      if (!target_.trust_any) {
        tls_->set_verify_callback(net::ssl::host_name_verification(target_.host));
      }
      auto [hec] = co_await tls_->async_handshake(net::ssl::stream_base::client, kTuple);
      if (hec) co_return false;
    }
    tcp_.expires_never();
    co_return true;
  }

  net::awaitable<std::tuple<boost::system::error_code, std::size_t>> ReadSome(
      net::mutable_buffer buffer) {
    if (tls_) co_return co_await tls_->async_read_some(buffer, kTuple);
    co_return co_await tcp_.async_read_some(buffer, kTuple);
  }

  net::awaitable<boost::system::error_code> Write(net::const_buffer buffer) {
    if (tls_) {
      auto [ec, n] = co_await net::async_write(*tls_, buffer, kTuple);
      co_return ec;
    }
    auto [ec, n] = co_await net::async_write(tcp_, buffer, kTuple);
    co_return ec;
  }

  // Every operation under way ends, and every later one fails.
  void Close() { tcp_.close(); }
  void Deadline(SteadyClock::time_point at) { tcp_.expires_at(at); }

 private:
  const RelayTarget& target_;
  beast::tcp_stream tcp_;
  std::optional<beast::ssl_stream<beast::tcp_stream&>> tls_;
};

// The old service closed after its answer: a plain close, or TLS's close_notify (or a TLS
// peer that closed without one, as many servers do after a "Connection: close" answer).
inline bool EndedCleanly(const boost::system::error_code& ec) {
  return ec == net::error::eof || ec == net::ssl::error::stream_truncated;
}


}  // namespace veltra
