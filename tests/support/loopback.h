// Talking to listeners over loopback sockets, as a client does: free ports, requests as raw
// text or as HttpRequest, answers read whole or until the server closes.
#pragma once

#include <array>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>

#include "http/http.h"
#include "tests/support/environment.h"

namespace veltra::testing {

namespace loopback_detail {
namespace net = boost::asio;
using tcp = net::ip::tcp;
inline tcp::endpoint Loopback(std::uint16_t port) {
  return {net::ip::make_address("127.0.0.1"), port};
}
}  // namespace loopback_detail

// A loopback TCP port nobody listens on at the moment of the call.
inline std::uint16_t FreePort() {
  namespace d = loopback_detail;
  d::net::io_context ioc;
  d::tcp::acceptor a(ioc, d::Loopback(0));
  return a.local_endpoint().port();
}

// N different loopback ports nobody listens on at the moment of the call (all are held open
// together, so none comes out twice).
template <std::size_t N>
std::array<int, N> FreeLoopbackPorts() {
  namespace d = loopback_detail;
  d::net::io_context io;
  std::vector<std::unique_ptr<d::tcp::acceptor>> held;
  std::array<int, N> ports{};
  for (int& port : ports) {
    held.push_back(std::make_unique<d::tcp::acceptor>(io, d::Loopback(0)));
    port = held.back()->local_endpoint().port();
  }
  return ports;
}

// The TCP connection itself is refused: nothing listens on the port.
inline bool RefusesConnections(std::uint16_t port) {
  namespace d = loopback_detail;
  d::net::io_context io;
  d::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(d::Loopback(port), ec);
  return ec == d::net::error::connection_refused;
}

// "<method> <target> HTTP/1.1" with Host, Connection: close and, when there is a body or
// the method is POST, its Content-Length.
inline std::string SimpleRequest(const std::string& method, const std::string& target,
                                 const std::string& body = "",
                                 const std::string& extra_headers = "") {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  r += extra_headers;
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n";
  r += body;
  return r;
}

// The same with a Content-Length whatever the method.
inline std::string RawRequest(const std::string& method, const std::string& target,
                              const std::string& body = "", const std::string& extra_headers = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
         extra_headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What came back until the server closed the connection.
struct Response {
  bool received = false;  // something came back before the connection ended
  int status = 0;
  std::string raw;
  std::string head;  // status line and headers
  std::string body;
  // First such header, "" when absent.
  std::string Header(const std::string& name) const {
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
      std::size_t end = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, end == std::string::npos ? std::string::npos
                                                                       : end - pos - 2);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string n = line.substr(0, colon);
        bool same = n.size() == name.size();
        for (std::size_t i = 0; same && i < n.size(); ++i) {
          same = std::tolower(static_cast<unsigned char>(n[i])) ==
                 std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (same) {
          std::string v = line.substr(colon + 1);
          while (!v.empty() && v.front() == ' ') v.erase(0, 1);
          return v;
        }
      }
      pos = end;
    }
    return {};
  }
};

inline Response Parse(const std::string& raw) {
  Response r;
  r.raw = raw;
  r.received = !raw.empty();
  auto end = raw.find("\r\n\r\n");
  r.head = raw.substr(0, end);
  if (end != std::string::npos) r.body = raw.substr(end + 4);
  if (raw.rfind("HTTP/1.", 0) == 0 && raw.size() > 12) r.status = std::atoi(raw.c_str() + 9);
  return r;
}

namespace loopback_detail {

// Reads into `out` until the connection ends. The handler owns its buffer and starts the next
// read itself; a function object that held a pointer to itself would never be freed.
template <typename Stream>
struct ReadAll {
  Stream& stream;
  std::string& out;
  std::shared_ptr<std::array<char, 65536>> buffer;

  void Start() { stream.async_read_some(net::buffer(*buffer), std::move(*this)); }
  void operator()(const boost::system::error_code& ec, std::size_t n) {
    out.append(buffer->data(), n);
    if (!ec) Start();
  }
};

// Sends `request`, then reads what the server says, even when it stopped the upload short.
template <typename Stream>
void Converse(Stream& stream, const std::string& request, std::string& out) {
  net::async_write(stream, net::buffer(request), [&stream, &out](auto, std::size_t) {
    ReadAll<Stream>{stream, out, std::make_shared<std::array<char, 65536>>()}.Start();
  });
}

}  // namespace loopback_detail

// Connects to 127.0.0.1:port, sends `request` and reads until the server closes the
// connection or `timeout` passes. `tls`: speaks TLS first (handshake failures give an
// empty response).
inline Response Exchange(std::uint16_t port, const std::string& request, bool tls = false,
                         std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  namespace d = loopback_detail;
  namespace ssl = d::net::ssl;
  d::net::io_context ioc;
  d::tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect(d::Loopback(port), ec);
  if (ec) return {};
  std::string out;
  if (!tls) {
    d::Converse(socket, request, out);
    ioc.run_for(timeout);
    return Parse(out);
  }
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_verify_mode(ssl::verify_none);
  ssl::stream<d::tcp::socket> stream(std::move(socket), ctx);
  bool shaken = false;
  stream.async_handshake(ssl::stream_base::client, [&](auto hec) {
    if (hec) return;
    shaken = true;
    d::Converse(stream, request, out);
  });
  ioc.run_for(timeout);
  if (!shaken) return {};
  return Parse(out);
}

// One answer read whole by an HTTP parser (bodies up to 64 MiB).
struct Answer {
  int status = 0;
  std::string body;
  boost::beast::http::fields headers;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
  }
};

// One request written as raw text to 127.0.0.1:port; the answer read until it is complete.
// Throws when the connection or the answer fails.
inline Answer Fetch(std::uint16_t port, const std::string& raw_request) {
  namespace d = loopback_detail;
  namespace http = boost::beast::http;
  d::net::io_context io;
  d::tcp::socket socket(io);
  socket.connect(d::Loopback(port));
  d::net::write(socket, d::net::buffer(raw_request));
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64u << 20);
  http::read(socket, buffer, parser);
  auto message = parser.release();
  Answer a;
  a.status = static_cast<int>(message.result_int());
  a.body = std::move(message.body());
  for (const auto& field : message) a.headers.insert(field.name_string(), field.value());
  return a;
}

// `request` sent as HTTP/1.1 to 127.0.0.1:port (its query as the target, its headers and
// body as they are); nullopt when the connection is refused.
inline std::optional<boost::beast::http::response<boost::beast::http::string_body>> TrySend(
    std::uint16_t port, const HttpRequest& request) {
  namespace d = loopback_detail;
  namespace http = boost::beast::http;
  d::net::io_context io;
  d::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(d::Loopback(port), ec);
  if (ec) return std::nullopt;
  http::request<http::string_body> req;
  req.method_string(request.method);
  req.target(request.query.empty() ? "/" : "/?" + request.query);
  req.version(11);
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : request.headers) req.set(name, value);
  req.body() = request.body;
  req.prepare_payload();
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  return res;
}

// The same; throws when the connection is refused.
inline boost::beast::http::response<boost::beast::http::string_body> Send(
    std::uint16_t port, const HttpRequest& request) {
  auto res = TrySend(port, request);
  if (!res) throw std::runtime_error("connection refused on port " + std::to_string(port));
  return std::move(*res);
}

}  // namespace veltra::testing
