// What shadow mode found, counted and written down in the report folder:
//   differences.jsonl  one JSON object a line for each difference, the two bodies whole for
//                      the first few differences of each listener and request;
//                      a day's file is kept as differences-YYYY-MM-DD.jsonl once the day ends
//   summary.json       per listener and request: how many answers were the same,
//                      different, ... and the old and new answer times; rewritten whole
// The same counts as Prometheus text for /metrics and as the HTML page /shadow. The report
// holds clinical data: the folder is made for the service and administrators only, and on
// POSIX the files for the service's account only.
//
// A line of differences.jsonl, its members in this order:
//   time, listener, request, part, offset, old_length, new_length,
//   context {old, new}   up to 32 bytes either side of the first difference, escaped text
//   first                true for the first difference of its listener and count key
//   old_body, new_body   the whole bodies, only in the first samples of a listener and count
//                        key; a body that is not valid UTF-8 goes as old_body_base64 or
//                        new_body_base64 instead
//   old_text, new_text   listener 1: the bodies decoded with the transport coding, when given
//                        (old_text_base64, new_text_base64 likewise)
// summary.json: {"lines_lost": n, "requests": [{listener, request, same, different, race,
// skipped, relayed_only, old_failed, old_timeout, answer_times: {compared, old_median_us,
// old_p99_us, new_median_us, new_p99_us}}]}: the times of the last 1000 compared answers of
// each, in microseconds (null when none were compared).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shadow/answer_compare.h"

namespace veltra::shadow {

enum class Outcome {
  kSame,         // "same"
  kDifferent,    // "different"
  kRace,         // "race": the first side's second answer equalled the other side's
  kSkipped,      // "skipped": the queue was full, or sampled out
  kRelayedOnly,  // "relayed_only": not listed, so never run here
  kOldFailed,    // "old_failed": the old service gave no answer
  kOldTimeout,   // "old_timeout": the old service had not begun its answer in time
};
inline constexpr std::size_t kOutcomes = 7;
std::string_view OutcomeName(Outcome outcome);

struct DifferenceRecord {
  std::string time;  // local time, "2026-12-13T23:59:01.123"
  int listener = 0;
  std::string request;    // request number, procedure key or path
  std::string count_key;  // ReadOnlyList::CountKey: the samples are counted per this key
  Difference difference;
  std::string old_body, new_body;  // whole
  // Listener 1: the bodies decoded with the transport coding, for reading; empty otherwise.
  std::string old_text, new_text;
};

class ShadowReport {
 public:
  // Makes `folder` (for the service and administrators only) when missing; throws with the
  // operator's message when it cannot.
  ShadowReport(std::filesystem::path folder, int samples_per_request, int keep_days);

  // Everything below is safe from any thread.
  // RecordDifference counts nothing: a difference is also counted here as kDifferent.
  void Count(int listener, const std::string& count_key, Outcome outcome);
  // One compared request's answer times.
  void AnswerTimes(int listener, const std::string& count_key,
                   std::chrono::microseconds old_time, std::chrono::microseconds new_time);
  // Appends the difference's line to differences.jsonl (the bodies only for the first
  // samples_per_request of its listener and count key) and keeps its context for the page.
  // True when it is the first difference of that listener and count key since the start.
  // A file the disk refuses is not an error of the request: the line is lost and counted.
  bool RecordDifference(const DifferenceRecord& record);

  // summary.json rewritten whole (a reader sees the old file or the new one). Throws
  // std::system_error when the disk refuses it; the old file then stays.
  void WriteSummary() const;
  // Removes the report's day files older than keep_days days (by their date), at start and
  // once a day; differences.jsonl itself is moved to its day's name first when its day is over.
  void RemoveOld(std::chrono::system_clock::time_point now);

  // veltra_shadow_compared_total{listener="1",request="2371",result="same"} lines, with
  // HELP and TYPE, then veltra_shadow_report_lines_lost_total; empty when nothing was
  // counted yet.
  std::string MetricsText() const;
  // GET /shadow: the table of requests and their counts, each difference kept linked to
  // /shadow/difference/<n>; that page shows the difference's context (nullopt: no such n).
  std::string Page() const;
  std::optional<std::string> DifferencePage(std::size_t n) const;

 private:
  // The last kTimesKept answer times of one side, in microseconds.
  struct TimeRing {
    static constexpr std::size_t kTimesKept = 1000;
    std::vector<std::int64_t> values;  // grows to kTimesKept, then wraps at `next`
    std::size_t next = 0;
    void Add(std::int64_t micros);
    // Nearest rank of the times kept (50: the median); 0 when none.
    std::int64_t Percentile(int percent) const;
  };
  struct KeyStats {
    std::array<std::uint64_t, kOutcomes> counts{};  // by Outcome
    std::uint64_t differences = 0;  // recorded, for the samples and the first-difference flag
    TimeRing old_times, new_times;
  };
  // One listener and count key's line of the summary, the page and /metrics.
  struct Row {
    int listener = 0;
    std::string request;
    std::array<std::uint64_t, kOutcomes> counts{};
    std::size_t timed = 0;
    std::int64_t old_median = 0, old_p99 = 0, new_median = 0, new_p99 = 0;
  };
  // What the page keeps of a difference: no bodies.
  struct KeptDifference {
    std::size_t n = 0;
    std::string time;
    int listener = 0;
    std::string request;  // cut to kMostRequestBytes
    Difference difference;
  };
  static constexpr std::size_t kDifferencesKept = 100;
  static constexpr std::size_t kMostRequestBytes = 200;

  std::vector<Row> Rows() const;
  // Both with mutex_ held.
  void AppendLine(const std::string& line, const std::string& day);
  void MoveDayFile();

  const std::filesystem::path folder_;
  const int samples_per_request_;
  const int keep_days_;

  mutable std::mutex mutex_;  // guards everything below and the writes to differences.jsonl
  std::map<std::pair<int, std::string>, KeyStats> stats_;  // by listener and count key
  std::deque<KeptDifference> kept_;  // the most recent kDifferencesKept, oldest first
  std::size_t differences_seen_ = 0;
  std::uint64_t lines_lost_ = 0;
  std::string file_day_;  // YYYY-MM-DD of the lines in differences.jsonl; empty: no lines
};

}  // namespace veltra::shadow
