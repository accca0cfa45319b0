// Old services for the relay's tests that are not our HTTP engine, each a bare socket on a
// thread of its own that serves one connection: a fault the relay shared with our own
// listeners could not hide behind them.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio.hpp>

namespace veltra::testing {

// Takes one request (up to its blank line and, when it names one, its Content-Length) and
// answers bytes recorded beforehand, then closes.
class RecordedOldService {
 public:
  explicit RecordedOldService(std::string answer)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        answer_(std::move(answer)), thread_([this] { Serve(); }) {}
  ~RecordedOldService() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  std::string Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void Serve() {
    boost::system::error_code ec;
    auto socket = acceptor_.accept(ec);
    if (ec) return;
    std::string in;
    char piece[4096];
    for (;;) {
      const auto end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto at = in.find("Content-Length: ");
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
        if (in.size() >= end + 4 + length) break;
      }
      const std::size_t n = socket.read_some(boost::asio::buffer(piece), ec);
      if (ec) return;
      in.append(piece, n);
    }
    {
      std::lock_guard lock(mutex_);
      received_ = in;
    }
    boost::asio::write(socket, boost::asio::buffer(answer_), ec);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  const std::string answer_;
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// An old service that takes its time: reads one request, then answers after `delay`,
// unless the relay closes the connection first, which it notes.
class SlowOldService {
 public:
  SlowOldService(std::chrono::milliseconds delay, std::string answer)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}), delay_(delay),
        answer_(std::move(answer)), thread_([this] { Serve(); }) {}
  ~SlowOldService() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  // Once the exchange is over: whether the relay closed the connection before the answer.
  bool ClosedByRelay() {
    thread_.join();
    return closed_by_relay_;
  }

 private:
  void Serve() {
    boost::system::error_code ec;
    auto socket = acceptor_.accept(ec);
    if (ec) return;
    std::string in;
    char piece[4096];
    while (in.find("\r\n\r\n") == std::string::npos) {
      const std::size_t n = socket.read_some(boost::asio::buffer(piece), ec);
      if (ec) return;
      in.append(piece, n);
    }
    // Either the relay gives up first (its close reads as the end), or the delay passes.
    socket.async_read_some(boost::asio::buffer(piece), [&](auto read_ec, std::size_t) {
      closed_by_relay_ = read_ec != boost::asio::error::operation_aborted;
    });
    io_.run_for(delay_);
    if (closed_by_relay_) return;
    socket.cancel(ec);
    io_.restart();
    io_.run();
    if (closed_by_relay_) return;
    boost::asio::write(socket, boost::asio::buffer(answer_), ec);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  const std::chrono::milliseconds delay_;
  const std::string answer_;
  bool closed_by_relay_ = false;  // the service's own thread, then whoever joined it
  std::thread thread_;
};

}  // namespace veltra::testing
