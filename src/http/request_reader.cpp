/*
 * Reads a request's header with a size-limited parser, then moves that parser into one that keeps
 * the body in memory or spools it to a file, and turns the result into an HttpRequest. PrepareBody
 * comes after the header, the piece sizes and WantsContinue while the body is read, and
 * TakeRequest at the end; Outcome maps read errors to a quiet close or an error status.
 */
#include "http/request_reader.h"

#include <algorithm>

#include <boost/asio/ssl/error.hpp>

namespace veltra {

RequestReader::RequestReader(const ListenerLimits& limits) : limits_(limits) {
  head_.header_limit(limits_.max_header_bytes);
  head_.body_limit(limits_.max_body_bytes);
}

bool RequestReader::IsHead() const { return Header().method() == http::verb::head; }

int RequestReader::PrepareBody() {
  // Large multipart bodies go to a file as they arrive; every other body is held in memory
  // and counts against the memory all requests in flight may hold together.
  const auto length = head_.content_length();
  // With a 1 MiB threshold, a 5 MiB multipart upload spools while a 5 MiB JSON body stays in
  // memory.
  const bool spool = limits_.spool_above_bytes > 0 &&
                     IsMultipart(head_.get()[http::field::content_type]) &&
                     (!length || *length > limits_.spool_above_bytes);
  // A spooled body reserves only the threshold, an in-memory one its declared length (0 when none
  // is given); a refused share answers 503.
  if (!held_.Grow(spool ? limits_.spool_above_bytes : length.value_or(0),
                  limits_.max_inflight_bytes)) {
    return 503;
  }
  if (!spool) {
    // head_ is moved from here on, which is why Header asks whichever parser holds the request.
    in_memory_.emplace(std::move(head_));
    in_memory_->body_limit(limits_.max_body_bytes);
    return 0;
  }
  in_file_.emplace(std::move(head_));
  in_file_->body_limit(limits_.max_body_bytes);
  return spooled_.Open(in_file_->get().body(), limits_.spool_folder) ? 0 : 503;
}

namespace {
constexpr std::size_t kMemoryPieceBytes = 64u << 10;
constexpr std::size_t kSpoolPieceBytes = 1u << 20;
}  // namespace

// No more than the body still to come: the buffer is memory the body's share does not count.
std::size_t RequestReader::MemoryPieceBytes() const {
  const auto length = in_memory_->content_length();
  if (!length) return kMemoryPieceBytes;
  // A 300-byte body reads in 300-byte pieces, an empty one in 1, a body without a length in 64
  // KiB.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*length, 1, kMemoryPieceBytes));
}

// Within the share a spooled body counts (spool_above_bytes, 1 MiB as the service runs).
std::size_t RequestReader::SpoolPieceBytes() const {
  // A 4 MiB threshold still reads 1 MiB pieces, a 10 KiB one 64 KiB.
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(limits_.spool_above_bytes, kMemoryPieceBytes, kSpoolPieceBytes));
}

bool RequestReader::WantsContinue() const {
  // Needs PrepareBody first, since one of the two body parsers must exist.
  const bool body_to_come = in_file_ ? !in_file_->is_done() : !in_memory_->is_done();
  return body_to_come && Header().version() >= 11 &&
         beast::iequals(Header()[http::field::expect], "100-continue");
}

const http::request_header<>& RequestReader::Header() const {
  if (in_file_) return in_file_->get().base();
  if (in_memory_) return in_memory_->get().base();
  return head_.get().base();
}

ReadResult RequestReader::Outcome(const boost::system::error_code& ec, bool server_side) {
  if (!ec) return {};
  // Timeouts, closes, resets and cancellations end quietly with no status; other errors become 503
  // when the server failed, else 431, 413 or 400.
  if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == net::error::eof ||
      ec == net::error::connection_reset || ec == net::error::operation_aborted ||
      ec == net::error::bad_descriptor || ec == net::ssl::error::stream_truncated) {
    return {true, 0};
  }
  if (server_side) return {false, 503};
  if (ec == http::error::header_limit) return {false, 431};
  if (ec == http::error::body_limit) return {false, 413};
  return {false, 400};
}

HttpRequest RequestFromHeader(const http::request_header<>& header) {
  HttpRequest req;
  req.method = std::string(header.method_string());
  req.target = std::string(header.target());
  // "/a?b=1?c" gives path "/a" and query "b=1?c"; with no '?' the path is the whole target.
  const auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& field : header) {
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return req;
}

HttpRequest RequestReader::TakeRequest(std::string peer_address, std::uint16_t local_port) {
  HttpRequest req = RequestFromHeader(Header());
  if (in_file_) {
    spooled_.Close(in_file_->get().body());
    req.body_file = spooled_.Path();
  } else {
    // The body is moved out, so a second call would find it gone.
    req.body = std::move(in_memory_->get().body());
  }
  req.peer_address = std::move(peer_address);
  req.local_port = local_port;
  return req;
}

}  // namespace veltra
