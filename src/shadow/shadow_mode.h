// Shadow mode: while the old service answers (Answers_From=old), each listener with an old
// port relays to it, and the requests the read-only list names are also answered here, by
// this service's own handlers, after the client has its answer, and compared; after the
// switch (Answers_From=new) this service answers, and the listed requests are asked of the
// old service afterwards for the same comparison. Comparisons wait in a bounded queue on a
// thread of their own: when it is full they are skipped and counted, and no client waits.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <thread>

#include "http/http.h"
#include "http/relay.h"
#include "serving/clock.h"
#include "serving/console.h"
#include "serving/settings.h"
#include "shadow/read_only_list.h"
#include "shadow/shadow_report.h"

namespace veltra::shadow {

// The most of a request, and of an answer, kept for a comparison.
inline constexpr std::size_t kKeptBytes = 4u << 20;
// The most the comparisons waiting may hold together; beyond it they are skipped, as beyond
// Queue_Length.
inline constexpr std::size_t kQueuedBytes = 64u << 20;

class ShadowMode : public RelayWatcher, public AnswerWatcher {
 public:
  // `handlers`: this service's own, listener n at [n - 1], quiet: a comparison shows nothing
  // to the operator and counts nowhere but in `report`. `report` may be null (its folder
  // could not be made): the relay goes on, nothing is compared.
  ShadowMode(const ShadowSettings& settings, std::int16_t coding_mode, ReadOnlyList list,
             std::array<Handler, kListenerCount> handlers, std::unique_ptr<ShadowReport> report,
             Console& console, const Clock& clock);
  ~ShadowMode() override;

  // The old service's listener for listener n: where it relays (Answers_From=old) or asks
  // afterwards (new); nullopt when the old port is 0. Throws with the operator's message
  // when the CA file cannot be read.
  std::optional<RelaySetup> OldServiceOf(int listener);
  bool AnswersFromNew() const { return settings_.Answers_From_New; }
  const ShadowReport* Report() const { return report_.get(); }

  // The request's key is its tag: read once, on whichever path.
  AnswerInterest WantsAnswer(int listener, const HttpRequest& request) override;
  void Relayed(int listener, RelayedExchange exchange) override;
  void Answered(int listener, HttpRequest request, std::string answer_bytes,
                std::chrono::microseconds time, std::string key) override;

 private:
  struct Job {
    int listener = 0;
    std::string key, count_key;
    HttpRequest request;
    std::string request_bytes;
    std::string answer_bytes;  // the one the client got
    std::chrono::microseconds time{0};
    bool from_old = false;  // answer_bytes are the old service's, not ours
    std::size_t Bytes() const {
      return request.body.size() + request_bytes.size() + answer_bytes.size();
    }
  };
  bool Sampled();
  void Enqueue(Job job);
  void Work();
  void Compare(Job& job);
  void Memo(std::string line);
  void Report(std::stop_token stop);
  void WriteSummary();

  const ShadowSettings settings_;
  const std::int16_t coding_mode_;
  const ReadOnlyList list_;
  const std::array<Handler, kListenerCount> handlers_;
  std::unique_ptr<ShadowReport> report_;
  Console& console_;
  const Clock& clock_;
  std::array<std::shared_ptr<boost::asio::ssl::context>, kListenerCount> tls_{};
  std::atomic<std::uint64_t> listed_seen_{0};

  std::mutex mutex_;  // guards what follows
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::size_t queued_bytes_ = 0;  // Job::Bytes of jobs_
  std::deque<std::string> memo_;
  bool stopping_ = false;
  std::thread worker_;
  std::thread memo_thread_;
  std::jthread report_thread_;
};

}  // namespace veltra::shadow
