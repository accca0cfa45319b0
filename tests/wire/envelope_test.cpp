#include "wire/envelope.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

TEST(DataSetToEnvelope, PersianAndNullExample) {
  MemoryRowSet rows({{"cp", ColumnType::kNumber}, {"np", ColumnType::kText}});
  rows.AddRow({"1", "\xD8\xB9\xD9\x84\xDB\x8C"});
  rows.AddRow({"2", std::nullopt});
  // A number column still comes out as a quoted string, and the null cell comes out as a single
  // blank.
  EXPECT_EQ(DataSetToEnvelope(rows),
            R"({"Data":[{"cp":"1","np":"\u0639\u0644\u06CC"},{"cp":"2","np":" "}]})");
  // Building reads the row set to its end, which leaves the cursor there.
  EXPECT_TRUE(rows.Eof());
  // A second build starts again from the first row.
  EXPECT_EQ(DataSetToEnvelope(rows),
            R"({"Data":[{"cp":"1","np":"\u0639\u0644\u06CC"},{"cp":"2","np":" "}]})");
}

TEST(DataSetToEnvelope, NoRows) {
  MemoryRowSet rows({{"cp", ColumnType::kNumber}});
  // With columns but no rows, the array is present and empty.
  EXPECT_EQ(DataSetToEnvelope(rows), R"({"Data":[]})");
}

TEST(DataSetToEnvelope, ValuesAreAlwaysStrings) {
  struct Case { const char* name; Cell value; std::string json; };
  const Case kCases[] = {
      {"null", std::nullopt, R"(" ")"},
      {"empty", "", R"(" ")"},
      {"one blank", " ", R"(" ")"},
      {"integer stays a string", "1234", R"("1234")"},
      {"quote backslash slash", "a\"b\\c/d", R"("a\"b\\c\/d")"},
      {"named controls", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls", std::string("\x01\x1F\0", 3), R"("\u0001\u001F\u0000")"},
      {"delete stands", "\x7F", "\"\x7F\""},
      {"latin", "\xC3\xA9", R"("\u00E9")"},
      {"astral as two escapes", "\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
  };
  for (const auto& c : kCases) {
    MemoryRowSet rows({{"v", ColumnType::kText}});
    rows.AddRow({c.value});
    EXPECT_EQ(DataSetToEnvelope(rows), R"({"Data":[{"v":)" + c.json + "}]}") << c.name;
  }
}

TEST(DataSetToEnvelope, NamesEscapedAndOrderKept) {
  // Column names get the same escaping as values, and members follow column order, not sorted
  // order.
  MemoryRowSet rows({{"z/\"", ColumnType::kText}, {"\xD9\x86", ColumnType::kText}, {"a", ColumnType::kText}});
  rows.AddRow({"1", "2", "3"});
  EXPECT_EQ(DataSetToEnvelope(rows), R"({"Data":[{"z\/\"":"1","\u0646":"2","a":"3"}]})");
}

TEST(EnvelopeObject, WritesStringMembers) {
  EXPECT_EQ(EnvelopeObject().Text(), "{}");
  // Members appear in the order they are added, escaped the same way as row values.
  EXPECT_EQ(EnvelopeObject().Add("s_result", "1").Add("s_message", "\xD8\xB9/").Text(),
            R"({"s_result":"1","s_message":"\u0639\/"})");
  EXPECT_EQ(EnvelopeEscape("plain"), "plain");
}

TEST(ReadDataEnvelope, KeepsTheFirstRowAsTheEnvelopeWritesIt) {
  struct Case {
    const char* name;
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    std::optional<EnvelopeRow> first_row;
    std::string first_row_text;
  };
  // Each case gives the expected first row and its JSON; with no rows, first_row stays empty.
  const Case kCases[] = {
      {.name = "no rows", .columns = {{"a"}}, .rows = {}, .first_row = std::nullopt, .first_row_text = ""},
      {.name = "null and empty as a blank",
       .columns = {{"a"}, {"b"}, {"c"}},
       .rows = {{std::nullopt, "", "\xD8\xB9"}, {"x", "y", "z"}},
       .first_row = EnvelopeRow{{"a", " "}, {"b", " "}, {"c", "\xD8\xB9"}},
       .first_row_text = R"({"a":" ","b":" ","c":"\u0639"})"},
      {.name = "a repeated name once, with the first column's value",
       .columns = {{"a"}, {"b"}, {"a"}},
       .rows = {{"1", "2", "3"}},
       .first_row = EnvelopeRow{{"a", "1"}, {"b", "2"}},
       .first_row_text = R"({"a":"1","b":"2"})"},
      {.name = "names differing in case are two members with the first value",
       .columns = {{"A"}, {"a"}},
       .rows = {{"1", "2"}},
       .first_row = EnvelopeRow{{"A", "1"}, {"a", "1"}},
       .first_row_text = R"({"A":"1","a":"1"})"},
  };
  for (const auto& c : kCases) {
    MemoryRowSet rows(c.columns);
    for (const auto& row : c.rows) rows.AddRow(row);
    const DataEnvelope envelope = ReadDataEnvelope(rows);
    // The text part must equal a separate build of the same rows.
    EXPECT_EQ(envelope.text, DataSetToEnvelope(rows)) << c.name;
    // In the last case both names stay as members, but "a" gets "1", the value of column "A".
    EXPECT_EQ(envelope.first_row, c.first_row) << c.name;
    if (c.first_row) {
      EXPECT_EQ(EnvelopeRowText(*c.first_row), c.first_row_text) << c.name;
    }
  }
}

TEST(FindMember, ExactNameOnly) {
  const EnvelopeRow row{{"s_result", "1"}, {"S_Message", "m"}};
  // Lookup compares names exactly, so "s_message" misses "S_Message", and a miss returns nullptr.
  ASSERT_NE(FindMember(row, "s_result"), nullptr);
  EXPECT_EQ(*FindMember(row, "s_result"), "1");
  EXPECT_EQ(FindMember(row, "s_message"), nullptr);
  EXPECT_EQ(FindMember(row, "missing"), nullptr);
}

TEST(StatusAnswer, OneRowWithATrailingBlank) {
  // Each status answer carries s_param "0" and ends with one blank after the closing brace.
  EXPECT_EQ(StatusAnswer("1", "OK  1001"),
            R"({"Data":[{"s_result":"1","s_message":"OK  1001","s_param":"0"}]} )");
  EXPECT_EQ(StatusAnswer("0", "Final Error"),
            R"({"Data":[{"s_result":"0","s_message":"Final Error","s_param":"0"}]} )");
  // The answer is a fixed opening chosen by the result, then the message, then a fixed end.
  EXPECT_EQ(std::string(kStatusOpening1) + "m" + std::string(kStatusEnd), StatusAnswer("1", "m"));
  EXPECT_EQ(std::string(kStatusOpening0) + "m" + std::string(kStatusEnd), StatusAnswer("0", "m"));
}

}  // namespace
}  // namespace veltra
