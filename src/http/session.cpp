#include "http/session.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/ssl.hpp>

#include "http/connection_stream.h"
#include "http/relay_session.h"
#include "http/request_reader.h"
#include "http/response_writer.h"

namespace veltra {
namespace {

constexpr std::uint16_t kTlsPort = 443;
// After an answer to a request we did not read whole, the rest is read and dropped for a
// while so the client sees the answer instead of a reset connection.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kDrainBytes = 16u << 20;
constexpr std::size_t kDrainChunkBytes = 64 * 1024;

// Answers `status` with its default page; gives back `read_whole` for ServeOne to return.
template <typename AsyncStream>
net::awaitable<bool> Refuse(AsyncStream& stream, int status, bool head, bool read_whole) {
  HttpResponse res;
  res.status = status;
  co_await WriteResponse(stream, res, head);
  co_return read_whole;
}

// Counts one answered request by its status class and by the time from its header to the
// end of its answer, however ServeOne ends (an answer broken off by the client included).
struct AnswerTally {
  ListenerCounters& counters;
  const SteadyClock::time_point began = SteadyClock::now();
  int status = 0;  // 0 until an answer is decided
  ~AnswerTally() {
    if (status) counters.CountAnswer(status, SteadyClock::now() - began);
  }
};

class Session {
 public:
  Session(ListenerShared& shared, ConnectionWatch& watch, std::string peer,
          std::uint16_t local_port)
      : shared_(shared), watch_(watch), peer_(std::move(peer)), local_port_(local_port) {}

  // Reads and answers one request. Returns true when the request was read whole (the
  // connection may be closed at once), false when unread input may remain.
  template <typename AsyncStream>
  net::awaitable<bool> ServeOne(AsyncStream& stream);

 private:
  ListenerShared& shared_;
  ConnectionWatch& watch_;
  const std::string peer_;
  const std::uint16_t local_port_;
};

template <typename AsyncStream>
net::awaitable<bool> Session::ServeOne(AsyncStream& stream) {
  RequestReader in(shared_.limits);  // keeps the body's memory share and file to the end
  ReadResult read = co_await in.ReadHeader(stream);
  if (read.gone) co_return true;  // nothing to answer to
  // From here the body, or the refusal, is timed by silence alone.
  watch_.HeaderArrived();
  AnswerTally tally{*shared_.counters};
  auto refuse = [&](int status, bool head, bool read_whole) {
    tally.status = status;
    return Refuse(stream, status, head, read_whole);
  };
  if (read.refusal) co_return co_await refuse(read.refusal, false, false);
  // While every worker and every place in the queue is taken, the client gets its 503
  // without its body being taken in.
  if (shared_.ServingIsFull()) co_return co_await refuse(503, in.IsHead(), false);
  read = co_await in.ReadBody(stream);
  if (read.gone) co_return true;
  // Dropped while its last bytes were on their way in (a stop, silence): the read finished,
  // but nobody is there to take an answer, so nothing runs.
  if (watch_.Closed()) co_return true;
  if (read.refusal) co_return co_await refuse(read.refusal, false, false);
  if (shared_.ServingIsFull()) co_return co_await refuse(503, in.IsHead(), true);

  ++shared_.serving;
  struct Served {
    std::size_t& count;
    ~Served() { --count; }
  } served{shared_.serving};
  HttpRequest req = in.TakeRequest(peer_, local_port_);
  HttpResponse res;
  // The handler may take as long as the database does; silence counts again from its answer.
  watch_.Enter(ConnectionTable::Phase::kHandling);
  AnswerInterest interest;
  AnswerWatcher* const watcher = shared_.answer_watcher;
  auto handle = [&] {
    Dispatch(shared_.handler, shared_.every_method, req, res);
    if (watcher) interest = watcher->WantsAnswer(shared_.number, req);
  };
  co_await RunOnWorker(shared_.workers, handle);
  watch_.Enter(ConnectionTable::Phase::kAnswering);
  tally.status = res.status;
  // The watcher's copy is taken as the answer goes out: a file is read once, by the writer.
  std::optional<AnswerTap> tap;
  if (interest) tap.emplace(shared_.answer_keep_bytes);
  co_await WriteResponse(stream, res, req.method == "HEAD", tap ? &*tap : nullptr);
  if (!tap) co_return true;
  if (auto copy = std::move(*tap).Bytes()) {
    watcher->Answered(shared_.number, std::move(req), std::move(*copy),
                      std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() -
                                                                            tally.began),
                      std::move(interest.tag));
  }
  co_return true;
}

// Reads and drops, for a while, what is left of a request that was answered before it was
// read whole.
net::awaitable<void> DrainRest(ConnectionStream& tcp) {
  std::vector<char> sink(kDrainChunkBytes);
  std::size_t drained = 0;
  tcp.expires_after(kDrainTime);
  while (drained < kDrainBytes) {
    auto [ec, got] = co_await tcp.async_read_some(net::buffer(sink), kTuple);
    if (ec) break;
    drained += got;
  }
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
  tcp.rate_policy().counters = shared.counters;
  struct Open {
    ListenerShared& shared;
    explicit Open(ListenerShared& s) : shared(s) {
      shared.counters->connections_open.fetch_add(1, std::memory_order_relaxed);
      shared.open.fetch_add(1);
    }
    ~Open() {
      shared.counters->connections_open.fetch_sub(1, std::memory_order_relaxed);
      shared.open.fetch_sub(1);
    }
  } open(shared);
  if (shared.stopping) co_return;  // accepted just before the listener stopped; never read
  const ConnectionHook& hook = shared.hook;
  // Asked at each event: the operator may change their mind meanwhile.
  if (hook.wanted && hook.wanted()) {
    // Run on a worker: the event loop never waits for the disk.
    auto arrived = [&] { hook.arrived(peer); };
    co_await RunOnWorker(shared.workers, arrived);
  }
  Session session(shared, watch, peer, local_port);
  try {
    if (shared.tls && local_port == kTlsPort) {
      beast::ssl_stream<ConnectionStream&> tls_stream(tcp, *shared.tls);
      auto [hec] = co_await tls_stream.async_handshake(net::ssl::stream_base::server, kTuple);
      if (!hec) {
        if (shared.relay) {
          co_await ServeRelay(shared, watch, tls_stream, tcp, peer, local_port);
        } else {
          co_await session.ServeOne(tls_stream);
        }
        tcp.expires_after(std::chrono::seconds(2));
        co_await tls_stream.async_shutdown(kTuple);
      }
    } else {
      const bool whole = shared.relay
                             ? co_await ServeRelay(shared, watch, tcp, tcp, peer, local_port)
                             : co_await session.ServeOne(tcp);
      tcp.socket().shutdown(tcp::socket::shutdown_send, ec);
      if (!whole) co_await DrainRest(tcp);
    }
  } catch (const std::exception&) {
    // A broken connection (or a file that failed mid-answer) ends only this connection.
  }
  tcp.socket().close(ec);
  if (hook.wanted && hook.wanted()) hook.ended(peer);
}

}  // namespace veltra
