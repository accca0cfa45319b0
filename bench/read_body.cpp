// What reading one request body costs a process, without the service: accepts one loopback
// connection, reads an HTTP request whose body has a Content-Length, answers 200 and prints
// the body's size, the receive operations, the seconds and the process's CPU seconds. Built
// for Linux and for Windows (run under wine, it shows wine's own cost of a receive beside
// the service's).
//
//   bench_read_body PORT MODE
//     MODE beast: Beast's http::async_read with a flat_buffer, the body written to a file, as
//                 the service read bodies until it sized its reads (512 bytes a receive)
//     MODE N:     the header by Beast, then the body read N bytes at a time into one buffer
//                 and dropped (N = 65536, 1048576, ...)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

double ProcessCpuSeconds() {
#ifdef _WIN32
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
#endif
}

// The socket, counting its receive operations.
struct CountingSocket {
  tcp::socket& socket;
  std::size_t reads = 0;
  using executor_type = tcp::socket::executor_type;
  executor_type get_executor() { return socket.get_executor(); }
  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& b, Token&& token) {
    ++reads;
    return socket.async_read_some(b, std::forward<Token>(token));
  }
  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& b, Token&& token) {
    return socket.async_write_some(b, std::forward<Token>(token));
  }
};

constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// Reads the request's body as `mode` says; the body's size.
net::awaitable<std::uint64_t> ReadBody(CountingSocket& counted, const std::string& mode) {
  beast::flat_buffer buffer;
  if (mode == "beast") {
    http::request_parser<http::file_body> parser;
    parser.body_limit(1ull << 40);
    const auto file = std::filesystem::temp_directory_path() / "bench-read-body.tmp";
    boost::system::error_code ec;
    parser.get().body().open(file.string().c_str(), beast::file_mode::write, ec);
    if (ec) throw boost::system::system_error(ec);
    co_await http::async_read(counted, buffer, parser, kTuple);
    parser.get().body().close();
    std::filesystem::remove(file);
    co_return parser.content_length().value_or(0);
  }
  const std::size_t piece = std::strtoull(mode.c_str(), nullptr, 10);
  http::request_parser<http::empty_body> parser;
  co_await http::async_read_header(counted, buffer, parser, kTuple);
  const std::uint64_t length = parser.content_length().value_or(0);
  std::uint64_t left = length - std::min<std::uint64_t>(length, buffer.size());
  std::vector<char> sink(piece);
  while (left > 0) {
    auto [ec, n] = co_await counted.async_read_some(
        net::buffer(sink.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, piece))),
        kTuple);
    if (ec) break;
    left -= n;
  }
  co_return length;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT beast|N\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const std::string mode = argv[2];
  net::io_context io;
  tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), port});
  std::printf("listening\n");
  std::fflush(stdout);
  tcp::socket socket(io);
  acceptor.accept(socket);
  CountingSocket counted{socket};
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = ProcessCpuSeconds();
  std::uint64_t body_bytes = 0;
  net::co_spawn(io, ReadBody(counted, mode), [&](std::exception_ptr e, std::uint64_t n) {
    if (e) std::rethrow_exception(e);
    body_bytes = n;
  });
  io.run();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - cpu_start;
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  boost::system::error_code ec;
  net::write(socket, net::buffer(answer), ec);
  std::printf("mode %s: %llu bytes, %zu receives, %.3f s, process CPU %.3f s (%.1f ms per MiB)\n",
              mode.c_str(), static_cast<unsigned long long>(body_bytes), counted.reads, seconds,
              cpu, cpu * 1000.0 / (body_bytes / 1048576.0));
  return 0;
}
