// A listener's own answers handed to its watcher (relay.h's AnswerWatcher), as shadow mode
// compares them after the switch: the bytes the client got, taken as they were sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http/listener.h"
#include "http/relay.h"
#include "tests/support/listener_fixture.h"
#include "tests/support/loopback.h"
#include "tests/support/wait_until.h"

namespace veltra {
namespace {

using testing::Exchange;
using testing::SimpleRequest;
using testing::WaitUntil;

// Wants the answers to paths under /keep.
class Recorder : public AnswerWatcher {
 public:
  AnswerInterest WantsAnswer(int, const HttpRequest& request) override {
    // rfind at position 0 is a prefix test, so "/keeper" would match too.
    return request.path.rfind("/keep", 0) == 0;
  }
  void Answered(int, HttpRequest request, std::string bytes, std::chrono::microseconds,
                std::string) override {
    // Listener threads call this while the test thread reads, hence the lock.
    std::lock_guard lock(mutex_);
    answered_.emplace_back(std::move(request), std::move(bytes));
  }
  std::vector<std::pair<HttpRequest, std::string>> Answered() const {
    std::lock_guard lock(mutex_);
    // A copy is returned under the lock, so callers never see the vector change under them.
    return answered_;
  }

 private:
  mutable std::mutex mutex_;  // guards answered_
  std::vector<std::pair<HttpRequest, std::string>> answered_;
};

// Tells what it received; /keep/big is 3 MiB.
void Echo(const HttpRequest& req, HttpResponse& res) {
  res.content_type = "text/plain";
  if (req.path.ends_with("/big")) {
    // 3u << 20 is 3,145,728 bytes, well over the 1 MiB cap that the first test sets.
    res.body.assign(3u << 20, 'b');
    return;
  }
  res.body = req.method + " " + req.target + " " + req.body;
}

// A body read piece by piece, as a file is: it can be read once.
class OnceSource : public BodySource {
 public:
  explicit OnceSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::size_t Read(char* buffer, std::size_t n) override {
    // Once at_ reaches the end, every further read returns 0.
    const std::size_t got = std::min(n, bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, got, buffer);
    at_ += got;
    return got;
  }

 private:
  const std::string bytes_;
  std::size_t at_ = 0;
};

// Streams /keep/<size> bytes of a repeating pattern.
void Streams(const HttpRequest& req, HttpResponse& res) {
  // The size is the last path segment, so "/keep/13656" gives 13656 bytes, where byte i is 'a' + i
  // % 26.
  std::string bytes(std::stoul(req.path.substr(req.path.rfind('/') + 1)), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  res.content_type = "application/octet-stream";
  res.stream = std::make_shared<OnceSource>(std::move(bytes));
}

struct AnswerWatcherTest : testing::ListenerFixture {
  Recorder recorder;

  std::unique_ptr<HttpListener> Watched(Handler handler, std::size_t keep_bytes) {
    auto l = std::make_unique<HttpListener>(4, log.Sink());
    l->SetHandler(std::move(handler));
    // keep_bytes caps which answers are handed to the recorder.
    l->SetAnswerWatcher(&recorder, keep_bytes);
    l->Start(0, files);
    return l;
  }
};

TEST_F(AnswerWatcherTest, AHandlersAnswerIsHandedOverAsItWasSent) {
  // 1u << 20 is 1,048,576 bytes, so only /keep/big exceeds the cap.
  auto l = Watched(Echo, 1u << 20);
  const auto client = Exchange(l->LocalPort(), SimpleRequest("POST", "/keep/a", "id=9"));
  const auto head = Exchange(l->LocalPort(), SimpleRequest("HEAD", "/keep/h"));
  Exchange(l->LocalPort(), SimpleRequest("POST", "/other", "id=9"));
  // Larger than the watcher takes: not handed over.
  Exchange(l->LocalPort(), SimpleRequest("GET", "/keep/big"));
  Exchange(l->LocalPort(), SimpleRequest("GET", "/keep/last"));
  // Three are expected: /keep/a, /keep/h and /keep/last. /other is not wanted and /keep/big is
  // over the cap. Each Exchange ends before the next starts, so the order matches.
  ASSERT_TRUE(WaitUntil([&] { return recorder.Answered().size() == 3; }));
  const auto answered = recorder.Answered();
  EXPECT_EQ(answered[0].first.body, "id=9");
  EXPECT_EQ(answered[0].second, client.raw);
  EXPECT_EQ(answered[1].second, head.raw);
  EXPECT_EQ(answered[2].first.path, "/keep/last");
}

TEST_F(AnswerWatcherTest, AStreamedAnswerGoesWholeToTheClientAndAsSentToTheWatcher) {
  // 256u << 10 is 262,144 bytes, so 200001 fits and 300000 does not.
  auto l = Watched(Streams, 256u << 10);
  struct Case {
    const char* name;
    std::string request;
    std::size_t body_bytes;
    bool handed_over;
  };
  const Case kCases[] = {
      {"an image's size", SimpleRequest("GET", "/keep/13656"), 13656, true},
      {"a file's size", SimpleRequest("GET", "/keep/12809"), 12809, true},
      {"several pieces", SimpleRequest("GET", "/keep/200001"), 200001, true},
      {"head", SimpleRequest("HEAD", "/keep/5000"), 0, true},
      {"larger than the watcher takes", SimpleRequest("GET", "/keep/300000"), 300000, false},
  };
  std::size_t handed = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto client = Exchange(l->LocalPort(), c.request);
    ASSERT_EQ(client.status, 200);
    EXPECT_EQ(client.body.size(), c.body_bytes);
    if (c.body_bytes > 0) {
      EXPECT_EQ(client.Header("Content-Length"), std::to_string(c.body_bytes));
      EXPECT_EQ(client.body.substr(0, 5), "abcde");
      // For 13656 bytes, the last index is 13655, and 13655 % 26 is 5, so the last byte must be
      // 'f'.
      EXPECT_EQ(client.body.back(), static_cast<char>('a' + (c.body_bytes - 1) % 26));
    }
    if (!c.handed_over) continue;
    ++handed;
    // handed counts only the cases that were handed over, so the wait fails if a skipped one
    // arrives.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Answered().size() == handed; }));
    EXPECT_EQ(recorder.Answered().back().second, client.raw);
  }
  // The last one passed nothing over.
  Exchange(l->LocalPort(), SimpleRequest("GET", "/keep/1"));
  // Seeing exactly one more answer, and it /keep/1, shows that the 300000-byte answer was never
  // delivered late.
  ASSERT_TRUE(WaitUntil([&] { return recorder.Answered().size() == handed + 1; }));
  EXPECT_EQ(recorder.Answered().back().first.path, "/keep/1");
}

}  // namespace
}  // namespace veltra
