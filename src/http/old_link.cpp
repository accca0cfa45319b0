/*
 * Sets up the TLS client for the old service and, beside the live relay, reads an answer's final
 * status and asks the old service one request on a private single-threaded event loop.
 * AskOldService drives an OldLink through Connect, one Write and ReadSome calls until the old
 * service closes, so its answer is returned only after the connection has ended.
 */
#include "http/old_link.h"

#include <stdexcept>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace veltra {

std::shared_ptr<net::ssl::context> RelayClientTls(const RelayTarget& target) {
  if (!target.tls) return nullptr;
  auto ctx = std::make_shared<net::ssl::context>(net::ssl::context::tls_client);
  ctx->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                   net::ssl::context::no_sslv3);
  // Returns before any CA is loaded: verify_none needs no file, and Connect skips host name
  // checking for such targets.
  if (target.trust_any) {
    ctx->set_verify_mode(net::ssl::verify_none);
    return ctx;
  }
  ctx->set_verify_mode(net::ssl::verify_peer);
  boost::system::error_code ec;
  if (target.ca_file.empty()) {
    ctx->set_default_verify_paths(ec);
  } else {
    ctx->load_verify_file(target.ca_file, ec);
  }
  if (ec) {
    throw std::runtime_error("Could not load the old service's CA file " + target.ca_file + ": " +
                             ec.message());
  }
  return ctx;
}

int AnswerStatus(std::string_view bytes) {
  for (;;) {
    // "HTTP/1.1 200 ..."
    if (bytes.size() < 12 || bytes.substr(0, 5) != "HTTP/" || bytes[8] != ' ') return 0;
    int status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
      if (bytes[i] < '0' || bytes[i] > '9') return 0;
      status = status * 10 + (bytes[i] - '0');
    }
    // A status below 200 is interim: for "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK" the loop
    // reads 100, skips past the blank line and returns 200.
    if (status >= 200) return status;
    const auto end = bytes.find("\r\n\r\n");  // an interim answer: the final one follows
    if (end == std::string_view::npos) return 0;
    bytes.remove_prefix(end + 4);
  }
}

std::optional<std::string> AskOldService(const RelayTarget& target, net::ssl::context* tls,
                                         std::string_view request,
                                         SteadyClock::duration limit,
                                         std::size_t max_answer_bytes) {
  net::io_context ioc(1);
  std::optional<std::string> result;
  // Taken before connecting, so connect, write and reads together fit within one `limit`.
  const auto deadline = SteadyClock::now() + limit;
  auto ask = [&]() -> net::awaitable<void> {
    OldLink old(ioc.get_executor(), target, tls);
    if (!co_await old.Connect(limit)) co_return;
    old.Deadline(deadline);
    if (co_await old.Write(net::buffer(request))) co_return;
    std::string answer;
    std::vector<char> piece(kRelayPieceBytes);
    for (;;) {
      auto [ec, n] = co_await old.ReadSome(net::buffer(piece));
      answer.append(piece.data(), n);
      // An answer over the cap ends the coroutine with nothing stored, so the caller gets nullopt.
      if (answer.size() > max_answer_bytes) co_return;
      if (ec) {
        // Only a clean close after some bytes counts; a timeout, reset or empty answer leaves
        // nullopt.
        if (EndedCleanly(ec) && !answer.empty()) result = std::move(answer);
        co_return;
      }
    }
  };
  net::co_spawn(ioc, ask(), net::detached);
  ioc.run();
  return result;
}


}  // namespace veltra
