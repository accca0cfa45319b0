/*
 * Helpers for host tests that talk raw HTTP to listeners on loopback: temporary folders and files,
 * certificates, a free port, and Exchange. Exchange sends request bytes over plain TCP or TLS and
 * parses whatever came back into a Response. One io_context runs for a bounded time, so a server
 * that never closes still yields what had arrived. Parse and Response::Header read the raw text
 * directly.
 */
#include "host_test_support.h"

#include "tests/support/test_certificates.h"

#include <cstdlib>
#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <iterator>
#include <stdexcept>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "tests/api/self_signed_tls.h"

namespace veltra::testing {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

TempDir::TempDir() : path_(self_signed_tls_detail::NewFolder("veltra-host-")) {}

TempDir::~TempDir() {
  // Removal errors are swallowed so the destructor cannot throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // The stream is checked after the write, so a failed open or write both throw with the path.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void MakeCertificates(const std::filesystem::path& exe_folder) {
  WriteSelfSignedCertificate(exe_folder / "MySSL");
}

std::uint16_t FreePort() {
  net::io_context ioc;
  // Binding port 0 lets the system pick a port, whose number is read before the acceptor closes on
  // return.
  tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// Scanning starts after the first CRLF, skipping the status line. Names are compared
// case-insensitively, leading spaces are stripped from the value, and the first match wins. For
// example, "content-length: 5" gives "5", and an absent header gives an empty string.
std::string Response::Header(const std::string& name) const {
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

Response Parse(const std::string& raw) {
  Response r;
  r.raw = raw;
  r.received = !raw.empty();
  auto end = raw.find("\r\n\r\n");
  r.head = raw.substr(0, end);
  if (end != std::string::npos) r.body = raw.substr(end + 4);
  // For "HTTP/1.1 200 OK", the digits start at index 9, so atoi yields 200. Shorter or non-HTTP
  // replies keep the default status.
  if (raw.rfind("HTTP/1.", 0) == 0 && raw.size() > 12) r.status = std::atoi(raw.c_str() + 9);
  return r;
}

namespace {

// Reads into `out` until the connection ends. The handler owns its buffer and starts the next
// read itself; a function object that held a pointer to itself would never be freed.
template <typename Stream>
struct ReadAll {
  Stream& stream;
  std::string& out;
  std::shared_ptr<std::array<char, 65536>> buffer;

  void Start() { stream.async_read_some(net::buffer(*buffer), std::move(*this)); }
  // Bytes are appended before the error is checked, so data delivered with the final read is kept.
  // Any error, end of stream included, ends the chain.
  void operator()(const boost::system::error_code& ec, std::size_t n) {
    out.append(buffer->data(), n);
    if (!ec) Start();
  }
};

// Sends `request`, then reads what the server says, even when it stopped the upload short.
template <typename Stream>
void Converse(Stream& stream, const std::string& request, std::string& out) {
  // The write's error is not checked, so reading starts whatever the write's outcome.
  net::async_write(stream, net::buffer(request), [&stream, &out](auto, std::size_t) {
    ReadAll<Stream>{stream, out, std::make_shared<std::array<char, 65536>>()}.Start();
  });
}

}  // namespace

Response Exchange(std::uint16_t port, const std::string& request, bool tls,
                  std::chrono::milliseconds timeout) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  // A failed connect returns a default Response, so received is false.
  if (ec) return {};
  std::string out;
  if (!tls) {
    Converse(socket, request, out);
    // The timeout bounds the whole conversation. Handlers still pending when it expires never run,
    // and out keeps what had arrived.
    ioc.run_for(timeout);
    return Parse(out);
  }
  ssl::context ctx(ssl::context::tls_client);
  // Peer verification is off, so the self-signed test certificate is accepted.
  ctx.set_verify_mode(ssl::verify_none);
  ssl::stream<tcp::socket> stream(std::move(socket), ctx);
  bool shaken = false;
  stream.async_handshake(ssl::stream_base::client, [&](auto hec) {
    if (hec) return;
    shaken = true;
    Converse(stream, request, out);
  });
  ioc.run_for(timeout);
  // An unfinished or failed handshake returns an empty Response, as a failed connect does.
  if (!shaken) return {};
  return Parse(out);
}

std::string SimpleRequest(const std::string& method, const std::string& target,
                          const std::string& body, const std::string& extra_headers) {
  // "Connection: close" makes the server end the connection, which is what ends ReadAll's chain
  // before the timeout.
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  r += extra_headers;
  // An empty POST still carries "Content-Length: 0", while a GET without a body carries none.
  // extra_headers must end each line with CRLF.
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n";
  r += body;
  return r;
}

}  // namespace veltra::testing
