#include "http/relay.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/old_link.h"
#include "http/relay_session.h"
#include "http/request_body.h"
#include "http/request_reader.h"

namespace veltra {
namespace {

// How often a relayed connection checks the old service's silence.
constexpr auto kWatchStep = std::chrono::milliseconds(100);
// Of every answer, enough for its status line.
constexpr std::size_t kHeadBytes = 4096;

// A request body as the relay keeps it: its first bytes, up to a bound, the rest counted.
struct KeptBody {
  struct value_type {
    std::string data;
    std::size_t bound = 0;
    bool cut = false;
  };
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      ec = {};
      std::size_t n = 0;
      for (const auto buffer : beast::buffers_range_ref(buffers)) {
        const std::string_view piece(static_cast<const char*>(buffer.data()), buffer.size());
        const std::size_t room = body_.bound - std::min(body_.bound, body_.data.size());
        if (piece.size() > room) body_.cut = true;
        body_.data.append(piece.substr(0, room));
        n += buffer.size();
      }
      return n;
    }
    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// What one relayed connection has seen of its request and its answer.
class Exchange {
 public:
  Exchange(ListenerShared& shared, ConnectionWatch& watch)
      : shared_(shared), setup_(*shared.relay), watch_(watch) {
    parser_.header_limit(shared.limits.max_header_bytes);
    parser_.body_limit((std::numeric_limits<std::uint64_t>::max)());
    parser_.eager(true);
    parser_.get().body().bound = setup_.keep_bytes;
  }

  // Bytes from the client, as they came.
  void TookFromClient(std::string_view bytes) {
    if (whole_ || failed_) return;
    if (keep_request_) Keep(request_bytes_, bytes, keep_request_);
    pending_.append(bytes);
    while (!pending_.empty() && !parser_.is_done()) {
      boost::system::error_code ec;
      const std::size_t used = parser_.put(net::buffer(pending_), ec);
      pending_.erase(0, used);
      if (ec == http::error::need_more) break;
      if (ec) {
        failed_ = true;  // not HTTP as we read it: relayed all the same, kept for nobody
        return;
      }
      if (used == 0) break;
    }
    if (!header_seen_ && parser_.is_header_done()) {
      header_seen_ = true;
      watch_.HeaderArrived();
    }
    if (parser_.is_done()) {
      whole_ = true;
      whole_at_ = last_old_ = SteadyClock::now();
      // Bytes after the request's end are not the request's.
      if (keep_request_ && request_bytes_.size() >= pending_.size()) {
        request_bytes_.resize(request_bytes_.size() - pending_.size());
      }
      watch_.Enter(ConnectionTable::Phase::kHandling);
      if (setup_.watcher) {
        AnswerInterest interest = setup_.watcher->WantsAnswer(shared_.number, Request());
        keep_answer_ = interest.keep_answer;
        tag_ = std::move(interest.tag);
      } else {
        keep_answer_ = false;
      }
      if (!keep_answer_) answer_bytes_.clear();
    } else if (pending_.size() > shared_.limits.max_header_bytes) {
      failed_ = true;
    }
  }

  // Bytes from the old service, before they go to the client.
  void TookFromOld(std::string_view bytes) {
    if (!answer_started_) {
      answer_started_ = true;
      watch_.Enter(ConnectionTable::Phase::kAnswering);
    }
    last_old_ = SteadyClock::now();
    if (head_.size() < kHeadBytes) head_.append(bytes.substr(0, kHeadBytes - head_.size()));
    if (keep_answer_) {
      Keep(answer_bytes_, bytes, keep_answer_);
      if (!keep_answer_) answer_cut_ = true;
    }
  }

  bool Whole() const { return whole_; }
  // The old service has not begun its answer within the answer timeout.
  bool OldIsSlow() const {
    return whole_ && !answer_started_ && setup_.answer_timeout.count() > 0 &&
           SteadyClock::now() - whole_at_ > setup_.answer_timeout;
  }
  // The old service's answer has begun and fell silent for the read timeout.
  bool OldIsLate() const {
    return answer_started_ && SteadyClock::now() - last_old_ >
                                  std::chrono::seconds(shared_.limits.read_timeout_seconds);
  }

  // Counts the answer and tells the watcher; `answered`: the old service closed after it;
  // `timed_out`: the relay gave up waiting for it to begin.
  void Finish(bool answered, bool timed_out, const std::string& peer, std::uint16_t local_port) {
    const int status = AnswerStatus(head_);
    if (answered && status) {
      shared_.counters->CountAnswer(status, SteadyClock::now() - whole_at_);
    }
    if (!setup_.watcher) return;
    RelayedExchange x;
    x.request_whole = whole_;
    if (header_seen_) x.request = Request();
    x.request.peer_address = peer;
    x.request.local_port = local_port;
    x.request_kept = whole_ && keep_request_ && !parser_.get().body().cut;
    if (x.request_kept) x.request_bytes = std::move(request_bytes_);
    x.answered = answered && answer_started_;
    x.old_timed_out = timed_out;
    x.answer_kept = x.answered && keep_answer_ && !answer_cut_;
    x.old_status = status;
    if (x.answer_kept) x.answer_bytes = std::move(answer_bytes_);
    x.tag = std::move(tag_);
    if (whole_) {
      x.old_time = std::chrono::duration_cast<std::chrono::microseconds>(last_old_ - whole_at_);
    }
    setup_.watcher->Relayed(shared_.number, std::move(x));
  }

 private:
  HttpRequest Request() const {
    HttpRequest req = RequestFromHeader(parser_.get().base());
    req.body = parser_.get().body().data;
    return req;
  }

  // Appends to a kept copy while its share of memory allows; `keep` turns false when not.
  void Keep(std::string& copy, std::string_view bytes, bool& keep) {
    const std::uint64_t want = request_bytes_.size() + answer_bytes_.size() + bytes.size();
    if (copy.size() + bytes.size() > setup_.keep_bytes ||
        !held_.Grow(want, shared_.limits.max_inflight_bytes)) {
      keep = false;
      copy.clear();
      copy.shrink_to_fit();
      return;
    }
    copy.append(bytes);
  }

  ListenerShared& shared_;
  const RelaySetup& setup_;
  ConnectionWatch& watch_;
  http::request_parser<KeptBody> parser_;
  std::string pending_;  // client bytes the parser has not taken yet
  bool header_seen_ = false, whole_ = false, failed_ = false;
  SteadyClock::time_point whole_at_{}, last_old_{};
  InflightReservation held_;
  bool keep_request_ = true;
  std::string request_bytes_;
  bool keep_answer_ = true;  // until the request is whole and the watcher has said
  bool answer_started_ = false, answer_cut_ = false;
  std::string answer_bytes_;
  std::string head_;  // the answer's first bytes, kept whatever the watcher wants: its status
  std::string tag_;   // the watcher's, once the request was whole
};

}  // namespace

template <typename Client>
net::awaitable<bool> ServeRelay(ListenerShared& shared, ConnectionWatch& watch, Client& client,
                                ConnectionStream& client_tcp, const std::string& peer,
                                std::uint16_t local_port) {
  using namespace net::experimental::awaitable_operators;
  const RelaySetup& setup = *shared.relay;
  const auto executor = co_await net::this_coro::executor;
  const auto timeout = std::chrono::seconds(shared.limits.read_timeout_seconds);
  Exchange exchange(shared, watch);
  OldLink old(executor, setup.target, setup.tls.get());
  // Left unfilled: a relayed request should not pay for clearing what it is about to read.
  const auto up = std::make_unique_for_overwrite<char[]>(kRelayPieceBytes);
  if (!co_await old.Connect(timeout)) {
    // Nobody to relay to: the request is read for the report, then the connection closes.
    while (!exchange.Whole()) {
      auto [ec, n] = co_await client.async_read_some(net::buffer(up.get(), kRelayPieceBytes), kTuple);
      if (ec) break;
      exchange.TookFromClient(std::string_view(up.get(), n));
    }
    exchange.Finish(false, false, peer, local_port);
    co_return exchange.Whole();
  }

  bool finished = false, answered = false, timed_out = false;
  net::steady_timer watchdog(executor);
  auto upstream = [&]() -> net::awaitable<void> {
    for (;;) {
      auto [ec, n] = co_await client.async_read_some(net::buffer(up.get(), kRelayPieceBytes), kTuple);
      if (ec) {
        // A client gone before its request was whole leaves nothing to answer.
        if (!exchange.Whole()) old.Close();
        co_return;
      }
      exchange.TookFromClient(std::string_view(up.get(), n));
      if (co_await old.Write(net::buffer(up.get(), n))) co_return;
    }
  };
  auto downstream = [&]() -> net::awaitable<void> {
    const auto piece = std::make_unique_for_overwrite<char[]>(kRelayPieceBytes);
    for (;;) {
      auto [ec, n] = co_await old.ReadSome(net::buffer(piece.get(), kRelayPieceBytes));
      if (n > 0) {
        exchange.TookFromOld(std::string_view(piece.get(), n));
        auto [wec, written] =
            co_await net::async_write(client, net::buffer(piece.get(), n), kTuple);
        if (wec) break;
      }
      if (ec) {
        answered = EndedCleanly(ec);
        break;
      }
    }
    finished = true;
    watchdog.cancel();
    client_tcp.cancel();  // the upstream's read ends
    old.Close();
  };
  auto watch_old = [&]() -> net::awaitable<void> {
    while (!finished) {
      watchdog.expires_after(kWatchStep);
      co_await watchdog.async_wait(kTuple);
      timed_out = !finished && exchange.OldIsSlow();
      if (timed_out || (!finished && exchange.OldIsLate())) {
        old.Close();
        co_return;
      }
    }
  };
  co_await (upstream() && downstream() && watch_old());
  exchange.Finish(answered, timed_out, peer, local_port);
  co_return exchange.Whole();
}

template net::awaitable<bool> ServeRelay(ListenerShared&, ConnectionWatch&, ConnectionStream&,
                                         ConnectionStream&, const std::string&, std::uint16_t);
template net::awaitable<bool> ServeRelay(ListenerShared&, ConnectionWatch&,
                                         beast::ssl_stream<ConnectionStream&>&, ConnectionStream&,
                                         const std::string&, std::uint16_t);

}  // namespace veltra
