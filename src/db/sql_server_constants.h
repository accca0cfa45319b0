// What Microsoft's SQL Server drivers add to ODBC and the gateway uses: the connection
// attribute that resets a pooled session, the diagnostic fields that tell which procedure and
// line an error came from, and the driver's own SQL types. The Windows build takes them from
// Microsoft's odbcss.h as mingw-w64 ships it. Other systems have no such header, so the
// values Microsoft publishes are written out below, once; a test of the Windows build
// (tests/db/sql_server_constants_test.cpp) compares every one of them with the header's.
// Include this from .cpp files only: odbcss.h defines many short macro names.
#pragma once

#include "db/odbc_handles.h"  // the ODBC headers, with what Windows needs before them

#ifdef _WIN32
#include <odbcss.h>
// The bulk-copy return codes of odbcss.h; the names are too common to leak (GoogleTest).
#undef SUCCEED
#undef FAIL
#endif

namespace veltra::db::sql_server {

// The values as Microsoft publishes them (odbcss.h, msodbcsql.h).
namespace published {
inline constexpr SQLINTEGER kCoptSsPreserveCursors = 1204;  // SQL_COPT_SS_BASE (1200) + 4
inline constexpr SQLINTEGER kCoptSsResetConnection = 1246;  // SQL_COPT_SS_BASE_EX (1240) + 6
inline constexpr SQLULEN kResetConnectionYes = 1;            // odbcss.h: SQL_RESET_YES
inline constexpr SQLSMALLINT kDiagSsProcname = -1153;        // SQL_DIAG_SS_BASE (-1150) - 3
inline constexpr SQLSMALLINT kDiagSsLine = -1154;            // SQL_DIAG_SS_BASE (-1150) - 4
// msodbcsql.h only: mingw-w64's odbcss.h does not define these.
inline constexpr SQLULEN kSsLengthUnlimited = 0;             // SQL_SS_LENGTH_UNLIMITED
inline constexpr SQLSMALLINT kSsXml = -152;                  // SQL_SS_XML
inline constexpr SQLSMALLINT kSsTime2 = -154;                // SQL_SS_TIME2
inline constexpr SQLSMALLINT kSsTimestampOffset = -155;      // SQL_SS_TIMESTAMPOFFSET
}  // namespace published

#ifdef _WIN32
// The driver resets the server session (sp_reset_connection) with the next request sent on a
// connection once this is set to kResetConnectionYes.
inline constexpr SQLINTEGER kResetConnection = SQL_COPT_SS_RESET_CONNECTION;
// Whether cursors survive a commit: not the reset, which its neighbouring number once was
// taken for. The service does not set it; the fake driver answers it as the driver does.
inline constexpr SQLINTEGER kPreserveCursors = SQL_COPT_SS_PRESERVE_CURSORS;
inline constexpr SQLULEN kResetConnectionYes = SQL_RESET_YES;
// SQLGetDiagField: the procedure an error was raised in (text) and its line there (an
// unsigned 16-bit number).
inline constexpr SQLSMALLINT kDiagProcedureName = SQL_DIAG_SS_PROCNAME;
inline constexpr SQLSMALLINT kDiagLine = SQL_DIAG_SS_LINE;
#else
inline constexpr SQLINTEGER kResetConnection = published::kCoptSsResetConnection;
inline constexpr SQLINTEGER kPreserveCursors = published::kCoptSsPreserveCursors;
inline constexpr SQLULEN kResetConnectionYes = published::kResetConnectionYes;
inline constexpr SQLSMALLINT kDiagProcedureName = published::kDiagSsProcname;
inline constexpr SQLSMALLINT kDiagLine = published::kDiagSsLine;
#endif

// Column size of the unlimited types (varchar(max), nvarchar(max), varbinary(max), xml) in
// the catalog's answers and in SQLBindParameter.
inline constexpr SQLULEN kLengthUnlimited = published::kSsLengthUnlimited;
inline constexpr SQLSMALLINT kXml = published::kSsXml;
inline constexpr SQLSMALLINT kTime2 = published::kSsTime2;
inline constexpr SQLSMALLINT kTimestampOffset = published::kSsTimestampOffset;

}  // namespace veltra::db::sql_server
