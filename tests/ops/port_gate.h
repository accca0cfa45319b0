// A TCP relay on a loopback port of its own to another address, which a test opens and
// closes: open, it passes every connection on; closed, nothing listens on its port (as with
// a server that was stopped) and the connections it was relaying are cut. Tests put it
// between the service and a database they cannot stop themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <array>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio.hpp>

namespace veltra::testing {

class PortGate {
 public:
  PortGate(const std::string& host, std::uint16_t port)
      : target_(boost::asio::ip::make_address(host), port), acceptor_(ioc_) {
    OnLoop([this] { Listen(0); });
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~PortGate() {
    Close();
    work_.reset();
    ioc_.stop();
    thread_.join();
  }

  std::uint16_t Port() const { return port_; }
  void Close() {
    OnLoop([this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      for (auto& s : sockets_) s->close(ignored);
      sockets_.clear();
    });
  }
  void Open() {
    OnLoop([this] { Listen(port_); });
  }

 private:
  using tcp = boost::asio::ip::tcp;

  // Runs `fn` on the relay's thread and waits for it (at once before the thread runs).
  template <typename Fn>
  void OnLoop(Fn fn) {
    if (!thread_.joinable()) return fn();
    std::promise<void> done;
    boost::asio::post(ioc_, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

  void Listen(std::uint16_t port) {
    const tcp::endpoint here(boost::asio::ip::make_address("127.0.0.1"), port);
    acceptor_.open(here.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(here);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    Accept();
  }

  void Accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket client) {
      if (ec) return;  // closed
      auto from = std::make_shared<tcp::socket>(std::move(client));
      auto to = std::make_shared<tcp::socket>(ioc_);
      sockets_.push_back(from);
      sockets_.push_back(to);
      to->async_connect(target_, [this, from, to](boost::system::error_code cec) {
        if (cec) {
          boost::system::error_code ignored;
          from->close(ignored);
          return;
        }
        Pipe(from, to);
        Pipe(to, from);
      });
      Accept();
    });
  }

  // Copies what `from` sends to `to` until either end closes, then closes both.
  void Pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    auto buffer = std::make_shared<std::array<char, 16384>>();
    from->async_read_some(boost::asio::buffer(*buffer), [this, from, to, buffer](
                                                            boost::system::error_code ec, std::size_t n) {
      if (ec) {
        boost::system::error_code ignored;
        to->close(ignored);
        from->close(ignored);
        return;
      }
      boost::asio::async_write(*to, boost::asio::buffer(buffer->data(), n),
                               [this, from, to, buffer](boost::system::error_code wec, std::size_t) {
                                 if (wec) {
                                   boost::system::error_code ignored;
                                   from->close(ignored);
                                   return;
                                 }
                                 Pipe(from, to);
                               });
    });
  }

  const tcp::endpoint target_;
  boost::asio::io_context ioc_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
      ioc_.get_executor()};
  tcp::acceptor acceptor_;
  std::list<std::shared_ptr<tcp::socket>> sockets_;  // on the relay's thread only
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace veltra::testing
