/*
 * Runs a real listener on loopback and checks its answers byte by byte or through testing::Parse.
 * Each test starts a listener through the fixture's Listen with a handler, or none, and limits,
 * then talks to it with Exchange, which returns the raw answer, its status, headers and body, and
 * whether anything came. The cases go from what a handler sees and sends, through bodies streamed
 * out and read in, to limits, the connection and thread caps, TLS on port 443, and the listener's
 * start and stop.
 */
#include "http/listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio.hpp>

#include "http/connection_stream.h"
#include "http/request_body.h"
#include "tests/support/default_answer.h"
#include "tests/support/listener_fixture.h"
#include "tests/support/test_files.h"
#include "tests/support/wait_until.h"

namespace veltra {
namespace {

using testing::Exchange;
using testing::Response;
using testing::SimpleRequest;
using testing::TempFolder;

using HttpServerTest = testing::ListenerFixture;

// Head of the answer given when no handler is set; it stops short of the blank line so each test
// appends it. 39 is the length of "<HTML><BODY><B>200 OK</B></BODY></HTML>": 6+6+3+6+4+7+7.
const std::string kDefaultHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
    "Content-Length: 39";

TEST_F(HttpServerTest, DefaultAnswerByteForByte) {
  // The fixture sets a handler only when one is given, so with nullptr the listener gives its
  // default answer.
  auto l = Listen(nullptr);
  Response get = Exchange(l->LocalPort(), SimpleRequest("GET", "/anything?x=1"));
  EXPECT_EQ(get.raw, kDefaultHead + "\r\n\r\n<HTML><BODY><B>200 OK</B></BODY></HTML>");
  Response head = Exchange(l->LocalPort(), SimpleRequest("HEAD", "/"));
  // HEAD keeps the GET head, Content-Length 39 included, but no body bytes follow it.
  EXPECT_EQ(head.raw, kDefaultHead + "\r\n\r\n");
}

TEST_F(HttpServerTest, OnlyHeadGetAndPostReachTheHandler) {
  std::atomic<int> calls{0};
  auto l = Listen([&](const HttpRequest&, HttpResponse& res) {
    ++calls;
    res.content_type = "application/json";
    res.AddHeader("Access-Control-Allow-Origin", "*");
    res.body = "{}";
  });
  struct Case { const char* method; bool reaches; };
  // Methods that don't reach the handler are still answered 200, with the default page.
  const Case kCases[] = {{"GET", true},     {"POST", true},   {"HEAD", true},
                         {"PUT", false},    {"DELETE", false}, {"OPTIONS", false},
                         {"PATCH", false}};
  int expected_calls = 0;
  for (const auto& c : kCases) {
    Response r = Exchange(l->LocalPort(), SimpleRequest(c.method, "/"));
    if (c.reaches) ++expected_calls;
    // Calls are checked after every exchange, so each row proves the handler ran exactly when its
    // method reaches it.
    EXPECT_EQ(calls, expected_calls) << c.method;
    EXPECT_EQ(r.status, 200) << c.method;
    if (c.reaches) {
      EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*") << c.method;
      // The handler set only the type; the listener appends "; charset=utf-8".
      EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8") << c.method;
    } else {
      // The handler's headers never leak into an answer the listener gives by itself.
      EXPECT_EQ(r.body, std::string(kDefaultBody)) << c.method;
      EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "") << c.method;
      EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8") << c.method;
    }
  }
}

TEST_F(HttpServerTest, ErrorAnswerKeepsWhatTheHandlerSet) {
  // Listeners 1 and 2 name "ASCII" before they dispatch; the message is UTF-8 all the same.
  struct Case {
    const char* name;
    std::string content_type;
    std::string charset;
    std::string expected_type;
  };
  const Case kCases[] = {
      {"type set before the error", "application/json", "", "application/json; charset=utf-8"},
      {"type and another charset set", "application/json", "ASCII",
       "application/json; charset=utf-8"},
      {"only another charset set", "", "windows-1256", "text/html; charset=utf-8"},
      {"no type set", "", "", "text/html; charset=utf-8"},
  };
  for (const auto& c : kCases) {
    // A fresh listener per case, because the handler reads the loop's current case by reference.
    auto l = Listen([&](const HttpRequest&, HttpResponse& res) {
      res.content_type = c.content_type;
      res.charset = c.charset;
      res.AddHeader("Access-Control-Allow-Origin", "*");
      res.body = "half an answer";
      // The exception's message replaces the body already set ("half an answer"), while the
      // handler's type and extra header are kept.
      throw std::runtime_error("Invalid object name 'sp_x'. \xD8\xA8");
    });
    Response r = Exchange(l->LocalPort(), SimpleRequest("POST", "/", "a=1"));
    // Thirty-five characters take in the "\r" as well, so the reason phrase must end there.
    EXPECT_EQ(r.raw.substr(0, 35), "HTTP/1.1 500 Internal Server Error\r") << c.name;
    EXPECT_EQ(r.body, "Invalid object name 'sp_x'. \xD8\xA8") << c.name;
    // Whatever charset the handler named, the error answer says utf-8; with no type set it falls
    // back to text/html.
    EXPECT_EQ(r.Header("Content-Type"), c.expected_type) << c.name;
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*") << c.name;
  }
}

TEST_F(HttpServerTest, RequestAsTheHandlerSeesIt) {
  // set_value may run only once; the handler is called once here, for the single request.
  std::promise<HttpRequest> seen;
  auto l = Listen([&](const HttpRequest& req, HttpResponse& res) {
    seen.set_value(req);
    res.content_type = "text/plain";
    res.charset = "windows-1256";
    res.body = "ok";
  });
  Response r = Exchange(l->LocalPort(),
                        SimpleRequest("POST", "/a%20b/c?x=1&y=%41+2", "id=1&n=%D8%A8",
                                      "Content-Type: application/x-www-form-urlencoded\r\nX-Two: b\r\n"));
  HttpRequest req = seen.get_future().get();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/a%20b/c?x=1&y=%41+2");
  // Path and query are split at the '?' and stay percent-encoded as sent; nothing is decoded.
  EXPECT_EQ(req.path, "/a%20b/c");
  EXPECT_EQ(req.query, "x=1&y=%41+2");
  EXPECT_EQ(req.body, "id=1&n=%D8%A8");
  EXPECT_EQ(req.ContentType(), "application/x-www-form-urlencoded");
  // The lookup ignores case: "x-two" finds the header sent as "X-Two".
  EXPECT_EQ(req.Header("x-two"), "b");
  EXPECT_EQ(req.peer_address, "127.0.0.1");
  EXPECT_EQ(req.local_port, l->LocalPort());
  ASSERT_GE(req.headers.size(), 3u);
  // Headers are kept in a list in their arrival order, so the Host line comes first.
  EXPECT_EQ(req.headers[0].first, "Host");
  // Without an error the handler's own charset is used as given.
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=windows-1256");
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_EQ(r.body, "ok");
}

// Bytes sent after a whole request (a client's next request, or junk) are not its body: the
// request is answered as it stands, once.
TEST_F(HttpServerTest, WhatFollowsAWholeRequestIsNotPartOfIt) {
  // Brackets make an empty body visible as "[]".
  auto l = Listen([](const HttpRequest& req, HttpResponse& res) { res.body = "[" + req.body + "]"; });
  const std::string next = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case { const char* name; std::string request; const char* body; };
  const Case kCases[] = {
      {"without a body", SimpleRequest("GET", "/") + next, "[]"},
      {"with a length of 0", SimpleRequest("POST", "/") + next, "[]"},
      {"with a body", SimpleRequest("POST", "/", "abc") + next, "[abc]"},
      {"chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + next,
       "[abc]"},
  };
  for (const auto& c : kCases) {
    Response r = Exchange(l->LocalPort(), c.request);
    EXPECT_EQ(r.status, 200) << c.name << ": " << r.raw;
    EXPECT_EQ(r.body, c.body) << c.name;
    // No second status line from offset 1 on shows the trailing request was never answered.
    EXPECT_EQ(r.raw.find("HTTP/1.1", 1), std::string::npos) << c.name << ": one answer only";
  }
}

TEST_F(HttpServerTest, StatusWithoutContentGetsItsDefaultPage) {
  // Only the status is set; the empty body is filled with that status's default page.
  auto l = Listen([](const HttpRequest&, HttpResponse& res) { res.status = 404; });
  Response r = Exchange(l->LocalPort(), SimpleRequest("GET", "/"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "<HTML><BODY><B>404 Not Found</B></BODY></HTML>");
}

// A body source that makes its bytes by position, 'a' to 'z' again and again, so any byte of the
// answer can be checked without holding the whole body.
class CountingSource : public BodySource {
 public:
  explicit CountingSource(std::uint64_t size) : size_(size) {}
  std::uint64_t Size() const override { return size_; }
  std::size_t Read(char* buffer, std::size_t n) override {
    // k is the smaller of the room given and what is left; at the end it is 0. With size 5, at_ 3
    // and n 4, two bytes, 'd' and 'e', are written.
    std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - at_));
    for (std::size_t i = 0; i < k; ++i) buffer[i] = static_cast<char>('a' + (at_ + i) % 26);
    at_ += k;
    return k;
  }

 private:
  // at_ counts the bytes already handed out; Read never takes it past size_.
  std::uint64_t size_, at_ = 0;
};

TEST_F(HttpServerTest, StreamedBody) {
  // Three full 64 KiB pieces and 17 bytes (196,625), so the body does not end on a power-of-two
  // boundary.
  const std::uint64_t size = 3 * 65536 + 17;
  auto l = Listen([&](const HttpRequest&, HttpResponse& res) {
    res.content_type = "image/jpeg";
    res.stream = std::make_shared<CountingSource>(size);
  });
  Response r = Exchange(l->LocalPort(), SimpleRequest("GET", "/f"));
  ASSERT_EQ(r.body.size(), size);
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(size));
  EXPECT_EQ(r.body.substr(0, 3), "abc");
  // (196,625 - 1) % 26 is 12, so the last byte must be 'm'.
  EXPECT_EQ(r.body[size - 1], static_cast<char>('a' + (size - 1) % 26));
  Response head = Exchange(l->LocalPort(), SimpleRequest("HEAD", "/f"));
  // For HEAD the length still comes from Size(), but no body is sent.
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(size));
  EXPECT_TRUE(head.body.empty());
}

// A large body is taken in large receives, whether it goes to memory or to a file: read as
// Beast reads a body by itself, each receive would take 512 bytes once the header is in,
// which costs a few microseconds a receive on Windows and far more under wine. The receives
// are counted where the listener's own stream reports them.
TEST_F(HttpServerTest, LargeBodiesAreReadInLargePieces) {
  TempFolder spool;
  ListenerLimits limits;
  // With a spool folder set, the multipart body is written to a file and not kept in memory.
  limits.spool_folder = spool.path();
  auto l = Listen(
      [](const HttpRequest& req, HttpResponse& res) {
        // The answer is the body's size, from memory or from the file; a file whose name is not a
        // spool name leaves the answer empty and fails the case.
        if (req.body_file.empty()) {
          res.body = std::to_string(req.body.size());
        } else if (IsSpoolFileName(req.body_file.filename())) {
          res.body = std::to_string(std::filesystem::file_size(req.body_file));
        }
      },
      limits);
  // 16 MiB of data, far above the socket buffers.
  const std::string data(16u << 20, 'd');
  const std::string multipart = "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n" +
                                data + "\r\n--b--\r\n";
  std::string chunked;
  // 100,000-byte chunks with hex sizes from %zx (186a0); the last is 16,777,216 - 167 x 100,000 =
  // 77,216 bytes, written 12da0.
  for (std::size_t at = 0; at < data.size(); at += 100000) {
    const std::string piece = data.substr(at, 100000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    chunked += size + std::string("\r\n") + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  struct Case { const char* name; std::string request; std::size_t body; };
  const Case kCases[] = {
      {"multipart, kept in a file",
       SimpleRequest("POST", "/", multipart, "Content-Type: multipart/form-data; boundary=b\r\n"),
       multipart.size()},
      {"form, in memory",
       SimpleRequest("POST", "/", data, "Content-Type: application/x-www-form-urlencoded\r\n"),
       data.size()},
      {"chunked, in memory",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked, data.size()},
  };
  // The counters run for the whole process, so each case works on the difference taken around its
  // exchange.
  auto& transfers = ConnectionStreamTransfers();
  for (const auto& c : kCases) {
    const std::uint64_t reads = transfers.reads;
    const std::uint64_t bytes = transfers.read_bytes;
    EXPECT_EQ(Exchange(l->LocalPort(), c.request).body, std::to_string(c.body)) << c.name;
    const std::uint64_t received = transfers.read_bytes - bytes;
    const std::uint64_t receives = transfers.reads - reads;
    // Every byte of the request was read and no more.
    EXPECT_EQ(received, c.request.size()) << c.name;
    // 512-byte receives would be 32,768 and more; each receive takes what the connection holds.
    EXPECT_LE(receives, received / 8192) << c.name << ": " << receives << " receives";
    std::cout << c.name << ": " << receives << " receives of " << received / std::max<std::uint64_t>(receives, 1)
              << " bytes on average\n";
  }
}

TEST_F(HttpServerTest, LimitsAnswerClearlyAndServingGoesOn) {
  ListenerLimits limits;
  limits.max_header_bytes = 2048;
  limits.max_body_bytes = 1000;
  limits.read_timeout_seconds = 1;
  auto l = Listen([](const HttpRequest&, HttpResponse& res) { res.body = "served"; }, limits);
  struct Case { const char* name; std::string request; int status; };
  // 4,000 header bytes exceed 2,048 (431); a declared 5,000 exceeds 1,000 (413); one chunk of
  // 0x800, that is 2,048 bytes, exceeds 1,000 (413).
  const Case kCases[] = {
      {"header too large",
       SimpleRequest("GET", "/", "", "X-Big: " + std::string(4000, 'h') + "\r\n"), 431},
      {"declared body too large", SimpleRequest("POST", "/", std::string(5000, 'b')), 413},
      {"chunked body too large",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
           std::string(2048, 'c') + "\r\n0\r\n\r\n",
       413},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
  };
  for (const auto& c : kCases) {
    Response r = Exchange(l->LocalPort(), c.request);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.raw;
    // After each refusal an ordinary request must still be served.
    EXPECT_EQ(Exchange(l->LocalPort(), SimpleRequest("GET", "/")).body, "served") << c.name;
  }
  // A client that sends half a request and then stays silent is dropped.
  Response silent = Exchange(l->LocalPort(), "GET / HTTP/1.1\r\nHost: x\r\n", false,
                             std::chrono::seconds(10));
  EXPECT_FALSE(silent.received);
  EXPECT_EQ(Exchange(l->LocalPort(), SimpleRequest("GET", "/")).body, "served");
}

TEST_F(HttpServerTest, ConnectionsBeyondTheLimitWaitThenGet503) {
  ListenerLimits limits;
  limits.max_connections = 1;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int entered = 0;
  // Requests for /hold block the one worker until release is set.
  auto l = Listen([&](const HttpRequest& req, HttpResponse& res) {
    if (req.path == "/hold") {
      std::unique_lock lock(m);
      ++entered;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    res.body = "done " + req.path;
  }, limits);
  auto held = std::async(std::launch::async,
                         [&] { return Exchange(l->LocalPort(), SimpleRequest("GET", "/hold")); });
  {
    std::unique_lock lock(m);
    // Waits until the held request has taken the only worker, so the next two connections find it
    // busy.
    cv.wait(lock, [&] { return entered == 1; });
  }
  // The one thread is busy: the next connection waits for it, the one after is refused.
  // The waiting one is connected (and so accepted) before the refused one.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket queued(io);
  queued.connect({boost::asio::ip::make_address("127.0.0.1"), l->LocalPort()});
  boost::asio::write(queued, boost::asio::buffer(SimpleRequest("GET", "/queued")));
  auto waiting = std::async(std::launch::async, [&] {
    std::string raw;
    boost::system::error_code ec;
    char buffer[4096];
    // Reads until an error ends the stream; a read of 0 bytes with no error keeps the loop going.
    for (std::size_t n; (n = queued.read_some(boost::asio::buffer(buffer), ec)) > 0 || !ec;) {
      raw.append(buffer, n);
    }
    return testing::Parse(raw);
  });
  // The third connection is refused with 503 while the queued one is still open.
  Response over = Exchange(l->LocalPort(), SimpleRequest("GET", "/"), false, std::chrono::seconds(5));
  EXPECT_EQ(over.status, 503);
  EXPECT_EQ(over.body, DefaultAnswerBody(503));
  // 100 ms after the 503 the queued one has no answer yet: it waits and is not refused.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  {
    std::lock_guard lock(m);
    release = true;
  }
  // Notified after the lock is released, so the held handler can take the mutex at once.
  cv.notify_all();
  EXPECT_EQ(held.get().body, "done /hold");
  EXPECT_EQ(waiting.get().body, "done /queued");
  EXPECT_EQ(Exchange(l->LocalPort(), SimpleRequest("GET", "/")).body, "done /");
}

TEST_F(HttpServerTest, ManyConnectionsReuseAFewThreads) {
  testing::ThreadRecorder recorder;
  auto l = Listen(recorder.Answer());
  // Two hundred exchanges one after another.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(Exchange(l->LocalPort(), SimpleRequest("GET", "/")).body, "ok");
  // One client after another: the connections are served by threads that are kept (a few
  // more may start when the next client comes before a thread is back from the last one).
  EXPECT_LE(recorder.Threads(), 20u);
}

TEST_F(HttpServerTest, TlsExactlyOnPort443) {
  auto tls = std::make_unique<HttpListener>(1, log.Sink());
  try {
    tls->Start(443, files);
  } catch (const std::exception& e) {
    // Binding port 443 fails where privileges are lacking; the test then skips.
    GTEST_SKIP() << "port 443 not available here: " << e.what();
  }
  auto plain = Listen(nullptr);
  Response secure = Exchange(443, SimpleRequest("GET", "/"), true);
  EXPECT_EQ(secure.status, 200);
  EXPECT_EQ(secure.body, std::string(kDefaultBody));
  // Plain HTTP on the TLS port gets no 200.
  EXPECT_FALSE(Exchange(443, SimpleRequest("GET", "/"), false, std::chrono::seconds(5)).status == 200);
  // A TLS handshake on a plain port gets nothing back.
  EXPECT_FALSE(Exchange(plain->LocalPort(), SimpleRequest("GET", "/"), true,
                        std::chrono::seconds(5)).received);
  EXPECT_EQ(Exchange(plain->LocalPort(), SimpleRequest("GET", "/")).status, 200);
  // Failed attempts on either port leave both serving.
  EXPECT_EQ(Exchange(443, SimpleRequest("GET", "/"), true).status, 200);
}

TEST_F(HttpServerTest, StartNeedsLoadableCertificateFiles) {
  struct Case { const char* name; TlsFiles files; };
  TempFolder bad;
  testing::WriteFile(bad.path() / "garbage.crt", "-----BEGIN CERTIFICATE-----\nnope\n");
  const Case kCases[] = {
      {"missing key", {files.ca_bundle, files.certificate, (bad.path() / "none.crt").string()}},
      {"garbage certificate", {files.ca_bundle, (bad.path() / "garbage.crt").string(), files.private_key}},
      {"garbage CA bundle", {(bad.path() / "garbage.crt").string(), files.certificate, files.private_key}},
  };
  for (const auto& c : kCases) {
    HttpListener l(3, log.Sink());
    EXPECT_THROW(l.Start(0, c.files), std::runtime_error) << c.name;
    // A failed Start leaves the listener inactive.
    EXPECT_FALSE(l.Active()) << c.name;
  }
}

TEST_F(HttpServerTest, PortInUse) {
  auto first = Listen(nullptr);
  HttpListener second(4, log.Sink());
  try {
    second.Start(first->LocalPort(), files);
    FAIL() << "started twice on one port";
  } catch (const std::runtime_error& e) {
    // The exact text of the error is checked, not only its type.
    EXPECT_EQ(std::string(e.what()), "Could not bind socket. Address and port are already in use.");
  }
}

TEST_F(HttpServerTest, StopClosesOpenConnectionsAndStartsAgain) {
  // Listener 1 reports each connection it takes: Stop comes once the idle one is open.
  std::atomic<int> taken{0};
  listener1_hook.wanted = [] { return true; };
  listener1_hook.arrived = [&](const std::string&) { ++taken; };
  listener1_hook.ended = [](const std::string&) {};
  auto l = Listen([](const HttpRequest&, HttpResponse& res) { res.body = "again"; }, {}, 1);
  const std::uint16_t port = l->LocalPort();
  auto idle = std::async(std::launch::async, [&] {
    return Exchange(port, "GET / HTTP/1.1\r\n", false, std::chrono::seconds(30));
  });
  // Stop must come after the idle connection is taken, or it could close the listener before the
  // connection is accepted and test nothing.
  ASSERT_TRUE(testing::WaitUntil([&] { return taken == 1; }))
      << "the listener did not take the connection within 10 s";
  l->Stop();
  EXPECT_FALSE(l->Active());
  EXPECT_FALSE(idle.get().received);
  // Once stopped, the port takes no connection.
  EXPECT_FALSE(Exchange(port, SimpleRequest("GET", "/")).received);
  // The same listener starts again on the same port and serves with the handler it had.
  l->Start(port, files);
  EXPECT_EQ(Exchange(port, SimpleRequest("GET", "/")).body, "again");
}

}  // namespace
}  // namespace veltra
