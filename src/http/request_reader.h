// Reads one request from a connection within a listener's limits: the header, then the body,
// held in memory (counted against the bytes all listeners may hold together) or, when it is
// a large multipart body, in a temporary file. A client that waits for "100 Continue" is
// told to go on once its header has passed. Each step ends in one of three ways: go on, the
// client is gone (nothing to answer), or the status to refuse the request with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include "http/http.h"
#include "http/listener_io.h"
#include "http/listener_shared.h"
#include "http/request_body.h"

namespace veltra {

struct ReadResult {
  bool gone = false;  // the client left, fell silent or broke the request off
  int refusal = 0;    // the status to refuse the request with; 0: go on
};

class RequestReader {
 public:
  explicit RequestReader(const ListenerLimits& limits);
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  template <typename AsyncStream>
  net::awaitable<ReadResult> ReadHeader(AsyncStream& stream);
  template <typename AsyncStream>
  net::awaitable<ReadResult> ReadBody(AsyncStream& stream);

  // The request's method is HEAD (once its header is read).
  bool IsHead() const;
  // After ReadBody went on: the request as its handler sees it. A body kept in a file stays
  // there until this reader ends, as does the body's share of memory.
  HttpRequest TakeRequest(std::string peer_address, std::uint16_t local_port);

 private:
  // Where the body goes, and its first share of memory or its file: a refusal, or 0.
  int PrepareBody();
  bool WantsContinue() const;
  const http::request_header<>& Header() const;  // of whichever parser holds the request
  static ReadResult Outcome(const boost::system::error_code& ec, bool server_side);

  const ListenerLimits& limits_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> head_;
  InflightReservation held_;
  SpoolFile spooled_;  // declared before in_file_, which closes the file before it is removed
  std::optional<http::request_parser<http::string_body>> in_memory_;
  std::optional<http::request_parser<http::file_body>> in_file_;
};

template <typename AsyncStream>
net::awaitable<ReadResult> RequestReader::ReadHeader(AsyncStream& stream) {
  auto [ec, n] = co_await http::async_read_header(stream, buffer_, head_, kTuple);
  co_return Outcome(ec, false);
}

template <typename AsyncStream>
net::awaitable<ReadResult> RequestReader::ReadBody(AsyncStream& stream) {
  if (const int refusal = PrepareBody()) co_return ReadResult{false, refusal};
  // Clients that wait to hear that their body is wanted (curl above 1 MiB, .NET, Java)
  // are told so now that the headers have passed.
  if (WantsContinue()) {
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await net::async_write(stream, net::buffer(kContinue), kTuple);
    if (ec) co_return ReadResult{true, 0};
  }
  boost::system::error_code ec;
  std::size_t n = 0;
  if (in_file_) {
    std::tie(ec, n) = co_await http::async_read(stream, buffer_, *in_file_, kTuple);
    // A spool file the disk cannot take is the server's trouble, not the client's.
    co_return Outcome(ec, ec.category() != http::make_error_code(http::error::body_limit).category());
  }
  // A body of unknown length is admitted as it grows.
  while (!ec && !in_memory_->is_done()) {
    std::tie(ec, n) = co_await http::async_read_some(stream, buffer_, *in_memory_, kTuple);
    if (!ec && !held_.Grow(in_memory_->get().body().size(), limits_.max_inflight_bytes)) {
      co_return ReadResult{false, 503};
    }
  }
  co_return Outcome(ec, false);
}

}  // namespace veltra
