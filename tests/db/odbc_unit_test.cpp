// The parts of the ODBC driver that need no server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "db/driver.h"
#include "db/embedded/over_tds.h"
#include "db/errors.h"
#include "db/odbc/odbc_connection_string.h"
#include "db/odbc/odbc_types.h"
#include "db/odbc/odbc_values.h"

namespace tillbase::db::odbc {
namespace {

// Checks the ODBC layer's parts that need no server against fixed expectations: connection strings
// built from driver settings and a login, parsing of connection strings, type names, diagnostic
// cleanup, procedure names with their call escapes, UTF-16 conversion and exact numeric values.
// Most tests keep a table of cases and run it in a loop under SCOPED_TRACE, so a failure names its
// case. SqlLogin builds a SQL-authentication login to master as sa, and cases then change single
// fields of it. The last test writes its own driver registry files and checks driver usability in
// a child process whose exit code carries the result.
LoginInfo SqlLogin(std::string server, std::string password = "pw") {
  LoginInfo login;
  login.server = std::move(server);
  login.database = "master";
  login.user = "sa";
  login.password = std::move(password);
  return login;
}

TEST(OdbcConnectionString, MapsTheConnectionProperties) {
  struct Case {
    const char* what;
    DriverSettings settings;
    LoginInfo login;
    std::string expected;
  };
  // freetds sets only the driver kind and leaves odbc_driver at its default, and the first case
  // shows that this default builds a FreeTDS string; msodbc copies it and changes only the driver
  // name.
  DriverSettings freetds;
  freetds.driver = "odbc";
  DriverSettings msodbc = freetds;
  msodbc.odbc_driver = "ODBC Driver 18 for SQL Server";
  // An integrated login clears user and password, so its expected string carries
  // Trusted_Connection=yes and neither UID nor PWD.
  LoginInfo integrated = SqlLogin("db1");
  integrated.integrated = true;
  integrated.user.clear();
  integrated.password.clear();
  LoginInfo with_host = SqlLogin("db1");
  with_host.host_name = "till-07";
  DriverSettings extra = msodbc;
  // The generated key that an extra pair names is dropped, and the extra pairs follow in their own
  // order with spaces trimmed, so APP = pos ends up as APP=pos after TrustServerCertificate=yes.
  extra.odbc_extra = "TrustServerCertificate=yes; APP = pos";
  DriverSettings dsn = freetds;
  // With a DSN among the extras, DRIVER and SERVER are left out (the server is also empty here),
  // and DSN=shop comes after the generated APP.
  dsn.odbc_extra = "DSN=shop";
  const Case cases[] = {
      {"FreeTDS is the default driver", freetds, SqlLogin("db1"),
       "DRIVER=FreeTDS;SERVER=db1;DATABASE=master;UID=sa;PWD=pw;TDS_Version=7.4;"
       "ClientCharset=UTF-8;APP=tillbase"},
      {"an empty password is left out", freetds, SqlLogin("db1", ""),
       "DRIVER=FreeTDS;SERVER=db1;DATABASE=master;UID=sa;TDS_Version=7.4;ClientCharset=UTF-8;"
       "APP=tillbase"},
      {"FreeTDS takes the port apart", freetds, SqlLogin("10.0.0.5,1433"),
       "DRIVER=FreeTDS;SERVER=10.0.0.5;PORT=1433;DATABASE=master;UID=sa;PWD=pw;TDS_Version=7.4;"
       "ClientCharset=UTF-8;APP=tillbase"},
      {"Microsoft's driver keeps host,port and names no TDS version", msodbc,
       SqlLogin("10.0.0.5,1433"),
       "DRIVER=ODBC Driver 18 for SQL Server;SERVER=10.0.0.5,1433;DATABASE=master;UID=sa;PWD=pw;"
       "APP=tillbase"},
      {"(local) with an instance is this machine", msodbc, SqlLogin("(local)\\SHOP"),
       "DRIVER=ODBC Driver 18 for SQL Server;SERVER=localhost\\SHOP;DATABASE=master;UID=sa;"
       "PWD=pw;APP=tillbase"},
      {"integrated login", msodbc, integrated,
       "DRIVER=ODBC Driver 18 for SQL Server;SERVER=db1;DATABASE=master;Trusted_Connection=yes;"
       "APP=tillbase"},
      {"a password with separators is braced", msodbc, SqlLogin(".", "a;b}c"),
       "DRIVER=ODBC Driver 18 for SQL Server;SERVER=localhost;DATABASE=master;UID=sa;"
       "PWD={a;b}}c};APP=tillbase"},
      {"the client machine is named", msodbc, with_host,
       "DRIVER=ODBC Driver 18 for SQL Server;SERVER=db1;DATABASE=master;UID=sa;PWD=pw;"
       "APP=tillbase;WSID=till-07"},
      {"extra keywords replace generated ones", extra, SqlLogin("db1"),
       "DRIVER=ODBC Driver 18 for SQL Server;SERVER=db1;DATABASE=master;UID=sa;PWD=pw;"
       "TrustServerCertificate=yes;APP=pos"},
      {"a DSN needs no driver or server", dsn, SqlLogin(""),
       "DATABASE=master;UID=sa;PWD=pw;APP=tillbase;DSN=shop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BuildConnectionString(c.settings, c.login), c.expected);
  }
}

TEST(OdbcConnectionString, ParsesBracesAndRejectsPairsWithoutValue) {
  // Parsing trims spaces, skips the empty segment between ;; and turns }} inside braces back into
  // one brace, so three pairs remain and PWD holds x;y}z.
  KeyValues pairs = ParseConnectionString(" A=1; PWD={x;y}}z} ;;B = two ");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"PWD", "x;y}z"}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"B", "two"}));
  // A segment without = and an unclosed brace both throw DbError instead of being skipped.
  EXPECT_THROW(ParseConnectionString("A=1;oops"), DbError);
  EXPECT_THROW(ParseConnectionString("PWD={open"), DbError);
  // A path to FreeTDS's ODBC library counts as FreeTDS, while the Microsoft driver's name does
  // not.
  EXPECT_TRUE(IsFreeTds("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"));
  EXPECT_FALSE(IsFreeTds("ODBC Driver 18 for SQL Server"));
}

TEST(OdbcTypes, TypeNamesFromDriverOrCode) {
  // The driver's type name is used when it is known, with int identity reduced to int; an empty or
  // unknown name falls back to the SQL type code, so -9 gives nvarchar, 12 gives varchar and -150
  // gives sql_variant.
  EXPECT_EQ(ResolveTypeName("int identity", 4), "int");
  EXPECT_EQ(ResolveTypeName("", -9), "nvarchar");
  EXPECT_EQ(ResolveTypeName("udt_thing", 12), "varchar");
  EXPECT_EQ(ResolveTypeName("", -150), "sql_variant");
  EXPECT_EQ(TypeNameOfSqlType(2), "numeric");
}

TEST(OdbcTypes, DiagnosticsLoseTheirPrefixes) {
  // Leading bracketed tags are stripped, two or three of them here, while brackets that come after
  // plain text stay.
  EXPECT_EQ(CleanDiagnostic("[FreeTDS][SQL Server]Could not find stored procedure 'x'."),
            "Could not find stored procedure 'x'.");
  EXPECT_EQ(CleanDiagnostic("[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Login failed"),
            "Login failed");
  EXPECT_EQ(CleanDiagnostic("plain [text]"), "plain [text]");
}

TEST(OdbcTypes, ProcedureNamesAndCallEscapes) {
  struct Case {
    const char* text;
    std::string catalog, schema, name;
    int group;
    std::string call;
  };
  // Group 1 is the default and drops out of the call name, but ;2 is kept after it; each part is
  // bracketed, an empty schema keeps its .. gap, and a ] inside a name is unescaped when parsed
  // and doubled again when quoted.
  const Case cases[] = {
      {"p_test;1", "", "", "p_test", 1, "[p_test]"},
      {"Kp_AuditPosBill", "", "", "Kp_AuditPosBill", 1, "[Kp_AuditPosBill]"},
      {"p_group;2", "", "", "p_group", 2, "[p_group];2"},
      {"dbo.p_x", "", "dbo", "p_x", 1, "[dbo].[p_x]"},
      {"shop..p_x;1", "shop", "", "p_x", 1, "[shop]..[p_x]"},
      {"[my db].[dbo].[odd]]name]", "my db", "dbo", "odd]name", 1, "[my db].[dbo].[odd]]name]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ProcedureName parsed = ParseProcedureName(c.text);
    EXPECT_EQ(parsed.catalog, c.catalog);
    EXPECT_EQ(parsed.schema, c.schema);
    EXPECT_EQ(parsed.name, c.name);
    EXPECT_EQ(parsed.group, c.group);
    EXPECT_EQ(parsed.call_name, c.call);
  }
  // One ? per parameter follows the return-value marker, and with zero parameters there are no
  // parentheses; EscapePattern puts the escape before each LIKE wildcard, _ and %.
  EXPECT_EQ(CallEscape("[p]", 0), "{? = call [p]}");
  EXPECT_EQ(CallEscape("[p]", 2), "{? = call [p](?,?)}");
  EXPECT_EQ(EscapePattern("sp_Base%", "\\"), "sp\\_Base\\%");
}

TEST(OdbcTypes, TextRoundTripsThroughUtf16) {
  // Chinese text, a full-width exclamation mark and a four-byte UTF-8 sequence, which needs a
  // UTF-16 surrogate pair, must all survive the round trip.
  const std::string text = "插入单据明细失败！ a\xF0\x9F\x98\x80";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  // A stray 0xFF byte is invalid UTF-8 and becomes U+FFFD, and the a after it is kept.
  EXPECT_EQ(Utf8ToUtf16("\xFF"
                        "a"),
            (std::u16string{0xFFFD, u'a'}));
}

TEST(OdbcValues, ExactTextKeepsItsDigits) {
  // Trailing zeros are dropped from the text form; the currency form is scaled by 10000, so
  // -0.0100 gives -100 and 922337203685477.5807 gives exactly INT64_MAX.
  EXPECT_EQ(ExactFromText("12.5000", false).ToString(), "12.5");
  EXPECT_EQ(ExactFromText("-0.0100", true).ToCurrency().scaled, -100);
  EXPECT_EQ(ExactFromText("922337203685477.5807", true).ToCurrency().scaled, INT64_MAX);
  // With 33 significant digits, the value is expected to come back as the kVarTypeFmtBcd variant
  // type.
  Variant wide = ExactFromText("12345678901234567890123456789012.5", false);
  EXPECT_EQ(wide.type(), kVarTypeFmtBcd);
  EXPECT_EQ(KindOfType("money"), ValueKind::kMoney);
  EXPECT_EQ(KindOfType("nvarchar"), ValueKind::kText);
}

// Drivers and data sources registered in an odbcinst.ini and odbc.ini of
// the test's own. The driver manager reads $ODBCSYSINI once per process, so
// the cases run in a process of their own (a death test that re-runs the
// binary), which sets it before its first use of ODBC.
TEST(OdbcDriverInstalledDeathTest, OnlyADriverWhoseLibraryLoadsIsUsable) {
  // An empty path means FreeTDS's ODBC library was not found, and the test is skipped instead of
  // failed.
  const std::string library = embedded::TdsOdbcLibrary();
  if (library.empty()) GTEST_SKIP() << "FreeTDS's ODBC driver is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [&library] {
    // The pid in the directory name keeps parallel runs from sharing registry files.
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("odbcsysini_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Three drivers are registered: one by full path, one by bare file name for the driver manager
    // to resolve, and one whose library does not exist; odbc.ini adds a DSN for a working driver
    // and one for the missing driver.
    std::ofstream(dir / "odbcinst.ini")
        << "[Test TDS]\nDriver=" << library << "\n\n"
        << "[Test TDS By Name]\nDriver=" << std::filesystem::path(library).filename().string()
        << "\n\n[Test Gone]\nDriver=/nonexistent/libgone.so\n";
    std::ofstream(dir / "odbc.ini") << "[shop]\nDriver=Test TDS\n\n[gone_shop]\nDriver=Test Gone\n";
    ::setenv("ODBCSYSINI", dir.c_str(), 1);
    // embedded and an empty driver need no ODBC, and sqlite is refused; with odbc, a name, path or
    // DSN is usable only when the library behind it loads, an extra DRIVER= takes over from an
    // unknown driver name, and an extra segment without a value makes the settings unusable.
    const struct {
      const char* driver;
      std::string odbc_driver;
      const char* extra;
      bool usable;
    } cases[] = {
        {"embedded", "", "", true},
        {"", "", "", true},
        {"sqlite", "", "", false},
        {"odbc", "Test TDS", "", true},
        {"ODBC", "test tds", "", true},          // names without regard to case
        {"odbc", "Test TDS By Name", "", true},  // found in the driver manager's folder
        {"odbc", library, "", true},
        {"odbc", "No Such Driver", "", false},
        {"odbc", "Test Gone", "", false},
        {"odbc", "/nonexistent/libtdsodbc.so", "", false},
        {"odbc", "No Such Driver", "DRIVER=Test TDS", true},
        {"odbc", "", "DSN=shop", true},
        {"odbc", "", "DSN=gone_shop", false},
        {"odbc", "", "DSN=no_such_shop", false},
        {"odbc", "Test TDS", "no value", false},
    };
    // Only the exit code reaches EXPECT_EXIT below, so mismatches are counted and printed to
    // stderr instead of asserted.
    int wrong = 0;
    for (const auto& c : cases) {
      DriverSettings settings;
      settings.driver = c.driver;
      settings.odbc_driver = c.odbc_driver;
      settings.odbc_extra = c.extra;
      if (DriverUsable(settings) != c.usable) {
        std::fprintf(stderr, "wrong: [%s] [%s] [%s]\n", c.driver, c.odbc_driver.c_str(), c.extra);
        ++wrong;
      }
    }
    // The error_code overload keeps a failed cleanup from throwing before the exit.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::exit(wrong == 0 ? 0 : 1);
  };
  // The empty pattern accepts any stderr, so exit code 0 alone decides the result.
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tillbase::db::odbc
