#include "shared/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace tillbase {
namespace {

// Only A-Z and a-z pair up; the neighbours of the letters (one case bit
// apart) and every byte of UTF-8 text stay distinct.
TEST(AsciiTest, EqualsNoCaseFoldsOnlyAsciiLetters) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"ExecuteProc", "EXECUTEPROC", true},
      {"zt_Test9", "ZT_tEST9", true},
      {"", "", true},
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É and é
      {"caf\xc3\xa9", "CAF\xc3\xa9", true},
      {"POS", "POS ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsNoCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_EQ(AsciiUpper("master_caf\xc3\xa9{~}"), "MASTER_CAF\xc3\xa9{~}");
}

}  // namespace
}  // namespace tillbase
