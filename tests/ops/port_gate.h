// A TCP relay on a loopback port of its own to another address, which a test opens and
// closes: open, it passes every connection on; closed, it cuts the connections it was
// relaying and resets each new one at once, as a stopped server's port would refuse it. The
// listening socket stays open throughout, so no other process can take the port while the
// relay is closed. Tests put it between the service and a database they cannot stop
// themselves.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <future>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio.hpp>

namespace veltra::testing {

class PortGate {
 public:
  PortGate(const std::string& host, std::uint16_t port)
      : target_(boost::asio::ip::make_address(host), port), acceptor_(ioc_) {
    const tcp::endpoint here(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(here.protocol());
    acceptor_.bind(here);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    Accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~PortGate() {
    OnLoop([this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      CutAll();
    });
    work_.reset();
    ioc_.stop();
    thread_.join();
  }

  std::uint16_t Port() const { return port_; }
  void Close() {
    OnLoop([this] {
      open_ = false;
      CutAll();
    });
  }
  void Open() {
    OnLoop([this] { open_ = true; });
  }

 private:
  using tcp = boost::asio::ip::tcp;

  // Runs `fn` on the relay's thread and waits for it; what it throws is thrown here, in the
  // test's own thread.
  template <typename Fn>
  void OnLoop(Fn fn) {
    std::promise<void> done;
    boost::asio::post(ioc_, [&] {
      try {
        fn();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    done.get_future().get();
  }

  void CutAll() {
    boost::system::error_code ignored;
    for (auto& s : sockets_) s->close(ignored);
    sockets_.clear();
  }

  // Closes `socket` with a reset rather than an orderly end, as a port nobody listens on does.
  static void Reset(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }

  void Accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket client) {
      if (ec == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (ec) return Accept();  // this connection failed, not the port
      if (!open_) {
        Reset(client);
        return Accept();
      }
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
  bool open_ = true;                                 // on the relay's thread only
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace veltra::testing
