#include "host/http_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace veltra {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
using SteadyClock = std::chrono::steady_clock;
#ifdef _WIN32
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif
constexpr std::uint16_t kTlsPort = 443;
constexpr std::size_t kChunkBytes = 64 * 1024;
// After an answer to a request we did not read whole, the rest is read and dropped for a
// while so the client sees the answer instead of a reset connection.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kDrainBytes = 16u << 20;
constexpr std::size_t kWritePieceBytes = 256u << 10;
// How often connections are checked for silence.
constexpr auto kSweepInterval = std::chrono::milliseconds(250);
// After a failed accept (out of descriptors and the like), before the next one.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
constexpr auto kAcceptReportInterval = std::chrono::minutes(1);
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

bool IsMultipart(std::string_view content_type) {
  constexpr std::string_view kMultipart = "multipart/form-data";
  for (std::size_t at = 0; at + kMultipart.size() <= content_type.size(); ++at) {
    bool same = true;
    for (std::size_t k = 0; k < kMultipart.size() && same; ++k) {
      char c = content_type[at + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == kMultipart[k];
    }
    if (same) return true;
  }
  return false;
}

// Bytes of request bodies held in memory by all listeners together.
std::atomic<std::uint64_t> inflight_bytes{0};

// A request's share of that total, given back when the request is done.
class InflightReservation {
 public:
  InflightReservation() = default;
  InflightReservation(const InflightReservation&) = delete;
  InflightReservation& operator=(const InflightReservation&) = delete;
  ~InflightReservation() { inflight_bytes.fetch_sub(held_); }

  // Raises the share to `bytes`; false, and no change, when the total would pass `limit`.
  bool Grow(std::uint64_t bytes, std::uint64_t limit) {
    if (bytes <= held_) return true;
    const std::uint64_t more = bytes - held_;
    std::uint64_t total = inflight_bytes.load();
    do {
      if (total + more > limit || total + more < total) return false;
    } while (!inflight_bytes.compare_exchange_weak(total, total + more));
    held_ = bytes;
    return true;
  }

 private:
  std::uint64_t held_ = 0;
};

// A request body kept in a file of the temporary folder while its request is served,
// removed afterwards.
class SpoolFile {
 public:
  SpoolFile() = default;
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  ~SpoolFile() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  bool Open(http::file_body::value_type& body, const std::filesystem::path& spool_folder) {
    std::error_code ec;
    const std::filesystem::path folder =
        spool_folder.empty() ? std::filesystem::temp_directory_path(ec) : spool_folder;
    if (ec) return false;
    static std::atomic<std::uint64_t> counter{0};
    static const std::uint64_t seed = std::random_device{}();
    for (int attempt = 0; attempt < 4; ++attempt) {
      const std::uint64_t unique =
          (seed << 32) ^ counter.fetch_add(1) ^
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      char name[48];
      std::snprintf(name, sizeof name, "veltra-body-%016llx.tmp",
                    static_cast<unsigned long long>(unique));
      const std::filesystem::path path = folder / name;
      const auto u8 = path.u8string();
      boost::system::error_code open_ec;
      body.open(std::string(u8.begin(), u8.end()).c_str(), beast::file_mode::write_new, open_ec);
      if (!open_ec) {
        path_ = path;
        return true;
      }
    }
    return false;
  }
  // The body's file is closed before anyone else opens it (Windows would not share it).
  void Close(http::file_body::value_type& body) {
    boost::system::error_code ignored;
    body.file().close(ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string ReasonText(int status) {
  return std::string(http::obsolete_reason(static_cast<http::status>(status)));
}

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

class ConnectionWatch;

// Lets a connection's stream report every transfer, so that silence is measured from the
// last byte that moved, not from the start of a request.
class ActivityPolicy {
 public:
  ConnectionWatch* watch = nullptr;

 private:
  friend class beast::rate_policy_access;
  std::size_t available_read_bytes() const noexcept {
    return (std::numeric_limits<std::size_t>::max)();
  }
  // Windows completes a send only once all of its bytes are gone, so a large answer is
  // sent in pieces for its progress to be seen.
  std::size_t available_write_bytes() const noexcept { return kWritePieceBytes; }
  void transfer_read_bytes(std::size_t n) noexcept;
  void transfer_write_bytes(std::size_t n) noexcept { transfer_read_bytes(n); }
  void on_timer() noexcept {}
};

using Stream = beast::basic_stream<tcp, net::any_io_executor, ActivityPolicy>;

// A listener's connections by what they are doing, each list with the one silent longest
// first. Used on the listener's event loop only.
class ConnectionTable {
 public:
  enum class Phase { kReading, kHandling, kAnswering, kClosed };
  struct Entry {
    Stream* stream;
    SteadyClock::time_point last;
    Phase phase;
  };
  using Iterator = std::list<Entry>::iterator;

  Iterator Add(Stream& stream) {
    return reading_.insert(reading_.end(), Entry{&stream, SteadyClock::now(), Phase::kReading});
  }
  void Remove(Iterator it) { ListOf(it->phase).erase(it); }
  void Touch(Iterator it) {
    if (it->phase != Phase::kReading && it->phase != Phase::kAnswering) return;
    it->last = SteadyClock::now();
    auto& list = ListOf(it->phase);
    list.splice(list.end(), list, it);
  }
  void Move(Iterator it, Phase to) {
    auto& from = ListOf(it->phase);
    it->phase = to;
    it->last = SteadyClock::now();
    auto& into = ListOf(to);
    into.splice(into.end(), from, it);
  }
  // Connections still sending their request (or being refused).
  std::size_t Reading() const { return reading_.size(); }
  // Closes the connection still sending that has been silent longest; false if none is.
  bool DropOldestReading() {
    if (reading_.empty()) return false;
    Drop(reading_.begin());
    return true;
  }
  // Closes every connection that has sent or taken nothing for `limit`, except those whose
  // handler is running.
  void DropSilent(SteadyClock::duration limit) {
    const auto now = SteadyClock::now();
    for (auto* list : {&reading_, &answering_}) {
      while (!list->empty() && now - list->front().last >= limit) Drop(list->begin());
    }
  }

 private:
  void Drop(Iterator it) {
    it->stream->close();  // the connection's own coroutine sees its operations fail and ends
    Move(it, Phase::kClosed);
  }
  std::list<Entry>& ListOf(Phase phase) {
    switch (phase) {
      case Phase::kReading: return reading_;
      case Phase::kAnswering: return answering_;
      default: return parked_;
    }
  }

  std::list<Entry> reading_, answering_;
  std::list<Entry> parked_;  // in a handler, or closed and about to end
};

// A connection's place in the table for as long as it lives.
class ConnectionWatch {
 public:
  ConnectionWatch(ConnectionTable& table, Stream& stream)
      : table_(table), it_(table.Add(stream)) {
    stream.rate_policy().watch = this;
  }
  ~ConnectionWatch() {
    it_->stream->rate_policy().watch = nullptr;
    table_.Remove(it_);
  }
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  void Touch() { table_.Touch(it_); }
  void Enter(ConnectionTable::Phase phase) {
    if (it_->phase != ConnectionTable::Phase::kClosed) table_.Move(it_, phase);
  }

 private:
  ConnectionTable& table_;
  ConnectionTable::Iterator it_;
};

void ActivityPolicy::transfer_read_bytes(std::size_t n) noexcept {
  if (n > 0 && watch) watch->Touch();
}

}  // namespace

std::string DefaultAnswerBody(int status) {
  return "<HTML><BODY><B>" + std::to_string(status) + " " + ReasonText(status) +
         "</B></BODY></HTML>";
}

ListenerLimits ListenerLimits::From(const TServiceSettings& s) {
  ListenerLimits limits;
  limits.max_body_bytes = s.Max_Body_Bytes;
  limits.max_header_bytes = s.Max_Header_Bytes;
  limits.read_timeout_seconds = s.Read_Timeout_Seconds;
  limits.max_connections = s.Max_Connections;
  limits.max_incoming_connections = s.Max_Incoming_Connections;
  limits.max_inflight_bytes = s.Max_Inflight_Bytes;
  return limits;
}

// One event loop per listener accepts, reads and writes every connection, TLS handshakes
// included; a request waits for no thread while it arrives. Once it is whole, its handler
// runs on a worker thread (handlers block: the database, message boxes), and the answer is
// written from the event loop again. Sockets never move between event loops, which Windows
// allows only since 8.1 (and wine not at all).
struct HttpListener::Impl {
  Impl(int n, Console& c, ListenerLimits l) : number(n), console(c), limits(l) {}

  const int number;
  Console& console;
  const ListenerLimits limits;
  Handler handler;  // set before Start, read by worker threads while active

  std::mutex control_mutex;  // serialises Start and Stop
  std::atomic<bool> active{false};
  std::atomic<std::uint16_t> port{0};
  std::unique_ptr<net::io_context> ioc;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread io_thread;
  std::shared_ptr<ssl::context> tls;
  // Touched on the event loop's thread only:
  ConnectionTable connections;
  std::size_t serving = 0;      // whole requests from their handler to the end of the answer
  SteadyClock::time_point next_accept_report{};  // failed accepts are reported once a minute

  std::mutex pool_mutex;  // guards everything below
  std::condition_variable work_ready;
  std::deque<std::function<void()>> jobs;  // handlers waiting for a worker
  std::vector<std::thread> workers;        // up to max_connections, kept until Stop
  std::size_t idle_workers = 0;
  bool stopping = false;

  net::awaitable<void> AcceptLoop();
  net::awaitable<void> SweepLoop();
  void Work();
  void Submit(std::function<void()> job);
  template <typename Fn>
  net::awaitable<void> OnWorker(Fn& fn);
  bool ServingIsFull() const { return serving >= 2ull * limits.max_connections; }
  net::awaitable<void> Serve(tcp::socket socket);
  template <typename AsyncStream>
  net::awaitable<bool> ServeOne(AsyncStream& stream, ConnectionWatch& watch,
                                const std::string& peer, std::uint16_t local_port);
  template <typename AsyncStream>
  net::awaitable<void> Write(AsyncStream& stream, HttpResponse& res, bool head);
  void Dispatch(const HttpRequest& req, HttpResponse& res);
  void Stop();
};

// Every connection is taken in and read on the event loop; beyond max_incoming_connections
// still sending their request, the one silent longest is dropped to make room.
net::awaitable<void> HttpListener::Impl::AcceptLoop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(kTuple);
    if (ec == net::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: the process goes on. The operator hears of it (once
      // a minute at most), a descriptor is freed where one is held by a client still
      // sending, and after a pause the next accept is tried.
      if (SteadyClock::now() >= next_accept_report) {
        next_accept_report = SteadyClock::now() + kAcceptReportInterval;
        console.Append(Memo::kService, "Listener " + std::to_string(number) +
                                           " could not accept a connection: " + ec.message());
      }
      connections.DropOldestReading();
      net::steady_timer pause(co_await net::this_coro::executor, kAcceptPause);
      co_await pause.async_wait(kTuple);
      continue;
    }
    if (connections.Reading() >= limits.max_incoming_connections) connections.DropOldestReading();
    net::co_spawn(*ioc, Serve(std::move(socket)), net::detached);
  }
}

// Drops the connections that have been silent for the read timeout, whether still sending
// their request or taking their answer.
net::awaitable<void> HttpListener::Impl::SweepLoop() {
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    timer.expires_after(kSweepInterval);
    auto [ec] = co_await timer.async_wait(kTuple);
    if (ec) co_return;
    connections.DropSilent(std::chrono::seconds(limits.read_timeout_seconds));
  }
}

void HttpListener::Impl::Submit(std::function<void()> job) {
  std::lock_guard lock(pool_mutex);
  jobs.push_back(std::move(job));
  if (idle_workers < jobs.size() && workers.size() < limits.max_connections) {
    try {
      workers.emplace_back([this] { Work(); });
      return;
    } catch (const std::system_error&) {
      // No thread to be had now: the job waits for a worker that is busy, or for the
      // thread the next job starts.
    }
  }
  work_ready.notify_one();
}

void HttpListener::Impl::Work() {
  std::unique_lock lock(pool_mutex);
  for (;;) {
    ++idle_workers;
    work_ready.wait(lock, [&] { return stopping || !jobs.empty(); });
    --idle_workers;
    if (stopping) return;
    auto job = std::move(jobs.front());
    jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

// Runs `fn` on a worker thread; the coroutine goes on on the event loop when it has run.
template <typename Fn>
net::awaitable<void> HttpListener::Impl::OnWorker(Fn& fn) {
  auto loop = co_await net::this_coro::executor;
  co_await net::async_initiate<decltype(net::use_awaitable), void()>(
      [this, &fn, loop](auto resume) {
        auto shared = std::make_shared<decltype(resume)>(std::move(resume));
        Submit([&fn, loop, shared] {
          fn();
          net::post(loop, [shared] { (*shared)(); });
        });
      },
      net::use_awaitable);
}

void HttpListener::Impl::Dispatch(const HttpRequest& req, HttpResponse& res) {
  const bool known = req.method == "GET" || req.method == "HEAD" || req.method == "POST";
  if (!known || !handler) return;
  try {
    handler(req, res);
  } catch (const std::exception& e) {
    AnswerError(res, e.what());
  } catch (...) {
    AnswerError(res, "Unknown error");
  }
}

template <typename AsyncStream>
net::awaitable<void> HttpListener::Impl::Write(AsyncStream& stream, HttpResponse& res,
                                              bool head) {
  if (!res.HasContent()) {
    // The default page is HTML whatever type the handler had chosen for its own answer.
    res.body = DefaultAnswerBody(res.status);
    res.stream.reset();
    res.content_type = "text/html";
    res.charset = "utf-8";
  }
  // Text answers default to UTF-8; a streamed file carries only its media type unless the
  // handler named a charset.
  std::string content_type = res.content_type.empty() ? std::string("text/html") : res.content_type;
  if (!res.charset.empty()) {
    content_type += "; charset=" + res.charset;
  } else if (!res.stream) {
    content_type += "; charset=utf-8";
  }
  auto fill_header = [&](auto& message) {
    message.version(11);
    message.result(static_cast<unsigned>(res.status));
    message.set(http::field::content_type, content_type);
    for (const auto& [name, value] : res.headers) message.insert(name, value);
    message.keep_alive(false);
  };
  if (!res.stream) {
    http::response<http::string_body> message;
    fill_header(message);
    message.content_length(res.body.size());
    if (!head) message.body() = std::move(res.body);
    http::response_serializer<http::string_body> sr{message};
    if (head) {
      co_await http::async_write_header(stream, sr, kTuple);
    } else {
      co_await http::async_write(stream, sr, kTuple);
    }
    co_return;
  }
  http::response<http::buffer_body> message;
  fill_header(message);
  std::uint64_t left = res.stream->Size();
  message.content_length(left);
  message.body().data = nullptr;
  message.body().more = true;
  http::response_serializer<http::buffer_body> sr{message};
  auto [ec, n] = co_await http::async_write_header(stream, sr, kTuple);
  if (ec || head) co_return;
  std::vector<char> chunk(kChunkBytes);
  while (left > 0) {
    std::size_t got = res.stream->Read(chunk.data(), static_cast<std::size_t>(
                                                        std::min<std::uint64_t>(left, chunk.size())));
    if (got == 0) throw std::runtime_error("file ended early");  // drops the connection
    left -= got;
    message.body().data = chunk.data();
    message.body().size = got;
    message.body().more = left > 0;
    auto [wec, wn] = co_await http::async_write(stream, sr, kTuple);
    if (wec == http::error::need_buffer) continue;
    if (wec) co_return;
  }
  if (!sr.is_done()) {
    message.body().data = nullptr;
    message.body().size = 0;
    message.body().more = false;
    co_await http::async_write(stream, sr, kTuple);
  }
}

// Reads and answers one request. Returns true when the request was read whole (the
// connection may be closed at once), false when unread input may remain.
template <typename AsyncStream>
net::awaitable<bool> HttpListener::Impl::ServeOne(AsyncStream& stream, ConnectionWatch& watch,
                                                  const std::string& peer,
                                                  std::uint16_t local_port) {
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> head;
  head.header_limit(limits.max_header_bytes);
  head.body_limit(limits.max_body_bytes);
  auto [ec, n] = co_await http::async_read_header(stream, buffer, head, kTuple);
  HttpResponse res;
  if (ec) {
    if (IsQuietEnd(ec)) co_return true;  // nothing to answer to
    res.status = StatusForReadError(ec);
    co_await Write(stream, res, false);
    co_return false;
  }

  // While every worker and every place in the queue is taken, the client gets its 503
  // without its body being taken in.
  if (ServingIsFull()) {
    res.status = 503;
    co_await Write(stream, res, head.get().method() == http::verb::head);
    co_return false;
  }

  // Large multipart bodies go to a file as they arrive; every other body is held in memory
  // and counts against the memory all requests in flight may hold together.
  const auto length = head.content_length();
  const bool spool = limits.spool_above_bytes > 0 &&
                     IsMultipart(head.get()[http::field::content_type]) &&
                     (!length || *length > limits.spool_above_bytes);
  InflightReservation held;
  if (!held.Grow(spool ? limits.spool_above_bytes : length.value_or(0),
                 limits.max_inflight_bytes)) {
    res.status = 503;
    co_await Write(stream, res, false);
    co_return false;
  }
  SpoolFile spooled;
  std::optional<http::request_parser<http::string_body>> in_memory;
  std::optional<http::request_parser<http::file_body>> in_file;
  if (spool) {
    in_file.emplace(std::move(head));
    in_file->body_limit(limits.max_body_bytes);
    if (!spooled.Open(in_file->get().body(), limits.spool_folder)) {
      res.status = 503;
      co_await Write(stream, res, false);
      co_return false;
    }
  } else {
    in_memory.emplace(std::move(head));
    in_memory->body_limit(limits.max_body_bytes);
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
      if (!ec && !held.Grow(in_memory->get().body().size(), limits.max_inflight_bytes)) {
        res.status = 503;
        co_await Write(stream, res, false);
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
    co_await Write(stream, res, false);
    co_return false;
  }
  if (ServingIsFull()) {
    res.status = 503;
    co_await Write(stream, res, base.method() == http::verb::head);
    co_return true;
  }
  ++serving;
  struct Served {
    std::size_t& count;
    ~Served() { --count; }
  } served{serving};

  std::string body;
  http::request<http::empty_body> message;
  if (spool) {
    spooled.Close(in_file->get().body());
    message = http::request<http::empty_body>(std::move(in_file->get().base()));
  } else {
    body = std::move(in_memory->get().body());
    message = http::request<http::empty_body>(std::move(in_memory->get().base()));
  }
  HttpRequest req;
  req.method = std::string(message.method_string());
  req.target = std::string(message.target());
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& field : message) {
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  req.body = std::move(body);
  if (spool) req.body_file = spooled.Path();
  req.peer_address = peer;
  req.local_port = local_port;

  // The handler may take as long as the database does; silence counts again from its answer.
  watch.Enter(ConnectionTable::Phase::kHandling);
  auto handle = [&] { Dispatch(req, res); };
  co_await OnWorker(handle);
  watch.Enter(ConnectionTable::Phase::kAnswering);
  co_await Write(stream, res, req.method == "HEAD");
  co_return true;
}

net::awaitable<void> HttpListener::Impl::Serve(tcp::socket socket) {
  boost::system::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  const std::string peer = ec ? std::string() : remote.address().to_string();
  auto local = socket.local_endpoint(ec);
  const std::uint16_t local_port = ec ? 0 : local.port();
  Stream tcp(std::move(socket));
  ConnectionWatch watch(connections, tcp);
  // The switch is read at each event: the operator may tick or untick it meanwhile.
  if (number == 1 && console.IsOn(Switch::kLogConnect)) {
    // The log file is written on a worker: the event loop never waits for the disk.
    auto log = [&] {
      console.Append(Memo::kConnect, peer);
      try {
        console.AppendConnectionLog(peer);
      } catch (const std::exception& e) {
        LogServiceRaw(console, std::string("connection log: ") + e.what());
      }
    };
    co_await OnWorker(log);
  }
  try {
    if (local_port == kTlsPort) {
      beast::ssl_stream<Stream&> tls_stream(tcp, *tls);
      auto [hec] = co_await tls_stream.async_handshake(ssl::stream_base::server, kTuple);
      if (!hec) {
        co_await ServeOne(tls_stream, watch, peer, local_port);
        tcp.expires_after(std::chrono::seconds(2));
        co_await tls_stream.async_shutdown(kTuple);
      }
    } else {
      bool whole = co_await ServeOne(tcp, watch, peer, local_port);
      tcp.socket().shutdown(tcp::socket::shutdown_send, ec);
      if (!whole) {
        std::vector<char> sink(kChunkBytes);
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
  if (number == 1 && console.IsOn(Switch::kLogConnect)) console.Append(Memo::kDisconnect, peer);
}

void HttpListener::Impl::Stop() {
  std::lock_guard control(control_mutex);
  if (!active) return;
  net::post(*ioc, [this] {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  });
  // Handlers under way run to their end; those not started are dropped with their
  // connections, as are answers still being written.
  std::vector<std::thread> stopped;
  {
    std::lock_guard lock(pool_mutex);
    stopping = true;
    stopped.swap(workers);
  }
  work_ready.notify_all();
  for (auto& w : stopped) w.join();
  ioc->stop();
  io_thread.join();
  {
    std::lock_guard lock(pool_mutex);
    jobs.clear();
    stopping = false;
    idle_workers = 0;
  }
  acceptor.reset();
  ioc.reset();  // closes every connection left
  serving = 0;
  next_accept_report = {};
  tls.reset();
  port = 0;
  active = false;
}

HttpListener::HttpListener(int number, Console& console, ListenerLimits limits)
    : impl_(std::make_unique<Impl>(number, console, limits)) {}

HttpListener::~HttpListener() { impl_->Stop(); }

void HttpListener::SetHandler(Handler handler) {
  std::lock_guard control(impl_->control_mutex);
  if (impl_->active) throw std::logic_error("SetHandler on an active listener");
  impl_->handler = std::move(handler);
}

void HttpListener::Start(std::uint16_t port, const TlsFiles& files) {
  Impl& l = *impl_;
  std::lock_guard control(l.control_mutex);
  if (l.active) return;
  l.tls = LoadTls(files);
  auto ioc = std::make_unique<net::io_context>(1);
  auto acceptor = std::make_unique<tcp::acceptor>(*ioc);
  boost::system::error_code ec;
  tcp::endpoint endpoint(tcp::v4(), port);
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
    l.tls.reset();
    // Windows answers "access denied" for a port another socket holds exclusively.
    if (ec == net::error::address_in_use || (kOnWindows && ec == net::error::access_denied)) {
      throw std::runtime_error("Could not bind socket. Address and port are already in use.");
    }
    throw std::runtime_error("Could not bind socket on port " + std::to_string(port) + ": " +
                             ec.message());
  }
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
}

void HttpListener::Stop() { impl_->Stop(); }

bool HttpListener::Active() const { return impl_->active; }

std::uint16_t HttpListener::LocalPort() const { return impl_->port; }

}  // namespace veltra
