// A listener that relays: every connection's bytes go, as they arrive, to the service this
// one stands in front of (the old service), and the old service's bytes come back to the
// client as they arrive, byte for byte, until the old service closes the connection after its
// answer. Beside the stream the relay reads the request as a listener would (its header, and
// its body up to a bound) and keeps the answer's bytes, also up to a bound, for whoever
// watches: the watcher learns of each exchange after the client has its answer, and nothing
// the watcher does delays the client.
// When the old service cannot be reached, resets the connection, has not begun its answer
// within the setup's answer timeout once the request is whole, or falls silent for the
// listener's read timeout once its answer has begun, the client's connection is closed
// without an answer (or the rest of it), as a dead old service would leave it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"

namespace boost::asio::ssl {
class context;
}

namespace veltra {

// Where the old service listens, and how its certificate is checked when it speaks TLS.
struct RelayTarget {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  bool tls = false;         // the old service's port is 443
  std::string ca_file;      // the CA its certificate is checked against (PEM)
  bool trust_any = false;   // its certificate is accepted as it is (a clinic's self-signed one)
};

// The TLS client side for `target`; throws with the operator's message when the CA file
// cannot be read. Null for a plain target.
std::shared_ptr<boost::asio::ssl::context> RelayClientTls(const RelayTarget& target);

// What a watcher says of a whole request: whether it wants the answer's bytes, and a text of
// its own that comes back with the exchange, so that it reads each request only once.
struct AnswerInterest {
  AnswerInterest(bool keep = false, std::string t = {}) : keep_answer(keep), tag(std::move(t)) {}
  explicit operator bool() const { return keep_answer; }
  bool keep_answer;
  std::string tag;
};

// One relayed request, as the relay saw it.
struct RelayedExchange {
  // Header and body as a handler would see them (the peer and port included); the body up
  // to the relay's bound, whole when `request_kept`.
  HttpRequest request;
  bool request_whole = false;  // read to its end (as HTTP frames it)
  bool request_kept = false;   // request.body and request_bytes hold all of it
  std::string request_bytes;   // as received, when kept
  bool answered = false;       // the old service answered and closed the connection after it
  bool answer_kept = false;    // answer_bytes hold all of the answer
  std::string answer_bytes;    // as sent to the client, when kept
  bool old_timed_out = false;  // not begun within the answer timeout: the relay gave up
  int old_status = 0;          // the answer's status (after any "100 Continue"); 0: none
  // From the request's last byte to the answer's last byte.
  std::chrono::microseconds old_time{0};
  std::string tag;  // the watcher's, once the request was whole
};

// Told of the relayed requests; on the listener's event loop, so each call must be quick.
class RelayWatcher {
 public:
  virtual ~RelayWatcher() = default;
  // The request is whole: whether its answer's bytes should be kept for Relayed.
  virtual AnswerInterest WantsAnswer(int listener, const HttpRequest& request) = 0;
  // After the client has its answer, or the old service failed it.
  virtual void Relayed(int listener, RelayedExchange exchange) = 0;
};

// Told of the answers a listener's own handler gave (a listener that does not relay), so
// that they can be compared with the old service's answers afterwards.
class AnswerWatcher {
 public:
  virtual ~AnswerWatcher() = default;
  // On a worker thread, once the handler has run: whether Answered should have this answer.
  virtual AnswerInterest WantsAnswer(int listener, const HttpRequest& request) = 0;
  // On the listener's event loop, after the answer went to the client: its bytes as sent,
  // the time from the request's header to the answer's last byte, and the tag WantsAnswer
  // gave.
  virtual void Answered(int listener, HttpRequest request, std::string answer_bytes,
                        std::chrono::microseconds time, std::string tag) = 0;
};

struct RelaySetup {
  RelayTarget target;
  std::shared_ptr<boost::asio::ssl::context> tls;  // RelayClientTls(target)
  RelayWatcher* watcher = nullptr;  // may be null; outlives the listener
  // The most of a request's bytes, and of an answer's, kept for the watcher; larger ones are
  // relayed all the same.
  std::size_t keep_bytes = 1u << 20;
  // How long the old service may take, from the request's end, to begin its answer; zero:
  // as long as it takes, as this service's own handlers may.
  std::chrono::seconds answer_timeout{0};
};

// Sends `request` to the old service and reads its answer until it closes the connection;
// nullopt when it cannot be reached, resets, or has not finished within `limit`. Blocks the
// calling thread (never a listener's event loop).
std::optional<std::string> AskOldService(const RelayTarget& target,
                                         boost::asio::ssl::context* tls,
                                         std::string_view request,
                                         std::chrono::steady_clock::duration limit,
                                         std::size_t max_answer_bytes);

// The status of the first final answer in `bytes` ("HTTP/1.1 200 OK ..."); 0 when none.
int AnswerStatus(std::string_view bytes);

}  // namespace veltra
