// A listener reading arbitrary bytes from a client over loopback: the input is sent as the
// whole of one connection, whose sending side is then closed. The listener must answer with
// a well-formed status line (or nothing, when nothing came), hand the handler only a request
// it read whole and within its limits, and keep serving.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/listener.h"
#include "tests/support/test_certificates.h"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Small limits, so that short inputs reach them.
constexpr std::uint64_t kMaxBody = 2048;
constexpr std::uint32_t kMaxHeader = 1024;

struct Seen {
  std::mutex mutex;
  std::optional<veltra::HttpRequest> request;
  std::string answer;
};

struct Fixture {
  veltra::testing::SelfSignedTls tls;
  Seen seen;
  veltra::HttpListener listener{2, veltra::ListenerLog(),
                                veltra::ListenerLimits{.max_body_bytes = kMaxBody,
                                                       .max_header_bytes = kMaxHeader,
                                                       .read_timeout_seconds = 5,
                                                       .max_connections = 4}};

  Fixture() {
    listener.SetHandler([this](const veltra::HttpRequest& req, veltra::HttpResponse& res) {
      std::lock_guard lock(seen.mutex);
      seen.request = req;
      // A body starting with '!' makes the handler fail, as a database error would.
      if (!req.body.empty() && req.body.front() == '!') throw std::runtime_error(req.body);
      res.content_type = "text/plain";
      seen.answer = req.method + " " + req.target + " " + std::to_string(req.body.size()) + " " +
                    std::to_string(req.headers.size());
      res.body = seen.answer;
    });
    listener.Start(0, tls.Files());
  }
  ~Fixture() { listener.Stop(); }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// The whole answer, or nullopt when the connection was reset (the listener closed it with
// input unread, as after a second request in the same connection): then part of the answer
// may be lost on the way. libFuzzer's timer signal may interrupt any socket call, which is
// then repeated.
std::optional<std::string> Converse(std::uint16_t port, const std::string& input) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  const tcp::endpoint listener(net::ip::make_address("127.0.0.1"), port);
  do {
    socket.close(ec);
    socket.connect(listener, ec);
  } while (ec == net::error::interrupted);
  if (ec) throw boost::system::system_error(ec, "connect");
  std::size_t sent = 0;
  while (sent < input.size()) {  // the listener may stop reading early
    sent += socket.write_some(net::buffer(input.data() + sent, input.size() - sent), ec);
    if (ec && ec != net::error::interrupted) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
  std::string out;
  char chunk[4096];
  for (;;) {
    const std::size_t n = socket.read_some(net::buffer(chunk), ec);
    out.append(chunk, n);
    if (ec == net::error::interrupted) continue;
    if (ec) break;
  }
  if (ec != net::error::eof) return std::nullopt;
  return out;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = TheFixture();
  {
    std::lock_guard lock(f.seen.mutex);
    f.seen.request.reset();
    f.seen.answer.clear();
  }
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto answer = Converse(f.listener.LocalPort(), input);
  Check(f.listener.Active());
  if (!answer) return 0;
  std::string out = *answer;
  // A request that asks to be told to send its body gets "100 Continue" before its answer.
  constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  if (out.rfind(kContinue, 0) == 0) {
    std::string lower = input;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Check(lower.find("100-continue") != std::string::npos);
    out.erase(0, kContinue.size());
  }

  std::lock_guard lock(f.seen.mutex);
  if (out.empty()) {
    Check(!f.seen.request);
    return 0;
  }
  // "HTTP/1.1 NNN ..." and a header block.
  Check(out.rfind("HTTP/1.1 ", 0) == 0 && out.size() > 12);
  const int status = std::atoi(out.c_str() + 9);
  const auto head_end = out.find("\r\n\r\n");
  Check(head_end != std::string::npos);
  const std::string body = out.substr(head_end + 4);
  switch (status) {
    case 200:
    case 500:
      break;
    case 400:
    case 413:
    case 431:
      Check(!f.seen.request);  // a request not read whole never reaches the handler
      return 0;
    default:
      Check(false);
  }
  if (!f.seen.request) return 0;  // a method the listener answers itself
  const veltra::HttpRequest& req = *f.seen.request;
  Check(req.method == "GET" || req.method == "HEAD" || req.method == "POST");
  Check(req.body.size() <= kMaxBody);
  Check(req.path + (req.target.find('?') == std::string::npos ? "" : "?" + req.query) ==
        req.target);
  Check(req.peer_address == "127.0.0.1");
  const bool failed = !req.body.empty() && req.body.front() == '!';
  Check(status == (failed ? 500 : 200));
  // The failure's message is the exception's C string: the body up to its first NUL.
  if (req.method != "HEAD") Check(body == (failed ? std::string(req.body.c_str()) : f.seen.answer));
  return 0;
}
