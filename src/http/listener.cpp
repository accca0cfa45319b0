#include "http/listener.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/listener_io.h"
#include "http/session.h"

namespace veltra {

namespace {

namespace ssl = net::ssl;

#ifdef _WIN32
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif
// How often connections are checked for silence.
constexpr auto kSweepInterval = std::chrono::milliseconds(250);
// After a failed accept (out of descriptors and the like), before the next one.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
constexpr auto kAcceptReportInterval = std::chrono::minutes(1);
// At the end of a stop, how long the connections closed then have to end.
constexpr auto kCloseTime = std::chrono::seconds(2);

std::shared_ptr<ssl::context> LoadTls(const TlsFiles& files) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                   ssl::context::single_dh_use);
  ctx->set_verify_mode(ssl::verify_none);
  auto load = [](const std::string& what, const std::string& path, auto&& fn) {
    boost::system::error_code ec;
    fn(ec);
    if (ec) throw std::runtime_error("Could not load " + what + " " + path + ": " + ec.message());
  };
  load("certificate", files.certificate,
       [&](auto& ec) { ctx->use_certificate_chain_file(files.certificate, ec); });
  load("private key", files.private_key,
       [&](auto& ec) { ctx->use_private_key_file(files.private_key, ssl::context::pem, ec); });
  load("CA bundle", files.ca_bundle, [&](auto& ec) { ctx->load_verify_file(files.ca_bundle, ec); });
  return ctx;
}

// A listening socket on `endpoint`; throws with the operator's message.
std::unique_ptr<tcp::acceptor> OpenAcceptor(net::io_context& ioc, const tcp::endpoint& endpoint) {
  const std::uint16_t port = endpoint.port();
  auto acceptor = std::make_unique<tcp::acceptor>(ioc);
  boost::system::error_code ec;
  acceptor->open(endpoint.protocol(), ec);
#ifdef _WIN32
  // Windows lets a second process bind a port in use under SO_REUSEADDR; exclusive use keeps
  // "already in use" an error there as it is elsewhere.
  using exclusive_address_use = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  if (!ec) acceptor->set_option(exclusive_address_use(true), ec);
#else
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
#endif
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    // Windows answers "access denied" for a port another socket holds exclusively.
    if (ec == net::error::address_in_use || (kOnWindows && ec == net::error::access_denied)) {
      throw std::runtime_error(std::string(kAddressInUse));
    }
    throw std::runtime_error("Could not bind socket on port " + std::to_string(port) + ": " +
                             ec.message());
  }
  return acceptor;
}

}  // namespace

// One event loop per listener accepts, reads and writes every connection, TLS handshakes
// included; a request waits for no thread while it arrives. Once it is whole, its handler
// runs on a worker thread (handlers block: the database, message boxes), and the answer is
// written from the event loop again. Sockets never move between event loops, which Windows
// allows only since 8.1 (and wine not at all).
struct HttpListener::Impl {
  Impl(int n, ListenerLog l, const ListenerLimits& limits)
      : number(n), log(std::move(l)), shared(n, limits) {}

  const int number;
  const ListenerLog log;
  ListenerShared shared;

  std::mutex control_mutex;  // serialises Start and Stop, and guards the stop's deadline
  std::atomic<bool> active{false};
  // Set by the first of StopAccepting and Stop: when the answers under way must be done.
  std::optional<SteadyClock::time_point> stop_deadline;
  // The event loop has closed the listening socket and the connections still arriving: from
  // then on every connection that will be answered is counted in shared.open.
  std::atomic<bool> accepting_stopped{false};
  std::atomic<std::uint16_t> port{0};
  std::unique_ptr<net::io_context> ioc;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread io_thread;
  // On the event loop's thread only: failed accepts are reported once a minute.
  SteadyClock::time_point next_accept_report{};

  net::awaitable<void> AcceptLoop();
  net::awaitable<void> SweepLoop();
  void Start(const tcp::endpoint& endpoint, std::shared_ptr<net::ssl::context> tls);
  void StopAcceptingLocked();
  void Stop();
};

// Every connection is taken in and read on the event loop; beyond max_incoming_connections
// still sending their request, the one silent longest is dropped to make room.
net::awaitable<void> HttpListener::Impl::AcceptLoop() {
  auto& connections = shared.connections;
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(kTuple);
    if (ec == net::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: the process goes on. The operator hears of it (once
      // a minute at most), a descriptor is freed where one is held by a client still
      // sending, and after a pause the next accept is tried.
      if (SteadyClock::now() >= next_accept_report) {
        next_accept_report = SteadyClock::now() + kAcceptReportInterval;
        if (log) log("Listener " + std::to_string(number) + " could not accept a connection: " +
                     ec.message());
      }
      connections.DropOldestReading();
      net::steady_timer pause(co_await net::this_coro::executor, kAcceptPause);
      co_await pause.async_wait(kTuple);
      continue;
    }
    if (connections.Reading() >= shared.limits.max_incoming_connections) {
      connections.DropOldestReading();
    }
    // A TLS answer follows the server's session tickets in a second small write; with Nagle's
    // algorithm it would wait for the client's delayed acknowledgement (about 40 ms).
    socket.set_option(net::ip::tcp::no_delay(true), ec);
    net::co_spawn(*ioc, ServeConnection(shared, std::move(socket)), net::detached);
  }
}

// Drops the connections that have been silent for the read timeout, whether still sending
// their request or taking their answer, and those whose header is not whole within the
// header timeout of their accept.
net::awaitable<void> HttpListener::Impl::SweepLoop() {
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    timer.expires_after(kSweepInterval);
    auto [ec] = co_await timer.async_wait(kTuple);
    if (ec) co_return;
    shared.connections.DropSilent(std::chrono::seconds(shared.limits.read_timeout_seconds));
    shared.connections.DropPastHeaderDeadline(
        std::chrono::seconds(shared.limits.header_timeout_seconds));
  }
}

// Under control_mutex, on an active listener.
void HttpListener::Impl::StopAcceptingLocked() {
  if (stop_deadline) return;
  stop_deadline = SteadyClock::now() + std::chrono::seconds(shared.limits.stop_timeout_seconds);
  net::post(*ioc, [this] {
    boost::system::error_code ignored;
    acceptor->close(ignored);
    shared.stopping = true;
    shared.connections.DropReading();
    accepting_stopped = true;
  });
}

void HttpListener::Impl::Stop() {
  std::lock_guard control(control_mutex);
  if (!active) return;
  StopAcceptingLocked();
  // Every request already read runs its handler and writes its whole answer, until the
  // deadline; a request still arriving was closed (a client retries a connection that was
  // refused or reset before it was answered, never one that was answered).
  const auto wait = [](auto done, SteadyClock::time_point until) {
    while (!done() && SteadyClock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  const auto all_ended = [this] { return shared.open.load() == 0; };
  wait([&] { return accepting_stopped && all_ended(); }, *stop_deadline);
  // Past the deadline: handlers under way still run to their end (a database call cannot be
  // taken back); then every connection left is closed, and the event loop ends once their
  // operations have ended (an io_context torn down with a write still pending on a socket
  // nobody reads can wait for ever under wine).
  shared.workers.Join();
  net::post(*ioc, [this] { shared.connections.DropAll(); });
  wait(all_ended, SteadyClock::now() + kCloseTime);
  ioc->stop();
  io_thread.join();
  shared.workers.Reset();
  acceptor.reset();
  ioc.reset();  // closes every connection left
  shared.serving = 0;
  next_accept_report = {};
  shared.tls.reset();
  shared.stopping = false;
  stop_deadline.reset();
  accepting_stopped = false;
  port = 0;
  active = false;
  shared.counters->running = false;
}

HttpListener::HttpListener(int number, ListenerLog log, ListenerLimits limits)
    : impl_(std::make_unique<Impl>(number, std::move(log), limits)) {}

HttpListener::~HttpListener() { impl_->Stop(); }

void HttpListener::SetHandler(Handler handler, Methods methods) {
  std::lock_guard control(impl_->control_mutex);
  if (impl_->active) throw std::logic_error("SetHandler on an active listener");
  impl_->shared.handler = std::move(handler);
  impl_->shared.every_method = methods == Methods::kEvery;
}

void HttpListener::SetConnectionHook(ConnectionHook hook) {
  std::lock_guard control(impl_->control_mutex);
  if (impl_->active) throw std::logic_error("SetConnectionHook on an active listener");
  impl_->shared.hook = std::move(hook);
}

void HttpListener::SetRelay(RelaySetup relay) {
  std::lock_guard control(impl_->control_mutex);
  if (impl_->active) throw std::logic_error("SetRelay on an active listener");
  impl_->shared.relay = std::move(relay);
}

void HttpListener::SetAnswerWatcher(AnswerWatcher* watcher, std::size_t keep_bytes) {
  std::lock_guard control(impl_->control_mutex);
  if (impl_->active) throw std::logic_error("SetAnswerWatcher on an active listener");
  impl_->shared.answer_watcher = watcher;
  impl_->shared.answer_keep_bytes = keep_bytes;
}

void HttpListener::SetCounters(ListenerCounters& counters) {
  std::lock_guard control(impl_->control_mutex);
  if (impl_->active) throw std::logic_error("SetCounters on an active listener");
  impl_->shared.counters = &counters;
  impl_->shared.connections.CountDropsIn(counters.dropped);
}

namespace {

tcp::endpoint EndpointOf(const std::string& address, std::uint16_t port) {
  if (address.empty()) return tcp::endpoint(tcp::v4(), port);
  boost::system::error_code ec;
  const auto ip = net::ip::make_address(address, ec);
  if (ec) throw std::runtime_error("'" + address + "' is not an IP address");
  return tcp::endpoint(ip, port);
}

}  // namespace

void HttpListener::Start(std::uint16_t port, const TlsFiles& files, const std::string& address) {
  std::lock_guard control(impl_->control_mutex);
  if (impl_->active) return;
  const tcp::endpoint endpoint = EndpointOf(address, port);
  impl_->Start(endpoint, LoadTls(files));
}

void HttpListener::StartPlain(const std::string& address, std::uint16_t port) {
  std::lock_guard control(impl_->control_mutex);
  if (impl_->active) return;
  const tcp::endpoint endpoint = EndpointOf(address, port);
  impl_->Start(endpoint, nullptr);
}

// Under control_mutex, on an inactive listener.
void HttpListener::Impl::Start(const tcp::endpoint& endpoint, std::shared_ptr<ssl::context> tls) {
  Impl& l = *this;
  auto ioc = std::make_unique<net::io_context>(1);
  auto acceptor = OpenAcceptor(*ioc, endpoint);
  l.shared.tls = std::move(tls);
  l.port = acceptor->local_endpoint().port();
  l.ioc = std::move(ioc);
  l.acceptor = std::move(acceptor);
  net::co_spawn(*l.ioc, l.AcceptLoop(), net::detached);
  net::co_spawn(*l.ioc, l.SweepLoop(), net::detached);
  l.io_thread = std::thread([&l] {
    for (;;) {
      try {
        l.ioc->run();
        return;
      } catch (...) {
        // A failure inside one connection ends that connection only.
      }
    }
  });
  l.active = true;
  l.shared.counters->running = true;
}

void HttpListener::StopAccepting() {
  std::lock_guard control(impl_->control_mutex);
  if (impl_->active) impl_->StopAcceptingLocked();
}

void HttpListener::Stop() { impl_->Stop(); }

bool HttpListener::Active() const { return impl_->active; }

std::uint16_t HttpListener::LocalPort() const { return impl_->port; }

}  // namespace veltra
