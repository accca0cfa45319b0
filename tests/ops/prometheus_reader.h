// A strict reader of the Prometheus text exposition format (version 0.0.4), as the
// Prometheus documentation describes it ("Exposition formats", text-based format): every
// line ends in a line feed; "# HELP name text" and "# TYPE name type" come before the
// samples of their metric, at most once each; a sample is a metric name, optionally labels
// in braces (name="value", values escaped with \\, \" and \n), a space and a float value;
// the samples of one metric are together; a histogram's buckets have an "le" label in
// increasing order, cumulative counts, a last bucket "+Inf" equal to its _count, and a _sum.
// Stricter than the format in one point: every metric must have its TYPE. Anything else is
// an error that names the line.
#pragma once

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltra::testing {

class PrometheusReader {
 public:
  explicit PrometheusReader(const std::string& text) { Parse(text); }

  // The value of the series `name{labels}`, labels written as name="value" joined by commas
  // in any order ("" for none); throws when there is no such series.
  double Value(const std::string& name, const std::string& labels = "") const {
    auto it = series_.find(Key(name, SplitLabels(labels, 0)));
    if (it == series_.end()) throw std::runtime_error("no series " + name + "{" + labels + "}");
    return it->second;
  }
  bool Has(const std::string& name, const std::string& labels = "") const {
    return series_.count(Key(name, SplitLabels(labels, 0))) != 0;
  }
  // The TYPE declared for a metric family ("" when none was).
  std::string Type(const std::string& family) const {
    auto it = types_.find(family);
    return it == types_.end() ? std::string() : it->second;
  }
  std::size_t SeriesCount() const { return series_.size(); }

 private:
  using Labels = std::map<std::string, std::string>;

  [[noreturn]] void Fail(const std::string& why) const {
    throw std::runtime_error("line " + std::to_string(line_number_) + ": " + why + ": " + line_);
  }

  static bool NameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  }
  static bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9'); }

  static std::string Key(const std::string& name, const Labels& labels) {
    std::string key = name + "{";
    for (const auto& [n, v] : labels) key += n + "=\"" + v + "\",";
    return key + "}";
  }

  // name="value",... starting at `at`, up to the end of `text` (or a closing brace when
  // `until_brace`); `at` ends past what was read.
  Labels SplitLabels(const std::string& text, std::size_t at, std::size_t* end = nullptr,
                     bool until_brace = false) const {
    Labels labels;
    auto fail = [&](const std::string& why) {
      if (end) Fail(why);
      throw std::runtime_error("bad labels " + text + ": " + why);
    };
    while (at < text.size() && !(until_brace && text[at] == '}')) {
      std::size_t start = at;
      if (!NameStart(text[at]) || text[at] == ':') fail("a label name must start with a letter or _");
      while (at < text.size() && NameChar(text[at]) && text[at] != ':') ++at;
      const std::string name = text.substr(start, at - start);
      if (at + 1 >= text.size() || text[at] != '=' || text[at + 1] != '"') fail("label " + name + " without =\"");
      at += 2;
      std::string value;
      for (;;) {
        if (at >= text.size()) fail("label value without its closing quote");
        const char c = text[at++];
        if (c == '"') break;
        if (c == '\n') fail("a line feed inside a label value");
        if (c == '\\') {
          if (at >= text.size()) fail("a lone backslash");
          const char e = text[at++];
          if (e == 'n') value += '\n';
          else if (e == '\\' || e == '"') value += e;
          else fail(std::string("unknown escape \\") + e);
        } else {
          value += c;
        }
      }
      if (!labels.emplace(name, value).second) fail("label " + name + " twice");
      if (at < text.size() && text[at] == ',') {
        ++at;
      } else if (!(until_brace && at < text.size() && text[at] == '}') && at != text.size()) {
        fail("labels must be separated by commas");
      }
    }
    if (end) *end = at;
    return labels;
  }

  double ParseValue(const std::string& text) const {
    if (text == "+Inf") return INFINITY;
    if (text == "-Inf") return -INFINITY;
    if (text == "NaN") return NAN;
    if (text.empty()) Fail("no value");
    for (char c : text) {
      if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
        Fail("the value is not a number");
      }
    }
    char* stop = nullptr;
    const double v = std::strtod(text.c_str(), &stop);
    if (*stop != '\0') Fail("the value is not a number");
    return v;
  }

  // The family a sample belongs to: a histogram's _bucket, _sum and _count belong to it.
  std::string FamilyOf(const std::string& name) const {
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      const std::string s = suffix;
      if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
        const std::string base = name.substr(0, name.size() - s.size());
        if (Type(base) == "histogram") return base;
      }
    }
    return name;
  }

  void Parse(const std::string& text) {
    if (!text.empty() && text.back() != '\n') {
      line_ = text.substr(text.rfind('\n') + 1);
      Fail("the last line does not end in a line feed");
    }
    std::set<std::string> closed;  // families whose samples have ended
    std::string current;           // the family of the last sample
    std::map<std::string, std::vector<std::pair<double, double>>> buckets;  // le, count
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t nl = text.find('\n', at);
      line_ = text.substr(at, nl - at);
      at = nl + 1;
      ++line_number_;
      if (line_.empty()) Fail("an empty line");
      if (line_[0] == '#') {
        const bool help = line_.rfind("# HELP ", 0) == 0, type = line_.rfind("# TYPE ", 0) == 0;
        if (!help && !type) Fail("a comment other than HELP and TYPE");
        const std::string rest = line_.substr(7);
        const std::string name = rest.substr(0, rest.find(' '));
        if (name.empty() || !NameStart(name[0])) Fail("a bad metric name");
        for (char c : name) if (!NameChar(c)) Fail("a bad metric name");
        if (closed.count(name) || current == name) Fail("HELP or TYPE after the samples of " + name);
        if (rest.size() <= name.size() + 1) Fail("nothing after the name");
        const std::string what = rest.substr(name.size() + 1);
        if (help) {
          if (!helps_.insert(name).second) Fail("a second HELP for " + name);
        } else {
          static const std::set<std::string> kTypes = {"counter", "gauge", "histogram", "summary", "untyped"};
          if (!kTypes.count(what)) Fail("an unknown type");
          if (!types_.emplace(name, what).second) Fail("a second TYPE for " + name);
        }
        continue;
      }
      std::size_t p = 0;
      if (!NameStart(line_[0])) Fail("a sample must start with a metric name");
      while (p < line_.size() && NameChar(line_[p])) ++p;
      const std::string name = line_.substr(0, p);
      Labels labels;
      if (p < line_.size() && line_[p] == '{') {
        std::size_t end = 0;
        labels = SplitLabels(line_, p + 1, &end, true);
        if (end >= line_.size() || line_[end] != '}') Fail("labels without their closing brace");
        p = end + 1;
      }
      if (p >= line_.size() || line_[p] != ' ') Fail("no space before the value");
      std::string value_text = line_.substr(p + 1);
      const auto space = value_text.find(' ');
      if (space != std::string::npos) {  // a timestamp: an integer
        const std::string stamp = value_text.substr(space + 1);
        if (stamp.empty() || stamp.find_first_not_of("-0123456789") != std::string::npos) Fail("a bad timestamp");
        value_text = value_text.substr(0, space);
      }
      const double value = ParseValue(value_text);

      const std::string family = FamilyOf(name);
      if (Type(family).empty()) Fail("a sample without a TYPE line before it");
      if (family != current) {
        if (closed.count(family)) Fail("the samples of " + family + " are not together");
        if (!current.empty()) closed.insert(current);
        current = family;
      }
      if (Type(family) == "histogram") {
        if (name == family + "_bucket") {
          auto le = labels.find("le");
          if (le == labels.end()) Fail("a bucket without le");
          const double bound = le->second == "+Inf" ? INFINITY : ParseValue(le->second);
          Labels rest = labels;
          rest.erase("le");
          auto& list = buckets[Key(family, rest)];
          if (!list.empty() && !(bound > list.back().first)) Fail("bucket bounds not increasing");
          if (!list.empty() && value < list.back().second) Fail("bucket counts not cumulative");
          list.emplace_back(bound, value);
        } else if (name == family + "_count") {
          auto& list = buckets[Key(family, labels)];
          if (list.empty() || !std::isinf(list.back().first)) Fail("a histogram without its +Inf bucket");
          if (list.back().second != value) Fail("_count differs from the +Inf bucket");
        } else if (name != family + "_sum") {
          Fail("a histogram sample that is not a bucket, sum or count");
        }
      } else if (labels.count("le")) {
        Fail("le outside a histogram");
      }
      if (!series_.emplace(Key(name, labels), value).second) Fail("the same series twice");
    }
  }

  std::string line_;
  int line_number_ = 0;
  std::map<std::string, std::string> types_;
  std::set<std::string> helps_;
  std::map<std::string, double> series_;
};

}  // namespace veltra::testing
