/*
 * Reads the administrator's read-only list into entries, refusing any line it cannot read or that
 * reaches a request this service writes, and says for each request whether an entry covers it and
 * under what key it is counted. RequestKey turns a request into the key that Covers, CountKey and
 * Find expect: a plain decimal number for listeners 1 and 2, a procedure key for listener 6, the
 * path for the others. Parse keeps entries in file order and Find takes the first that matches, so
 * overlapping or repeated entries are accepted and the earliest one decides the count key.
 */
#include "shadow/read_only_list.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>

#include "base/text.h"
#include "base/utf8_path.h"
#include "wire/multipart.h"
#include "wire/request_fields.h"
#include "wire/transport_coding.h"

namespace veltra::shadow {
namespace {

// A range wider than this counts under its own text ("1:0-99999"), not number by number, so
// that one entry cannot make the counts grow with what clients send.
constexpr long long kMostNumbersCountedApart = 1000;

// Decimal digits only, within the request numbers' 32-bit range.
std::optional<long long> RequestNumber(std::string_view text) {
  // More than ten characters cannot be a 32-bit number; leading zeros within ten are allowed, so
  // "007" reads as 7 here.
  if (text.empty() || text.size() > 10) return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars accepts a leading minus ("-0" parses as 0), so a sign is checked for after parsing
  // succeeds.
  if (text.front() == '-' || text.front() == '+') return std::nullopt;
  // Ten digits can still exceed 2147483647 ("9999999999"), which long long holds, so the bound is
  // checked after parsing.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return value;
}

// A key as RequestKey gives it for listeners 1 and 2: the number in plain decimal, nothing
// else ("007" is no key), so that one number counts under one key.
std::optional<long long> KeyNumber(std::string_view key) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (key.empty() || ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  // The round trip rejects leading zeros and "-0": "007" parses to 7 but prints as "7", so it
  // falls in no range.
  if (std::to_string(value) != key) return std::nullopt;
  return value;
}

// Requests this service's own handlers write with; a listed request runs on both services, so
// listing one of these would make its write twice.
struct KnownWrite {
  int listener;
  long long number;  // listener 6: its procedure key
  const char* what;
};
// Parse checks each parsed entry against every row of its listener; a listener 6 number is
// compared as its decimal text.
constexpr KnownWrite kKnownWrites[] = {
    {1, 112, "submits a prescription"},
    {1, 1111, "signs in"},
    {1, 1112, "signs in"},
    {1, 1119, "runs the operation it names"},
    {1, 2223, "stores a person"},
    {1, 2224, "stores a person"},
    {1, 2227, "stores a person"},
    {1, 2340, "creates timings"},
    {1, 2701, "stores a document"},
    {1, 2703, "stores a document"},
    {2, 2701, "stores a document"},
    {6, 1412, "stores a file"},
};

// Always throws; Load catches the error to put the file's name in front of "line N: ...".
[[noreturn]] void Refuse(std::size_t line, const std::string& why) {
  throw std::runtime_error("line " + std::to_string(line) + ": " + why);
}

// The number the listener dispatches on, as decimal text; empty when "id" is absent or empty.
std::string NumberKey(const std::string& id) {
  // An empty "id" gives an empty key, which KeyNumber rejects, so it falls in no range; any other
  // text becomes the decimal of StrToIntDef's result, with 0 as its default.
  return id.empty() ? std::string() : std::to_string(StrToIntDef(id, 0));
}

// Listener 6: the first part named "API", as the gateway reads it; only a POST names one.
std::string ProcedureKey(const HttpRequest& request) {
  // Only a POST is read for parts; any other method gives an empty key, which matches no listener
  // 6 entry.
  if (request.method != "POST") return {};
  ParamList parts;
  ReadRequestParams(request.ContentType(),
                    RequestPieces(request.ContentType(), request.body, request.query),
                    request.body, parts, request.body_file);
  for (const auto& part : parts) {
    if (part->ParamName == "API") return part->ParamValue;
  }
  return {};
}

}  // namespace

ReadOnlyList ReadOnlyList::Parse(std::string_view text) {
  ReadOnlyList list;
  std::size_t number = 0;
  // number counts every line, blank and comment ones too, so refusals name the line as an editor
  // shows it.
  for (std::string_view raw : SplitLines(text)) {
    ++number;
    // Everything after the first "#" is dropped, so no entry can contain "#".
    const std::string line = Trim(raw.substr(0, raw.find('#')));
    if (line.empty()) continue;
    // Only the first colon splits, so a listener 6 key may itself contain colons.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) Refuse(number, "\"" + line + "\" is not <listener>:<request>");
    const std::string listener_text = Trim(std::string_view(line).substr(0, colon));
    const std::string request = Trim(std::string_view(line).substr(colon + 1));

    Entry entry;
    const auto listener = RequestNumber(listener_text);
    // RequestNumber allows leading zeros, so "01" is listener 1.
    if (!listener || *listener < 1 || *listener > 7) {
      Refuse(number, "there is no listener \"" + listener_text + "\" (1 to 7)");
    }
    entry.listener = static_cast<int>(*listener);
    switch (entry.listener) {
      case 1:
      case 2: {
        // Without a dash, substr(0, npos) takes the whole text and the entry is one number (first
        // == last); "5-3" and "-5" are refused.
        const std::size_t dash = request.find('-');
        const auto first = RequestNumber(std::string_view(request).substr(0, dash));
        const auto last = dash == std::string::npos
                              ? first
                              : RequestNumber(std::string_view(request).substr(dash + 1));
        if (!first || !last || *last < *first) {
          Refuse(number, "\"" + request + "\" is not a request number or a range of them");
        }
        entry.first = *first;
        entry.last = *last;
        break;
      }
      // Any non-empty text is taken as a procedure key; Find matches it by exact string
      // comparison.
      case 6:
        if (request.empty()) Refuse(number, "listener 6 needs a procedure key");
        entry.key = request;
        break;
      case 4:
      case 7:
        if (request != "all") Refuse(number, "listener " + listener_text + " takes only \"all\"");
        entry.all = true;
        break;
      // Listeners 3 and 5, the only others from 1 to 7, take no entries.
      default:
        Refuse(number, "listener " + listener_text + " takes no entries");
    }
    // Entries for listeners 4 and 7 keep first 0 and last -1, an empty range, so the range test
    // never covers a known write for them.
    for (const KnownWrite& write : kKnownWrites) {
      if (write.listener != entry.listener) continue;
      const std::string known = std::to_string(write.number);
      const bool covered = entry.key.empty() ? write.number >= entry.first && write.number <= entry.last
                                             : entry.key == known;
      if (!covered) continue;
      // A single number or key is named by the line itself; a range names the write it covers,
      // e.g. "1:2200-2300" is refused as covering 1:2223, which stores a person.
      const bool alone = !entry.key.empty() || entry.first == entry.last;
      Refuse(number, "\"" + line + "\" " +
                         (alone ? "" : "covers " + std::to_string(write.listener) + ":" + known + ", which ") +
                         write.what + ": a listed request runs on both services");
    }
    list.entries_.push_back(std::move(entry));
  }
  return list;
}

ReadOnlyList ReadOnlyList::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string name = Utf8FromPath(file);
  if (!in) throw std::runtime_error("Cannot read " + name);
  // The file is read as raw bytes; bad() catches a read that fails partway, which the opening
  // check cannot see.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Cannot read " + name);
  try {
    return Parse(text);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(name + ", " + e.what());
  }
}

const ReadOnlyList::Entry* ReadOnlyList::Find(int listener, std::string_view key) const {
  const auto key_number = KeyNumber(key);
  for (const Entry& entry : entries_) {
    if (entry.listener != listener) continue;
    // An "all" entry matches every key of its listener, including an empty one.
    if (entry.all) return &entry;
    if (!entry.key.empty()) {
      if (entry.key == key) return &entry;
    } else if (key_number && *key_number >= entry.first && *key_number <= entry.last) {
      return &entry;
    }
  }
  return nullptr;
}

bool ReadOnlyList::Covers(int listener, std::string_view key) const {
  return Find(listener, key) != nullptr;
}

std::string ReadOnlyList::CountKey(int listener, std::string_view key) const {
  const Entry* entry = Find(listener, key);
  if (entry == nullptr) return "other";
  if (entry->all) return "all";
  if (!entry->key.empty()) return entry->key;
  // A range of up to 1000 numbers counts each request apart: under "1:2371-2386" request 2375
  // counts as "2375", while "1:0-99999" counts all its requests as "0-99999".
  if (entry->last - entry->first < kMostNumbersCountedApart) return std::string(key);
  return std::to_string(entry->first) + "-" + std::to_string(entry->last);
}

std::string RequestKey(int listener, const HttpRequest& request, int coding_mode) {
  // Any exception while reading or decoding parameters gives an empty key, which matches no range
  // and no procedure key entry.
  try {
    switch (listener) {
      case 1: {
        const std::string raw =
            ParameterText(request.ContentType(), request.body, request.query);
        // Listener 1's parameters are transport decoded with the given mode before "id" is read;
        // listener 2's are read as sent.
        const std::string text =
            TransportDecode(Trim(raw), static_cast<std::int16_t>(coding_mode));
        return NumberKey(FieldValue(text, "id"));
      }
      case 2:
        return NumberKey(FieldValue(
            Trim(ParameterText(request.ContentType(), request.body, request.query)), "id"));
      case 6:
        return ProcedureKey(request);
      default:
        return request.path;
    }
  } catch (...) {
    return {};
  }
}

}  // namespace veltra::shadow
