#include "ops/admin_listener.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace veltra::ops {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr int kThreads = 2;                 // a /health waiting for the database holds one
constexpr int kMaxConnections = 32;         // beyond it a new connection is closed at once
constexpr auto kConnectionTime = std::chrono::seconds(10);  // to send the request and take the answer
constexpr std::uint32_t kMaxHeaderBytes = 8 * 1024;
constexpr auto kRetryInterval = std::chrono::seconds(1);
constexpr auto kReportAfter = std::chrono::seconds(5);

#ifdef _WIN32
// As the service's own listeners: without exclusive use, Windows lets another process bind
// a port in use under SO_REUSEADDR.
using ExclusiveAddressUse = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#endif

// A listening socket on `endpoint`, or the error that prevented it.
boost::system::error_code Open(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
#ifdef _WIN32
  if (!ec) acceptor.set_option(ExclusiveAddressUse(true), ec);
#else
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

}  // namespace

struct AdminListener::Impl {
  Impl(const tcp::endpoint& e, Answerer a, Report r)
      : endpoint(e), answer(std::move(a)), report(std::move(r)), acceptor(ioc) {}

  net::awaitable<void> BindLater(boost::system::error_code first_error);
  net::awaitable<void> AcceptLoop();
  net::awaitable<void> Serve(tcp::socket socket);
  std::string BindFailure(const boost::system::error_code& ec) const {
    return "The monitoring listener (Admin_Port) cannot listen on " + endpoint.address().to_string() +
           ":" + std::to_string(endpoint.port()) + ": " + ec.message();
  }

  const tcp::endpoint endpoint;
  const Answerer answer;
  const Report report;
  std::atomic<std::uint16_t> port{0};
  std::atomic<int> connections{0};
  std::vector<std::thread> threads;
  // Last, so that the connections still held by the event loop end while everything they
  // use is still there.
  net::io_context ioc{kThreads};
  tcp::acceptor acceptor;  // on the event loop once the threads run
};

net::awaitable<void> AdminListener::Impl::BindLater(boost::system::error_code ec) {
  const auto since = SteadyClock::now();
  bool reported = false;
  net::steady_timer timer(ioc);
  while (ec) {
    if (!reported && SteadyClock::now() - since >= kReportAfter) {
      reported = true;
      if (report) report(BindFailure(ec));
    }
    timer.expires_after(kRetryInterval);
    auto [wait_ec] = co_await timer.async_wait(kTuple);
    if (wait_ec) co_return;
    ec = Open(acceptor, endpoint);
  }
  port = acceptor.local_endpoint().port();
  co_await AcceptLoop();
}

net::awaitable<void> AdminListener::Impl::AcceptLoop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kTuple);
    if (ec == net::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: a moment's pause, then on.
      net::steady_timer pause(ioc, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    if (connections.load() >= kMaxConnections) continue;  // closed as `socket` goes
    net::co_spawn(ioc, Serve(std::move(socket)), net::detached);
  }
}

net::awaitable<void> AdminListener::Impl::Serve(tcp::socket socket) {
  struct Held {
    std::atomic<int>& count;
    explicit Held(std::atomic<int>& c) : count(c) { ++count; }
    ~Held() { --count; }
  } held(connections);
  beast::tcp_stream stream(std::move(socket));
  stream.expires_after(kConnectionTime);
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kMaxHeaderBytes);
  auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kTuple);
  AdminAnswer page;
  if (ec == http::error::header_limit) {
    page = {431, "text/plain; charset=utf-8", "Request header too large.\n", {}};
  } else if (ec) {
    if (ec == beast::error::timeout || ec == net::error::eof || ec == http::error::end_of_stream ||
        ec == net::error::connection_reset) {
      co_return;
    }
    page = {400, "text/plain; charset=utf-8", "Bad request.\n", {}};
  } else {
    const auto& header = parser.get();
    try {
      page = answer(std::string(header.method_string()), std::string(header.target()));
    } catch (const std::exception& e) {
      page = {500, "text/plain; charset=utf-8", std::string(e.what()) + "\n", {}};
    }
  }
  http::response<http::string_body> res{static_cast<http::status>(page.status), 11};
  res.set(http::field::content_type, page.content_type);
  res.set(http::field::cache_control, "no-store");
  for (const auto& [name, value] : page.headers) res.set(name, value);
  res.keep_alive(false);
  res.body() = std::move(page.body);
  res.prepare_payload();
  co_await http::async_write(stream, res, kTuple);
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

AdminListener::AdminListener(const std::string& address, std::uint16_t port, Answerer answer,
                             Report report) {
  boost::system::error_code ec;
  const auto ip = net::ip::make_address(address, ec);
  if (ec) throw std::runtime_error("'" + address + "' is not an IP address");
  impl_ = std::make_unique<Impl>(tcp::endpoint(ip, port), std::move(answer), std::move(report));
  Impl& l = *impl_;
  // Bound at once when the port is free, so that it serves as soon as the call returns.
  ec = Open(l.acceptor, l.endpoint);
  if (!ec) {
    l.port = l.acceptor.local_endpoint().port();
    net::co_spawn(l.ioc, l.AcceptLoop(), net::detached);
  } else {
    net::co_spawn(l.ioc, l.BindLater(ec), net::detached);
  }
  for (int i = 0; i < kThreads; ++i) {
    l.threads.emplace_back([&l] {
      for (;;) {
        try {
          l.ioc.run();
          return;
        } catch (...) {
          // A failure inside one connection ends that connection only.
        }
      }
    });
  }
}

AdminListener::~AdminListener() {
  // Connections under way end with the event loop; a page being made is finished first.
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
}

std::uint16_t AdminListener::LocalPort() const { return impl_->port; }

}  // namespace veltra::ops
