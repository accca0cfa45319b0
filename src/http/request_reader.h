// Reads one request from a connection within a listener's limits: the header, then the body,
// held in memory (counted against the bytes all listeners may hold together) or, when it is
// a large multipart body, in a temporary file. A client that waits for "100 Continue" is
// told to go on once its header has passed. Each step ends in one of three ways: go on, the
// client is gone (nothing to answer), or the status to refuse the request with.
// A body is taken in large receives, as much as the connection holds up to a piece (64 KiB in
// memory, 1 MiB for a file), each handed whole to its place: Beast's own reads take no more
// than the free room of the header's small buffer, 512 bytes a receive, and a receive costs
// a few microseconds on Windows.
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

// A request's header as its handler sees it: method, target, path, query and headers.
HttpRequest RequestFromHeader(const http::request_header<>& header);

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
  // Reads what is left of the body through `parser`, up to `piece` bytes a receive; after
  // each receive `admit()` may stop it (false: the body's memory would pass the limit).
  template <typename AsyncStream, typename Parser, typename Admit>
  net::awaitable<boost::system::error_code> ReadRest(AsyncStream& stream, Parser& parser,
                                                     std::size_t piece, Admit admit);
  bool WantsContinue() const;
  std::size_t MemoryPieceBytes() const;
  std::size_t SpoolPieceBytes() const;
  // The read buffer's memory goes back once the body is in: the handler may take long.
  void ReleaseBuffer() {
    buffer_.clear();
    buffer_.shrink_to_fit();
  }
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
  if (in_file_) {
    const auto ec = co_await ReadRest(stream, *in_file_, SpoolPieceBytes(), [] { return true; });
    ReleaseBuffer();
    // A spool file the disk cannot take is the server's trouble, not the client's.
    co_return Outcome(ec, ec.category() != http::make_error_code(http::error::body_limit).category());
  }
  // A body of unknown length is admitted as it grows.
  bool admitted = true;
  const auto ec = co_await ReadRest(stream, *in_memory_, MemoryPieceBytes(), [&] {
    admitted = held_.Grow(in_memory_->get().body().size(), limits_.max_inflight_bytes);
    return admitted;
  });
  ReleaseBuffer();
  if (!admitted) co_return ReadResult{false, 503};
  co_return Outcome(ec, false);
}

template <typename AsyncStream, typename Parser, typename Admit>
net::awaitable<boost::system::error_code> RequestReader::ReadRest(AsyncStream& stream,
                                                                  Parser& parser,
                                                                  std::size_t piece,
                                                                  Admit admit) {
  parser.eager(true);
  boost::system::error_code ec;
  for (;;) {
    // A request without a body is whole with its header; whatever came after it (a client's
    // next request) is not this request's.
    if (parser.is_done()) co_return ec;
    // What is buffered first: the body's first bytes came with the header.
    if (buffer_.size() > 0) {
      buffer_.consume(parser.put(buffer_.data(), ec));
      if (ec == http::error::need_more) {
        ec = {};
      } else if (ec) {
        co_return ec;
      }
      if (!admit()) co_return ec;
      if (parser.is_done()) co_return ec;
    }
    // A chunk header split between receives stays in the buffer; the piece comes after it.
    if (buffer_.size() > limits_.max_header_bytes) co_return http::error::buffer_overflow;
    auto [read_ec, n] = co_await stream.async_read_some(buffer_.prepare(piece), kTuple);
    buffer_.commit(n);
    if (read_ec == net::error::eof) {
      parser.put_eof(ec);  // partial_message: the client ended its side before the body
      co_return ec;
    }
    if (read_ec) co_return read_ec;
  }
}

}  // namespace veltra
