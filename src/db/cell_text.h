// What a result set reads as: every cell in the text of its type group, the same from every
// driver (regional formats of base/text.h, bytes as hexadecimal digits).
#pragma once

#include <memory>

#include "db/odbc_handles.h"
#include "base/row_set.h"

namespace veltra::db {

// The writers' type group of an ODBC SQL type.
ColumnType GroupOf(SQLSMALLINT sql_type);

// The first result set of `st` that has columns, fetched whole; null when there is none. The
// rest are read past so that SQL Server delivers output parameters and reports errors raised
// after the first result set. With `bind_text` the columns read as text are bound, for a
// driver that lets SQLGetData read a bound column again (psqlODBC) when a value is longer
// than the bound buffer.
std::unique_ptr<RowSet> FirstResultSet(const OdbcStatement& st, bool bind_text = false);

}  // namespace veltra::db
