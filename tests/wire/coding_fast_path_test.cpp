// The envelope and transport writers copy runs and write into sized buffers; these compare
// them on seeded random input with plain unit-by-unit forms of the same rules.
#include <gtest/gtest.h>

#include <random>

#include "base/text.h"
#include "wire/envelope.h"
#include "wire/transport_coding.h"

namespace veltra {
namespace {

// Each randomized test runs this many rounds from a fixed seed, so a failing round number
// reproduces exactly.
constexpr int kRounds = 5000;

std::string UnitByUnitEscape(std::string_view utf8) {
  std::string out;
  for (char16_t u : Utf8ToUtf16(utf8)) {
    switch (u) {
      case u'"': out += "\\\""; break;
      case u'\\': out += "\\\\"; break;
      case u'/': out += "\\/"; break;
      case 8: out += "\\b"; break;
      case 9: out += "\\t"; break;
      case 10: out += "\\n"; break;
      case 12: out += "\\f"; break;
      case 13: out += "\\r"; break;
      default:
        if (u < 32 || u >= 128) {
          out += "\\u";
          // Shifts of 12, 8, 4 and 0 emit the unit's four nibbles, high first.
          for (int shift = 12; shift >= 0; shift -= 4) out += kUpperHexDigits[(u >> shift) & 15];
        } else {
          out += static_cast<char>(u);
        }
    }
  }
  return out;
}

// The reference Base64 packs up to three bytes into 24 bits, padding missing bytes with zeros. For
// the remaining count n it emits n+1 characters and fills the group with '='. One byte left gives
// two characters and "==", two give three characters and "=".
std::string UnitByUnitBase64(std::string_view bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      v = v << 8 | (i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0);
    }
    const std::size_t chars = std::min<std::size_t>(bytes.size() - i, 3) + 1;
    for (std::size_t k = 0; k < 4; ++k) {
      out += k < chars ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

// Long runs of Persian letters, ASCII that needs escaping, and stray bytes that are not UTF-8.
std::string RandomCellText(std::mt19937& rng) {
  static const char* const kPieces[] = {"a", "Z", "9", " ", "\"", "\\", "/", "\b", "\t", "\n",
                                        "\f", "\r", "\x01", "\x1F", "\x7F", "\xC3\xA9",
                                        "\xD8\xB9", "\xDB\x8C", "\xE2\x80\x8C", "\xF0\x9F\x98\x80",
                                        "\xFF", "\xC3", "\xE2\x80", "\xED\xA0\x80"};
  std::uniform_int_distribution<int> length(0, 3);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> run(1, 120);
  std::string out;
  // n is 0 to 3 times a run of 1 to 120, so a text holds from 0 to 360 pieces; a length of 0 gives
  // the empty text.
  for (int n = length(rng) * run(rng); n > 0; --n) out += kPieces[pick(rng)];
  return out;
}

TEST(CodingFastPath, EscapeAgreesWithUnitByUnitEscape) {
  // Runs of other bytes longer than the on-stack buffer of units, one ending in a broken
  // sequence.
  std::string persian;
  for (int n = 0; n < 300; ++n) persian += "\xD8\xB9";
  const std::string texts[] = {persian, "a" + persian + "\xE2\x80",
                               persian + "\xF0\x9F\x98\x80"};
  for (const std::string& text : texts) {
    // ASSERT stops at the first text that disagrees instead of reporting thousands of failures.
    ASSERT_EQ(EnvelopeEscape(text), UnitByUnitEscape(text));
  }
  std::mt19937 rng(2371);
  for (int i = 0; i < kRounds; ++i) {
    const std::string text = RandomCellText(rng);
    ASSERT_EQ(EnvelopeEscape(text), UnitByUnitEscape(text)) << "round " << i;
  }
}

// Columns repeat a name in another letter case, so a later column repeats an earlier value.
TEST(CodingFastPath, EnvelopeAgreesWithRowByRowLookup) {
  std::mt19937 rng(112);
  // The fourth name needs escaping in the keys themselves.
  const std::vector<Column> columns = {{"code"}, {"name"}, {"CODE"}, {"x/\"y"}};
  for (int i = 0; i < 200; ++i) {
    MemoryRowSet rows(columns);
    // Row counts go from 0 to 6, so an empty set, which must give {"Data":[]}, is covered.
    const int count = i % 7;
    for (int r = 0; r < count; ++r) {
      std::vector<Cell> row;
      for (std::size_t c = 0; c < columns.size(); ++c) {
        // About one cell in five is null.
        if (rng() % 5 == 0) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(RandomCellText(rng));
        }
      }
      rows.AddRow(std::move(row));
    }
    std::string expected = "{\"Data\":[";
    // The expected text is built by moving the cursor, First before the loop and Next after each
    // row, and looking each column up by name.
    rows.First();
    for (int r = 0; r < count; ++r) {
      expected += r ? ",{" : "{";
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const Cell& cell = rows.FieldByName(columns[c].name);
        expected += (c ? ",\"" : "\"") + UnitByUnitEscape(columns[c].name) + "\":\"" +
                    UnitByUnitEscape(cell && !cell->empty() ? *cell : " ") + "\"";
      }
      expected += '}';
      rows.Next();
    }
    expected += "]}";
    ASSERT_EQ(DataSetToEnvelope(rows), expected) << "round " << i;
  }
}

TEST(CodingFastPath, TransportEncodeAgreesWithUnitSplits) {
  std::mt19937 rng(2);
  for (int i = 0; i < kRounds; ++i) {
    const std::string text = " " + RandomCellText(rng) + "\n";
    // Coding 1 is expected to trim the text before Base64, which is why the text has a leading
    // space and a trailing newline.
    const std::string base64 = UnitByUnitBase64(Trim(text));
    ASSERT_EQ(TransportEncode(text, 1), base64) << "round " << i;
    // Coding 2 is expected to be the Base64 of coding 1, passed through OddEvenSplit twice as
    // UTF-16 and then written back as UTF-8.
    const std::u16string split = OddEvenSplit(OddEvenSplit(Utf8ToUtf16(base64)));
    ASSERT_EQ(TransportEncode(text, 2), Utf16ToUtf8(split)) << "round " << i;
  }
}

}  // namespace
}  // namespace veltra
