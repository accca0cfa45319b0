#include "host/http_session.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/ssl.hpp>

#include "host/request_body.h"
#include "host/response_writer.h"

namespace veltra {
namespace {

namespace ssl = net::ssl;

constexpr std::uint16_t kTlsPort = 443;
// After an answer to a request we did not read whole, the rest is read and dropped for a
// while so the client sees the answer instead of a reset connection.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kDrainBytes = 16u << 20;
constexpr std::size_t kDrainChunkBytes = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

bool IsQuietEnd(const boost::system::error_code& ec) {
  return ec == beast::error::timeout || ec == http::error::end_of_stream ||
         ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::operation_aborted || ec == net::error::bad_descriptor ||
         ec == net::ssl::error::stream_truncated;
}

int StatusForReadError(const boost::system::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  return 400;
}

HttpRequest ToRequest(http::request<http::empty_body>& message) {
  HttpRequest req;
  req.method = std::string(message.method_string());
  req.target = std::string(message.target());
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& field : message) {
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return req;
}

class Session {
 public:
  Session(ListenerShared& shared, ConnectionWatch& watch, std::string peer,
          std::uint16_t local_port)
      : shared_(shared), limits_(shared.limits), watch_(watch), peer_(std::move(peer)),
        local_port_(local_port) {}

  // Reads and answers one request. Returns true when the request was read whole (the
  // connection may be closed at once), false when unread input may remain.
  template <typename AsyncStream>
  net::awaitable<bool> ServeOne(AsyncStream& stream);

 private:
  void Dispatch(const HttpRequest& req, HttpResponse& res);

  ListenerShared& shared_;
  const ListenerLimits& limits_;
  ConnectionWatch& watch_;
  const std::string peer_;
  const std::uint16_t local_port_;
};

void Session::Dispatch(const HttpRequest& req, HttpResponse& res) {
  const bool known = req.method == "GET" || req.method == "HEAD" || req.method == "POST";
  if (!known || !shared_.handler) return;
  try {
    shared_.handler(req, res);
  } catch (const std::exception& e) {
    AnswerError(res, e.what());
  } catch (...) {
    AnswerError(res, "Unknown error");
  }
}

template <typename AsyncStream>
net::awaitable<bool> Session::ServeOne(AsyncStream& stream) {
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> head;
  head.header_limit(limits_.max_header_bytes);
  head.body_limit(limits_.max_body_bytes);
  auto [ec, n] = co_await http::async_read_header(stream, buffer, head, kTuple);
  HttpResponse res;
  if (ec) {
    if (IsQuietEnd(ec)) co_return true;  // nothing to answer to
    res.status = StatusForReadError(ec);
    co_await WriteResponse(stream, res, false);
    co_return false;
  }

  // While every worker and every place in the queue is taken, the client gets its 503
  // without its body being taken in.
  if (shared_.ServingIsFull()) {
    res.status = 503;
    co_await WriteResponse(stream, res, head.get().method() == http::verb::head);
    co_return false;
  }

  // Large multipart bodies go to a file as they arrive; every other body is held in memory
  // and counts against the memory all requests in flight may hold together.
  const auto length = head.content_length();
  const bool spool = limits_.spool_above_bytes > 0 &&
                     IsMultipart(head.get()[http::field::content_type]) &&
                     (!length || *length > limits_.spool_above_bytes);
  InflightReservation held;
  if (!held.Grow(spool ? limits_.spool_above_bytes : length.value_or(0),
                 limits_.max_inflight_bytes)) {
    res.status = 503;
    co_await WriteResponse(stream, res, false);
    co_return false;
  }
  SpoolFile spooled;
  std::optional<http::request_parser<http::string_body>> in_memory;
  std::optional<http::request_parser<http::file_body>> in_file;
  if (spool) {
    in_file.emplace(std::move(head));
    in_file->body_limit(limits_.max_body_bytes);
    if (!spooled.Open(in_file->get().body(), limits_.spool_folder)) {
      res.status = 503;
      co_await WriteResponse(stream, res, false);
      co_return false;
    }
  } else {
    in_memory.emplace(std::move(head));
    in_memory->body_limit(limits_.max_body_bytes);
  }
  auto& base = spool ? in_file->get().base() : in_memory->get().base();
  const bool body_to_come = spool ? !in_file->is_done() : !in_memory->is_done();
  // Clients that wait to hear that their body is wanted (curl above 1 MiB, .NET, Java)
  // are told so now that the headers have passed.
  if (body_to_come && base.version() >= 11 &&
      beast::iequals(base[http::field::expect], "100-continue")) {
    auto [wec, wn] = co_await net::async_write(stream, net::buffer(kContinue), kTuple);
    if (wec) co_return true;
  }
  if (spool) {
    std::tie(ec, n) = co_await http::async_read(stream, buffer, *in_file, kTuple);
  } else {
    // A body of unknown length is admitted as it grows.
    while (!ec && !in_memory->is_done()) {
      std::tie(ec, n) = co_await http::async_read_some(stream, buffer, *in_memory, kTuple);
      if (!ec && !held.Grow(in_memory->get().body().size(), limits_.max_inflight_bytes)) {
        res.status = 503;
        co_await WriteResponse(stream, res, false);
        co_return false;
      }
    }
  }
  if (ec) {
    if (IsQuietEnd(ec)) co_return true;
    // A spool file the disk cannot take is the server's trouble, not the client's.
    const bool server_side =
        spool && ec.category() != http::make_error_code(http::error::body_limit).category();
    res.status = server_side ? 503 : StatusForReadError(ec);
    co_await WriteResponse(stream, res, false);
    co_return false;
  }
  if (shared_.ServingIsFull()) {
    res.status = 503;
    co_await WriteResponse(stream, res, base.method() == http::verb::head);
    co_return true;
  }
  ++shared_.serving;
  struct Served {
    std::size_t& count;
    ~Served() { --count; }
  } served{shared_.serving};

  std::string body;
  http::request<http::empty_body> message;
  if (spool) {
    spooled.Close(in_file->get().body());
    message = http::request<http::empty_body>(std::move(in_file->get().base()));
  } else {
    body = std::move(in_memory->get().body());
    message = http::request<http::empty_body>(std::move(in_memory->get().base()));
  }
  HttpRequest req = ToRequest(message);
  req.body = std::move(body);
  if (spool) req.body_file = spooled.Path();
  req.peer_address = peer_;
  req.local_port = local_port_;

  // The handler may take as long as the database does; silence counts again from its answer.
  watch_.Enter(ConnectionTable::Phase::kHandling);
  auto handle = [&] { Dispatch(req, res); };
  co_await RunOnWorker(shared_.workers, handle);
  watch_.Enter(ConnectionTable::Phase::kAnswering);
  co_await WriteResponse(stream, res, req.method == "HEAD");
  co_return true;
}

}  // namespace

net::awaitable<void> ServeConnection(ListenerShared& shared, tcp::socket socket) {
  boost::system::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  const std::string peer = ec ? std::string() : remote.address().to_string();
  auto local = socket.local_endpoint(ec);
  const std::uint16_t local_port = ec ? 0 : local.port();
  ConnectionStream tcp(std::move(socket));
  ConnectionWatch watch(shared.connections, tcp);
  const ConnectionHook& hook = shared.hook;
  // Asked at each event: the operator may change their mind meanwhile.
  if (hook.wanted && hook.wanted()) {
    // Run on a worker: the event loop never waits for the disk.
    auto arrived = [&] { hook.arrived(peer); };
    co_await RunOnWorker(shared.workers, arrived);
  }
  Session session(shared, watch, peer, local_port);
  try {
    if (local_port == kTlsPort) {
      beast::ssl_stream<ConnectionStream&> tls_stream(tcp, *shared.tls);
      auto [hec] = co_await tls_stream.async_handshake(ssl::stream_base::server, kTuple);
      if (!hec) {
        co_await session.ServeOne(tls_stream);
        tcp.expires_after(std::chrono::seconds(2));
        co_await tls_stream.async_shutdown(kTuple);
      }
    } else {
      bool whole = co_await session.ServeOne(tcp);
      tcp.socket().shutdown(tcp::socket::shutdown_send, ec);
      if (!whole) {
        std::vector<char> sink(kDrainChunkBytes);
        std::size_t drained = 0;
        tcp.expires_after(kDrainTime);
        while (drained < kDrainBytes) {
          auto [rec, got] = co_await tcp.async_read_some(net::buffer(sink), kTuple);
          if (rec) break;
          drained += got;
        }
      }
    }
  } catch (const std::exception&) {
    // A broken connection (or a file that failed mid-answer) ends only this connection.
  }
  tcp.socket().close(ec);
  if (hook.wanted && hook.wanted()) hook.ended(peer);
}

}  // namespace veltra
