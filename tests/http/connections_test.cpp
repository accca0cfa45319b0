// How the listener treats slow, silent and numerous clients, and clients that ask before
// sending their body.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "http/listener.h"
#include "tests/support/listener_fixture.h"
#include "tests/support/wait_until.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

// The sanitizers' runtime needs descriptors of its own (it probes memory through a pipe),
// so a test that uses them all up cannot run under it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRA_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VELTRA_TEST_SANITIZED)
#define VELTRA_TEST_SANITIZED 1
#endif

namespace veltra {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using testing::Exchange;
using testing::SimpleRequest;

using HttpConnectionsTest = testing::ListenerFixture;

// A loopback client that sends when told and reads with a time limit.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
  }
  // Opened only: connected later by Connect (takes no new descriptor then).
  Client() : socket_(io_) { socket_.open(tcp::v4()); }
  void Connect(std::uint16_t port) {
    boost::system::error_code ec;
    socket_.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  }

  void Send(std::string_view bytes) {
    boost::system::error_code ec;
    net::write(socket_, net::buffer(bytes), ec);
  }
  // Sends `bytes` `piece` bytes at a time, `pause` apart.
  void Trickle(std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      Send(bytes.substr(at, piece));
      std::this_thread::sleep_for(pause);
    }
  }

  // Reads until `enough` returns true for what has come, the server closes, or `limit`
  // passes.
  template <typename Enough>
  std::string ReadUntil(std::chrono::milliseconds limit, Enough enough) {
    std::string got;
    auto buffer = std::make_shared<std::array<char, 65536>>();
    std::function<void()> next = [&] {
      socket_.async_read_some(net::buffer(*buffer), [&, buffer](auto ec, std::size_t n) {
        got.append(buffer->data(), n);
        if (ec) {
          closed_ = ec != net::error::operation_aborted;
        } else if (!enough(got)) {
          next();
          return;
        }
        io_.stop();
      });
    };
    next();
    io_.restart();
    io_.run_for(limit);
    if (!io_.stopped()) {
      socket_.cancel();
      io_.restart();
      io_.run();
    }
    return got;
  }
  std::string ReadAll(std::chrono::milliseconds limit) {
    return ReadUntil(limit, [](const std::string&) { return false; });
  }
  // True once a read has seen the server close the connection.
  bool Closed() const { return closed_; }

 private:
  net::io_context io_;
  tcp::socket socket_;
  bool closed_ = false;
};

std::string Post(std::string_view body, std::string_view extra_headers = "") {
  return "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

void AnswerBodySize(const HttpRequest& req, HttpResponse& res) {
  res.body = "got " + std::to_string(req.body.size());
}

TEST_F(HttpConnectionsTest, ClientsThatKeepSendingAreNeverCutOff) {
  ListenerLimits limits;
  limits.read_timeout_seconds = 1;
  auto l = Listen(AnswerBodySize, limits);
  // About 2.5 s for the whole request, a piece every 60 ms.
  const std::string request = Post(std::string(120, 'b'));
  Client client(l->LocalPort());
  client.Trickle(request, 4, 60ms);
  EXPECT_EQ(testing::Parse(client.ReadAll(10s)).body, "got 120");
}

TEST_F(HttpConnectionsTest, SilentClientsAreDroppedAfterTheTimeout) {
  ListenerLimits limits;
  limits.read_timeout_seconds = 1;
  auto l = Listen(AnswerBodySize, limits);
  struct Case { const char* name; std::string sent; };
  const Case kCases[] = {
      {"nothing at all", ""},
      {"half the headers", "POST /up HTTP/1.1\r\nHost: x\r\n"},
      {"headers, then half the body", "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345"},
  };
  for (const auto& c : kCases) {
    Client client(l->LocalPort());
    client.Send(c.sent);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.ReadAll(15s), "") << c.name;
    EXPECT_TRUE(client.Closed()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.name;
  }
  EXPECT_EQ(Exchange(l->LocalPort(), Post("xy")).body, "got 2");
}

TEST_F(HttpConnectionsTest, AnAnswerIsWrittenAsLongAsTheClientTakesIt) {
  ListenerLimits limits;
  limits.read_timeout_seconds = 1;
  const std::size_t size = 32u << 20;  // more than loopback buffers hold
  auto l = Listen([&](const HttpRequest&, HttpResponse& res) { res.body.assign(size, 'a'); },
                  limits);
  {
    // Reads a little at a time for well over the timeout: served whole.
    Client slow(l->LocalPort());
    slow.Send(SimpleRequest("GET", "/"));
    std::size_t got = 0;
    for (int i = 0; i < 12 && !slow.Closed(); ++i) {
      got += slow.ReadUntil(2s, [](const std::string& s) { return s.size() >= (1u << 20); }).size();
      std::this_thread::sleep_for(250ms);
    }
    got += slow.ReadAll(30s).size();
    EXPECT_GT(got, size);  // the body and its headers
  }
  {
    // Stops reading: dropped once it has taken nothing for the timeout.
    Client stalled(l->LocalPort());
    stalled.Send(SimpleRequest("GET", "/"));
    std::this_thread::sleep_for(3s);
    EXPECT_LT(stalled.ReadAll(30s).size(), size);
    EXPECT_TRUE(stalled.Closed());
  }
}

TEST_F(HttpConnectionsTest, ExpectContinueIsAnsweredBeforeTheBody) {
  ListenerLimits limits;
  limits.max_body_bytes = 1000;
  auto l = Listen(AnswerBodySize, limits);
  auto head_end = [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; };
  {
    Client client(l->LocalPort());
    client.Send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(client.ReadUntil(10s, head_end), "HTTP/1.1 100 Continue\r\n\r\n");
    client.Send("12345");
    const testing::Response r = testing::Parse(client.ReadAll(10s));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "got 5");
  }
  {
    // Refused by its headers: the final answer comes at once, without the interim one.
    Client client(l->LocalPort());
    client.Send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(client.ReadUntil(10s, head_end).substr(0, 12), "HTTP/1.1 413");
  }
  {
    // An HTTP/1.0 client is never sent an interim answer.
    Client client(l->LocalPort());
    client.Send("POST /up HTTP/1.0\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(client.ReadUntil(300ms, head_end), "");
    client.Send("abc");
    EXPECT_EQ(testing::Parse(client.ReadAll(10s)).body, "got 3");
  }
}

// A client that trickles its request line and headers, or its TLS handshake, a byte every
// half second is never silent for the read timeout (30 s here), but the header deadline,
// counted from the accept, ends it.
TEST_F(HttpConnectionsTest, TrickledHeadersAreDroppedAtTheHeaderDeadline) {
  ListenerLimits limits;
  limits.header_timeout_seconds = 2;
  struct Case { const char* name; bool tls; std::string bytes; };
  const Case kCases[] = {
      {"request line and headers", false,
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: never ends"},
      // A TLS record header announcing a 512-byte handshake message, then its bytes.
      {"TLS handshake on port 443", true, std::string("\x16\x03\x01\x02\x00", 5) + std::string(40, 'h')},
  };
  for (const auto& c : kCases) {
    std::unique_ptr<HttpListener> l;
    if (c.tls) {
      l = std::make_unique<HttpListener>(1, log.Sink(), limits);
      try {
        l->Start(443, files);
      } catch (const std::exception& e) {
        std::cout << c.name << ": skipped, port 443 not available here: " << e.what() << "\n";
        continue;
      }
    } else {
      l = Listen(AnswerBodySize, limits);
    }
    Client client(l->LocalPort());
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < c.bytes.size() && !client.Closed(); ++i) {
      client.Send(c.bytes.substr(i, 1));
      client.ReadAll(500ms);
    }
    const auto lasted = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(client.Closed()) << c.name;
    EXPECT_GE(lasted, 1500ms) << c.name;
    EXPECT_LT(lasted, 6s) << c.name;
  }
}

// Once its headers are whole, a body is timed by silence alone: one trickled for longer than
// the header deadline is read whole.
TEST_F(HttpConnectionsTest, ABodyTrickledPastTheHeaderDeadlineIsReadWhole) {
  ListenerLimits limits;
  limits.header_timeout_seconds = 1;
  auto l = Listen(AnswerBodySize, limits);
  const std::string body(16, 'b');
  Client client(l->LocalPort());
  client.Send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n");
  client.Trickle(body, 1, 150ms);  // about 2.4 s
  EXPECT_EQ(testing::Parse(client.ReadAll(10s)).body, "got 16");
}

TEST_F(HttpConnectionsTest, ClientsStillSendingHoldNoWorkerAndTheSilentLongestGoFirst) {
  ListenerLimits limits;
  limits.max_connections = 2;
  limits.max_incoming_connections = 50;
  testing::ThreadRecorder recorder;
  auto l = Listen(recorder.Answer(), limits);
  std::vector<std::unique_ptr<Client>> early, late;
  for (int i = 0; i < 40; ++i) {
    early.push_back(std::make_unique<Client>(l->LocalPort()));
    early.back()->Send("GET / HTTP/1.1\r\nHo");
  }
  // Forty clients in the middle of their request take neither of the two workers.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Exchange(l->LocalPort(), SimpleRequest("GET", "/")).body, "ok");
  EXPECT_LE(recorder.Threads(), 2u);

  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 30; ++i) {
    late.push_back(std::make_unique<Client>(l->LocalPort()));
    late.back()->Send("GET / HTTP/1.1\r\nHo");
  }
  // Seventy clients still sending, fifty allowed: the twenty silent longest are dropped.
  for (int i = 0; i < 40; ++i) {
    early[i]->ReadAll(i < 20 ? 5s : 50ms);
    EXPECT_EQ(early[i]->Closed(), i < 20) << "early client " << i;
  }
  for (auto& c : late) {
    c->ReadAll(50ms);
    EXPECT_FALSE(c->Closed());
  }
  EXPECT_EQ(Exchange(l->LocalPort(), SimpleRequest("GET", "/")).body, "ok");
}

TEST_F(HttpConnectionsTest, RunningOutOfDescriptorsIsReportedAndServingGoesOn) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows sets no per-process descriptor limit";
#elif defined(VELTRA_TEST_SANITIZED)
  GTEST_SKIP() << "the sanitizers' runtime cannot work without free descriptors";
#else
  auto l = Listen([](const HttpRequest&, HttpResponse& res) { res.body = "ok"; });
  // The clients' sockets are opened first, so that only the listener needs new descriptors
  // once the limit is lowered to what is open now.
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 10; ++i) clients.push_back(std::make_unique<Client>());
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::size_t open = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++open;
  }
  rlimit low = saved;
  low.rlim_cur = open + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (auto& c : clients) {
    c->Connect(l->LocalPort());
    c->Send("GET / HTTP/1.1\r\nHo");
  }
  // Each failed accept frees the descriptor of the client silent longest, one a pause apart;
  // the limit stays low until they have been freed.
  int dropped = 0;
  const auto count_dropped = [&] {
    dropped = 0;
    for (auto& c : clients) {
      if (!c->Closed()) c->ReadAll(20ms);
      dropped += c->Closed();
    }
    return dropped >= 5;
  };
  testing::WaitUntil(count_dropped);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_GE(dropped, 5) << "clients dropped within 10 s";
  clients.clear();
  EXPECT_EQ(Exchange(l->LocalPort(), SimpleRequest("GET", "/")).body, "ok");
  std::vector<std::string> reports;
  for (const auto& line : log.Lines()) {
    if (line.find("could not accept") != std::string::npos) reports.push_back(line);
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("Listener 2 could not accept a connection: ", 0), 0u) << reports[0];
#endif
}

}  // namespace
}  // namespace veltra
