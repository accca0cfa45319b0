// What the monitoring listener shows of the report: /metrics lines, the page /shadow and the
// page of one difference. Every text from a request or an answer is escaped for HTML.
#include <string>

#include "shadow/shadow_report.h"

namespace veltra::shadow {
namespace {

// Escapes the five characters HTML gives meaning to, quotes included, so the result can stand in
// element text and in quoted attribute values; reserve is only a lower bound, since escapes
// lengthen the text.
std::string Html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A Prometheus label value: backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view text) {
  // In a quoted label value of the Prometheus text format only these three are escaped; every
  // other byte, tab and carriage return included, passes as it is.
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string Milliseconds(std::int64_t micros) {
  // Three fraction digits with leading zeros: 12345 microseconds gives 1000 + 345 = "1345", less
  // its first digit "345", so "12.345"; 7 gives "0.007".
  const std::string fraction = std::to_string(1000 + (micros % 1000 + 1000) % 1000).substr(1);
  return std::to_string(micros / 1000) + "." + fraction;
}

// The page title goes between kPageStart and kStyle, which closes the title and opens the body.
constexpr std::string_view kPageStart =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
constexpr std::string_view kStyle =
    "</title><style>body{font-family:sans-serif}table{border-collapse:collapse}"
    "td,th{border:1px solid #999;padding:2px 6px;text-align:right}"
    "pre{background:#f4f4f4;padding:4px;white-space:pre-wrap;word-break:break-all}</style>"
    "</head><body>\n";
constexpr std::string_view kPageEnd = "</body></html>\n";

}  // namespace

std::string ShadowReport::MetricsText() const {
  const std::vector<Row> rows = Rows();
  // With no rows the whole text is empty, the lines-lost counter included.
  if (rows.empty()) return {};
  std::string text =
      "# HELP veltra_shadow_compared_total Requests seen in shadow mode, by listener, request "
      "(an entry of the read-only list, or other) and result.\n"
      "# TYPE veltra_shadow_compared_total counter\n";
  for (const Row& row : rows) {
    const std::string labels = "listener=\"" + std::to_string(row.listener) + "\",request=\"" +
                               LabelValue(row.request) + "\",result=\"";
    // Every outcome is written for every row, zeros included, in the order of Outcome's values.
    for (std::size_t i = 0; i < kOutcomes; ++i) {
      text += "veltra_shadow_compared_total{" + labels +
              std::string(OutcomeName(static_cast<Outcome>(i))) + "\"} " +
              std::to_string(row.counts[i]) + "\n";
    }
  }
  std::uint64_t lost = 0;
  {
    // lines_lost_ is read under the report's mutex, held only for the copy.
    std::lock_guard lock(mutex_);
    lost = lines_lost_;
  }
  text +=
      "# HELP veltra_shadow_report_lines_lost_total Differences the report folder refused to "
      "take.\n"
      "# TYPE veltra_shadow_report_lines_lost_total counter\n"
      "veltra_shadow_report_lines_lost_total " + std::to_string(lost) + "\n";
  return text;
}

std::string ShadowReport::Page() const {
  const std::vector<Row> rows = Rows();
  std::string page = std::string(kPageStart) + "Shadow mode" + std::string(kStyle);
  page += "<h1>Shadow mode</h1>\n<table>\n<tr><th>listener</th><th>request</th>";
  for (std::size_t i = 0; i < kOutcomes; ++i) {
    page += "<th>" + std::string(OutcomeName(static_cast<Outcome>(i))) + "</th>";
  }
  page += "<th>compared times</th><th>old median ms</th><th>old p99 ms</th>"
          "<th>new median ms</th><th>new p99 ms</th></tr>\n";
  for (const Row& row : rows) {
    page += "<tr><td>" + std::to_string(row.listener) + "</td><td>" + Html(row.request) + "</td>";
    for (std::uint64_t count : row.counts) page += "<td>" + std::to_string(count) + "</td>";
    page += "<td>" + std::to_string(row.timed) + "</td>";
    // The four times are in microseconds; a row never timed shows empty cells, not zeros.
    for (std::int64_t micros : {row.old_median, row.old_p99, row.new_median, row.new_p99}) {
      page += "<td>" + (row.timed == 0 ? std::string() : Milliseconds(micros)) + "</td>";
    }
    page += "</tr>\n";
  }
  page += "</table>\n<h2>Latest differences</h2>\n<table>\n<tr><th>#</th><th>time</th>"
          "<th>listener</th><th>request</th><th>part</th><th>offset</th></tr>\n";
  // The lock is held from here until the page is returned, so kept_ cannot change while it is
  // read.
  std::lock_guard lock(mutex_);
  // kept_ is walked from its end, so its last element is listed first.
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    const std::string n = std::to_string(it->n);
    page += "<tr><td><a href=\"/shadow/difference/" + n + "\">" + n + "</a></td><td>" +
            Html(it->time) + "</td><td>" + std::to_string(it->listener) + "</td><td>" +
            Html(it->request) + "</td><td>" + Html(it->difference.part) + "</td><td>" +
            std::to_string(it->difference.offset) + "</td></tr>\n";
  }
  page += "</table>\n";
  page += kPageEnd;
  return page;
}

std::optional<std::string> ShadowReport::DifferencePage(std::size_t n) const {
  std::lock_guard lock(mutex_);
  // A linear search by number; a number no longer in kept_ gives nullopt.
  for (const KeptDifference& kept : kept_) {
    if (kept.n != n) continue;
    const Difference& d = kept.difference;
    const std::string title = "Difference " + std::to_string(n);
    std::string page = std::string(kPageStart) + title + std::string(kStyle);
    page += "<h1>" + title + "</h1>\n<p><a href=\"/shadow\">All requests</a></p>\n<table>\n";
    // Only text from requests and answers goes through Html; the numbers need no escaping.
    const std::pair<const char*, std::string> rows[] = {
        {"time", Html(kept.time)},
        {"listener", std::to_string(kept.listener)},
        {"request", Html(kept.request)},
        {"part", Html(d.part)},
        {"first differing byte", std::to_string(d.offset)},
        {"old length", std::to_string(d.old_length)},
        {"new length", std::to_string(d.new_length)},
    };
    for (const auto& [name, value] : rows) {
      page += "<tr><th>" + std::string(name) + "</th><td>" + value + "</td></tr>\n";
    }
    // The contexts are already EscapeBytes text; Html escapes them once more for the page.
    page += "</table>\n<h2>Old service</h2>\n<pre>" + Html(d.old_context) +
            "</pre>\n<h2>This service</h2>\n<pre>" + Html(d.new_context) + "</pre>\n";
    page += kPageEnd;
    return page;
  }
  return std::nullopt;
}

}  // namespace veltra::shadow
