// The requests the administrator listed as only reading (config/shadow_read_only.txt): one
// entry a line, "<listener>:<request>"; for listeners 1 and 2 a request number or a range of
// them ("1:2371-2386"), for listener 6 a procedure key, for listeners 4 and 7 the word "all".
// "#" starts a comment; blank lines are passed over. Numbers are plain decimal digits. Only
// what is listed here runs on this service while the old one answers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace veltra::shadow {

class ReadOnlyList {
 public:
  ReadOnlyList() = default;  // lists nothing

  // Throws std::runtime_error naming the line ("line 3: ...") of an entry it cannot read: an
  // unknown listener, a listener that takes no entries (3, 5), a number or range that is not
  // one, a word other than "all" for listeners 4 and 7; or of an entry that names or covers
  // a request this service knows to write (listener 1's 112, 1111, 1112, 1119, 2223, 2224,
  // 2227, 2340, 2701, 2703; listener 2's 2701; listener 6's 1412).
  static ReadOnlyList Parse(std::string_view text);
  // Parse over the file's bytes; throws with the file's name when it cannot be read.
  static ReadOnlyList Load(const std::filesystem::path& file);

  // `key` as RequestKey gives it.
  bool Covers(int listener, std::string_view key) const;
  // What a request counts under in the report and in /metrics: its key when listed (for
  // listeners 4 and 7, "all"; for a range of more than 1000 numbers the range, "0-99999"),
  // "other" otherwise. Bounded by the file's entries, whatever clients send.
  std::string CountKey(int listener, std::string_view key) const;

 private:
  struct Entry {
    int listener = 0;
    long long first = 0, last = -1;  // listeners 1, 2
    std::string key;                 // listener 6
    bool all = false;                // listeners 4, 7
  };
  // The first entry that covers the request; nullptr when none does.
  const Entry* Find(int listener, std::string_view key) const;

  std::vector<Entry> entries_;
};

// The request `request` names as its listener would read it: listener 1's "id" after
// transport decoding with `coding_mode` and listener 2's "id", each as the number the
// listener dispatches on in plain decimal ("0012" and "$C" give "12", "abc" gives "0");
// listener 6's procedure key (the first part named "API" of a POST, as sent); the raw path
// for the other listeners. Never throws; empty when the request names none (no "id", a
// malformed body).
std::string RequestKey(int listener, const HttpRequest& request, int coding_mode);

}  // namespace veltra::shadow
