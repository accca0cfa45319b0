#include "http/relay.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "http/listener.h"
#include "tests/http/bare_old_services.h"
#include "tests/support/listener_fixture.h"
#include "tests/support/loopback.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_files.h"
#include "tests/support/wait_until.h"

namespace veltra {
namespace {

using testing::Exchange;
using testing::RecordedOldService;
using testing::SimpleRequest;
using testing::SlowOldService;
using testing::WaitUntil;

// The old service of these tests: tells what it received, so that a relay that changed a
// byte of the request would show in the answer too.
void Echo(const HttpRequest& req, HttpResponse& res) {
  res.content_type = "text/plain";
  res.AddHeader("X-Method", req.method);
  res.AddHeader("X-Transfer-Encoding", req.Header("Transfer-Encoding"));
  if (req.path.ends_with("/big")) {
    res.body.assign(3u << 20, 'b');
    return;
  }
  if (req.path == "/fail") throw std::runtime_error("failed on purpose");
  res.body = req.method + " " + req.target + " " + std::to_string(req.body.size()) + " " +
             req.body.substr(0, 64);
}

class Recorder : public RelayWatcher {
 public:
  AnswerInterest WantsAnswer(int, const HttpRequest& request) override {
    return request.path.rfind("/keep", 0) == 0;
  }
  void Relayed(int listener, RelayedExchange x) override {
    std::lock_guard lock(mutex_);
    listeners_.push_back(listener);
    relayed_.push_back(std::move(x));
  }
  std::vector<RelayedExchange> Relayed() const {
    std::lock_guard lock(mutex_);
    return relayed_;
  }
  std::vector<int> Listeners() const {
    std::lock_guard lock(mutex_);
    return listeners_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RelayedExchange> relayed_;
  std::vector<int> listeners_;
};

struct RelayTest : testing::ListenerFixture {
  Recorder recorder;
  std::chrono::seconds answer_timeout{0};  // the relays' own

  std::unique_ptr<HttpListener> Relay(RelayTarget target, ListenerLimits limits = {},
                                      std::uint16_t port = 0) {
    auto l = std::make_unique<HttpListener>(1, log.Sink(), limits);
    RelaySetup setup;
    setup.tls = RelayClientTls(target);
    setup.target = std::move(target);
    setup.watcher = &recorder;
    setup.answer_timeout = answer_timeout;
    l->SetRelay(std::move(setup));
    l->Start(port, files);
    return l;
  }
  static RelayTarget To(std::uint16_t port) {
    RelayTarget t;
    t.port = port;
    return t;
  }
};

const std::string kChunked =
    "POST /keep/chunked HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
    "Connection: close\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";

TEST_F(RelayTest, ClientsGetTheOldServicesBytesExactly) {
  auto old = Listen(Echo);
  auto relay = Relay(To(old->LocalPort()));
  const std::string kCases[] = {
      SimpleRequest("GET", "/keep/a?id=1"),
      SimpleRequest("POST", "/keep/form", "id=2371&x=%D8%A7"),
      kChunked,
      SimpleRequest("POST", "/keep/continue", std::string(5000, 'c'), "Expect: 100-continue\r\n"),
      SimpleRequest("HEAD", "/keep/head"),
      SimpleRequest("GET", "/big"),
      SimpleRequest("POST", "/upload", std::string(3u << 20, 'u')),
      SimpleRequest("GET", "/fail"),
      SimpleRequest("DELETE", "/keep/x"),
      "garbage that is not HTTP\r\n\r\n",
  };
  for (const auto& request : kCases) {
    SCOPED_TRACE(request.substr(0, 40));
    const auto direct = Exchange(old->LocalPort(), request);
    ASSERT_TRUE(direct.received);
    EXPECT_EQ(Exchange(relay->LocalPort(), request).raw, direct.raw);
  }
  EXPECT_TRUE(WaitUntil([&] { return recorder.Relayed().size() == std::size(kCases); }));
}

TEST_F(RelayTest, TheWatcherSeesTheRequestAndTheAnswerItAskedFor) {
  auto old = Listen(Echo);
  ListenerLimits limits;
  auto relay = Relay(To(old->LocalPort()), limits);
  const std::string kept = SimpleRequest("POST", "/keep/it?q=1", "id=2371");
  const auto client = Exchange(relay->LocalPort(), kept);
  ASSERT_TRUE(WaitUntil([&] { return recorder.Relayed().size() == 1; }));
  {
    const RelayedExchange x = recorder.Relayed()[0];
    EXPECT_EQ(recorder.Listeners()[0], 1);
    EXPECT_TRUE(x.request_whole && x.request_kept && x.answered && x.answer_kept);
    EXPECT_EQ(x.request.method, "POST");
    EXPECT_EQ(x.request.path, "/keep/it");
    EXPECT_EQ(x.request.query, "q=1");
    EXPECT_EQ(x.request.body, "id=2371");
    EXPECT_EQ(x.request.Header("Content-Length"), "7");
    EXPECT_EQ(x.request.peer_address, "127.0.0.1");
    EXPECT_EQ(x.request_bytes, kept);
    EXPECT_EQ(x.answer_bytes, client.raw);
    EXPECT_EQ(x.old_status, 200);
  }
  // A chunked body is read as a handler would see it; the bytes stay as sent.
  Exchange(relay->LocalPort(), kChunked);
  ASSERT_TRUE(WaitUntil([&] { return recorder.Relayed().size() == 2; }));
  EXPECT_EQ(recorder.Relayed()[1].request.body, "hello world");
  EXPECT_EQ(recorder.Relayed()[1].request_bytes, kChunked);
  // Not asked for: the answer is not kept, its status is still known.
  Exchange(relay->LocalPort(), SimpleRequest("GET", "/fail"));
  // Larger than the relay keeps: relayed whole, kept for nobody.
  Exchange(relay->LocalPort(), SimpleRequest("POST", "/keep/large", std::string(2u << 20, 'l')));
  // An answer larger than the relay keeps: not kept, its status still known.
  Exchange(relay->LocalPort(), SimpleRequest("GET", "/keep/big"));
  ASSERT_TRUE(WaitUntil([&] { return recorder.Relayed().size() == 5; }));
  const auto all = recorder.Relayed();
  EXPECT_TRUE(all[4].answered);
  EXPECT_FALSE(all[4].answer_kept);
  EXPECT_EQ(all[4].old_status, 200);
  EXPECT_FALSE(all[2].answer_kept);
  EXPECT_TRUE(all[2].answered);
  EXPECT_EQ(all[2].old_status, 500);
  EXPECT_TRUE(all[3].request_whole);
  EXPECT_FALSE(all[3].request_kept);
  EXPECT_TRUE(all[3].request_bytes.empty());
  EXPECT_TRUE(all[3].answer_kept);
}

TEST_F(RelayTest, AnOldServiceThatDoesNotAnswerLeavesTheConnectionClosed) {
  ListenerLimits limits;
  limits.read_timeout_seconds = 1;
  answer_timeout = std::chrono::seconds(1);
  // Nobody listens.
  auto refused = Relay(To(testing::FreePort()), limits);
  // Takes the connection and says nothing.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::vector<boost::asio::ip::tcp::socket> held;
  std::thread taker([&] {
    for (int i = 0; i < 1; ++i) held.push_back(silent.accept());
  });
  auto mute = Relay(To(silent.local_endpoint().port()), limits);
  for (auto* relay : {refused.get(), mute.get()}) {
    const auto r = Exchange(relay->LocalPort(), SimpleRequest("POST", "/keep/x", "id=5"));
    EXPECT_FALSE(r.received);
  }
  taker.join();
  ASSERT_TRUE(WaitUntil([&] { return recorder.Relayed().size() == 2; }));
  for (const auto& x : recorder.Relayed()) {
    EXPECT_FALSE(x.answered);
    EXPECT_TRUE(x.request_whole);
    EXPECT_EQ(x.request.body, "id=5");
  }
  // Refused is a failure; accepted and silent is the answer timeout.
  EXPECT_FALSE(recorder.Relayed()[0].old_timed_out);
  EXPECT_TRUE(recorder.Relayed()[1].old_timed_out);
  // The relay goes on serving once the old service is back.
  auto old = Listen(Echo);
  auto relay = Relay(To(old->LocalPort()), limits);
  EXPECT_EQ(Exchange(relay->LocalPort(), SimpleRequest("GET", "/a")).status, 200);
}

TEST_F(RelayTest, AnAnswerThatIsSlowToBeginIsCutOnlyByTheAnswerTimeout) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nslow";
  struct Case {
    const char* name;
    seconds answer_timeout;
    milliseconds delay;  // before the old service answers
    bool answered;
  };
  // The listener's read timeout is one second throughout: it times silence, not handling.
  const Case kCases[] = {
      {"no answer timeout: slower than the read timeout", seconds(0), milliseconds(2500), true},
      {"within the answer timeout", seconds(3), milliseconds(1000), true},
      {"past the answer timeout", seconds(1), milliseconds(20000), false},
  };
  ListenerLimits limits;
  limits.read_timeout_seconds = 1;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = recorder.Relayed().size();
    SlowOldService old(c.delay, kAnswer);
    answer_timeout = c.answer_timeout;
    auto relay = Relay(To(old.Port()), limits);
    const auto began = std::chrono::steady_clock::now();
    const auto r = Exchange(relay->LocalPort(), SimpleRequest("POST", "/keep/slow", "id=1"));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.received, c.answered);
    EXPECT_EQ(old.ClosedByRelay(), !c.answered);
    if (c.answered) {
      EXPECT_EQ(r.raw, kAnswer);
      EXPECT_GE(took, c.delay);
    } else {
      EXPECT_GE(took, c.answer_timeout);
      EXPECT_LT(took, c.answer_timeout + seconds(2));
    }
    ASSERT_TRUE(WaitUntil([&] { return recorder.Relayed().size() == before + 1; }));
    const RelayedExchange x = recorder.Relayed().back();
    EXPECT_EQ(x.answered, c.answered);
    EXPECT_EQ(x.old_timed_out, !c.answered);
  }
}

TEST_F(RelayTest, TlsOnPort443OnEitherSide) {
  auto old_plain = Listen(Echo);
  std::unique_ptr<HttpListener> relay_tls;
  try {
    relay_tls = Relay(To(old_plain->LocalPort()), {}, 443);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "port 443 not available here: " << e.what();
  }
  const std::string request = SimpleRequest("POST", "/keep/tls", "id=1");
  // The client's TLS ends at the relay; the old service is spoken to in plain HTTP.
  EXPECT_EQ(Exchange(443, request, true).raw, Exchange(old_plain->LocalPort(), request).raw);
  relay_tls.reset();

  // The old service on 443 speaks TLS; its certificate is checked against the CA file.
  auto old_tls = Listen(Echo, {}, 2, 443);
  testing::TempFolder folder;
  const auto other_ca = testing::MakeCertificate("someone else", true);
  testing::WriteText(folder.path() / "other.crt", other_ca.certificate);
  struct Case {
    const char* name;
    std::string ca_file;
    bool trust_any;
    bool answered;
  };
  const Case kCases[] = {
      {"signed by the CA file", files.ca_bundle, false, true},
      {"accepted as it is", "", true, true},
      {"not signed by the CA file", (folder.path() / "other.crt").string(), false, false},
  };
  const std::string direct = Exchange(443, request, true).raw;
  ASSERT_FALSE(direct.empty());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RelayTarget target = To(443);
    target.tls = true;
    target.ca_file = c.ca_file;
    target.trust_any = c.trust_any;
    auto relay = Relay(target);
    const auto r = Exchange(relay->LocalPort(), request);
    EXPECT_EQ(r.received, c.answered);
    if (c.answered) EXPECT_EQ(r.raw, direct);
  }
}

TEST_F(RelayTest, AnUnreadableCaFileIsTheOperatorsMessage) {
  RelayTarget target = To(443);
  target.tls = true;
  target.ca_file = "/nonexistent/old-ca.crt";
  try {
    RelayClientTls(target);
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("old service's CA file /nonexistent/old-ca.crt"),
              std::string::npos);
  }
}

TEST_F(RelayTest, AskingTheOldServiceAgain) {
  auto old = Listen(Echo);
  const std::string request = SimpleRequest("POST", "/keep/again", "id=3");
  const auto answer = AskOldService(To(old->LocalPort()), nullptr, request,
                                    std::chrono::seconds(10), 1u << 20);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Exchange(old->LocalPort(), request).raw);
  EXPECT_FALSE(AskOldService(To(old->LocalPort()), nullptr, SimpleRequest("GET", "/big"),
                             std::chrono::seconds(10), 1u << 20));
  EXPECT_FALSE(AskOldService(To(testing::FreePort()), nullptr, request, std::chrono::seconds(10),
                             1u << 20));
}

TEST_F(RelayTest, RecordedBytesComeBackAsTheyWere) {
  // HTTP/1.0, no length (the body ends with the connection), a header with odd spacing, a
  // bare status text, bytes that are not UTF-8.
  const std::string recorded =
      "HTTP/1.0 200 Fine\r\nServer: Old/1.0\r\nX-Odd:   spaced  \r\nContent-Type: text/html\r\n"
      "\r\n<B>\xD8\xA7\xff</B>";
  RecordedOldService old(recorded);
  auto relay = Relay(To(old.Port()));
  const std::string request = SimpleRequest("POST", "/keep/recorded", "id=1&x=%20");
  EXPECT_EQ(Exchange(relay->LocalPort(), request).raw, recorded);
  EXPECT_EQ(old.Received(), request);
  ASSERT_TRUE(WaitUntil([&] { return recorder.Relayed().size() == 1; }));
  EXPECT_EQ(recorder.Relayed()[0].answer_bytes, recorded);
  EXPECT_EQ(recorder.Relayed()[0].old_status, 200);
}

TEST(AnswerStatus, ReadsTheFinalStatus) {
  EXPECT_EQ(AnswerStatus("HTTP/1.1 200 OK\r\n\r\n"), 200);
  EXPECT_EQ(AnswerStatus("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\n"), 404);
  EXPECT_EQ(AnswerStatus("HTTP/1.1 100 Continue\r\n\r\n"), 0);
  EXPECT_EQ(AnswerStatus("garbage"), 0);
  EXPECT_EQ(AnswerStatus(""), 0);
}

}  // namespace
}  // namespace veltra
