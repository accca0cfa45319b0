#include "db/cell_text.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "db/sql_server_constants.h"

namespace veltra::db {
namespace {

bool IsFloating(SQLSMALLINT t) { return t == SQL_REAL || t == SQL_FLOAT || t == SQL_DOUBLE; }
bool IsBinary(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

// Bytes as upper-case hexadecimal digits, the same from every driver (drivers differ in the
// case they use when asked for text).
std::optional<std::string> GetHex(const OdbcStatement& st, SQLUSMALLINT column) {
  std::string hex;
  unsigned char chunk[4096];
  while (true) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(st.get(), column, SQL_C_BINARY, chunk, sizeof(chunk), &indicator);
    if (rc == SQL_NO_DATA) break;
    st.Check(rc, "Reading a value");
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    std::size_t bytes = indicator == SQL_NO_TOTAL || indicator > SQLLEN(sizeof(chunk))
                            ? sizeof(chunk)
                            : static_cast<std::size_t>(indicator);
    for (std::size_t i = 0; i < bytes; ++i) {
      hex += kUpperHexDigits[chunk[i] >> 4];
      hex += kUpperHexDigits[chunk[i] & 15];
    }
    if (rc == SQL_SUCCESS) break;
  }
  return hex;
}

// Fixed-point text as the number itself prints: without the trailing zeros of its fraction,
// and with a zero before the point of a value between -1 and 1. ODBC's exact numeric literal
// may start at its point, and the SQL Server drivers write decimal, numeric, money and
// smallmoney values that way (".5000", "-.2500"); JSON and every caller want "0.5", "-0.25".
std::string NumberText(std::string text) {
  if (text.find('.') == std::string::npos || text.find_first_of("eE") != std::string::npos)
    return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty() || text == "-") text.assign(1, '0');  // not = "0": GCC 12 warns falsely there
  const std::size_t sign = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (text[sign] == '.') text.insert(sign, 1, '0');
  return text;
}

// Fifteen significant digits, exponent written as E<n>.
std::string FormatFloat(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.15G", value);
  std::string text = buffer;
  if (auto e = text.find('E'); e != std::string::npos) {
    std::string mantissa = text.substr(0, e), exponent = text.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    text = mantissa + "E" + (negative ? "-" : "") + exponent;
  }
  return text;
}

// Whether a column of this type is read as text (and then tidied by its group).
bool ReadsAsText(SQLSMALLINT t) {
  switch (GroupOf(t)) {
    case ColumnType::kNumber: return !IsFloating(t);
    case ColumnType::kGuid: return true;
    case ColumnType::kBoolean: case ColumnType::kDate: case ColumnType::kTime:
    case ColumnType::kDateTime: return false;
    default: return !IsBinary(t);
  }
}

// A column the driver writes into on every SQLFetch, instead of a call per cell. Most values
// fit; a longer one is read once more with SQLGetData.
constexpr std::size_t kBoundUnits = 256;
struct BoundColumn {
  std::vector<SQLWCHAR> buffer;  // empty: the column is read with SQLGetData
  SQLLEN indicator = 0;
};

std::optional<std::string> BoundText(const OdbcStatement& st, SQLUSMALLINT column,
                                     const BoundColumn& bound) {
  if (bound.indicator == SQL_NULL_DATA) return std::nullopt;
  const std::size_t held = bound.buffer.size() - 1;
  if (bound.indicator != SQL_NO_TOTAL && bound.indicator >= 0 &&
      static_cast<std::size_t>(bound.indicator) / sizeof(SQLWCHAR) <= held) {
    return FromSqlWide(bound.buffer.data(), static_cast<std::size_t>(bound.indicator) / sizeof(SQLWCHAR));
  }
  // Cut at the buffer. Drivers differ in whether SQLGetData on a bound column gives the value
  // from its start or from where the bound part ended; the lengths tell which.
  // The part held is read up to its terminator: a driver may stop short of a split pair.
  const std::size_t got = static_cast<std::size_t>(
      std::find(bound.buffer.begin(), bound.buffer.end() - 1, SQLWCHAR{0}) - bound.buffer.begin());
  auto rest = GetWideText(st, column);
  if (!rest) return std::nullopt;
  if (bound.indicator != SQL_NO_TOTAL &&
      (got + rest->size()) * sizeof(SQLWCHAR) == static_cast<std::size_t>(bound.indicator)) {
    rest->insert(0, bound.buffer.data(), got);
  }
  return FromSqlWide(rest->data(), rest->size());
}

Cell GetCell(const OdbcStatement& st, SQLUSMALLINT column, SQLSMALLINT sql_type,
             const BoundColumn& bound) {
  auto text_of = [&] {
    return bound.buffer.empty() ? GetText(st, column) : BoundText(st, column, bound);
  };
  SQLLEN indicator = 0;
  switch (GroupOf(sql_type)) {
    case ColumnType::kNumber: {
      if (IsFloating(sql_type)) {
        double value = 0;
        st.Check(SQLGetData(st.get(), column, SQL_C_DOUBLE, &value, 0, &indicator), "Reading a value");
        if (indicator == SQL_NULL_DATA) return std::nullopt;
        return FormatFloat(value);
      }
      auto text = text_of();
      if (!text) return std::nullopt;
      return NumberText(Trim(*text));
    }
    case ColumnType::kBoolean: {
      unsigned char bit = 0;
      st.Check(SQLGetData(st.get(), column, SQL_C_BIT, &bit, 0, &indicator), "Reading a value");
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      return std::string(BoolText(bit != 0));
    }
    case ColumnType::kDate: {
      SQL_DATE_STRUCT d{};
      st.Check(SQLGetData(st.get(), column, SQL_C_TYPE_DATE, &d, 0, &indicator), "Reading a value");
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      LocalDateTime t;
      t.year = d.year; t.month = d.month; t.day = d.day;
      return FormatShortDate(t);
    }
    case ColumnType::kTime: {
      SQL_TIME_STRUCT d{};
      st.Check(SQLGetData(st.get(), column, SQL_C_TYPE_TIME, &d, 0, &indicator), "Reading a value");
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      LocalDateTime t;
      t.hour = d.hour; t.minute = d.minute; t.second = d.second;
      return FormatLongTime(t);
    }
    case ColumnType::kDateTime: {
      SQL_TIMESTAMP_STRUCT d{};
      st.Check(SQLGetData(st.get(), column, SQL_C_TYPE_TIMESTAMP, &d, 0, &indicator),
               "Reading a value");
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      LocalDateTime t;
      t.year = d.year; t.month = d.month; t.day = d.day;
      t.hour = d.hour; t.minute = d.minute; t.second = d.second;
      t.millisecond = static_cast<int>(d.fraction / 1000000);
      return FormatDateTime(t);
    }
    case ColumnType::kGuid: {
      // SQL Server and PostgreSQL write GUIDs in upper case, FreeTDS in lower case; some
      // drivers add braces.
      auto text = text_of();
      if (!text) return std::nullopt;
      std::string guid;
      for (char c : *text) {
        if (c == '{' || c == '}') continue;
        guid += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
      }
      return guid;
    }
    default:
      if (IsBinary(sql_type)) return GetHex(st, column);
      return text_of();
  }
}

// Drops the statement's column bindings however the fetch ends: the buffers go with it.
class Unbind {
 public:
  explicit Unbind(const OdbcStatement& st) : st_(st) {}
  ~Unbind() { SQLFreeStmt(st_.get(), SQL_UNBIND); }
  Unbind(const Unbind&) = delete;
  Unbind& operator=(const Unbind&) = delete;

 private:
  const OdbcStatement& st_;
};

std::unique_ptr<MemoryRowSet> FetchAll(const OdbcStatement& st, SQLSMALLINT column_count,
                                       bool bind_text) {
  std::vector<Column> columns;
  std::vector<SQLSMALLINT> types;
  for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(column_count); ++c) {
    SQLWCHAR name[512];
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    st.Check(SQLDescribeColW(st.get(), c, name, 512, &name_length, &type, &size, &digits, &nullable),
             "Describing a column");
    columns.push_back({FromSqlWide(name, std::min<SQLSMALLINT>(name_length, 511)), GroupOf(type)});
    types.push_back(type);
  }
  std::vector<BoundColumn> bound(types.size());
  std::optional<Unbind> unbind;
  if (bind_text) {
    unbind.emplace(st);
    for (SQLUSMALLINT c = 1; c <= types.size(); ++c) {
      if (!ReadsAsText(types[c - 1])) continue;
      BoundColumn& b = bound[c - 1];
      b.buffer.assign(kBoundUnits, 0);
      st.Check(SQLBindCol(st.get(), c, SQL_C_WCHAR, b.buffer.data(),
                          static_cast<SQLLEN>(b.buffer.size() * sizeof(SQLWCHAR)), &b.indicator),
               "Binding a column");
    }
  }
  auto rows = std::make_unique<MemoryRowSet>(columns);
  while (true) {
    SQLRETURN rc = SQLFetch(st.get());
    if (rc == SQL_NO_DATA) break;
    st.Check(rc, "Fetching a row");
    std::vector<Cell> row;
    row.reserve(types.size());
    for (SQLUSMALLINT c = 1; c <= types.size(); ++c) row.push_back(GetCell(st, c, types[c - 1], bound[c - 1]));
    rows->AddRow(std::move(row));
  }
  rows->First();
  return rows;
}

}  // namespace

ColumnType GroupOf(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
      return ColumnType::kText;
    case SQL_DECIMAL: case SQL_NUMERIC: case SQL_SMALLINT: case SQL_INTEGER: case SQL_REAL:
    case SQL_FLOAT: case SQL_DOUBLE: case SQL_TINYINT: case SQL_BIGINT:
      return ColumnType::kNumber;
    case SQL_BIT:
      return ColumnType::kBoolean;
    case SQL_TYPE_DATE: case SQL_DATE:
      return ColumnType::kDate;
    case SQL_TYPE_TIME: case SQL_TIME: case sql_server::kTime2:
      return ColumnType::kTime;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: case sql_server::kTimestampOffset:
      return ColumnType::kDateTime;
    case SQL_GUID:
      return ColumnType::kGuid;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
      return ColumnType::kOther;  // bytes: the typed writer gives them as an empty string
    default:
      return ColumnType::kOther;
  }
}

std::unique_ptr<RowSet> FirstResultSet(const OdbcStatement& st, bool bind_text) {
  std::unique_ptr<RowSet> rows;
  while (true) {
    SQLSMALLINT columns = 0;
    st.Check(SQLNumResultCols(st.get(), &columns), "Reading the result");
    if (columns > 0 && !rows) rows = FetchAll(st, columns, bind_text);
    SQLRETURN rc = SQLMoreResults(st.get());
    if (rc == SQL_NO_DATA) break;
    st.Check(rc, "Reading the result");
  }
  return rows;
}

}  // namespace veltra::db
