#include "db/call_binding.h"

#include <algorithm>
#include <stdexcept>

#include "base/text.h"
#include "db/cell_text.h"
#include "db/sql_server_constants.h"
#include "wire/charset.h"

namespace veltra::db {
namespace {

constexpr std::size_t kOutputUnits = 8000;
// Outputs of the unlimited SQL Server types (nvarchar(max), varchar(max), varbinary(max), xml)
// come back whole up to this many characters (bytes come as two hexadecimal digits each); a
// longer one is an error, never a cut value.
constexpr std::size_t kLongOutputUnits = 1u << 20;
// Inputs longer than this many characters are sent as nvarchar(max): nvarchar(n) ends there.
constexpr std::size_t kLongestSizedInput = 4000;

// Parameter names match without regard to ASCII case and a leading "@".
std::string NormalName(std::string_view name) {
  if (!name.empty() && name[0] == '@') name.remove_prefix(1);
  return AsciiLower(name);
}

// The unlimited types: reported with column size 0 (SQL_SS_LENGTH_UNLIMITED) or as long types
// ("Using Large Value Types"); xml is always unlimited.
bool IsUnlimited(const Parameter& p) {
  switch (p.sql_type) {
    case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: case SQL_LONGVARBINARY: case sql_server::kXml:
      return true;
    case SQL_VARCHAR: case SQL_WVARCHAR: case SQL_VARBINARY:
      return p.size == sql_server::kLengthUnlimited || p.size > 8000;
    default:
      return false;
  }
}

// The long ODBC type of an unlimited one, which FreeTDS declares as (max).
SQLSMALLINT LongTypeOf(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_VARCHAR: return SQL_LONGVARCHAR;
    case SQL_WVARCHAR: return SQL_WLONGVARCHAR;
    case SQL_VARBINARY: return SQL_LONGVARBINARY;
    default: return sql_type;  // already long, or xml
  }
}

}  // namespace

CallBinding::CallBinding(const Call& call, const ParameterList& list)
    : call_(call),
      with_return_(list.return_value.has_value()),
      declared_(static_cast<int>(list.declared.size())) {
  slots_.reserve(list.declared.size() + 1);
  if (with_return_) slots_.push_back(Slot{.parameter = *list.return_value});
  for (const auto& p : list.declared) slots_.push_back(Slot{.parameter = p});

  for (const auto& b : call.inputs) {
    if (b.position > 0) {
      if (b.position > declared_) {
        throw std::runtime_error("Procedure " + call.procedure + " declares " +
                                 std::to_string(declared_) + " parameters; position " +
                                 std::to_string(b.position) + " cannot be bound");
      }
      At(b.position).input = &b;
      continue;
    }
    std::string wanted = NormalName(b.name);
    auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) {
      return s.parameter.kind != SQL_RETURN_VALUE && NormalName(s.parameter.name) == wanted;
    });
    if (it == slots_.end()) throw std::runtime_error("Parameter '" + b.name + "' not found");
    it->input = &b;
  }
  for (int position : call.outputs) {
    if (position == 0 && with_return_) {
      slots_[0].output = true;
    } else if (position >= 1 && position <= declared_) {
      At(position).output = true;
    } else {
      throw std::runtime_error("Procedure " + call.procedure + " has no parameter at position " +
                               std::to_string(position));
    }
  }
}

std::string CallBinding::Text(Dialect dialect) const {
  return CallText(dialect, call_.procedure, declared_, with_return_);
}

void CallBinding::BindTo(const OdbcStatement& st, Dialect dialect, LongText long_text,
                         int ansi_code_page) {
  SQLUSMALLINT marker = 0;
  for (auto& slot : slots_) Bind(st, ++marker, slot, dialect, long_text, ansi_code_page);
}

std::vector<std::optional<std::string>> CallBinding::Outputs() const {
  std::vector<std::optional<std::string>> outputs;
  outputs.reserve(call_.outputs.size());
  for (int position : call_.outputs) {
    const Slot& s = position == 0 ? slots_[0] : At(position);
    if (s.indicator == SQL_NULL_DATA) {
      outputs.push_back(std::nullopt);
      continue;
    }
    std::size_t units = s.indicator < 0 ? 0 : static_cast<std::size_t>(s.indicator) / sizeof(SQLWCHAR);
    const std::size_t capacity = s.out.size() - 1;
    if (units > capacity || s.indicator == SQL_NO_TOTAL) {
      throw std::runtime_error("Output parameter " + std::to_string(position) + " of " +
                               call_.procedure + " is longer than " + std::to_string(capacity) +
                               " characters");
    }
    outputs.push_back(FromSqlWide(s.out.data(), units));
  }
  return outputs;
}

void CallBinding::Bind(const OdbcStatement& st, SQLUSMALLINT marker, Slot& slot, Dialect dialect,
                       LongText long_text, int ansi_code_page) {
  const Parameter& p = slot.parameter;
  bool is_output = p.kind == SQL_RETURN_VALUE || p.kind == SQL_PARAM_OUTPUT ||
                   p.kind == SQL_PARAM_INPUT_OUTPUT || slot.output;
  SQLSMALLINT io = SQL_PARAM_INPUT;
  if (p.kind == SQL_RETURN_VALUE || p.kind == SQL_PARAM_OUTPUT) io = SQL_PARAM_OUTPUT;
  else if (is_output) io = SQL_PARAM_INPUT_OUTPUT;

  if (slot.input) {
    // Document content: what survives the code page, sent as wide characters. Bytes of
    // the code page bound as an 8-bit string would be read by the driver in the client's
    // encoding (FreeTDS's ClientCharset, the locale of the Microsoft driver on Linux);
    // the server converts the wide text into the 8-bit column's own code page.
    slot.wide = ToSqlWide(slot.input->ansi ? ThroughCodePage(slot.input->value, ansi_code_page)
                                           : slot.input->value);
    slot.indicator = static_cast<SQLLEN>(slot.wide.size() * sizeof(SQLWCHAR));
  } else {
    slot.indicator = SQL_NULL_DATA;
  }
  SQLPOINTER buffer = slot.wide.data();
  SQLLEN buffer_bytes = static_cast<SQLLEN>(slot.wide.size() * sizeof(SQLWCHAR));
  const bool unlimited = dialect == Dialect::kSqlServer && IsUnlimited(p);
  if (io != SQL_PARAM_INPUT) {
    const std::size_t units = unlimited ? kLongOutputUnits : kOutputUnits;
    slot.out.assign(units + 1, 0);
    std::copy(slot.wide.begin(), slot.wide.begin() + std::min(slot.wide.size(), units),
              slot.out.begin());
    buffer = slot.out.data();
    buffer_bytes = static_cast<SQLLEN>(slot.out.size() * sizeof(SQLWCHAR));
    if (io == SQL_PARAM_OUTPUT) slot.indicator = 0;
  }
  // Values go as text; the server converts them to the declared types. psqlODBC sends
  // text of any SQL type unchanged, so the declared type keeps PostgreSQL's function
  // resolution exact; SQL Server converts a Unicode string implicitly.
  SQLSMALLINT sql_type = SQL_WVARCHAR;
  SQLULEN size = std::max<SQLULEN>(slot.wide.size(), 1);
  SQLSMALLINT digits = 0;
  if (dialect == Dialect::kPostgreSql) {
    sql_type = p.sql_type;
    digits = p.digits;
    if (GroupOf(sql_type) != ColumnType::kText || p.size > size) size = std::max<SQLULEN>(p.size, size);
  } else if (io != SQL_PARAM_INPUT) {
    // Outputs are converted from the declared type into the text buffer by the driver.
    // The unlimited types are bound as such (size 0): a size would cut the value there.
    sql_type = unlimited && long_text == LongText::kLongTypes ? LongTypeOf(p.sql_type) : p.sql_type;
    digits = p.digits;
    size = unlimited ? sql_server::kLengthUnlimited : p.size > 0 ? p.size : kOutputUnits / 2;
  } else if (size > kLongestSizedInput) {
    // nvarchar(max). Microsoft's drivers: SQL_WVARCHAR of size 0, as Microsoft documents for
    // values of unlimited length (their long type would arrive as the deprecated ntext).
    // FreeTDS: SQL_WLONGVARCHAR, the only type it sends as nvarchar(max).
    if (long_text == LongText::kLongTypes) {
      sql_type = SQL_WLONGVARCHAR;
    } else {
      size = sql_server::kLengthUnlimited;
    }
  }
  st.Check(SQLBindParameter(st.get(), marker, io, SQL_C_WCHAR, sql_type, size, digits, buffer,
                            buffer_bytes, &slot.indicator),
           "Binding a parameter");
}

}  // namespace veltra::db
