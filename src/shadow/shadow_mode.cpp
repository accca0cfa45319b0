/*
 * Runs shadow mode: each request that went to the old service (Relayed) or was answered here
 * (Answered) is counted, and a listed, sampled one becomes a Job for one worker thread, which gets
 * the other side's answer, compares the two and records any difference. Three threads share mutex_
 * and the condition variable ready_: the worker takes jobs_, a memo thread writes memo_ lines to
 * the console, and, only when there is a report, a report thread writes the summary each minute
 * and calls RemoveOld daily. The destructor sets stopping_, joins them in that order and then
 * writes one last summary.
 */
#include "shadow/shadow_mode.h"

#include <cstdio>
#include <utility>

#include "base/text.h"
#include "http/response_writer.h"
#include "wire/transport_coding.h"

namespace veltra::shadow {
namespace {

// Memo lines waiting for the console; beyond it the oldest are dropped.
constexpr std::size_t kMemoQueueLength = 4096;
// Both intervals are measured on the steady clock in Report; RemoveOld itself is given system
// time.
constexpr auto kSummaryInterval = std::chrono::minutes(1);
constexpr auto kRemoveInterval = std::chrono::hours(24);
// How long the old service may take over a comparison's request.
constexpr auto kAskLimit = std::chrono::seconds(30);

// Fixed-width, zero-padded fields with milliseconds; the 32-byte buffer holds the 23 characters a
// four-digit year gives.
std::string IsoTime(const LocalDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return text;
}

std::chrono::microseconds Since(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);
}

// The request as HTTP/1.1 text for the old service: its line and headers as received, its
// body (a chunked one joined) with its length.
std::string RequestBytes(const HttpRequest& req) {
  // Uses the target as received and always HTTP/1.1, whatever version the client sent.
  std::string text = req.method + " " + req.target + " HTTP/1.1\r\n";
  bool had_length = false;
  for (const auto& [name, value] : req.headers) {
    // Both framing headers are dropped because the body goes whole; either one, or any body,
    // brings a Content-Length of the joined size, so a chunked 5-byte body goes as
    // "Content-Length: 5".
    if (EqualsNoCase(name, "Content-Length") || EqualsNoCase(name, "Transfer-Encoding")) {
      had_length = true;
      continue;
    }
    text += name + ": " + value + "\r\n";
  }
  if (had_length || !req.body.empty()) {
    text += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
  }
  text += "\r\n";
  text += req.body;
  return text;
}

// An answer that is not HTTP as we read it still compares: as its bytes, with no status.
Answer Parsed(const std::string& bytes, bool to_head) {
  // A fallback answer has status 0 and no headers, so against a parsed answer it differs first in
  // its status.
  if (auto answer = ParseAnswer(bytes, to_head)) return std::move(*answer);
  Answer raw;
  raw.body = bytes;
  return raw;
}

}  // namespace

ShadowMode::ShadowMode(const ShadowSettings& settings, std::int16_t coding_mode,
                       ReadOnlyList list, std::array<Handler, kListenerCount> handlers,
                       std::unique_ptr<ShadowReport> report, Console& console, const Clock& clock)
    : settings_(settings),
      coding_mode_(coding_mode),
      list_(std::move(list)),
      handlers_(std::move(handlers)),
      report_(std::move(report)),
      console_(console),
      clock_(clock) {
  // The threads start only after every member is set, since they use the members at once.
  worker_ = std::thread([this] { Work(); });
  memo_thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Returns only once stopping_ is set and memo_ is empty, so every queued line is written
      // before the thread ends.
      ready_.wait(lock, [this] { return stopping_ || !memo_.empty(); });
      if (memo_.empty()) return;
      std::string line = std::move(memo_.front());
      memo_.pop_front();
      // The console is written without the lock, so Memo and the worker never wait on console
      // output.
      lock.unlock();
      LogServiceRaw(console_, line);
      lock.lock();
    }
  });
  // Without a report there is no report thread, and the destructor writes no summary.
  if (report_) report_thread_ = std::jthread([this](std::stop_token stop) { Report(stop); });
}

ShadowMode::~ShadowMode() {
  {
    std::lock_guard lock(mutex_);
    // The worker stops at once and leaves queued jobs uncounted, while the memo thread first
    // drains memo_; joining the worker first lets its last memo lines still reach the console.
    stopping_ = true;
  }
  ready_.notify_all();
  worker_.join();
  memo_thread_.join();
  if (report_thread_.joinable()) {
    // Stop is requested before the notify, so the wait's predicate sees it and the thread leaves
    // at once instead of at the next minute.
    report_thread_.request_stop();
    ready_.notify_all();
    report_thread_.join();
  }
  if (report_) WriteSummary();
}

// A disk that refuses the summary leaves the last one in place; the next minute tries again.
void ShadowMode::WriteSummary() {
  try {
    report_->WriteSummary();
  } catch (const std::exception& e) {
    Memo(FormatLongTime(clock_.Now()) + " Shadow summary not written: " + e.what());
  }
}

std::optional<RelaySetup> ShadowMode::OldServiceOf(int listener) {
  // at() throws for a listener outside Old_Ports; a port of 0 means the listener has no old
  // service, and Compare then drops its job uncounted.
  const std::uint16_t port = settings_.Old_Ports.at(listener - 1);
  if (port == 0) return std::nullopt;
  RelaySetup setup;
  setup.target.host = settings_.Old_Host;
  setup.target.port = port;
  // TLS is used only for port 443.
  setup.target.tls = port == 443;
  setup.target.ca_file = settings_.Old_CA_File;
  setup.target.trust_any = settings_.Old_Trust_Certificate;
  // One client TLS context per listener, made on first use and shared by every later setup for it.
  if (!tls_[listener - 1]) tls_[listener - 1] = RelayClientTls(setup.target);
  setup.tls = tls_[listener - 1];
  setup.watcher = this;
  setup.keep_bytes = kKeptBytes;
  setup.answer_timeout = std::chrono::seconds(settings_.Old_Answer_Timeout_Seconds);
  return setup;
}


// An even share: of every hundred listed requests, Sample_Percent are compared.
bool ShadowMode::Sampled() {
  const std::uint64_t n = listed_seen_.fetch_add(1, std::memory_order_relaxed);
  // Takes a request each time the running share passes a whole number: with 25 percent, n = 3
  // gives 100/100 = 1 against 75/100 = 0, so every fourth is taken; 100 takes all, 0 none. One
  // counter serves all listeners and both paths.
  return (n + 1) * settings_.Sample_Percent / 100 > n * settings_.Sample_Percent / 100;
}

AnswerInterest ShadowMode::WantsAnswer(int listener, const HttpRequest& request) {
  // The key is returned with the interest whether or not the answer is wanted.
  std::string key = RequestKey(listener, request, coding_mode_);
  // After the switch a request whose body went to a file is an upload: never compared.
  const bool wanted = report_ && list_.Covers(listener, key) && request.body_file.empty();
  return {wanted, std::move(key)};
}

void ShadowMode::Relayed(int listener, RelayedExchange x) {
  // A tag is used only from a request that arrived whole; otherwise the key falls back to the path
  // for the log and the counts, and the request counts as unlisted.
  std::string key = x.request_whole ? std::move(x.tag) : std::string();
  const bool listed = report_ && x.request_whole && list_.Covers(listener, key);
  if (key.empty()) key = x.request.path;
  if (console_.IsOn(Switch::kLogService)) {
    // old_time is in microseconds; the log shows it in milliseconds with one decimal.
    const auto ms = static_cast<double>(x.old_time.count()) / 1000.0;
    char time[32];
    std::snprintf(time, sizeof time, "%.1f ms", ms);
    Memo(FormatLongTime(clock_.Now()) + " Shadow listener " + std::to_string(listener) + " " +
         key + " " +
         (x.answered ? std::to_string(x.old_status)
                     : std::string(x.old_timed_out ? "no answer in time" : "no answer")) +
         " " + time);
  }
  if (!report_) return;
  const std::string count_key = list_.CountKey(listener, key);
  if (!x.answered) {
    // A missing old answer is counted before listing is checked, so unlisted requests can count as
    // timed out or failed too.
    return report_->Count(listener, count_key,
                          x.old_timed_out ? Outcome::kOldTimeout : Outcome::kOldFailed);
  }
  if (!listed) return report_->Count(listener, count_key, Outcome::kRelayedOnly);
  // Sampled runs only for exchanges whose request and answer were both kept, so only those advance
  // the sampling counter.
  if (!x.request_kept || !x.answer_kept || !Sampled()) {
    return report_->Count(listener, count_key, Outcome::kSkipped);
  }
  Enqueue(Job{listener, std::move(key), count_key, std::move(x.request),
              std::move(x.request_bytes), std::move(x.answer_bytes), x.old_time, true});
}

void ShadowMode::Answered(int listener, HttpRequest request, std::string answer_bytes,
                          std::chrono::microseconds time, std::string key) {
  if (!report_) return;
  const std::string count_key = list_.CountKey(listener, key);
  // Here the answer is ours; the request is written out again as bytes for the old service.
  if (!Sampled()) return report_->Count(listener, count_key, Outcome::kSkipped);
  std::string request_bytes = RequestBytes(request);
  Enqueue(Job{listener, std::move(key), count_key, std::move(request), std::move(request_bytes),
              std::move(answer_bytes), time});
}

void ShadowMode::Enqueue(Job job) {
  {
    std::lock_guard lock(mutex_);
    const std::size_t bytes = job.Bytes();
    // A job is queued only while both Queue_Length jobs and kQueuedBytes bytes allow it.
    if (jobs_.size() < settings_.Queue_Length && queued_bytes_ + bytes <= kQueuedBytes) {
      queued_bytes_ += bytes;
      jobs_.push_back(std::move(job));
      // listener 0 marks a job moved into the queue; only one that was not queued is counted as
      // skipped, and only a queued one wakes the threads.
      job.listener = 0;
    }
  }
  if (job.listener != 0) return report_->Count(job.listener, job.count_key, Outcome::kSkipped);
  ready_.notify_all();
}

void ShadowMode::Memo(std::string line) {
  {
    std::lock_guard lock(mutex_);
    // A full queue loses its oldest line, so memo_ stays at most kMemoQueueLength lines however
    // slow the console is.
    if (memo_.size() >= kMemoQueueLength) memo_.pop_front();
    memo_.push_back(std::move(line));
  }
  ready_.notify_all();
}

void ShadowMode::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // Stopping wins over waiting jobs: those left in jobs_ are never compared or counted.
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // The job's own byte count is taken back, as Enqueue added it.
    queued_bytes_ -= job.Bytes();
    lock.unlock();
    try {
      Compare(job);
    } catch (const std::exception& e) {
      Memo(FormatLongTime(clock_.Now()) + " Shadow comparison failed: " + e.what());
    }
    lock.lock();
  }
}

void ShadowMode::Compare(Job& job) {
  const auto old = OldServiceOf(job.listener);
  // A listener with no old port drops the job without counting it.
  if (!old) return;
  // A HEAD answer is parsed with no body, and our answer is written as for HEAD.
  const bool head = job.request.method == "HEAD";
  auto ask_old = [&]() {
    return AskOldService(old->target, old->tls.get(), job.request_bytes, kAskLimit, kKeptBytes);
  };
  auto run_ours = [&]() {
    HttpResponse res;
    Dispatch(handlers_[job.listener - 1], false, job.request, res);
    return AnswerBytes(std::move(res), head, kKeptBytes);
  };
  std::string old_bytes, new_bytes;
  std::chrono::microseconds old_time{0}, new_time{0};
  // began marks when the second side is asked; the first side's time came with the job.
  const auto began = std::chrono::steady_clock::now();
  if (job.from_old) {
    old_bytes = std::move(job.answer_bytes);
    old_time = job.time;
    auto ours = run_ours();
    new_time = Since(began);
    // A missing answer from our handler counts as skipped; a missing old answer counts as old
    // failed.
    if (!ours) return report_->Count(job.listener, job.count_key, Outcome::kSkipped);
    new_bytes = std::move(*ours);
  } else {
    new_bytes = std::move(job.answer_bytes);
    new_time = job.time;
    auto theirs = ask_old();
    old_time = Since(began);
    if (!theirs) return report_->Count(job.listener, job.count_key, Outcome::kOldFailed);
    old_bytes = std::move(*theirs);
  }
  // Times are recorded only when both answers exist, before they are compared.
  report_->AnswerTimes(job.listener, job.count_key, old_time, new_time);
  const Answer old_answer = Parsed(old_bytes, head), new_answer = Parsed(new_bytes, head);
  const auto difference = shadow::Compare(old_answer, new_answer, settings_.Ignore_Headers);
  if (!difference) return report_->Count(job.listener, job.count_key, Outcome::kSame);
  // The side that answered first is asked once more: an answer that now equals the other
  // side's was a change of data between the calls.
  if (auto again = job.from_old ? ask_old() : run_ours()) {
    const Answer first_again = Parsed(*again, head);
    // The repeated answer takes the place of the first side's answer; the other side's answer is
    // kept as it was.
    const auto still = job.from_old
                           ? shadow::Compare(first_again, new_answer, settings_.Ignore_Headers)
                           : shadow::Compare(old_answer, first_again, settings_.Ignore_Headers);
    if (!still) return report_->Count(job.listener, job.count_key, Outcome::kRace);
  }
  // Written down before it is counted: whoever sees the count finds the difference's line.
  DifferenceRecord record;
  record.time = IsoTime(clock_.Now());
  record.listener = job.listener;
  record.request = job.key;
  record.count_key = job.count_key;
  record.difference = *difference;
  record.old_body = old_answer.body;
  record.new_body = new_answer.body;
  // Only listener 1's bodies are transport decoded for the record, with the same mode its requests
  // use.
  if (job.listener == 1) {
    record.old_text = TransportDecode(old_answer.body, coding_mode_);
    record.new_text = TransportDecode(new_answer.body, coding_mode_);
  }
  // RecordDifference says whether this was the first difference; only that one also goes to the
  // console.
  const bool first = report_->RecordDifference(record);
  report_->Count(job.listener, job.count_key, Outcome::kDifferent);
  if (first) {
    Memo(FormatLongTime(clock_.Now()) + " Shadow: first difference, listener " +
         std::to_string(job.listener) + " request " + job.key + " (" + difference->part +
         " at byte " + std::to_string(difference->offset) + ")");
  }
}

void ShadowMode::Report(std::stop_token stop) {
  // RemoveOld runs once at start, then at most once per 24 hours, checked after each summary.
  report_->RemoveOld(std::chrono::system_clock::now());
  auto next_removal = std::chrono::steady_clock::now() + kRemoveInterval;
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // Wakes each minute, or sooner when the destructor requests stop and notifies ready_; the lock
    // is released while the summary is written.
    ready_.wait_for(lock, kSummaryInterval, [&] { return stop.stop_requested(); });
    if (stop.stop_requested()) return;
    lock.unlock();
    WriteSummary();
    if (std::chrono::steady_clock::now() >= next_removal) {
      report_->RemoveOld(std::chrono::system_clock::now());
      next_removal = std::chrono::steady_clock::now() + kRemoveInterval;
    }
    lock.lock();
  }
}

}  // namespace veltra::shadow
