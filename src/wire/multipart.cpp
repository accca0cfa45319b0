#include "wire/multipart.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "base/text.h"
#include "base/utf8_path.h"

namespace veltra {
namespace {

// Text fields of multipart parts: browsers send UTF-8, older clients a single-byte code
// page; the byte image stays whenever the bytes are not UTF-8.
std::string PartText(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Utf16ToUtf8(BytesToUtf16(bytes));
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The value after the first "=" with its enclosing quotes (first and last character) cut.
std::string QuotedParameter(std::string_view piece) {
  const std::size_t eq = piece.find('=');
  const std::string_view value = piece.substr(eq + 1);
  if (value.size() < 2) return {};
  return std::string(value.substr(1, value.size() - 2));
}

bool HexRun(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t k = 0; k < count; ++k)
    if (HexDigitValue(text[at + k]) < 0) return false;
  return true;
}

// Second decoding pass of form values: %XX is a byte, %uXXXX a UTF-16 unit.
std::string DecodeFormValue(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  std::u16string units;
  auto flush_units = [&] {
    if (!units.empty()) bytes += Utf16ToUtf8(units);
    units.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 'u' &&
        HexRun(text, i + 2, 4)) {
      char16_t unit = 0;
      for (std::size_t k = 0; k < 4; ++k) unit = unit * 16 + HexDigitValue(text[i + 2 + k]);
      units += unit;
      i += 5;
      continue;
    }
    flush_units();
    if (text[i] == '%' && HexRun(text, i + 1, 2)) {
      bytes += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
      continue;
    }
    bytes += text[i];
  }
  flush_units();
  if (IsValidUtf8(bytes)) return bytes;
  return Utf16ToUtf8(Utf8ToUtf16(bytes));
}

TParamStream& NewPart(ParamList& list) {
  list.push_back(std::make_unique<TParamStream>());
  TParamStream& part = *list.back();
  part.Clear();
  return part;
}

// A body of nothing but delimiters would otherwise cost a part object every few bytes.
constexpr std::int32_t kMaxParts = 10000;
constexpr std::uint64_t kNone = ~std::uint64_t{0};

// The raw body as the multipart reader sees it: positions are byte offsets, and nothing
// but the window of the moment needs to be in memory.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::uint64_t Size() const = 0;
  // First occurrence of `what` starting at or after `at`; kNone when there is none.
  virtual std::uint64_t Find(std::string_view what, std::uint64_t at) = 0;
  // First CR or LF in [at, end); `end` when there is none.
  virtual std::uint64_t FindLineBreak(std::uint64_t at, std::uint64_t end) = 0;
  virtual std::string Read(std::uint64_t at, std::size_t count) = 0;
  // Gives the part stream bytes [at, at + count).
  virtual void Fill(TParamStream& part, std::uint64_t at, std::size_t count) = 0;
};

class MemorySource final : public BodySource {
 public:
  explicit MemorySource(std::string_view body) : body_(body) {}
  std::uint64_t Size() const override { return body_.size(); }
  std::uint64_t Find(std::string_view what, std::uint64_t at) override {
    if (at > body_.size()) return kNone;
    const std::size_t found = body_.find(what, at);
    return found == std::string_view::npos ? kNone : found;
  }
  std::uint64_t FindLineBreak(std::uint64_t at, std::uint64_t end) override {
    const std::size_t found = body_.substr(0, end).find_first_of("\r\n", at);
    return found == std::string_view::npos ? end : found;
  }
  std::string Read(std::uint64_t at, std::size_t count) override {
    return std::string(body_.substr(at, count));
  }
  void Fill(TParamStream& part, std::uint64_t at, std::size_t count) override {
    part.Write(body_.substr(at, count));
  }

 private:
  std::string_view body_;
};

// Searches run over a window of the file that slides forward; a search that starts before
// the window (the reader goes back one delimiter at most) reloads it.
class FileSource final : public BodySource {
 public:
  FileSource(std::shared_ptr<const std::filesystem::path> path, std::string_view delimiter)
      : path_(std::move(path)),
        file_(*path_, std::ios::binary),
        window_bytes_(std::max<std::size_t>(kPieceBytes, 2 * delimiter.size())) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path_, ec);
    size_ = (ec || !file_) ? 0 : size;
  }
  std::uint64_t Size() const override { return size_; }

  std::uint64_t Find(std::string_view what, std::uint64_t at) override {
    while (at + what.size() <= size_) {
      Load(at, what.size());
      const std::size_t found = std::string_view(window_).find(what, at - window_at_);
      if (found != std::string_view::npos) return window_at_ + found;
      const std::uint64_t window_end = window_at_ + window_.size();
      if (window_end >= size_) break;
      at = window_end - what.size() + 1;
    }
    return kNone;
  }

  std::uint64_t FindLineBreak(std::uint64_t at, std::uint64_t end) override {
    while (at < end) {
      Load(at, 1);
      const std::uint64_t window_end = std::min(end, window_at_ + window_.size());
      const std::string_view seen =
          std::string_view(window_).substr(at - window_at_, window_end - at);
      const std::size_t found = seen.find_first_of("\r\n");
      if (found != std::string_view::npos) return at + found;
      at = window_end;
    }
    return end;
  }

  std::string Read(std::uint64_t at, std::size_t count) override {
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - std::min(at, size_)));
    // Header lines are read a few bytes at a time: from the window, not the file.
    if (count <= window_bytes_ / 2) {
      Load(at, count);
      return window_.substr(static_cast<std::size_t>(at - window_at_), count);
    }
    std::string out(count, '\0');
    ReadInto(at, out.data(), count);
    return out;
  }

  void Fill(TParamStream& part, std::uint64_t at, std::size_t count) override {
    part.ReferTo(path_, at, count);
  }

 private:
  // Makes the window hold at least `need` bytes from `at` (fewer only at the end of the file).
  void Load(std::uint64_t at, std::size_t need) {
    const std::uint64_t window_end = window_at_ + window_.size();
    if (at >= window_at_ && (at + need <= window_end || window_end == size_) &&
        !window_.empty()) {
      return;
    }
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(window_bytes_, size_ - at));
    window_.resize(count);
    ReadInto(at, window_.data(), count);
    window_at_ = at;
  }

  void ReadInto(std::uint64_t at, char* out, std::size_t count) {
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(at));
    file_.read(out, static_cast<std::streamsize>(count));
    if (static_cast<std::size_t>(file_.gcount()) != count) {
      throw std::runtime_error("Cannot read the request body");
    }
  }

  std::shared_ptr<const std::filesystem::path> path_;
  std::ifstream file_;
  std::uint64_t size_ = 0;
  const std::size_t window_bytes_;
  std::string window_;
  std::uint64_t window_at_ = 0;
};

bool LineStartsWith(BodySource& body, std::uint64_t at, std::uint64_t length,
                    std::string_view prefix) {
  return length >= prefix.size() && body.Read(at, prefix.size()) == prefix;
}

// Walks the header lines of the part in [from, next), filling the part's texts; returns
// the header length, every line counted as ending in CR LF. Only the lines the reader
// keeps (Content-Disposition, Content-Type) are copied out of the body.
std::uint64_t ReadPartHeaders(BodySource& body, std::uint64_t from, std::uint64_t next,
                              TParamStream& part) {
  std::uint64_t header = 0;
  std::uint64_t at = from;
  while (at < next) {
    const std::uint64_t line_end = body.FindLineBreak(at, next);
    const std::uint64_t length = line_end - at;
    if (LineStartsWith(body, at, length, "Content-Disposition:")) {
      const std::string line = body.Read(at, static_cast<std::size_t>(length));
      std::size_t start = 0;
      while (start <= line.size()) {
        std::size_t end = line.find(';', start);
        if (end == std::string::npos) end = line.size();
        const std::string_view piece = std::string_view(line).substr(start, end - start);
        const std::string trimmed = Trim(piece);
        if (StartsWith(trimmed, "name=")) {
          part.ParamName = PartText(QuotedParameter(piece));
        } else if (StartsWith(trimmed, "filename=")) {
          part.ParamFileName = PartText(QuotedParameter(piece));
        }
        start = end + 1;
      }
    } else if (LineStartsWith(body, at, length, "Content-Type:")) {
      const std::string line = body.Read(at, static_cast<std::size_t>(length));
      part.ParamType = PartText(Trim(std::string_view(line).substr(13)));
    }
    header += length + 2;
    if (length == 0 || line_end == next) break;
    at = line_end + 1;
    if (at < next && body.Read(line_end, 2) == "\r\n") ++at;
  }
  return header;
}

std::int32_t ReadMultipart(BodySource& body, std::string_view delimiter, ParamList& list) {
  list.clear();
  if (delimiter.empty()) return 0;
  const std::uint64_t size = body.Size();
  std::int32_t count = 0;
  std::uint64_t search_at = 0;
  while (count < kMaxParts) {
    const std::uint64_t from = body.Find(delimiter, search_at);
    if (from == kNone) break;
    std::uint64_t next = body.Find(delimiter, from + 1);
    if (next == kNone) {
      // Up to ten bytes after the closing delimiter are its "--" and line break.
      if (size - from - delimiter.size() <= 10) break;
      next = size;
    }
    search_at = from + 1;
    TParamStream& part = NewPart(list);
    ++count;

    const std::uint64_t header = ReadPartHeaders(body, from, next, part);
    const std::uint64_t part_size = next - from;
    if (part.ParamFileName.empty() && header + 2 < part_size) {
      part.ParamValue =
          PartText(body.Read(from + header, static_cast<std::size_t>(part_size - header - 2)));
    }
    if (part_size > header + 2) {
      body.Fill(part, from + header, static_cast<std::size_t>(part_size - header - 2));
    }
    part.Rewind();
  }
  return count;
}

}  // namespace

std::int32_t ReadFormParams(const std::vector<std::string>& pieces, ParamList& list) {
  list.clear();
  for (const std::string& piece : pieces) {
    TParamStream& part = NewPart(list);
    const std::size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    part.ParamName = piece.substr(0, eq);
    part.ParamValue = DecodeFormValue(std::string_view(piece).substr(eq + 1));
  }
  return static_cast<std::int32_t>(list.size());
}

std::int32_t ReadMultipartParams(std::string_view body, std::string_view delimiter,
                                 ParamList& list) {
  // Every byte is one character, so body offsets serve as both text positions and stream
  // offsets.
  MemorySource source(body);
  return ReadMultipart(source, delimiter, list);
}

std::int32_t ReadMultipartFile(const std::filesystem::path& body_file,
                               std::string_view delimiter, ParamList& list) {
  FileSource source(std::make_shared<const std::filesystem::path>(body_file), delimiter);
  return ReadMultipart(source, delimiter, list);
}

std::int32_t ReadRequestParams(std::string_view content_type,
                               const std::vector<std::string>& pieces, std::string_view body,
                               ParamList& list, const std::filesystem::path& body_file) {
  const std::string lower = AsciiLower(content_type);
  if (lower.find("application/x-www-form-urlencoded") != std::string::npos)
    return ReadFormParams(pieces, list);
  const std::size_t boundary = lower.find("boundary");
  if (lower.find("multipart/form-data") == std::string::npos || boundary == std::string::npos)
    return 0;
  const std::size_t eq = content_type.find('=', boundary + 1);
  // Without "=" there is no boundary value at all.
  if (eq == std::string_view::npos) return 0;
  std::size_t semicolon = content_type.find(';', eq + 1);
  if (semicolon == std::string_view::npos) semicolon = content_type.size();
  const std::string delimiter = "--" + std::string(content_type.substr(eq + 1, semicolon - eq - 1));
  if (!body_file.empty()) return ReadMultipartFile(body_file, delimiter, list);
  return ReadMultipartParams(body, delimiter, list);
}

}  // namespace veltra
