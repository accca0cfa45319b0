/*
 * A TDS server on the loopback interface that tests talk to instead of a database. Each accepted
 * connection gets its own thread running Serve, which reads whole messages through a Link, settles
 * PRELOGIN encryption with an optional TLS handshake, acknowledges LOGIN7, and answers SQL
 * batches, RPCs and ATTENTIONs. Tests register procedures with Define and a batch handler with
 * OnBatch, and build answers as Reply token streams with Columns, Row, Done and the rest. Every
 * request, login user and negotiation is recorded under mutex_ so the test can inspect it
 * afterwards. RPC parameters are parsed into Rpc values with declared SQL types and text values,
 * and sp_sproc_columns is answered from the registered parameter lists.
 */
#include "tests/db/tds_endpoint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "base/text.h"

namespace veltra::testing::tds {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Packet types ([MS-TDS] 2.2.3.1.1).
constexpr std::uint8_t kSqlBatch = 0x01, kRpc = 0x03, kTabularResult = 0x04, kAttention = 0x06,
                       kLogin7 = 0x10, kPrelogin = 0x12;
constexpr std::uint8_t kEndOfMessage = 0x01;  // packet status ([MS-TDS] 2.2.3.1.2)
// Each outgoing packet, header included, is at most this size, so WriteMessage puts at most 4088
// data bytes in each; LoginAnswer announces the same number as both old and new size.
constexpr std::size_t kPacketSize = 4096;     // agreed in the login's ENVCHANGE
// Written big-endian into bytes 4 and 5 of every packet header the endpoint sends.
constexpr std::uint16_t kSpid = 51;           // a user session's number; drivers read it here

// Token types ([MS-TDS] 2.2.7).
constexpr std::uint8_t kColMetadata = 0x81, kRow = 0xD1, kReturnStatus = 0x79,
                       kReturnValue = 0xAC, kError = 0xAA, kInfo = 0xAB, kLoginAck = 0xAD,
                       kEnvChange = 0xE3, kDone = 0xFD, kDoneProc = 0xFE, kDoneInProc = 0xFF;
// DONE status bits ([MS-TDS] 2.2.7.6).
constexpr std::uint16_t kDoneMore = 0x1, kDoneError = 0x2, kDoneCount = 0x10, kDoneAttn = 0x20;

// Data types ([MS-TDS] 2.2.5.4).
constexpr std::uint8_t kIntN = 0x26, kBitN = 0x68, kDecimalN = 0x6A, kNumericN = 0x6C,
                       kFltN = 0x6D, kMoneyN = 0x6E, kDateTimeN = 0x6F, kDateN = 0x28,
                       kTimeN = 0x29, kDateTime2N = 0x2A, kDateTimeOffsetN = 0x2B,
                       kBigVarChar = 0xA7, kBigChar = 0xAF, kBigVarBinary = 0xA5,
                       kBigBinary = 0xAD, kNVarCharType = 0xE7, kNChar = 0xEF, kText = 0x23,
                       kNText = 0x63, kImage = 0x22, kGuid = 0x24;
// ReadParameter compares a parameter's max_length with this to detect a (max) type, and
// ReturnValueAsDeclared uses it to choose NVarCharMax.
constexpr std::uint16_t kMaxLength = 0xFFFF;  // USHORTLEN of a (max) type: PLP data (2.2.5.2.3)
// Latin1_General_CI_AS: LCID 1033 with its comparison flags and sort id ([MS-TDS] 2.2.5.1.2).
constexpr unsigned char kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

// The writers are little-endian: U16, U32 and U64 each put the low half first, so U32(b,
// 0x11223344) appends 44 33 22 11.
void U8(std::string& b, std::uint8_t v) { b.push_back(static_cast<char>(v)); }
void U16(std::string& b, std::uint16_t v) {
  U8(b, v & 0xFF);
  U8(b, v >> 8);
}
void U32(std::string& b, std::uint32_t v) {
  U16(b, v & 0xFFFF);
  U16(b, v >> 16);
}
void U64(std::string& b, std::uint64_t v) {
  U32(b, static_cast<std::uint32_t>(v));
  U32(b, static_cast<std::uint32_t>(v >> 32));
}
// Each UTF-16 code unit becomes two little-endian bytes; a character outside the BMP becomes a
// surrogate pair, four bytes.
std::string Ucs2(std::string_view utf8) {
  std::u16string u = Utf8ToUtf16(utf8);
  std::string b;
  for (char16_t c : u) U16(b, c);
  return b;
}
// Counts UTF-16 code units, which is what TDS length prefixes count, rather than bytes or code
// points: "é" is one unit but two UTF-8 bytes.
std::size_t Units(std::string_view utf8) { return Utf8ToUtf16(utf8).size(); }
// B_VARCHAR: a one-byte count of UTF-16 units, then the text as UCS-2.
void BVarChar(std::string& b, std::string_view s) {
  U8(b, static_cast<std::uint8_t>(Units(s)));
  b += Ucs2(s);
}
// US_VARCHAR: the same with a two-byte count, used for message texts.
void UsVarChar(std::string& b, std::string_view s) {
  U16(b, static_cast<std::uint16_t>(Units(s)));
  b += Ucs2(s);
}
void Collation(std::string& b) { b.append(reinterpret_cast<const char*>(kCollation), 5); }

// Bytes of a DECIMALN value by its precision ([MS-TDS] 2.2.5.5.1.3).
std::uint8_t DecimalBytes(std::uint8_t precision) {
  // A sign byte plus 4, 8, 12 or 16 magnitude bytes: precision 10 gives 9, one sign byte and eight
  // of magnitude, which WriteValue's loop fills.
  return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

// TYPE_INFO ([MS-TDS] 2.2.5.6) of a type the stand-in writes.
void WriteTypeInfo(std::string& b, const TypeInfo& t) {
  // Only the endpoint's own Type values are handled. Each writes its type byte and length, and the
  // character types add the collation. Integers, money and datetime use the nullable N-variants,
  // so NULL can go out as a zero length.
  switch (t.type) {
    // The declared length is in bytes: NVarChar(50) writes 100.
    case Type::kNVarChar: U8(b, kNVarCharType); U16(b, t.length * 2); Collation(b); break;
    case Type::kNVarCharMax: U8(b, kNVarCharType); U16(b, kMaxLength); Collation(b); break;
    case Type::kVarChar: U8(b, kBigVarChar); U16(b, t.length); Collation(b); break;
    case Type::kVarCharMax: U8(b, kBigVarChar); U16(b, kMaxLength); Collation(b); break;
    case Type::kInt: U8(b, kIntN); U8(b, 4); break;
    case Type::kSmallInt: U8(b, kIntN); U8(b, 2); break;
    case Type::kTinyInt: U8(b, kIntN); U8(b, 1); break;
    case Type::kDecimal:
      U8(b, kDecimalN); U8(b, DecimalBytes(t.precision)); U8(b, t.precision); U8(b, t.scale);
      break;
    case Type::kMoney: U8(b, kMoneyN); U8(b, 8); break;
    case Type::kDateTime: U8(b, kDateTimeN); U8(b, 8); break;
  }
}

// A decimal text as an integer scaled by 10^scale, and its sign.
std::pair<unsigned __int128, bool> Scaled(const std::string& text, int scale) {
  unsigned __int128 n = 0;
  bool negative = false, point = false;
  int decimals = 0;
  for (char c : text) {
    if (c == '-') negative = true;
    else if (c == '.') point = true;
    else if (c >= '0' && c <= '9') {
      // Digits past the scale are skipped without rounding: "1.239" at scale 2 gives 123.
      if (point && decimals == scale) continue;  // beyond the scale: dropped, as in a test value
      n = n * 10 + (c - '0');
      if (point) ++decimals;
    }
  }
  // Missing decimals are padded: "-12.5" at scale 2 reads 125 with one decimal, then becomes 1250
  // with negative true. A '-' anywhere in the text sets the sign.
  for (; decimals < scale; ++decimals) n *= 10;
  return {n, negative};
}

// Days from 1900-01-01 to y-m-d (civil calendar).
long DaysFrom1900(int y, unsigned m, unsigned d) {
  // days() moves the start of each year to March, so February's leap day falls at the year's end,
  // then counts whole 400-year eras of 146097 days. Its fixed epoch cancels in the subtraction.
  // Example: DaysFrom1900(1900, 3, 1) is 59, since 1900 is not a leap year.
  auto days = [](int year, unsigned month, unsigned day) {
    // January and February count as the last two months of the previous year.
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
  };
  return days(y, m, d) - days(1900, 1, 1);
}
// Inverse of days(): z counts days from 1970-01-01, as DateText's offset shows. The results are m
// in 1–12 and d in 1–31, and the year is turned from March-based back to January-based at the end.
void CivilFromDays(long z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe) + static_cast<int>(era * 400) + (m <= 2);
}

// A value in the data form of its type ([MS-TDS] 2.2.5.2, TYPE_VARBYTE).
void WriteValue(std::string& b, const TypeInfo& t, const Value& v) {
  // NULL is encoded by type: 0xFFFF for the short character types, an all-ones 64-bit total for
  // PLP, and a zero length byte for the N-variants. Numbers and dates arrive as text and are
  // parsed here.
  switch (t.type) {
    case Type::kNVarChar:
      if (!v) return U16(b, 0xFFFF);
      // A byte count, not a character count: "héllo" is 5 units, so 10 bytes.
      U16(b, static_cast<std::uint16_t>(Units(*v) * 2));
      b += Ucs2(*v);
      return;
    case Type::kVarChar:
      if (!v) return U16(b, 0xFFFF);
      // varchar sends the UTF-8 bytes unchanged and counts bytes.
      U16(b, static_cast<std::uint16_t>(v->size()));
      b += *v;
      return;
    case Type::kNVarCharMax: case Type::kVarCharMax: {
      // PLP: the total length, chunks each with its length, a chunk of 0 (2.2.5.2.3).
      if (!v) return U64(b, ~std::uint64_t{0});
      // varchar(max) keeps its bytes and nvarchar(max) is converted to UCS-2 first; an empty value
      // writes a total of 0 and then only the terminator.
      const std::string data = t.type == Type::kVarCharMax ? *v : Ucs2(*v);
      U64(b, data.size());
      // 20000 bytes go out as chunks of 8000, 8000 and 4000, each after its four-byte length, then
      // the zero-length terminator.
      for (std::size_t at = 0; at < data.size(); at += 8000) {
        const std::size_t n = std::min<std::size_t>(8000, data.size() - at);
        U32(b, static_cast<std::uint32_t>(n));
        b.append(data, at, n);
      }
      U32(b, 0);
      return;
    }
    case Type::kInt: case Type::kSmallInt: case Type::kTinyInt: {
      if (!v) return U8(b, 0);
      // std::stoll throws std::invalid_argument on text that does not start with a number.
      const long long n = std::stoll(*v);
      // The casts keep the low bytes, so -1 as smallint goes out as FF FF.
      if (t.type == Type::kInt) { U8(b, 4); U32(b, static_cast<std::uint32_t>(n)); }
      else if (t.type == Type::kSmallInt) { U8(b, 2); U16(b, static_cast<std::uint16_t>(n)); }
      else { U8(b, 1); U8(b, static_cast<std::uint8_t>(n)); }
      return;
    }
    case Type::kDecimal: {
      // Sign (1 positive), then the magnitude little-endian (2.2.5.5.1.3).
      if (!v) return U8(b, 0);
      const std::uint8_t bytes = DecimalBytes(t.precision);
      auto [n, negative] = Scaled(*v, t.scale);
      U8(b, bytes);
      U8(b, negative ? 0 : 1);
      // bytes - 1 magnitude bytes follow the sign, low byte first: 1250 as decimal(10,2) is E2 04
      // followed by six zero bytes.
      for (int i = 0; i < bytes - 1; ++i) U8(b, static_cast<std::uint8_t>(n >> (8 * i)));
      return;
    }
    case Type::kMoney: {
      // A 64-bit count of ten-thousandths, its high 32 bits first (2.2.5.5.1.4).
      if (!v) return U8(b, 0);
      auto [n, negative] = Scaled(*v, 4);
      // "-1.5" scales to 15000 and becomes -15000; the two halves written are that number's
      // two's-complement bits.
      const std::int64_t money = negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
      U8(b, 8);
      U32(b, static_cast<std::uint32_t>(static_cast<std::uint64_t>(money) >> 32));
      U32(b, static_cast<std::uint32_t>(money));
      return;
    }
    case Type::kDateTime: {
      // Days since 1900-01-01, then three-hundredths of a second since midnight (2.2.5.5.1.8).
      if (!v) return U8(b, 0);
      int y = 1900, mo = 1, d = 1, h = 0, mi = 0, s = 0, ms = 0;
      // Fields sscanf cannot read keep their defaults, so a date alone reads as midnight. The
      // fraction is read as an integer count of milliseconds, so it needs three digits: ".500" is
      // 500 ms but ".5" is 5 ms.
      std::sscanf(v->c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms);
      U8(b, 8);
      U32(b, static_cast<std::uint32_t>(DaysFrom1900(y, mo, d)));
      // 12:00:00.500 gives 43200 × 300 + 150 = 12960150 ticks. The millisecond conversion
      // truncates, so .001 adds 0 ticks.
      U32(b, static_cast<std::uint32_t>((h * 3600 + mi * 60 + s) * 300 + ms * 300 / 1000));
      return;
    }
  }
}

// Reads little-endian fields from a received message; throws at its end.
class Reader {
 public:
  // Holds only a view, so the string it reads must outlive the Reader.
  explicit Reader(std::string_view data) : data_(data) {}
  bool AtEnd() const { return at_ >= data_.size(); }
  // Does not advance; used to test for terminators before committing to a read.
  std::uint8_t Peek() const { Need(1); return static_cast<std::uint8_t>(data_[at_]); }
  std::uint8_t U8() { Need(1); return static_cast<std::uint8_t>(data_[at_++]); }
  // The first byte is taken in its own statement, so the low byte is always read first; U32 and
  // U64 build on this the same way.
  std::uint16_t U16() { std::uint16_t v = U8(); return static_cast<std::uint16_t>(v | (U8() << 8)); }
  std::uint32_t U32() { std::uint32_t v = U16(); return v | (std::uint32_t{U16()} << 16); }
  std::uint64_t U64() { std::uint64_t v = U32(); return v | (std::uint64_t{U32()} << 32); }
  std::string Bytes(std::size_t n) {
    Need(n);
    std::string s(data_.substr(at_, n));
    at_ += n;
    return s;
  }
  // chars counts UTF-16 units, so twice that many bytes are taken.
  std::string Ucs2(std::size_t chars) { return FromUcs2(Bytes(chars * 2)); }
  static std::string FromUcs2(std::string_view bytes) {
    std::u16string u;
    // An odd trailing byte is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      u.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return Utf16ToUtf8(u);
  }
  std::size_t position() const { return at_; }
  void Skip(std::size_t n) { Need(n); at_ += n; }

 private:
  // Every read goes through Need, so a truncated message throws std::runtime_error instead of
  // reading past the end; Serve lets it propagate and the connection ends.
  void Need(std::size_t n) const {
    if (at_ + n > data_.size()) throw std::runtime_error("TDS message ends early");
  }
  std::string_view data_;
  std::size_t at_ = 0;
};

// Reads up to eight bytes, low first. When signed and shorter than eight, the top bit is extended:
// FF FF reads -1 as signed and 65535 as unsigned.
std::string LittleEndianInteger(std::string_view bytes, bool is_signed) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) v |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  if (is_signed && bytes.size() < 8 && (v >> (8 * bytes.size() - 1)) & 1) v |= ~std::uint64_t{0} << (8 * bytes.size());
  return is_signed ? std::to_string(static_cast<std::int64_t>(v)) : std::to_string(v);
}

// Inverse of Scaled: (1250, true, 2) gives "-12.50", and (5, false, 2) pads to "005" and gives
// "0.05". The do-while gives "0" for zero.
std::string ScaledText(unsigned __int128 n, bool negative, int scale) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n > 0);
  while (static_cast<int>(digits.size()) <= scale) digits.insert(digits.begin(), '0');
  if (scale > 0) digits.insert(digits.end() - scale, '.');
  return (negative ? "-" : "") + digits;
}

// Takes days counted from 0001-01-01, the form of TDS's date type, which datetime's days also
// reach after adding 693595, and prints yyyy-mm-dd.
std::string DateText(long days_since_0001) {
  int y; unsigned m, d;
  CivilFromDays(days_since_0001 - 719162, y, m, d);  // 0001-01-01 is 719162 days before 1970
  char text[24];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", y, m, d);
  return text;
}

// One parameter of an RPC: ParamMetaData and its value ([MS-TDS] 2.2.6.6).
RpcParameter ReadParameter(Reader& r) {
  RpcParameter p;
  // The name is a B_VARCHAR: a byte count of UTF-16 units, then the text.
  p.name = r.Ucs2(r.U8());
  p.output = (r.U8() & 0x01) != 0;  // fByRefValue
  // Kept so that ReturnValueAsDeclared can check the parameter came as nvarchar.
  p.tds_type = r.U8();
  const std::uint8_t t = p.tds_type;
  // Wide types are converted from UCS-2 to UTF-8; the others keep their bytes.
  auto character = [&](std::string bytes, bool wide) { return wide ? Reader::FromUcs2(bytes) : bytes; };
  switch (t) {
    case kNVarCharType: case kNChar: case kBigVarChar: case kBigChar: case kBigVarBinary:
    case kBigBinary: {
      // max_length is in bytes; for the wide types it is twice the declared length, so 100 becomes
      // nvarchar(100 / 2) = nvarchar(50) below.
      p.max_length = r.U16();
      const bool has_collation = t != kBigVarBinary && t != kBigBinary;
      // The five collation bytes are skipped unread.
      if (has_collation) r.Skip(5);
      const bool wide = t == kNVarCharType || t == kNChar;
      const char* name = t == kNVarCharType ? "nvarchar" : t == kNChar ? "nchar" : t == kBigVarChar ? "varchar"
                         : t == kBigChar ? "char" : t == kBigVarBinary ? "varbinary" : "binary";
      if (p.max_length == kMaxLength) {
        p.declared = std::string(name) + "(max)";
        const std::uint64_t total = r.U64();
        if (total == ~std::uint64_t{0}) break;  // PLP NULL
        std::string data;
        // PLP chunks are joined until the zero-length terminator; the total read just before is
        // used only to detect NULL.
        for (std::uint32_t n = r.U32(); n != 0; n = r.U32()) data += r.Bytes(n);
        p.value_bytes = data.size();
        p.value = character(std::move(data), wide);
      } else {
        p.declared = std::string(name) + "(" + std::to_string(wide ? p.max_length / 2 : p.max_length) + ")";
        const std::uint16_t n = r.U16();
        // 0xFFFF means NULL and leaves value empty.
        if (n == 0xFFFF) break;
        p.value_bytes = n;
        p.value = character(r.Bytes(n), wide);
      }
      break;
    }
    case kText: case kNText: case kImage: {
      // These types carry a four-byte maximum length and, except image, a collation.
      p.max_length = r.U32();
      if (t != kImage) r.Skip(5);
      p.declared = t == kText ? "text" : t == kNText ? "ntext" : "image";
      const std::uint32_t n = r.U32();
      if (n == 0xFFFFFFFF) break;
      p.value_bytes = n;
      p.value = character(r.Bytes(n), t == kNText);
      break;
    }
    case kIntN: case kBitN: case kFltN: case kMoneyN: case kDateTimeN: case kGuid:
    case kDecimalN: case kNumericN: {
      // Here max_length is the declared width in bytes (4 for int, 8 for bigint) and picks the
      // declared name; the actual length n is 0 for NULL.
      p.max_length = r.U8();
      if (t == kDecimalN || t == kNumericN) {
        p.precision = r.U8();
        p.scale = r.U8();
      }
      const std::uint8_t n = r.U8();
      std::string data = r.Bytes(n);
      p.value_bytes = n;
      switch (t) {
        case kIntN:
          p.declared = p.max_length == 1 ? "tinyint" : p.max_length == 2 ? "smallint" : p.max_length == 4 ? "int" : "bigint";
          // tinyint (one byte) is read as unsigned, the wider integers as signed.
          if (n) p.value = LittleEndianInteger(data, n != 1);
          break;
        case kBitN: p.declared = "bit"; if (n) p.value = data[0] ? "1" : "0"; break;
        case kFltN: {
          p.declared = p.max_length == 4 ? "real" : "float";
          // std::to_string prints six decimals, so 1.5 reads "1.500000".
          if (n == 8) { double d; std::memcpy(&d, data.data(), 8); p.value = std::to_string(d); }
          if (n == 4) { float f; std::memcpy(&f, data.data(), 4); p.value = std::to_string(f); }
          break;
        }
        case kMoneyN: {
          p.declared = p.max_length == 4 ? "smallmoney" : "money";
          if (n == 8) {
            // Money's eight bytes are two little-endian 32-bit halves, high half first, the order
            // WriteValue writes.
            const std::uint64_t hi = std::stoull(LittleEndianInteger(data.substr(0, 4), false));
            const std::uint64_t lo = std::stoull(LittleEndianInteger(data.substr(4, 4), false));
            const auto money = static_cast<std::int64_t>((hi << 32) | lo);
            p.value = ScaledText(static_cast<unsigned __int128>(money < 0 ? -money : money), money < 0, 4);
          } else if (n == 4) {
            // Smallmoney is one signed 32-bit count of ten-thousandths: 15000 reads "1.5000".
            const auto money = std::stoll(LittleEndianInteger(data, true));
            p.value = ScaledText(static_cast<unsigned __int128>(money < 0 ? -money : money), money < 0, 4);
          }
          break;
        }
        case kDateTimeN: {
          p.declared = p.max_length == 4 ? "smalldatetime" : "datetime";
          if (n == 8) {
            // Days from 1900 can be negative, so they are read signed. Ticks are three-hundredths
            // of a second: 12960150 ticks give 43200500 ms, printed 12:00:00.500.
            const auto days = std::stol(LittleEndianInteger(data.substr(0, 4), true));
            const auto ticks = std::stoul(LittleEndianInteger(data.substr(4, 4), false));
            // Integer division truncates, so a tick becomes 3 ms, not 3.33.
            const unsigned long ms = ticks * 1000 / 300;
            char text[40];
            std::snprintf(text, sizeof text, "%s %02lu:%02lu:%02lu.%03lu",
                          DateText(days + 693595).c_str(), ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
            p.value = text;
          }
          break;
        }
        // The GUID's 16 raw bytes are kept as they are, not formatted.
        case kGuid: p.declared = "uniqueidentifier"; if (n) p.value = data; break;
        default: {  // decimal, numeric: sign, then the magnitude little-endian
          p.declared = std::string(t == kDecimalN ? "decimal(" : "numeric(") + std::to_string(p.precision) +
                       "," + std::to_string(p.scale) + ")";
          if (n) {
            unsigned __int128 m = 0;
            // The magnitude bytes follow the sign byte low first, so they are folded in from the
            // last down; a sign byte of 0 means negative.
            for (std::size_t i = n - 1; i >= 1; --i) m = (m << 8) | static_cast<unsigned char>(data[i]);
            p.value = ScaledText(m, data[0] == 0, p.scale);
          }
        }
      }
      break;
    }
    case kDateN: {
      p.declared = "date";
      const std::uint8_t n = r.U8();
      p.value_bytes = n;
      // A date is three bytes counting days from 0001-01-01.
      if (n == 3) p.value = DateText(std::stol(LittleEndianInteger(r.Bytes(3), false)));
      break;
    }
    case kTimeN: case kDateTime2N: case kDateTimeOffsetN: {
      p.scale = r.U8();
      p.declared = std::string(t == kTimeN ? "time(" : t == kDateTime2N ? "datetime2(" : "datetimeoffset(") +
                   std::to_string(p.scale) + ")";
      const std::uint8_t n = r.U8();
      p.value_bytes = n;
      std::string data = r.Bytes(n);
      // Only the length is reported; the bytes are still consumed so parsing can go on to the next
      // parameter.
      if (n) p.value = "(" + std::to_string(n) + " bytes)";  // not read by any test yet
      break;
    }
    default:
      // A type not listed here cannot be skipped, since its length format is unknown; the
      // exception ends the connection.
      throw std::runtime_error("TDS type " + std::to_string(t) + " is not read by the endpoint");
  }
  return p;
}

// ALL_HEADERS in front of a batch or an RPC from TDS 7.2 on ([MS-TDS] 2.2.5.3).
void SkipAllHeaders(Reader& r) {
  // TotalLength includes its own four bytes, so a total of 22 skips 18 more.
  const std::uint32_t total = r.U32();
  if (total < 4) throw std::runtime_error("ALL_HEADERS too short");
  r.Skip(total - 4);
}

Rpc ReadRpc(std::string_view data) {
  Reader r(data);
  SkipAllHeaders(r);
  Rpc rpc;
  const std::uint16_t name_length = r.U16();
  if (name_length == 0xFFFF) {
    // The ProcID form: ID 10 is recorded as "#10".
    rpc.procedure = "#" + std::to_string(r.U16());  // a well-known ProcID (sp_executesql: 10)
  } else {
    // Otherwise name_length UTF-16 units of the procedure name follow.
    rpc.procedure = r.Ucs2(name_length);
  }
  r.U16();  // OptionFlags
  // Parameters up to the end, or up to the separator of a second request, which no test uses.
  while (!r.AtEnd() && r.Peek() != 0xFF && r.Peek() != 0xFE && r.Peek() != 0x80) {
    rpc.parameters.push_back(ReadParameter(r));
  }
  return rpc;
}

std::string Lower(std::string s) { return AsciiLower(s); }

// A procedure's name as SQL Server finds it: no owner, no brackets, no group number, any case.
std::string BareName(std::string name) {
  // Example: "dbo.[GetVisits];1" becomes "dbo.[GetVisits]", then "[GetVisits]", then "GetVisits",
  // then lower-cased. Only the last dot counts, so a database and owner prefix both drop.
  if (auto semicolon = name.rfind(';'); semicolon != std::string::npos) name = name.substr(0, semicolon);
  if (auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  return Lower(name);
}

// A whole TDS message: the type of its packets and their data joined, headers removed.
struct Message {
  std::uint8_t type = 0;
  std::string data;
};

// One side of a TLS session whose records the endpoint carries itself (OpenSSL memory BIOs).
class Tls {
 public:
  // SSL_set_bio hands both memory BIOs to ssl_, so SSL_free in the destructor releases them too;
  // accept state makes this the server side.
  explicit Tls(SSL_CTX* ctx) : ssl_(SSL_new(ctx)) {
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!ssl_ || !in || !out) throw std::runtime_error("cannot start TLS");
    SSL_set_bio(ssl_, in, out);
    SSL_set_accept_state(ssl_);
  }
  ~Tls() { SSL_free(ssl_); }
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;

  SSL* ssl() const { return ssl_; }
  // The peer's records go into the read BIO, where the next SSL_read or SSL_do_handshake consumes
  // them.
  void Feed(std::string_view records) {
    BIO_write(SSL_get_rbio(ssl_), records.data(), static_cast<int>(records.size()));
  }
  // What TLS has written for the peer since the last call.
  std::string Drain() {
    std::string out;
    char chunk[4096];
    // BIO_read returns 0 or less once the write BIO is empty, which ends the loop.
    for (int n; (n = BIO_read(SSL_get_wbio(ssl_), chunk, sizeof chunk)) > 0;) out.append(chunk, n);
    return out;
  }

 private:
  SSL* ssl_;
};

// The connection's byte stream: the socket itself, or TLS records on it once encryption is on.
class Link {
 public:
  // Holds a reference, so the socket must outlive the Link, as it does in Serve.
  explicit Link(tcp::socket& socket) : socket_(socket) {}
  bool encrypted() const { return tls_ != nullptr; }
  void Encrypt(std::unique_ptr<Tls> tls) { tls_ = std::move(tls); }
  // Drops TLS entirely; later reads and writes use the socket in clear.
  void Decrypt() { tls_.reset(); }

  void Read(char* data, std::size_t n) {
    if (!tls_) {
      net::read(socket_, net::buffer(data, n));
      return;
    }
    // SSL_read may return only part of what is asked. The loop runs until n bytes have arrived,
    // feeding one more record from the socket each time OpenSSL wants input. A closed socket
    // throws from net::read.
    for (std::size_t got = 0; got < n;) {
      const int r = SSL_read(tls_->ssl(), data + got, static_cast<int>(n - got));
      if (r > 0) {
        got += static_cast<std::size_t>(r);
      } else if (SSL_get_error(tls_->ssl(), r) == SSL_ERROR_WANT_READ) {
        tls_->Feed(ReadRecord());
      } else {
        throw std::runtime_error("TLS record refused");
      }
    }
  }
  void Write(const std::string& bytes) {
    if (tls_ && SSL_write(tls_->ssl(), bytes.data(), static_cast<int>(bytes.size())) <= 0) {
      throw std::runtime_error("TLS write failed");
    }
    // Under TLS the socket gets the records SSL_write produced, not the plain bytes.
    net::write(socket_, net::buffer(tls_ ? tls_->Drain() : bytes));
  }

 private:
  // One TLS record, header and all (RFC 5246 6.2.1): never more, so that what follows it in
  // clear stays on the socket.
  std::string ReadRecord() {
    std::string record(5, '\0');
    net::read(socket_, net::buffer(record));
    // Header bytes 3 and 4 are the big-endian fragment length: 0x01 0x00 means 256 bytes after the
    // five-byte header.
    const std::size_t length = (std::size_t{static_cast<unsigned char>(record[3])} << 8) |
                               static_cast<unsigned char>(record[4]);
    record.resize(5 + length);
    net::read(socket_, net::buffer(record.data() + 5, length));
    return record;
  }

  tcp::socket& socket_;
  std::unique_ptr<Tls> tls_;
};

// Packets are joined until one carries the end-of-message status bit, and the type kept is the
// last packet's. Each length is big-endian in header bytes 2 and 3 and counts the 8-byte header.
Message ReadMessage(Link& link) {
  Message m;
  while (true) {
    unsigned char header[8];
    link.Read(reinterpret_cast<char*>(header), sizeof header);
    // For example 0x10 0x00 is a 4096-byte packet with 4088 bytes of body.
    const std::size_t length = (std::size_t{header[2]} << 8) | header[3];
    if (length < 8) throw std::runtime_error("TDS packet shorter than its header");
    std::string body(length - 8, '\0');
    link.Read(body.data(), body.size());
    m.type = header[0];
    m.data += body;
    if (header[1] & kEndOfMessage) return m;
  }
}

// Sends `data` as one message of packets of at most kPacketSize bytes.
void WriteMessage(Link& link, const std::string& data, std::uint8_t type = kTabularResult) {
  // All packets are built into one string and sent by one Write, so under TLS they pass through a
  // single SSL_write.
  std::string out;
  std::uint8_t id = 1;
  std::size_t at = 0;
  // A do-while, so empty data still sends one 8-byte packet with the end-of-message bit. 10000
  // bytes go out as 4088, 4088 and 1824 bytes in packets numbered 1, 2 and 3.
  do {
    const std::size_t n = std::min(kPacketSize - 8, data.size() - at);
    const bool last = at + n == data.size();
    const std::size_t length = n + 8;
    U8(out, type);
    U8(out, last ? kEndOfMessage : 0);
    U8(out, static_cast<std::uint8_t>(length >> 8));
    U8(out, static_cast<std::uint8_t>(length & 0xFF));
    U8(out, kSpid >> 8);
    U8(out, kSpid & 0xFF);
    // The packet ID counts from 1 within each message and wraps at 256.
    U8(out, id++);
    U8(out, 0);
    out.append(data, at, n);
    at += n;
  } while (at < data.size());
  link.Write(out);
}

// The TLS handshake of TDS 7.x ([MS-TDS] 2.2.6.5, 3.2.5.1 and 3.3.5.2): the client's
// handshake records come as the data of PRELOGIN (0x12) packets, the server's go back the same
// way, until the handshake is done; from then on TLS records travel alone.
void Handshake(Link& link, SSL_CTX* ctx) {
  auto tls = std::make_unique<Tls>(ctx);
  while (true) {
    Message m = ReadMessage(link);
    if (m.type != kPrelogin) throw std::runtime_error("a TLS handshake outside PRELOGIN packets");
    tls->Feed(m.data);
    // SSL_do_handshake consumes what was fed and writes the next flight into the write BIO. That
    // flight is sent back even on the call that completes the handshake, so the client still gets
    // the server's final records.
    const int r = SSL_do_handshake(tls->ssl());
    const std::string out = tls->Drain();
    if (!out.empty()) WriteMessage(link, out, kPrelogin);
    if (r == 1) break;
    if (SSL_get_error(tls->ssl(), r) != SSL_ERROR_WANT_READ) {
      throw std::runtime_error("TLS handshake failed");
    }
  }
  // Encryption starts only after the loop, so the handshake packets themselves are never wrapped
  // in TLS records.
  link.Encrypt(std::move(tls));
}

// The client's ENCRYPTION value in its PRELOGIN message (option token 1; offsets count from
// the message's start, [MS-TDS] 2.2.6.5); ENCRYPT_NOT_SUP when it has none.
std::uint8_t ClientEncryption(std::string_view prelogin) {
  Reader r(prelogin);
  // Each option is five bytes, a token then a big-endian offset and length, up to 0xFF. A message
  // without the terminator runs out, and Peek throws.
  while (r.Peek() != 0xFF) {
    const std::uint8_t token = r.U8();
    const std::size_t offset = (std::size_t{r.U8()} << 8) | r.U8();
    const std::size_t length = (std::size_t{r.U8()} << 8) | r.U8();
    // The offset counts from the message start; an ENCRYPTION option that points past the data is
    // passed over.
    if (token == 0x01 && length >= 1 && offset < prelogin.size()) {
      return static_cast<std::uint8_t>(prelogin[offset]);
    }
  }
  return kEncryptNotSup;
}

// The server's ENCRYPTION answer by [MS-TDS] 2.2.6.5's table: the client's value (row) and the
// server's setting (column); `terminate` where the table says the connection ends there.
struct EncryptionAnswer {
  std::uint8_t value;
  bool terminate;
};
// Case by case: with kOff, a client asking ON or REQ gets ON, and OFF or NOT_SUP is echoed. With
// kOn, OFF gets REQ and NOT_SUP is refused. With kNotSupported the answer is always NOT_SUP, and a
// client that wants encryption is refused. Any other asked value throws.
EncryptionAnswer AnswerTo(std::uint8_t asked, ServerEncryption setting) {
  const bool wants = asked == kEncryptOn || asked == kEncryptReq;
  if (!wants && asked != kEncryptOff && asked != kEncryptNotSup) {
    throw std::runtime_error("PRELOGIN encryption " + std::to_string(asked) + " not served");
  }
  switch (setting) {
    case ServerEncryption::kOff:
      return {wants ? kEncryptOn : asked, false};
    case ServerEncryption::kOn:
      return {wants ? kEncryptOn : kEncryptReq, asked == kEncryptNotSup};
    case ServerEncryption::kNotSupported:
      break;
  }
  return {kEncryptNotSup, wants};
}

// The server's PRELOGIN answer ([MS-TDS] 2.2.6.5): VERSION, ENCRYPTION, INSTOPT, THREADID and
// MARS options, their data after the terminator; offsets count from the message's start.
std::string PreloginAnswer(std::uint8_t encryption) {
  struct Option { std::uint8_t token; std::string data; };
  const Option options[] = {
      {0x00, std::string("\x10\x00\x07\xD0\x00\x00", 6)},  // 16.0.2000, sub-build 0
      {0x01, std::string(1, static_cast<char>(encryption))},
      {0x02, std::string(1, '\0')},
      {0x03, std::string()},
      {0x04, std::string(1, '\0')},
  };
  std::string head, body;
  // Five options of five bytes plus the terminator put the data at 26. VERSION fills 26–31,
  // ENCRYPTION is at 32 and INSTOPT at 33. The empty THREADID and then MARS are both at 34, for 35
  // bytes in all.
  std::size_t offset = std::size(options) * 5 + 1;
  for (const auto& o : options) {
    U8(head, o.token);
    U8(head, static_cast<std::uint8_t>(offset >> 8));
    U8(head, static_cast<std::uint8_t>(offset & 0xFF));
    U8(head, static_cast<std::uint8_t>(o.data.size() >> 8));
    U8(head, static_cast<std::uint8_t>(o.data.size() & 0xFF));
    body += o.data;
    offset += o.data.size();
  }
  U8(head, 0xFF);
  return head + body;
}

// LOGIN7's user name ([MS-TDS] 2.2.6.4: ibUserName and cchUserName at offsets 40 and 42).
std::string LoginUser(std::string_view data) {
  Reader r(data);
  // Offsets count from the start of the LOGIN7 data, packet header already removed.
  r.Skip(40);
  const std::uint16_t at = r.U16(), chars = r.U16();
  // substr throws std::out_of_range when the name offset lies past the data.
  Reader name(data.substr(at));
  return name.Ucs2(chars);
}

// ENVCHANGE: the token, a two-byte length covering the type byte and the values, then the type.
std::string EnvChange(std::uint8_t type, const std::string& values) {
  std::string b;
  U8(b, kEnvChange);
  U16(b, static_cast<std::uint16_t>(values.size() + 1));
  U8(b, type);
  return b + values;
}

// ENVCHANGE for the database, the collation and the packet size; LOGINACK; DONE.
std::string LoginAnswer() {
  std::string b, v;
  // The new value comes first, then the old: the database becomes "clinic", from "master".
  BVarChar(v, "clinic");
  BVarChar(v, "master");
  b += EnvChange(1, v);  // database
  v.clear();
  // The new collation is five bytes; the old value is empty, a length of 0.
  U8(v, 5);
  Collation(v);
  U8(v, 0);
  b += EnvChange(7, v);  // SQL collation
  v.clear();
  BVarChar(v, std::to_string(kPacketSize));
  BVarChar(v, std::to_string(kPacketSize));
  b += EnvChange(4, v);  // packet size
  std::string ack;
  U8(ack, 1);  // SQL_TSQL
  ack += std::string("\x74\x00\x00\x04", 4);  // TDS 7.4
  BVarChar(ack, "Microsoft SQL Server");
  ack += std::string("\x10\x00\x07\xD0", 4);
  U8(b, kLoginAck);
  U16(b, static_cast<std::uint16_t>(ack.size()));
  b += ack;
  // The login answer ends with a DONE that carries no row count.
  return b + Reply().Done().bytes();
}

// Thirteen bytes: the token, the status, CurCmd and a 64-bit row count.
std::string DoneToken(std::uint8_t token, std::uint16_t status, std::uint64_t rows) {
  std::string b;
  U8(b, token);
  U16(b, status);
  U16(b, 0);  // CurCmd
  U64(b, rows);
  return b;
}

}  // namespace

// Columns must come before Row: the columns are kept so each row value is written with its
// column's type. Every column is flagged nullable with UserType 0, then its TYPE_INFO and name.
Reply& Reply::Columns(std::vector<Column> columns) {
  columns_ = std::move(columns);
  U8(bytes_, kColMetadata);
  U16(bytes_, static_cast<std::uint16_t>(columns_.size()));
  for (const auto& c : columns_) {
    U32(bytes_, 0);       // UserType
    U16(bytes_, 0x0001);  // Flags: nullable
    WriteTypeInfo(bytes_, c.type);
    BVarChar(bytes_, c.name);
  }
  return *this;
}

Reply& Reply::Row(const std::vector<Value>& values) {
  // A NULL value is std::nullopt; a row with the wrong number of values throws std::logic_error
  // before any byte is added.
  if (values.size() != columns_.size()) throw std::logic_error("a row needs a value per column");
  U8(bytes_, kRow);
  for (std::size_t i = 0; i < values.size(); ++i) WriteValue(bytes_, columns_[i].type, values[i]);
  return *this;
}

Reply& Reply::DoneInProc(std::uint64_t rows) {
  // DONE_MORE tells the client more tokens follow, such as the RETURNSTATUS and DONEPROC that end
  // Catalog's answer.
  bytes_ += DoneToken(kDoneInProc, kDoneMore | kDoneCount, rows);
  return *this;
}

Reply& Reply::ReturnStatus(std::int32_t status) {
  U8(bytes_, kReturnStatus);
  // A negative status goes out as its two's-complement bits.
  U32(bytes_, static_cast<std::uint32_t>(status));
  return *this;
}

Reply& Reply::ReturnValue(std::uint16_t ordinal, const std::string& name, TypeInfo type,
                          const Value& value) {
  // RETURNVALUE is written in order: ordinal, name, status, UserType, Flags, TYPE_INFO, value.
  U8(bytes_, kReturnValue);
  U16(bytes_, ordinal);
  BVarChar(bytes_, name);
  U8(bytes_, 0x01);  // an output parameter
  U32(bytes_, 0);    // UserType
  U16(bytes_, 0x0001);
  WriteTypeInfo(bytes_, type);
  WriteValue(bytes_, type, value);
  return *this;
}

Reply& Reply::ReturnValueAsDeclared(std::uint16_t ordinal, const RpcParameter& declared,
                                   const Value& value) {
  // Only nvarchar parameters are handled; anything else throws std::logic_error.
  if (declared.tds_type != kNVarCharType) throw std::logic_error("not an nvarchar parameter");
  if (declared.max_length == kMaxLength) return ReturnValue(ordinal, declared.name, NVarCharMax(), value);
  // max_length counts bytes: a declared 20 gives nvarchar(10), and a 12-unit value is sent as its
  // first 10 UTF-16 units.
  const std::uint16_t length = static_cast<std::uint16_t>(declared.max_length / 2);
  Value cut = value;
  if (cut) {
    std::u16string units = Utf8ToUtf16(*cut);
    if (units.size() > length) cut = Utf16ToUtf8(units.substr(0, length));
  }
  return ReturnValue(ordinal, declared.name, NVarChar(length), cut);
}

namespace {
// ERROR and INFO share this layout: Number, State, Class, MsgText, ServerName, ProcName,
// LineNumber. The two-byte length covers everything after the length field.
std::string MessageToken(std::uint8_t token, std::int32_t number, std::uint8_t cls,
                    const std::string& text, const std::string& procedure, std::int32_t line) {
  std::string m;
  U32(m, static_cast<std::uint32_t>(number));
  U8(m, 1);  // State
  U8(m, cls);
  UsVarChar(m, text);
  BVarChar(m, "clinic-db");
  BVarChar(m, procedure);
  U32(m, static_cast<std::uint32_t>(line));
  std::string b;
  U8(b, token);
  U16(b, static_cast<std::uint16_t>(m.size()));
  return b + m;
}
}  // namespace

Reply& Reply::Error(std::int32_t number, std::uint8_t cls, const std::string& text,
                    const std::string& procedure, std::int32_t line) {
  bytes_ += MessageToken(kError, number, cls, text, procedure, line);
  return *this;
}

Reply& Reply::Info(std::int32_t number, const std::string& text, const std::string& procedure,
                   std::int32_t line) {
  // INFO always has class 0.
  bytes_ += MessageToken(kInfo, number, 0, text, procedure, line);
  return *this;
}

Reply& Reply::DoneProc(bool error) {
  // DONEPROC carries a row count of 0 and never sets DONE_COUNT.
  bytes_ += DoneToken(kDoneProc, error ? kDoneError : 0, 0);
  return *this;
}

Reply& Reply::Done(bool error, std::optional<std::uint64_t> rows) {
  std::uint16_t status = error ? kDoneError : 0;
  // Done(false, 0) sets DONE_COUNT with zero rows, which differs from Done(), which reports no
  // count.
  if (rows) status |= kDoneCount;
  bytes_ += DoneToken(kDone, status, rows.value_or(0));
  return *this;
}

Reply& Reply::Hold() {
  // Adds no bytes; Serve sees held() and waits for the client's ATTENTION instead of sending the
  // reply.
  held_ = true;
  return *this;
}

const RpcParameter& Rpc::Named(const std::string& name) const {
  for (const auto& p : parameters)
    if (Lower(p.name) == Lower(name)) return p;
  throw std::runtime_error("the RPC to " + procedure + " has no parameter " + name);
}

TdsEndpoint::TdsEndpoint() : acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
  port_ = acceptor_.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { Accept(); });
}

TdsEndpoint::~TdsEndpoint() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    // sockets_ holds weak pointers, and finished connections have expired and are skipped.
    // Shutting a socket down makes its Serve thread's blocked read fail, so that thread leaves
    // through its exception handler.
    for (auto& weak : sockets_) {
      if (auto s = weak.lock()) {
        boost::system::error_code ignored;
        s->shutdown(tcp::socket::shutdown_both, ignored);
      }
    }
  }
  // The acceptor waits in accept(): one last connection lets it see that it is closing.
  try {
    tcp::socket wake(io_);
    // A failed connect is ignored. closing_ is already set, so Accept returns when this connection
    // arrives.
    wake.connect(acceptor_.local_endpoint());
  } catch (const std::exception&) {
  }
  // The acceptor is joined before threads_ is taken, so no thread can be added after the swap.
  acceptor_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // The threads are joined outside the lock, since each one takes mutex_ as it ends.
  for (auto& t : threads) t.join();
}

void TdsEndpoint::Define(const std::string& name, Procedure procedure) {
  std::lock_guard lock(mutex_);
  // Keyed by BareName, so "dbo.[Visits];1" and "visits" are the same entry, and a later Define
  // replaces an earlier one.
  procedures_[BareName(name)] = std::move(procedure);
}

void TdsEndpoint::ReportMaxAsSizeZero(bool on) {
  std::lock_guard lock(mutex_);
  // Catalog reads this flag on each sp_sproc_columns call.
  max_as_size_zero_ = on;
}

void TdsEndpoint::Encrypt(ServerEncryption setting, const std::string& certificate_pem,
                          const std::string& key_pem) {
  std::shared_ptr<SSL_CTX> tls;
  // For kNotSupported no context is built and tls_ becomes null; it is never used then, because
  // AnswerTo always answers NOT_SUP.
  if (setting != ServerEncryption::kNotSupported) {
    tls.reset(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> cert(
        BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> key(
        BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(
        PEM_read_bio_X509(cert.get(), nullptr, nullptr, nullptr), X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    // TLS 1.3 only with TDS 8 ("TLS 1.3 support" in SQL Server's documentation): over TDS 7.x
    // SQL Server offers TLS 1.2 at most.
    if (!tls || !x509 || !pkey || SSL_CTX_use_certificate(tls.get(), x509.get()) != 1 ||
        SSL_CTX_use_PrivateKey(tls.get(), pkey.get()) != 1 ||
        SSL_CTX_set_max_proto_version(tls.get(), TLS1_2_VERSION) != 1) {
      // Any failure throws before encryption_ and tls_ change, so the previous setting stays.
      throw std::runtime_error("the endpoint's certificate or key is not usable");
    }
  }
  std::lock_guard lock(mutex_);
  // Serve copies both at each PRELOGIN, so a change affects later negotiations, not one already
  // running.
  encryption_ = setting;
  tls_ = std::move(tls);
}

std::vector<Negotiation> TdsEndpoint::Negotiations() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock; the getters below do the same.
  return negotiations_;
}

void TdsEndpoint::OnBatch(std::function<Reply(const std::string&)> answer) {
  std::lock_guard lock(mutex_);
  batch_answer_ = std::move(answer);
}

std::vector<Rpc> TdsEndpoint::Rpcs() const {
  std::lock_guard lock(mutex_);
  return rpcs_;
}

std::vector<Rpc> TdsEndpoint::RpcsOf(const std::string& procedure) const {
  std::vector<Rpc> of;
  // Rpcs() takes the lock and returns a copy, and the filtering runs on that copy.
  for (auto& rpc : Rpcs())
    if (BareName(rpc.procedure) == BareName(procedure)) of.push_back(rpc);
  return of;
}

std::vector<std::string> TdsEndpoint::Batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

std::vector<std::string> TdsEndpoint::LoginUsers() const {
  std::lock_guard lock(mutex_);
  return login_users_;
}

int TdsEndpoint::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

int TdsEndpoint::Attentions() const {
  std::lock_guard lock(mutex_);
  return attentions_;
}

int TdsEndpoint::OpenConnections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void TdsEndpoint::Accept() {
  while (true) {
    auto socket = std::make_shared<tcp::socket>(io_);
    boost::system::error_code ec;
    // An accept error is retried with a fresh socket unless the endpoint is closing.
    acceptor_.accept(*socket, ec);
    std::lock_guard lock(mutex_);
    // closing_ is checked before ec, so the destructor's wake-up connection is dropped rather than
    // served.
    if (closing_) return;
    if (ec) continue;
    ++connections_;
    ++open_;
    sockets_.push_back(socket);
    // The thread owns a shared_ptr to its socket, while sockets_ keeps only a weak one.
    threads_.emplace_back([this, socket] {
      try {
        Serve(socket);
      } catch (const std::exception&) {
        // The client went away, or sent what the endpoint does not read: the connection ends.
      }
      // open_ drops whether Serve returned or threw.
      std::lock_guard lock(mutex_);
      --open_;
    });
  }
}

void TdsEndpoint::Serve(std::shared_ptr<tcp::socket> socket) {
  Link link(*socket);
  std::optional<std::size_t> negotiation;  // this connection's, in negotiations_
  // note does nothing until a PRELOGIN has set this connection's index. An index is kept rather
  // than a reference because other connections' push_back may reallocate negotiations_.
  auto note = [&](const std::function<void(Negotiation&)>& change) {
    std::lock_guard lock(mutex_);
    if (negotiation) change(negotiations_[*negotiation]);
  };
  bool login_only = false;  // ENCRYPT_OFF answered: TLS for the login alone
  bool logged_in = false;
  while (true) {
    Message m = ReadMessage(link);
    // Every message after LOGIN7 is counted once, by whether the link is encrypted when it
    // arrives.
    if (logged_in) {
      note([&](Negotiation& n) {
        ++(link.encrypted() ? n.after_login_in_tls : n.after_login_in_clear);
      });
    }
    Reply reply;
    switch (m.type) {
      case kPrelogin: {
        const std::uint8_t asked = ClientEncryption(m.data);
        std::shared_ptr<SSL_CTX> tls;
        ServerEncryption setting;
        {
          std::lock_guard lock(mutex_);
          setting = encryption_;
          tls = tls_;
          // The index is taken and the record added in the same locked step, so concurrent
          // connections get distinct records.
          negotiation = negotiations_.size();
          negotiations_.push_back({});
        }
        const EncryptionAnswer answer = AnswerTo(asked, setting);
        note([&](Negotiation& n) {
          n.asked = asked;
          n.answered = answer.value;
          n.terminated = answer.terminate;
        });
        // The answer is sent even when the connection is to end, so the client sees the refusing
        // ENCRYPTION value.
        WriteMessage(link, PreloginAnswer(answer.value));
        if (answer.terminate) return;
        // Any answer other than NOT_SUP is followed by the handshake, including OFF, where TLS
        // covers the login alone.
        if (answer.value != kEncryptNotSup) {
          Handshake(link, tls.get());
          note([](Negotiation& n) { n.handshake_done = true; });
          login_only = answer.value == kEncryptOff;
        }
        continue;
      }
      case kLogin7: {
        std::string user = LoginUser(m.data);
        note([&](Negotiation& n) { n.login_in_tls = link.encrypted(); });
        {
          std::lock_guard lock(mutex_);
          login_users_.push_back(std::move(user));
        }
        // With ENCRYPT_OFF only the login is encrypted; its answer and the rest go in clear.
        if (login_only) link.Decrypt();
        // TLS is dropped after LOGIN7 was read through it and before its answer is written.
        logged_in = true;
        WriteMessage(link, LoginAnswer());
        continue;
      }
      case kSqlBatch: {
        Reader r(m.data);
        SkipAllHeaders(r);
        // After ALL_HEADERS the rest of the message is the SQL text in UCS-2.
        std::string sql = Reader::FromUcs2(m.data.substr(r.position()));
        std::function<Reply(const std::string&)> answer;
        {
          std::lock_guard lock(mutex_);
          batches_.push_back(sql);
          answer = batch_answer_;
        }
        // The handler runs after the lock is released. Without a handler the reply is a DONE with
        // a count of 0.
        reply = answer ? answer(sql) : Reply().Done(false, 0);
        break;
      }
      case kRpc: {
        Rpc rpc = ReadRpc(m.data);
        {
          std::lock_guard lock(mutex_);
          rpcs_.push_back(rpc);
        }
        // The RPC is recorded before it is answered, so it appears in Rpcs() even if the handler
        // throws.
        reply = Answer(rpc);
        break;
      }
      case kAttention: {
        // Nothing is running: the acknowledgement alone.
        {
          std::lock_guard lock(mutex_);
          ++attentions_;
        }
        // The acknowledgement is a single DONE with DONE_ATTN and no row count.
        WriteMessage(link, DoneToken(kDone, kDoneAttn, 0));
        continue;
      }
      default:
        throw std::runtime_error("TDS message type " + std::to_string(m.type) + " not served");
    }
    if (reply.held()) {
      // The answer waits until the client gives up: its ATTENTION ends the request, which
      // the server acknowledges with DONE_ATTN instead of answering ([MS-TDS] 2.2.1.7).
      Message next = ReadMessage(link);
      // Any other message throws and ends the connection.
      if (next.type != kAttention) throw std::runtime_error("a held request got no ATTENTION");
      {
        std::lock_guard lock(mutex_);
        ++attentions_;
      }
      WriteMessage(link, DoneToken(kDone, kDoneAttn, 0));
      continue;
    }
    WriteMessage(link, reply.bytes());
  }
}

Reply TdsEndpoint::Answer(const Rpc& rpc) {
  // sp_sproc_columns is always answered from the registry, even if a test defines it.
  if (BareName(rpc.procedure) == "sp_sproc_columns") return Catalog(rpc);
  std::function<Reply(const Rpc&)> answer;
  {
    std::lock_guard lock(mutex_);
    auto it = procedures_.find(BareName(rpc.procedure));
    // The handler is copied so it runs outside the lock and may call back into the endpoint.
    if (it != procedures_.end()) answer = it->second.answer;
  }
  if (!answer) {
    // As SQL Server refuses an unknown procedure: error 2812, class 16, line 1.
    return Reply()
        .Error(2812, 16, "Could not find stored procedure '" + rpc.procedure + "'.", "", 1)
        .DoneProc(true);
  }
  return answer(rpc);
}

// sp_sproc_columns ("sp_sproc_columns (Transact-SQL)"): one row for the return value, then one
// per parameter in declaration order; an empty result set for a procedure that does not
// exist. Output parameters are reported as SQL_PARAM_INPUT_OUTPUT (2): Transact-SQL's OUTPUT
// parameters take a value in as well. The (max) types are reported as the long ODBC types.
Reply TdsEndpoint::Catalog(const Rpc& rpc) {
  // Named throws when the call lacks @procedure_name.
  std::string pattern = *rpc.Named("@procedure_name").value;
  std::string name;
  // A wildcard character taken as itself is written in brackets ("[_]"), as LIKE reads it.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // "get[_]visits" becomes "get_visits". Only a single character in brackets is unescaped;
    // anything else is taken literally.
    if (pattern[i] == '[' && i + 2 < pattern.size() && pattern[i + 2] == ']') {
      name += pattern[i + 1];
      i += 2;
    } else {
      name += pattern[i];
    }
  }
  std::optional<Procedure> procedure;
  bool max_as_size_zero = false;
  {
    std::lock_guard lock(mutex_);
    max_as_size_zero = max_as_size_zero_;
    auto it = procedures_.find(BareName(name));
    // The Procedure is copied so its parameters can be read after the lock is released.
    if (it != procedures_.end()) procedure = it->second;
  }
  // Twenty columns, in the order the row lambda fills them.
  const std::vector<Column> columns = {
      {"PROCEDURE_QUALIFIER", NVarChar(128)}, {"PROCEDURE_OWNER", NVarChar(128)},
      {"PROCEDURE_NAME", NVarChar(134)},      {"COLUMN_NAME", NVarChar(128)},
      {"COLUMN_TYPE", SmallInt()},            {"DATA_TYPE", SmallInt()},
      {"TYPE_NAME", NVarChar(128)},           {"PRECISION", Int()},
      {"LENGTH", Int()},                      {"SCALE", SmallInt()},
      {"RADIX", SmallInt()},                  {"NULLABLE", SmallInt()},
      {"REMARKS", VarChar(254)},              {"COLUMN_DEF", NVarChar(4000)},
      {"SQL_DATA_TYPE", SmallInt()},          {"SQL_DATETIME_SUB", SmallInt()},
      {"CHAR_OCTET_LENGTH", Int()},           {"ORDINAL_POSITION", Int()},
      {"IS_NULLABLE", VarChar(254)},          {"SS_DATA_TYPE", TinyInt()},
  };
  Reply reply;
  reply.Columns(columns);
  std::uint64_t rows = 0;
  if (procedure) {
    // The name is reported with its group number, for example "getvisits;1".
    const std::string qualified = BareName(name) + ";1";
    auto row = [&](const std::string& column, int kind, int data_type, const std::string& type_name,
                   Value precision, Value length, Value scale, Value radix, int ordinal,
                   Value octets) {
      // Fixed values: qualifier "clinic", owner "dbo", NULLABLE 1 and IS_NULLABLE "YES". REMARKS,
      // COLUMN_DEF, SQL_DATETIME_SUB and SS_DATA_TYPE are NULL, and SQL_DATA_TYPE repeats
      // DATA_TYPE.
      reply.Row({"clinic", "dbo", qualified, column, std::to_string(kind), std::to_string(data_type),
                 type_name, precision, length, scale, radix, "1", std::nullopt, std::nullopt,
                 std::to_string(data_type), std::nullopt, octets, std::to_string(ordinal), "YES",
                 std::nullopt});
      ++rows;
    };
    // The return value always comes first, with ordinal 0 and COLUMN_TYPE 5, even for a procedure
    // without parameters.
    row("@RETURN_VALUE", 5, 4, "int", "10", "4", "0", "10", 0, std::nullopt);
    int ordinal = 0;
    for (const auto& p : procedure->parameters) {
      // 1 is an input parameter; output parameters get 2.
      const int kind = p.output ? 2 : 1;
      const TypeInfo& t = p.type;
      switch (t.type) {
        case Type::kNVarChar:
          // PRECISION is in characters, LENGTH and CHAR_OCTET_LENGTH in bytes: nvarchar(50)
          // reports 50, 100 and 100.
          row(p.name, kind, -9, "nvarchar", std::to_string(t.length), std::to_string(t.length * 2),
              std::nullopt, std::nullopt, ++ordinal, std::to_string(t.length * 2));
          break;
        case Type::kNVarCharMax:
          // With ReportMaxAsSizeZero on, a (max) parameter is described as the ordinary variable
          // type with size 0 rather than as the long type.
          if (max_as_size_zero) {
            row(p.name, kind, -9, "nvarchar", "0", "0", std::nullopt, std::nullopt, ++ordinal, "0");
          } else {
            row(p.name, kind, -10, "nvarchar", "1073741823", "2147483646", std::nullopt,
                std::nullopt, ++ordinal, "2147483646");
          }
          break;
        case Type::kVarCharMax:
          if (max_as_size_zero) {
            row(p.name, kind, 12, "varchar", "0", "0", std::nullopt, std::nullopt, ++ordinal, "0");
          } else {
            row(p.name, kind, -1, "varchar", "2147483647", "2147483647", std::nullopt,
                std::nullopt, ++ordinal, "2147483647");
          }
          break;
        case Type::kVarChar:
          row(p.name, kind, 12, "varchar", std::to_string(t.length), std::to_string(t.length),
              std::nullopt, std::nullopt, ++ordinal, std::to_string(t.length));
          break;
        case Type::kInt: row(p.name, kind, 4, "int", "10", "4", "0", "10", ++ordinal, std::nullopt); break;
        case Type::kSmallInt: row(p.name, kind, 5, "smallint", "5", "2", "0", "10", ++ordinal, std::nullopt); break;
        case Type::kTinyInt: row(p.name, kind, -6, "tinyint", "3", "1", "0", "10", ++ordinal, std::nullopt); break;
        case Type::kDecimal:
          // LENGTH is the precision plus 2: decimal(10,2) reports 12.
          row(p.name, kind, 3, "decimal", std::to_string(t.precision), std::to_string(t.precision + 2),
              std::to_string(t.scale), "10", ++ordinal, std::nullopt);
          break;
        case Type::kMoney: row(p.name, kind, 3, "money", "19", "21", "4", "10", ++ordinal, std::nullopt); break;
        case Type::kDateTime:
          row(p.name, kind, 93, "datetime", "23", "16", "3", std::nullopt, ++ordinal, std::nullopt);
          break;
      }
    }
  }
  // The result set ends with DONEINPROC and its row count, then RETURNSTATUS 0 and DONEPROC. For
  // an unknown procedure rows is 0, so only the metadata precedes these.
  return reply.DoneInProc(rows).ReturnStatus(0).DoneProc();
}

}  // namespace veltra::testing::tds
