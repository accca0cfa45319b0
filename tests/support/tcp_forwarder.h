// A database that comes up later, as a test sees it: a loopback port that refuses
// connections until Open(), and from then on carries each connection to the real server's
// port, byte for byte both ways, on a thread of its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <thread>

#include <boost/asio.hpp>

namespace veltra::testing {

class TcpForwarder {
  using tcp = boost::asio::ip::tcp;

 public:
  // `port`: where it will listen (a free one, FreePort()); `target`: the real server's.
  TcpForwarder(std::uint16_t port, std::uint16_t target) : port_(port), target_(target) {}
  ~TcpForwarder() {
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;

  std::uint16_t port() const { return port_; }

  // From now on connections are taken and carried.
  void Open() {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    acceptor_.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
    acceptor_.listen();
    Accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }

 private:

  struct Pair : std::enable_shared_from_this<Pair> {
    explicit Pair(boost::asio::io_context& ioc) : client(ioc), server(ioc) {}
    tcp::socket client, server;
    std::array<char, 16384> up{}, down{};
    void Start() {
      Pump(client, server, up);
      Pump(server, client, down);
    }
    void Pump(tcp::socket& from, tcp::socket& to, std::array<char, 16384>& buffer) {
      from.async_read_some(boost::asio::buffer(buffer), [self = shared_from_this(), &from, &to,
                                                         &buffer](auto ec, std::size_t n) {
        if (ec) return self->Close();
        boost::asio::async_write(to, boost::asio::buffer(buffer.data(), n),
                                 [self, &from, &to, &buffer](auto wec, std::size_t) {
                                   if (wec) return self->Close();
                                   self->Pump(from, to, buffer);
                                 });
      });
    }
    void Close() {
      boost::system::error_code ignored;
      client.close(ignored);
      server.close(ignored);
    }
  };

  void Accept() {
    auto pair = std::make_shared<Pair>(ioc_);
    acceptor_.async_accept(pair->client, [this, pair](auto ec) {
      if (ec) return;
      pair->server.async_connect(
          tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), target_),
          [pair](auto cec) {
            if (cec) return pair->Close();
            pair->Start();
          });
      Accept();
    });
  }

  const std::uint16_t port_, target_;
  boost::asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  std::thread thread_;
};

}  // namespace veltra::testing
