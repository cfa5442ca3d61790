// The template scripts must also run on SQL Server, unchanged: a check
// for what SQL Server refuses or reads differently (SQLite's dialect,
// constructs of newer servers than the stores run, batch rules).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/tools/batch_splitter.h"
#include "templates/template_env.h"

namespace tillbase::templates::testing {
namespace {

// The code of a batch with comments removed and every string literal
// replaced by '' (so that words inside texts are not taken for code).
// Problems found in the literals themselves go to `problems`.
std::string CodeOnly(const std::string& sql, std::vector<std::string>& problems) {
  // One pass with index i. Line comments are dropped up to their newline, which the next step
  // copies. Block comments become a space. String literals become ''. Everything else is copied
  // byte by byte.
  std::string code;
  size_t i = 0;
  while (i < sql.size()) {
    if (sql.compare(i, 2, "--") == 0) {
      while (i < sql.size() && sql[i] != '\n') ++i;
    } else if (sql.compare(i, 2, "/*") == 0) {
      // An unclosed block comment swallows the rest of the batch.
      size_t end = sql.find("*/", i + 2);
      i = end == std::string::npos ? sql.size() : end + 2;
      code += ' ';
    } else if (sql[i] == '\'') {
      const bool unicode =
          !code.empty() && (code.back() == 'N' || code.back() == 'n') &&
          (code.size() < 2 || !std::isalnum(static_cast<unsigned char>(code[code.size() - 2])));
      bool non_ascii = false;
      ++i;
      while (i < sql.size()) {
        if (sql[i] == '\'') {
          // A doubled quote is an escaped quote and does not end the literal, so 'it''s' is one
          // literal.
          if (i + 1 < sql.size() && sql[i + 1] == '\'') {
            i += 2;
            continue;
          }
          break;
        }
        if (static_cast<unsigned char>(sql[i]) >= 0x80) non_ascii = true;
        ++i;
      }
      // This steps past the closing quote. An unterminated literal leaves i one past the end,
      // which still ends the outer loop.
      ++i;
      if (non_ascii && !unicode) {
        problems.push_back("text outside ASCII needs N'...' (the server's code page may differ)");
      }
      // Texts become empty literals so their words are not matched by the rules; the 'it''s
      // "fine"; TRUE || LIMIT 1' case checks this.
      code += "''";
    } else {
      code += sql[i++];
    }
  }
  return code;
}

struct Rule {
  const char* pattern;  // ECMAScript, matched without regard to case
  const char* problem;
};

// The table is built once, on first use. The rules are searched with \b word boundaries, so TRUE
// inside a longer name does not match.
const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = {
      {R"(\bLIMIT\s+\d)", "LIMIT: use TOP"},
      {R"(\bAUTO_?INCREMENT\b)", "AUTOINCREMENT: use IDENTITY"},
      {R"(\|\|)", "|| concatenates nothing on SQL Server: use +"},
      {R"(\bIFNULL\s*\()", "IFNULL: use ISNULL"},
      {R"(\b(SUBSTR|INSTR|LENGTH|STRFTIME|DATETIME|JULIANDAY|GROUP_CONCAT|PRINTF)\s*\()",
       "a SQLite function"},
      {R"(\b(IIF|CONCAT|CONCAT_WS|STRING_AGG|STRING_SPLIT|TRY_CAST|TRY_CONVERT|TRY_PARSE|FORMAT|)"
       R"(CHOOSE|EOMONTH|DATEFROMPARTS|TRIM|TRANSLATE)\s*\()",
       "a function newer than the servers the stores run"},
      {R"(\bCREATE\s+OR\s+ALTER\b)", "CREATE OR ALTER is newer than the stores' servers"},
      {R"(\b(CREATE|DROP)\s+(TABLE|VIEW|INDEX|PROC|PROCEDURE)\s+IF\b)",
       "IF [NOT] EXISTS in DDL is not SQL Server's (older ones)"},
      {R"(\bINSERT\s+OR\s+\w+|\bREPLACE\s+INTO\b|\bON\s+CONFLICT\b)", "SQLite's upsert"},
      {R"(\b(TRUE|FALSE)\b)", "SQL Server has no Boolean literals"},
      {R"(\bOFFSET\s+\d+\s+ROWS?\b)", "OFFSET ... ROWS is newer than the stores' servers"},
      {R"(\bUSE\s+\[?\w)", "USE: the scripts run in the database the caller chose"},
      {R"(\b(WITHOUT\s+ROWID|PRAGMA|ATTACH|DETACH|VACUUM)\b)", "SQLite only"},
      {R"(__tb_)", "the embedded engine's own tables"},
      {R"(")", "double quotes: [name] for names, '...' for texts"},
      {R"(\b(datetime2|datetimeoffset)\b)", "date/time types newer than datetime"},
  };
  return rules;
}

// Returns one message per problem, each prefixed with the line where its batch starts; an empty
// list means the script passes. If the split into batches fails, that single message is all that
// is returned.
std::vector<std::string> Lint(const std::string& script) {
  std::vector<std::string> problems;
  std::vector<engine::tools::ScriptBatch> batches;
  try {
    batches = engine::tools::SplitBatches(script);
  } catch (const engine::tools::ScriptError& e) {
    return {std::string("GO line: ") + e.what()};
  }
  static const std::regex create_module(R"(\bCREATE\s+(PROC|PROCEDURE|VIEW|TRIGGER|FUNCTION)\b)",
                                        std::regex::icase);
  static const std::regex leading_create(R"(^\s*CREATE\s+(PROC|PROCEDURE|VIEW|TRIGGER|FUNCTION)\b)",
                                         std::regex::icase);
  for (const auto& batch : batches) {
    const std::string where = "batch at line " + std::to_string(batch.first_line) + ": ";
    std::vector<std::string> literal_problems;
    const std::string code = CodeOnly(batch.sql, literal_problems);
    for (const auto& p : literal_problems) problems.push_back(where + p);
    // Compiled once, in the same order as Rules(), so index r maps back to its message.
    static const std::vector<std::regex> patterns = [] {
      std::vector<std::regex> out;
      for (const Rule& rule : Rules()) out.emplace_back(rule.pattern, std::regex::icase);
      return out;
    }();
    for (size_t r = 0; r < patterns.size(); ++r) {
      // Each rule is reported at most once per batch, however often it matches.
      if (std::regex_search(code, patterns[r])) problems.push_back(where + Rules()[r].problem);
    }
    // Counts CREATE PROC/VIEW/TRIGGER/FUNCTION anywhere in the batch. The batch passes with none,
    // or with exactly one that is the first thing after whitespace. SET NOCOUNT ON followed by
    // CREATE PROCEDURE has one but not first, so it is reported.
    const auto modules = std::distance(
        std::sregex_iterator(code.begin(), code.end(), create_module), std::sregex_iterator());
    if (modules > 0 && (modules > 1 || !std::regex_search(code, leading_create))) {
      problems.push_back(where +
                         "CREATE PROCEDURE/VIEW must be alone in its batch (end the "
                         "batch before it with GO)");
    }
    // After literals are removed, a byte of 0x80 or above can only be in code; it is reported once
    // per batch.
    for (unsigned char ch : code) {
      if (ch >= 0x80) {
        problems.push_back(where + "a name outside ASCII");
        break;
      }
    }
  }
  return problems;
}

TEST(TemplateLint, FindsWhatSqlServerRefuses) {
  struct Case {
    const char* script;
    bool clean;
  };
  const Case cases[] = {
      {"SELECT TOP 1 a FROM t WHERE b = 'x' -- LIMIT 1 in a comment\nGO\n", true},
      {"SELECT a FROM t LIMIT 1\n", false},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT)\n", false},
      {"SELECT a || b FROM t\n", false},
      {"SELECT IFNULL(a, 0) FROM t\n", false},
      {"SELECT SUBSTR(a, 1, 2) FROM t\n", false},
      {"SELECT IIF(a = 1, 2, 3) FROM t\n", false},
      {"SELECT CONCAT(a, b) FROM t\n", false},
      {"CREATE TABLE IF NOT EXISTS t (a int)\n", false},
      {"DROP TABLE IF EXISTS t\n", false},
      {"CREATE OR ALTER PROCEDURE p AS RETURN 0\n", false},
      {"INSERT OR REPLACE INTO t VALUES (1)\n", false},
      {"UPDATE t SET flag = TRUE\n", false},
      {"USE shop\nGO\n", false},
      {"SELECT \"a\" FROM t\n", false},
      {"SELECT a FROM t WHERE b = 'it''s \"fine\"; TRUE || LIMIT 1'\n", true},
      {"CREATE TABLE t (d datetime2 NULL)\n", false},
      {"CREATE TABLE t (d datetime NULL, s varchar(10))\n", true},
      {"SELECT N'门店' AS a\n", true},
      {"SELECT '门店' AS a\n", false},
      // A procedure after other statements in one batch: SQL Server error 111.
      {"SET NOCOUNT ON\nCREATE PROCEDURE p AS RETURN 0\n", false},
      {"SET NOCOUNT ON\nGO\nCREATE PROCEDURE p AS RETURN 0\nGO\n", true},
      {"CREATE VIEW v AS SELECT 1 AS a\nCREATE VIEW w AS SELECT 2 AS b\n", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.script);
    auto problems = Lint(k.script);
    // Only the first problem is printed; a case passes or fails on whether the list is empty.
    EXPECT_EQ(problems.empty(), k.clean) << (problems.empty() ? "" : problems[0]);
  }
}

TEST(TemplateLint, TemplateScriptsUseNoEngineOnlySyntax) {
  namespace fs = std::filesystem;
  // Scans every .sql file under the templates directory of the source tree, at any depth.
  const fs::path root = fs::path(TILLBASE_SOURCE_DIR) / "templates";
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".sql") continue;
    ++files;
    // The path is made relative to the source root, the form handed to ReadSourceFile and shown in
    // failures.
    const std::string relative = fs::relative(entry.path(), TILLBASE_SOURCE_DIR).string();
    for (const std::string& problem : Lint(ReadSourceFile(relative))) {
      ADD_FAILURE() << relative << ": " << problem;
    }
  }
  // Requiring at least one file more than AccountSetScripts lists makes a wrong root that finds
  // too few scripts fail, instead of passing with nothing checked.
  EXPECT_GE(files, AccountSetScripts().size() + 1);
}

}  // namespace
}  // namespace tillbase::templates::testing
