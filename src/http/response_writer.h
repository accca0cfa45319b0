// Writes one HttpResponse to a connection, plain or TLS: the default page for an answer
// without content, the content type with its charset, "Connection: close", and a streamed
// body piece by piece so that memory does not grow with a file's size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/http.h"
#include "http/listener_io.h"

namespace veltra {

// Puts the default page in an answer without content and gives the Content-Type value the
// answer goes out with.
std::string PrepareForWriting(HttpResponse& res);

// The answer's status line and headers (the length is the caller's to set).
template <typename Message>
void FillHeader(Message& message, const HttpResponse& res, const std::string& content_type) {
  message.version(11);
  message.result(static_cast<unsigned>(res.status));
  message.set(http::field::content_type, content_type);
  for (const auto& [name, value] : res.headers) message.insert(name, value);
  message.keep_alive(false);
}

// The bytes WriteResponse would send for `res`; nullopt when they would pass `max_bytes`
// (a streamed body is read for it, so `res` must not be written afterwards) or its file fails.
std::optional<std::string> AnswerBytes(HttpResponse res, bool head, std::size_t max_bytes);

// A copy of an answer's bytes taken as WriteResponse sends them, up to a bound: a streamed
// body (a file) can be read only once, and whoever compares the answer must get what the
// client got.
class AnswerTap {
 public:
  explicit AnswerTap(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  void Take(std::string_view piece);
  void Ended() { ended_ = true; }
  // The bytes, when the answer went out to its end within the bound.
  std::optional<std::string> Bytes() &&;

 private:
  const std::size_t max_bytes_;
  std::string bytes_;
  bool cut_ = false;    // the bound was passed: nothing is kept
  bool ended_ = false;  // the answer was written to its end
};

// The status line and headers of `message` as they go out.
template <typename Message>
std::string HeaderBytes(const Message& message) {
  std::ostringstream out;
  out << message.base();
  return std::move(out).str();
}

// `tap`, when given, is handed the bytes as they go.
template <typename AsyncStream>
net::awaitable<void> WriteResponse(AsyncStream& stream, HttpResponse& res, bool head,
                                   AnswerTap* tap = nullptr) {
  constexpr std::size_t kChunkBytes = 64 * 1024;
  const std::string content_type = PrepareForWriting(res);
  auto fill_header = [&](auto& message) { FillHeader(message, res, content_type); };
  if (!res.stream) {
    http::response<http::string_body> message;
    fill_header(message);
    message.content_length(res.body.size());
    if (!head) message.body() = std::move(res.body);
    if (tap) {
      tap->Take(HeaderBytes(message));
      tap->Take(message.body());
    }
    http::response_serializer<http::string_body> sr{message};
    auto [ec, n] = head ? co_await http::async_write_header(stream, sr, kTuple)
                        : co_await http::async_write(stream, sr, kTuple);
    if (!ec && tap) tap->Ended();
    co_return;
  }
  http::response<http::buffer_body> message;
  fill_header(message);
  std::uint64_t left = res.stream->Size();
  message.content_length(left);
  message.body().data = nullptr;
  message.body().more = true;
  if (tap) tap->Take(HeaderBytes(message));
  http::response_serializer<http::buffer_body> sr{message};
  auto [ec, n] = co_await http::async_write_header(stream, sr, kTuple);
  if (ec) co_return;
  if (head) {
    if (tap) tap->Ended();
    co_return;
  }
  std::vector<char> chunk(kChunkBytes);
  while (left > 0) {
    std::size_t got = res.stream->Read(chunk.data(), static_cast<std::size_t>(
                                                        std::min<std::uint64_t>(left, chunk.size())));
    if (got == 0) throw std::runtime_error("file ended early");  // drops the connection
    left -= got;
    if (tap) tap->Take(std::string_view(chunk.data(), got));
    message.body().data = chunk.data();
    message.body().size = got;
    message.body().more = left > 0;
    auto [wec, wn] = co_await http::async_write(stream, sr, kTuple);
    if (wec == http::error::need_buffer) continue;
    if (wec) co_return;
  }
  if (!sr.is_done()) {
    message.body().data = nullptr;
    message.body().size = 0;
    message.body().more = false;
    auto [wec, wn] = co_await http::async_write(stream, sr, kTuple);
    if (wec) co_return;
  }
  if (tap) tap->Ended();
}

}  // namespace veltra
