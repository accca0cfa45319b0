// The SQL Server constants written out by hand for systems without Microsoft's header
// (db/sql_server_constants.h), each against odbcss.h as mingw-w64 ships it. Built for Windows
// only, where the header is; a wrong number fails here.
#include "db/sql_server_constants.h"  // first: odbcss.h's macros must not follow GoogleTest's

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace veltra::db::sql_server {
namespace {

struct HeaderCase {
  const char* name;
  long long by_hand;
  long long header;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

const HeaderCase kCases[] = {
    {"SQL_COPT_SS_RESET_CONNECTION", published::kCoptSsResetConnection,
     SQL_COPT_SS_RESET_CONNECTION},
    {"SQL_RESET_YES", static_cast<long long>(published::kResetConnectionYes), SQL_RESET_YES},
    {"SQL_COPT_SS_PRESERVE_CURSORS", published::kCoptSsPreserveCursors,
     SQL_COPT_SS_PRESERVE_CURSORS},
    {"SQL_DIAG_SS_PROCNAME", published::kDiagSsProcname, SQL_DIAG_SS_PROCNAME},
    {"SQL_DIAG_SS_LINE", published::kDiagSsLine, SQL_DIAG_SS_LINE},
// Not in mingw-w64's odbcss.h (Microsoft has them in msodbcsql.h): compared once a header
// defines them.
#ifdef SQL_SS_LENGTH_UNLIMITED
    {"SQL_SS_LENGTH_UNLIMITED", static_cast<long long>(published::kSsLengthUnlimited),
     SQL_SS_LENGTH_UNLIMITED},
#endif
#ifdef SQL_SS_XML
    {"SQL_SS_XML", published::kSsXml, SQL_SS_XML},
#endif
#ifdef SQL_SS_TIME2
    {"SQL_SS_TIME2", published::kSsTime2, SQL_SS_TIME2},
#endif
#ifdef SQL_SS_TIMESTAMPOFFSET
    {"SQL_SS_TIMESTAMPOFFSET", published::kSsTimestampOffset, SQL_SS_TIMESTAMPOFFSET},
#endif
};

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, ValueWrittenByHandIsTheHeaders) {
  EXPECT_EQ(GetParam().by_hand, GetParam().header) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(All, HeaderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltra::db::sql_server
