// Upgrade scripts cut into lines and batches, without a database.
#include "server/session/upgrade_script.h"

#include <gtest/gtest.h>

#include "shared/codepage.h"

namespace tillbase::session {
namespace {

// CRLF, a lone CR and a lone LF each end a line. A final break adds no empty line, LF followed by
// CR counts as two breaks, and empty text gives no lines.
TEST(UpgradeScriptTest, LinesBreakAtCrLfOrCrLf) {
  const struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\n", {"a"}},              // a final break makes no line
      {"a\n\rb", {"a", "", "b"}},  // LF then CR: two breaks
      {"\r\n", {""}},
      {"", {}},
  };
  // The text is streamed on failure so the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(SplitScriptLines(c.text), c.lines) << c.text;
}

TEST(UpgradeScriptTest, SeparatorsAndBatches) {
  struct Batch {
    std::string sql;
    int32_t separator_line;
    bool operator==(const Batch&) const = default;
  };
  const struct {
    const char* name;
    std::vector<std::string> lines;
    size_t count;  // lines with an added "GO"
    std::vector<Batch> batches;
  } cases[] = {
      {"lower-case go with blanks ends the script",
       {"select 1", "  go  "},
       2,
       {{"select 1\r\n", 1}}},
      {"a statement last gets a GO",
       {"select 1", "select 2"},
       3,
       {{"select 1\r\nselect 2\r\n", 2}}},
      {"GO; is a statement", {"select 1", "GO;"}, 3, {{"select 1\r\nGO;\r\n", 2}}},
      {"GO with a count is a statement",
       {"select 1", "GO 5", "GO"},
       3,
       {{"select 1\r\nGO 5\r\n", 2}}},
      {"control characters around GO",
       {"a", "\x01GO\t", "b", "G O", "GOGO"},
       6,
       {{"a\r\n", 1}, {"b\r\nG O\r\nGOGO\r\n", 5}}},
      {"empty lines stay out, blank lines go in",
       {"a", "", "   ", "GO", "", "b"},
       7,
       {{"a\r\n   \r\n", 3}, {"b\r\n", 6}}},
      {"two separators run one empty batch", {"a", "GO", "go"}, 3, {{"a\r\n", 1}, {"", 2}}},
      {"three batches without a final GO",
       {"a", "GO", "b", "GO", "c"},
       6,
       {{"a\r\n", 1}, {"b\r\n", 3}, {"c\r\n", 5}}},
      {"only a separator", {"GO"}, 1, {{"", 0}}},
  };
  for (const auto& c : cases) {
    const ScriptPlan plan = PlanScript(c.lines);
    EXPECT_EQ(plan.lines.size(), c.count) << c.name;
    // When lines were added, the addition is a trailing "GO"; a script already ending in a
    // separator keeps its count, e.g. 2 stays 2.
    if (plan.lines.size() > c.lines.size()) {
      EXPECT_EQ(plan.lines.back(), "GO") << c.name;
    }
    std::vector<Batch> batches;
    for (const ScriptBatch& b : plan.batches) batches.push_back({b.sql, b.separator_line});
    EXPECT_EQ(batches, c.batches) << c.name;
  }
}

TEST(UpgradeScriptTest, AnEmptyScriptHasNoLastLine) {
  try {
    // Empty input throws this list-index message instead of returning an empty plan.
    PlanScript({});
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (-1)");
  }
}

TEST(UpgradeScriptTest, TextIsReadInTheAnsiCodePageUnlessMarkedUtf8) {
  EXPECT_EQ(ScriptText("N'\xD6\xD0\xCE\xC4'"), "N'中文'");  // CP936
  // A UTF-8 byte-order mark switches decoding and is dropped from the result.
  EXPECT_EQ(ScriptText("\xEF\xBB\xBFN'中文'"), "N'中文'");
  // An incomplete double-byte sequence throws CodePageError instead of being replaced.
  EXPECT_THROW(ScriptText("\x81"), CodePageError);  // a lead byte without its trail
}

TEST(UpgradeScriptTest, OnlyPlainFileNamesNameAScript) {
  // Non-ASCII names and inner dots are accepted.
  for (const char* name : {"upgrade_2", "v1.2", "升级", "a..b"}) {
    EXPECT_TRUE(IsPlainScriptName(name)) << name;
  }
  for (const char* name :
       {"", ".", "..", "../escape", "/etc/passwd", "sub/x", "a\\b", "a\nb", "a\tb"}) {
    EXPECT_FALSE(IsPlainScriptName(name)) << name;
  }
}

}  // namespace
}  // namespace tillbase::session
