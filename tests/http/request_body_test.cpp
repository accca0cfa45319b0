// The names of spooled request bodies: exact enough that the start-up sweep of the temporary
// folder (which other programs share) can never take another program's file for one.
#include "http/request_body.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

TEST(SpoolFileName, OnlyTheNamesTheListenerMakes) {
  struct Case { const char* name; bool spooled; };
  const Case kCases[] = {
      {"veltra-body-0123456789abcdef.tmp", true},
      {"veltra-body-00000000000000ff.tmp", true},
      {"veltra-body-0123456789ABCDEF.tmp", false},  // the listener writes lower case
      {"veltra-body-0123456789abcde.tmp", false},
      {"veltra-body-0123456789abcdef0.tmp", false},
      {"veltra-body-0123456789abcdeg.tmp", false},
      {"veltra-body-0123456789abcdef.tmp.bak", false},
      {"veltra-body-0123456789abcdef.TMP", false},
      {"veltra-body-notes.tmp", false},
      {"my-veltra-body-0123456789abcdef.tmp", false},
      {"veltra-body-.tmp", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(IsSpoolFileName(c.name), c.spooled) << c.name;
}

}  // namespace
}  // namespace veltra
