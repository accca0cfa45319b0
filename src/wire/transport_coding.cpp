/*
 * Turns text into a transport form chosen by a numeric mode, and back again. Mode 0 only trims.
 * Mode 1 is Base64 of the trimmed text. Mode 2 is that Base64 with its characters reordered by two
 * odd/even splits. Encoding works on bytes. Decoding goes through UTF-16 units, narrows them to
 * 8-bit characters, decodes the Base64 and makes the bytes well-formed UTF-8 before trimming.
 * OddEvenJoin undoes OddEvenSplit for any length, so two joins undo the two splits of mode 2. Any
 * other mode gives empty text in both directions.
 */
#include "wire/transport_coding.h"

#include <array>

#include "base/text.h"

namespace veltra {
namespace {

// Index i of this alphabet is the 6-bit value i, so the encoder reads a character straight from a
// 6-bit index.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The table starts zeroed, so every byte outside the alphabet, "=" included, maps to 0. Padding
// and stray characters therefore decode as zero bits, and the decoder drops the padding bytes
// afterwards.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kDecodeTable = MakeDecodeTable();

// Decoded bytes become text; sequences that are not UTF-8 turn into U+FFFD so the answer
// is always well-formed text.
std::string BytesAsUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Utf16ToUtf8(Utf8ToUtf16(bytes));
}

// Base64 reads 8-bit characters; a code unit above 255 cannot belong to the alphabet.
std::string AsEightBit(std::u16string_view text) {
  std::string out(text.size(), '\0');
  // "?" is outside the alphabet, so a replaced unit decodes as zero bits.
  for (std::size_t i = 0; i < text.size(); ++i)
    out[i] = text[i] < 256 ? static_cast<char>(text[i]) : '?';
  return out;
}

}  // namespace

namespace {

// The same on UTF-16 units and on ASCII bytes, where a byte is a unit.
template <typename Char>
std::basic_string<Char> Split(std::basic_string_view<Char> text) {
  std::basic_string<Char> out;
  out.reserve(text.size());
  // Odd positions come first, then even ones: "abcde" gives "bdace".
  for (std::size_t i = 1; i < text.size(); i += 2) out += text[i];
  for (std::size_t i = 0; i < text.size(); i += 2) out += text[i];
  return out;
}

template <typename Char>
std::basic_string<Char> Join(std::basic_string_view<Char> text) {
  // The first floor(n/2) characters are the odd-position ones that Split wrote first. Interleaving
  // them after the rest restores the order: "bdace" has half 2, a = "bd", b = "ace", which gives
  // "abcde".
  const std::size_t half = text.size() / 2;
  const auto a = text.substr(0, half);
  const auto b = text.substr(half);
  std::basic_string<Char> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    out += b[i];
    if (i < a.size()) out += a[i];
  }
  return out;
}

// Split on bytes of equal length buffers.
void SplitInto(const char* in, std::size_t n, char* out) {
  // out must hold n bytes and must not overlap in, because the second pass still reads in after
  // the first has written.
  for (std::size_t i = 1; i < n; i += 2) *out++ = in[i];
  for (std::size_t i = 0; i < n; i += 2) *out++ = in[i];
}

}  // namespace

std::u16string OddEvenSplit(std::u16string_view text) { return Split(text); }

std::u16string OddEvenJoin(std::u16string_view text) { return Join(text); }

std::string OddEvenSplit(std::string_view utf8) {
  // ASCII text is split bytewise; other text is split by UTF-16 unit and converted back.
  if (IsAscii(utf8)) return Split(utf8);
  return Utf16ToUtf8(OddEvenSplit(Utf8ToUtf16(utf8)));
}

std::string OddEvenJoin(std::string_view utf8) {
  if (IsAscii(utf8)) return Join(utf8);
  return Utf16ToUtf8(OddEvenJoin(Utf8ToUtf16(utf8)));
}

std::string Base64Encode(std::string_view bytes) {
  // Four characters are written for each started group of three bytes: 5 bytes give (5 + 2) / 3 *
  // 4 = 8.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  char* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  // One leftover byte yields two characters and "=="; two leftover bytes yield three characters
  // and "=". Empty input gives empty output.
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t v = in[i] << 16 | (rest == 2 ? in[i + 1] << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  // Characters beyond the last full group of four are ignored.
  const std::size_t groups = text.size() / 4;
  std::string out;
  out.reserve(groups * 3);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::string_view q = text.substr(g * 4, 4);
    std::uint32_t v = 0;
    for (char c : q) v = v << 6 | kDecodeTable[static_cast<unsigned char>(c)];
    out += static_cast<char>(v >> 16);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
    // Only the final group is checked for padding: "xx==" keeps one of its three bytes and "xxx="
    // keeps two. Eight characters ending in one "=" give 6 - 1 = 5 bytes.
    if (g + 1 == groups) {
      if (q[2] == '=' && q[3] == '=') {
        out.resize(out.size() - 2);
      } else if (q[3] == '=') {
        out.resize(out.size() - 1);
      }
    }
  }
  return out;
}

std::string TransportEncode(std::string_view text, std::int16_t mode) {
  switch (mode) {
    case 0:
      return Trim(text);
    // Base64 text has no blanks to trim.
    case 1:
      return Base64Encode(TrimView(text));
    case 2: {
      // Base64 text is ASCII: its bytes are its UTF-16 units. Split twice, between two
      // buffers.
      std::string coded = Base64Encode(TrimView(text));
      // Splitting in place would overwrite characters still to be read, so the two passes
      // alternate between buffers and the result ends in coded.
      std::string once(coded.size(), '\0');
      SplitInto(coded.data(), coded.size(), once.data());
      SplitInto(once.data(), once.size(), coded.data());
      return coded;
    }
    default:
      return {};
  }
}

std::string TransportDecode(std::string_view text, std::int16_t mode) {
  switch (mode) {
    case 0:
      return Trim(text);
    case 1:
      // Trimming before decoding removes blanks around the Base64; trimming after removes those of
      // the decoded text.
      return Trim(BytesAsUtf8(Base64Decode(AsEightBit(Trim(Utf8ToUtf16(text))))));
    case 2: {
      // Two joins undo the two splits. Joining by UTF-16 unit matches joining by byte for the
      // ASCII text the encoder produces.
      const std::u16string joined = Trim(OddEvenJoin(OddEvenJoin(Utf8ToUtf16(text))));
      return Trim(BytesAsUtf8(Base64Decode(AsEightBit(joined))));
    }
    default:
      return {};
  }
}

}  // namespace veltra
