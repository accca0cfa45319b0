/*
 * Keeps the shadow report: per listener and count key, outcome counts and the last answer times on
 * both sides, all behind one mutex. RecordDifference writes each difference as a JSON line in
 * differences.jsonl, with the whole bodies only for the first samples of a key, and keeps a short,
 * bodiless copy for the page. file_day_ records which day the lines in differences.jsonl belong
 * to. When a line of another day arrives, or RemoveOld finds that day over, the file is moved to
 * its day's name first. WriteSummary takes a snapshot through Rows and replaces summary.json
 * whole.
 */
#include "shadow/shadow_report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <boost/json.hpp>

#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/durable_file.h"
#include "platform/platform.h"
#include "wire/transport_coding.h"

namespace veltra::shadow {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

constexpr std::string_view kDifferencesName = "differences.jsonl";
constexpr std::string_view kSummaryName = "summary.json";
constexpr std::string_view kDayPrefix = "differences-";
constexpr std::string_view kDaySuffix = ".jsonl";

// The day of a local time "YYYY-MM-DDThh:..." or of a name's date; nullopt when it is none.
std::optional<std::chrono::sys_days> DayOf(std::string_view text) {
  // Checks only the shape "dddd-dd-dd" in the first ten characters; anything after them is
  // ignored, so a full local time and a file name's date both pass.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const std::chrono::year_month_day day{
      std::chrono::year(StrToInt(text.substr(0, 4))),
      std::chrono::month(static_cast<unsigned>(StrToInt(text.substr(5, 2)))),
      std::chrono::day(static_cast<unsigned>(StrToInt(text.substr(8, 2))))};
  // Rejects a month above 12 or a day the month does not have, which the digit check alone lets
  // through.
  if (!day.ok()) return std::nullopt;
  return std::chrono::sys_days(day);
}

std::string DayText(const LocalDateTime& t) {
  char text[16];
  // Zero-padded fixed width, so these strings sort in date order and RemoveOld can compare them as
  // text.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

// A body as a JSON member: text when it is valid UTF-8, else Base64 under "<name>_base64".
void PutBytes(json::object& line, std::string_view name, const std::string& bytes) {
  if (IsValidUtf8(bytes)) {
    line[name] = bytes;
  } else {
    line[std::string(name) + "_base64"] = Base64Encode(bytes);
  }
}

// Only the service's account may read or write what it creates here (on Windows the files
// take the folder's protected access list).
void MakeOwnersOnly(const fs::path& file) {
  std::error_code ignored;
  // Errors are dropped: a file whose permissions cannot be set is still written.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                  ignored);
}

// The day of the lines already in differences.jsonl: the time of its first line, or when that
// cannot be read, the day the file was last written.
std::string DayOfExistingLines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Only the head is read; the time member is inserted first in RecordDifference, and boost::json
  // keeps insertion order, so a line written here starts with it.
  std::string head(64, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  constexpr std::string_view kStart = "{\"time\":\"";
  // An empty or missing file has no lines, so file_day_ stays empty and the next append starts a
  // new day file.
  if (head.empty()) return {};
  if (head.rfind(kStart, 0) == 0 && DayOf(std::string_view(head).substr(kStart.size()))) {
    return head.substr(kStart.size(), 10);
  }
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  if (ec) return {};
  return DayText(LocalDateTimeAt(std::chrono::file_clock::to_sys(written)));
}

}  // namespace

// The names must stay in the enum's order; an index outside it reads as "unknown".
std::string_view OutcomeName(Outcome outcome) {
  static constexpr std::string_view kNames[kOutcomes] = {
      "same", "different", "race", "skipped", "relayed_only", "old_failed", "old_timeout"};
  const auto i = static_cast<std::size_t>(outcome);
  return i < kOutcomes ? kNames[i] : std::string_view("unknown");
}

void ShadowReport::TimeRing::Add(std::int64_t micros) {
  if (values.size() < kTimesKept) {
    values.push_back(micros);
    return;
  }
  // Once full, the oldest value is overwritten. next starts at 0, which is the first value pushed.
  values[next] = micros;
  next = (next + 1) % kTimesKept;
}

std::int64_t ShadowReport::TimeRing::Percentile(int percent) const {
  if (values.empty()) return 0;
  std::vector<std::int64_t> sorted = values;
  // Nearest rank, rounded up. With 1000 values and 99 the rank is (99000 + 99) / 100 = 990, index
  // 989. With one value and 50 it is (50 + 99) / 100 = 1, index 0.
  const std::size_t rank = (sorted.size() * static_cast<std::size_t>(percent) + 99) / 100;
  // A percent of 0 gives rank 0; it is raised to 1 so the index does not wrap below zero.
  const std::size_t index = std::max<std::size_t>(rank, 1) - 1;
  const auto at = sorted.begin() + static_cast<std::ptrdiff_t>(index);
  std::nth_element(sorted.begin(), at, sorted.end());
  return sorted[index];
}

// Negative settings count as 0. With samples_per_request 0 no line carries bodies; with keep_days
// 0 only today's day file survives RemoveOld.
ShadowReport::ShadowReport(std::filesystem::path folder, int samples_per_request, int keep_days)
    : folder_(std::move(folder)),
      samples_per_request_(std::max(samples_per_request, 0)),
      keep_days_(std::max(keep_days, 0)) {
  std::error_code ec;
  if (!CreatePrivateFolder(folder_, ec)) {
    throw std::runtime_error("Cannot create the shadow report folder " + Utf8FromPath(folder_) +
                             ": " + ec.message());
  }
  // Continues the day of lines left by an earlier run, so a restart appends to them rather than
  // mixing days.
  file_day_ = DayOfExistingLines(folder_ / kDifferencesName);
}

void ShadowReport::Count(int listener, const std::string& count_key, Outcome outcome) {
  const auto i = static_cast<std::size_t>(outcome);
  // An outcome outside the enum is dropped before the lock; operator[] below creates a zeroed
  // entry on a key's first use.
  if (i >= kOutcomes) return;
  std::lock_guard lock(mutex_);
  ++stats_[{listener, count_key}].counts[i];
}

void ShadowReport::AnswerTimes(int listener, const std::string& count_key,
                               std::chrono::microseconds old_time,
                               std::chrono::microseconds new_time) {
  std::lock_guard lock(mutex_);
  KeyStats& stats = stats_[{listener, count_key}];
  stats.old_times.Add(old_time.count());
  stats.new_times.Add(new_time.count());
}

bool ShadowReport::RecordDifference(const DifferenceRecord& record) {
  const Difference& d = record.difference;
  // The JSON is built before the lock, so only the count-dependent members and the file write
  // happen under it.
  json::object line;
  line["time"] = record.time;
  line["listener"] = record.listener;
  line["request"] = IsValidUtf8(record.request) ? record.request : EscapeBytes(record.request);
  line["part"] = IsValidUtf8(d.part) ? d.part : EscapeBytes(d.part);
  line["offset"] = d.offset;
  line["old_length"] = d.old_length;
  line["new_length"] = d.new_length;
  line["context"] = json::object{{"old", d.old_context}, {"new", d.new_context}};

  std::lock_guard lock(mutex_);
  KeyStats& stats = stats_[{record.listener, record.count_key}];
  const bool first = stats.differences == 0;
  line["first"] = first;
  // Example: with samples_per_request 3, differences 0, 1 and 2 of a key carry bodies; the fourth
  // gets only the context.
  if (stats.differences < static_cast<std::uint64_t>(samples_per_request_)) {
    PutBytes(line, "old_body", record.old_body);
    PutBytes(line, "new_body", record.new_body);
    if (!record.old_text.empty() || !record.new_text.empty()) {
      PutBytes(line, "old_text", record.old_text);
      PutBytes(line, "new_text", record.new_text);
    }
  }
  ++stats.differences;

  // Numbers start at 1 and never repeat, so the n of /shadow/difference/<n> stays valid while the
  // deque drops its oldest past 100.
  KeptDifference kept{++differences_seen_, record.time, record.listener,
                      record.request.substr(0, kMostRequestBytes), d};
  kept_.push_back(std::move(kept));
  if (kept_.size() > kDifferencesKept) kept_.pop_front();

  // A time that names no day (never from the relay) counts to the day of the lines so far.
  std::string day = record.time.substr(0, 10);
  if (!DayOf(day)) day = file_day_.empty() ? DayText(LocalNow()) : file_day_;
  AppendLine(json::serialize(line) + "\n", day);
  return first;
}

void ShadowReport::AppendLine(const std::string& line, const std::string& day) {
  // A new day's line moves the old day's lines away first. MoveDayFile clears file_day_ on
  // success, which makes is_new true just below.
  if (!file_day_.empty() && file_day_ != day) MoveDayFile();
  const fs::path file = folder_ / kDifferencesName;
  const bool is_new = file_day_.empty();
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.close();
  // close() flushes, so a refused write or a failed open shows here. The line is only counted as
  // lost, and file_day_ is not set.
  if (!out) {
    ++lines_lost_;
    return;
  }
  // Permissions are set and the day is recorded only when a new file was written successfully;
  // later appends keep both.
  if (is_new) {
    MakeOwnersOnly(file);
    file_day_ = day;
  }
}

void ShadowReport::MoveDayFile() {
  const fs::path file = folder_ / kDifferencesName;
  const fs::path day_file =
      folder_ / (std::string(kDayPrefix) + file_day_ + std::string(kDaySuffix));
  std::error_code ec;
  // ec is ignored here: an exists() that fails reads as missing and a rename is tried.
  if (!fs::exists(day_file, ec)) {
    fs::rename(file, day_file, ec);
    // If the rename fails, file_day_ stays set, so the next append or RemoveOld tries the move
    // again.
    if (!ec) file_day_.clear();
    return;
  }
  // The clock went back over a day already kept: its lines go after those kept.
  {
    std::ifstream in(file, std::ios::binary);
    std::ofstream out(day_file, std::ios::binary | std::ios::app);
    out << in.rdbuf();
    out.close();
    // On a failed copy the source stays and file_day_ stays set; the day file may already hold
    // part of the copy.
    if (!in || !out) return;
  }
  if (fs::remove(file, ec)) file_day_.clear();
}

std::vector<ShadowReport::Row> ShadowReport::Rows() const {
  std::lock_guard lock(mutex_);
  std::vector<Row> rows;
  rows.reserve(stats_.size());
  for (const auto& [key, stats] : stats_) {
    Row row;
    row.listener = key.first;
    row.request = key.second;
    row.counts = stats.counts;
    // Both rings are always filled together in AnswerTimes, so the old side's size counts the
    // compared requests.
    row.timed = stats.old_times.values.size();
    row.old_median = stats.old_times.Percentile(50);
    row.old_p99 = stats.old_times.Percentile(99);
    row.new_median = stats.new_times.Percentile(50);
    row.new_p99 = stats.new_times.Percentile(99);
    rows.push_back(std::move(row));
  }
  return rows;
}

void ShadowReport::WriteSummary() const {
  json::array requests;
  // Rows takes the lock and releases it; the file is written without the lock, so recorders are
  // not held up by the disk.
  for (const Row& row : Rows()) {
    json::object entry;
    entry["listener"] = row.listener;
    entry["request"] = row.request;
    for (std::size_t i = 0; i < kOutcomes; ++i) {
      entry[OutcomeName(static_cast<Outcome>(i))] = row.counts[i];
    }
    json::object times;
    times["compared"] = row.timed;
    const auto time = [&](std::int64_t micros) {
      return row.timed == 0 ? json::value(nullptr) : json::value(micros);
    };
    times["old_median_us"] = time(row.old_median);
    times["old_p99_us"] = time(row.old_p99);
    times["new_median_us"] = time(row.new_median);
    times["new_p99_us"] = time(row.new_p99);
    entry["answer_times"] = std::move(times);
    requests.push_back(std::move(entry));
  }
  json::object summary;
  {
    std::lock_guard lock(mutex_);
    summary["lines_lost"] = lines_lost_;
  }
  summary["requests"] = std::move(requests);
  const std::string text = json::serialize(summary) + "\n";
  const fs::path file = folder_ / kSummaryName;
  std::error_code ec;
  // Checked before the replace, so owner-only permissions are applied once, when the summary is
  // first created.
  const bool is_new = !fs::exists(file, ec);
  ReplaceFileWhole(file, [&](const auto& write) { write(text); });
  if (is_new) MakeOwnersOnly(file);
}

void ShadowReport::RemoveOld(std::chrono::system_clock::time_point now) {
  const std::string today_text = DayText(LocalDateTimeAt(now));
  const auto today = DayOf(today_text);
  std::lock_guard lock(mutex_);
  // Text comparison is enough because both are zero-padded YYYY-MM-DD; this moves yesterday's
  // lines out even if no line came today.
  if (!file_day_.empty() && file_day_ < today_text) MoveDayFile();
  if (!today) return;
  std::error_code ec;
  std::vector<fs::path> old;
  try {
    // If the folder cannot be opened, ec is set and the loop runs zero times; a later step of the
    // iteration can still throw, which the catch below handles.
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      const std::string name = Utf8FromPath(entry.path().filename());
      if (name.size() != kDayPrefix.size() + 10 + kDaySuffix.size() ||
          !name.starts_with(kDayPrefix) || !name.ends_with(kDaySuffix)) {
        continue;
      }
      const auto day = DayOf(std::string_view(name).substr(kDayPrefix.size()));
      // Example: with keep_days 7, a file dated 7 days ago stays and one dated 8 days ago is
      // removed.
      if (day && *today - *day > std::chrono::days(keep_days_)) old.push_back(entry.path());
    }
  } catch (const fs::filesystem_error&) {
    // A folder that cannot be read to its end: what was found goes; the rest the next day.
  }
  // Removal errors are ignored; a file that stays is tried again on the next run.
  for (const fs::path& file : old) fs::remove(file, ec);
}

}  // namespace veltra::shadow
