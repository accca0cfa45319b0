/*
 * Name lookup shared by every RowSet, and the cursor of the in-memory one; a column past the end
 * of a row, or any column of an empty set, reads as NULL.
 */
#include "base/row_set.h"

#include <stdexcept>

#include "base/text.h"

namespace veltra {
namespace {
// Returned by reference for missing cells, so it lives at namespace scope and outlives every
// caller.
const Cell kNull;
}  // namespace

int RowSet::FindColumn(std::string_view name) const {
  const auto& cols = Columns();
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (EqualsNoCase(cols[i].name, name)) return static_cast<int>(i);
  return -1;
}

const Cell& RowSet::FieldByName(std::string_view name) const {
  const int i = FindColumn(name);
  if (i < 0) throw std::runtime_error("Field '" + std::string(name) + "' not found");
  return Value(static_cast<std::size_t>(i));
}

void MemoryRowSet::Next() {
  walked_ = true;
  if (eof_) return;
  // The cursor never moves past the last row: with three rows, the third Next leaves current_ at 2
  // and sets eof_, so Value still reads row 2.
  if (current_ + 1 < rows_.size()) {
    ++current_;
  } else {
    eof_ = true;
  }
}

const Cell& MemoryRowSet::Value(std::size_t column) const {
  if (rows_.empty() || column >= rows_[current_].size()) return kNull;
  return rows_[current_][column];
}

}  // namespace veltra
