/*
 * Runs a local HTTPS server for tests. A process-wide test CA and localhost certificate are
 * written once to a temporary folder, and the server loads them and listens on a port the OS picks
 * on 127.0.0.1. Each accepted connection gets its own worker thread, which reads one request,
 * records it under the mutex, calls the current handler and writes its reply or drops the socket.
 * The destructor sets the stop flag and connects once to its own port so the blocking accept
 * returns, then joins the acceptor and every worker. Gzip and Deflate build encoded reply bodies,
 * and ClosedPort gives a loopback port whose acceptor has already been closed.
 */
#include "tests/eprescription/fake_tamin_server.h"
#include "tests/support/test_certificates.h"

#include <zlib.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace veltra::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The server certificate is made with the CA passed in, and its name, localhost, matches the host
// that Url() puts in every address. The returned paths are the three files just written.
TestPki MakePki(const std::filesystem::path& dir) {
  const PemCertificate ca = MakeCertificate("Veltra-Test-CA", true);
  const PemCertificate server = MakeCertificate("localhost", false, &ca);
  WriteText(dir / "ca.crt", ca.certificate);
  WriteText(dir / "server.crt", server.certificate);
  WriteText(dir / "server.key", server.key);
  return {dir / "ca.crt", dir / "server.crt", dir / "server.key"};
}

// Casts to unsigned char first because std::tolower on a negative char, any byte above 0x7F, is
// undefined. Header lookups compare names through this.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// window_bits picks the zlib wrapper: MAX_WBITS writes zlib-wrapped data, 16 + MAX_WBITS writes a
// gzip header and trailer. The buffer is sized from deflateBound plus slack so one Z_FINISH call
// takes all input, then it is cut down to total_out.
std::string Compress(const std::string& data, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

// The function-local static builds the PKI once, on the first call, and C++11 makes that
// initialisation thread-safe. Keeping folder and paths in one object ties the files' lifetime to
// the paths handed out.
const TestPki& TestPki::Get() {
  // The folder goes when the test process ends.
  struct Owned {
    TempFolder folder{"veltra-tamin-pki-"};
    TestPki pki = MakePki(folder.path());
  };
  static const Owned owned;
  return owned.pki;
}

// Matches names case-insensitively and keeps arrival order, so a test can tell a header sent twice
// from one sent once.
std::vector<std::string> FakeRequest::All(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) if (Lower(n) == Lower(name)) out.push_back(v);
  return out;
}

// Returns the first match. The result is empty both when the header is absent and when it was sent
// with an empty value.
std::string FakeRequest::Header(const std::string& name) const {
  auto all = All(name);
  return all.empty() ? std::string() : all.front();
}

// HTTP's "deflate" coding is the zlib-wrapped form, which plain MAX_WBITS produces.
std::string Gzip(const std::string& data) { return Compress(data, 16 + MAX_WBITS); }
std::string Deflate(const std::string& data) { return Compress(data, MAX_WBITS); }

struct FakeTaminServer::Impl {
  asio::io_context ioc;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
};

// Port 0 lets the OS choose a free port, which is read back after listen so Url() can name it. The
// default handler answers 404 until a test calls SetHandler. The acceptor thread starts last, once
// every member it uses is set.
FakeTaminServer::FakeTaminServer() : impl_(std::make_unique<Impl>()) {
  const TestPki& pki = TestPki::Get();
  impl_->ssl.use_certificate_chain_file(pki.server_cert.string());
  impl_->ssl.use_private_key_file(pki.server_key.string(), asio::ssl::context::pem);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  handler_ = [](const FakeRequest&) { return FakeReply{404, "text/plain", "no handler", {}, false}; };
  acceptor_thread_ = std::thread([this] { AcceptLoop(); });
}

// accept blocks with no timeout, so a throwaway connection to the server's own port wakes it, and
// AcceptLoop then sees stopping_ and returns. Workers are swapped out under the lock and joined
// outside it, because a running worker takes the same mutex to record its request.
FakeTaminServer::~FakeTaminServer() {
  stopping_ = true;
  {
    boost::system::error_code ec;
    tcp::socket poke(impl_->ioc);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  acceptor_thread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

void FakeTaminServer::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::string FakeTaminServer::Url(const std::string& path) const {
  return "https://localhost:" + std::to_string(port_) + path;
}

// Returns a copy taken under the lock, because workers append to the list concurrently.
std::vector<FakeRequest> FakeTaminServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// stopping_ is checked before the error, so the wake-up connection from the destructor is never
// served. A failed accept just loops. Ownership of the socket moves into the worker, which closes
// it when Serve returns.
void FakeTaminServer::AcceptLoop() {
  while (true) {
    auto socket = std::make_unique<tcp::socket>(impl_->ioc);
    boost::system::error_code ec;
    impl_->acceptor.accept(*socket, ec);
    if (stopping_) return;
    if (ec) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, s = socket.release()] {
      std::unique_ptr<tcp::socket> owned(s);
      Serve(owned.get());
    });
  }
}

// Handles one request per connection: TLS handshake, one read, the handler, one write with
// keep-alive off, then TLS shutdown. A failed handshake or read returns before anything is
// recorded, which is why tests that reject the certificate see no requests.
void FakeTaminServer::Serve(void* raw_socket) {
  auto& socket = *static_cast<tcp::socket*>(raw_socket);
  beast::ssl_stream<tcp::socket&> stream(socket, impl_->ssl);
  boost::system::error_code ec;
  stream.handshake(asio::ssl::stream_base::server, ec);
  if (ec) return;
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  http::read(stream, buffer, req, ec);
  if (ec) return;

  FakeRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  r.body = req.body();
  for (const auto& field : req) {
    r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  // The handler is copied under the lock and called outside it, so a slow handler blocks neither
  // SetHandler nor other workers recording their requests.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(r);
    handler = handler_;
  }
  // in_flight_ counts handlers running at once. The loop raises max_in_flight_ to now only if now
  // is larger, retrying when another worker changed it in between. Example: with seen 1 and now 2
  // the exchange stores 2; if another worker stored 3 first, seen becomes 3 and the loop ends.
  int now = ++in_flight_;
  for (int seen = max_in_flight_; now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
  }
  FakeReply reply = handler(r);
  --in_flight_;
  // drop closes the TCP socket with no HTTP reply and no TLS close, so the client sees a broken
  // connection.
  if (reply.drop) {
    socket.close(ec);
    return;
  }
  // 11 means HTTP/1.1. prepare_payload sets Content-Length from the body. Content-Encoding is only
  // a label here, so the body must already be encoded, for example by Gzip.
  http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
  res.set(http::field::server, "fake-tamin");
  if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
  if (!reply.content_encoding.empty()) {
    res.set(http::field::content_encoding, reply.content_encoding);
  }
  res.keep_alive(false);
  res.body() = reply.body;
  res.prepare_payload();
  http::write(stream, res, ec);
  stream.shutdown(ec);
}

// Binds port 0 to get a free loopback port and releases it on return, so a later connect to that
// port is expected to be refused.
unsigned short ClosedPort() {
  asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();  // closed again when `a` goes
}

}  // namespace veltra::testing
