// The plug-in object in the test process: requests, command lines, the
// exported files, the package and its failures.
#include <gtest/gtest.h>

#include "plugin/bcp_text.h"
#include "plugin/pdm.h"
#include "plugin/plugin_fixture.h"
#include "plugin/transport_public.h"

namespace tillbase::plugin::testing {
namespace {

// The six views in the order the request names them; the test expects the command list, the zip
// entries and the extracted files in this same order.
const std::vector<std::string> kSixViews = {"PosPtypeView",          "PosBarCodeView",
                                            "PosPtypeColorSizeView", "PosPtypePriceView",
                                            "PosGoodsStocksView",    "PosGoodsStocksDetailView"};

// The three statuses the host client receives, in this order, during a prepare and build that
// succeed; tests compare the whole recorded list with it.
const std::vector<std::string> kBuildStatuses = {
    "服务器正在准备中......", "服务器正在批量生成文件......", "服务器正在压缩文件包..."};

// "{" 8-4-4-4-12 upper-case hex digits "}.Zip".
bool IsPackageName(const std::string& name) {
  // Each 'X' stands for one upper-case hex digit and every other character must match exactly: 1 +
  // 36 + 1 = 38 characters for the braced identifier, plus 4 for ".Zip", gives 42.
  const std::string shape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.Zip";
  // The length check comes first so the loop can index name at every position of shape without
  // running past its end.
  if (name.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = name[i];
    // At a literal position the character must equal the template's; at an 'X' only 0-9 or A-F
    // pass, so a lower-case "a" or a missing brace returns false.
    if (shape[i] != 'X' ? c != shape[i] : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Counts regular files at every depth below dir, leaving directories out of the count; the
// iterator throws filesystem_error if dir does not exist.
size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST_F(PluginTest, PackageOfTheSixViewsHoldsEveryRowOfEach) {
  TTransPortClass& p = NewPlugin();
  Outcome o = PrepareAndBuild(p, Request(kSixViews));
  ASSERT_EQ(o.prepare_error, "");
  ASSERT_EQ(o.build_error, "");
  EXPECT_EQ(o.prepare_word, "DoInitSend");
  EXPECT_EQ(client_.statuses, kBuildStatuses);
  // The pauses the plug-in asked for, as the fixture recorded them, in order; a change to the
  // build's pacing shows up here.
  EXPECT_EQ(pauses_, (std::vector<int>{200, 200, 100, 200}));
  // One reference after the build means any reference the plug-in took on the host's client was
  // given back.
  EXPECT_EQ(client_.refs, 1u) << "the host's interface is released on exit";

  EXPECT_TRUE(IsPackageName(p.package_name())) << p.package_name();
  // Finished packages go to DATA/ZipDBData under the host directory, named by package_name().
  const std::string package = host_dir_ + "/DATA/ZipDBData/" + p.package_name();
  EXPECT_EQ(o.path, package);
  // With package index 0 the remaining count comes back as 0; PackageIndexAndRemainingCount covers
  // other indexes.
  EXPECT_EQ(o.remaining, 0);
  EXPECT_EQ(o.build_word, "DoSendFile_" + package);
  // The exported text files exist in ZipDBDataTemp only while the package is built; afterwards no
  // regular file is left there, though its directories may remain.
  EXPECT_EQ(FilesIn(host_dir_ + "/DATA/ZipDBDataTemp"), 0u) << "the work directory is emptied";

  std::vector<std::string> entries;
  for (const std::string& v : kSixViews) entries.push_back(v + ".txt");
  EXPECT_EQ(ZipEntries(package), entries);
  const std::string dir = Unzip(package);
  ASSERT_EQ(p.command_list().size(), kSixViews.size());
  for (size_t i = 0; i < kSixViews.size(); ++i) {
    SCOPED_TRACE(kSixViews[i]);
    const std::string text = ReadFile(dir + "/" + kSixViews[i] + ".txt");
    EXPECT_GT(text.size(), 100u);
    // ExpectedExport runs the query the plug-in recorded for that command, so each file is
    // compared with the rows that query gives.
    EXPECT_EQ(text, ExpectedExport(p.command_list()[i].query));
  }

  // The reply to the bill-list message is the package's identifier.
  Variant reply;
  AnsiString error;
  // The message name is given in upper case here; QueryMessage below shows lower and mixed case
  // match too.
  p.QueryMessage(0, Variant("MSG_BILLIDLIST"), reply, error);
  // The first 38 characters are the braced identifier without ".Zip".
  EXPECT_EQ(reply, Variant(p.package_name().substr(0, 38)));
}

TEST_F(PluginTest, CommandLinesAreBuiltPieceByPiece) {
  struct Case {
    std::string view;
    // Ptype views order by ptypeid, stock views by ktypeid, PosPtypeView also filters on deleted
    // and sonnum, and a view with no known tail gets a single space; the mixed letter cases show
    // the view is matched regardless of case while the line keeps the name as given.
    std::string query_tail;  // after "[zt_demo]..<view>"
  };
  const Case cases[] = {
      {"PosPtypeView", " where  deleted =0 and sonnum = 0 order by ptypeid  "},
      {"posBARCODEview", " order by ptypeid  "},
      {"PosPtypeColorSizeView", " order by ptypeid  "},
      {"POSPTYPEPRICEVIEW", " order by ptypeid  "},
      {"PosGoodsStocksView", " order by ktypeid "},
      {"posgoodsstocksdetailview", " order by ktypeid "},
      {"PluginProbeView", " "},
  };
  std::vector<std::string> views;
  for (const Case& c : cases) views.push_back(c.view);
  TTransPortClass& p = NewPlugin();
  AnsiString word, error;
  p.PreparePackage(&client_, "", Request(views), word, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(p.command_list().size(), std::size(cases));
  EXPECT_EQ(p.view_list(), views);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.view);
    // Character mode (-c), the field separator @~@~@ (-t), server (local), user sa and the empty
    // password that Request supplies by default; the output file sits in the work directory under
    // the view's name as written.
    EXPECT_EQ(p.command_list()[i].line, "bcp \"SELECT * FROM [zt_demo].." + c.view + c.query_tail +
                                            "\" queryout " + host_dir_ + "/DATA/ZipDBDataTemp/" +
                                            c.view + ".txt -c -t@~@~@ -q -S(local) -Usa -P");
    EXPECT_EQ(p.command_list()[i].output_file,
              host_dir_ + "/DATA/ZipDBDataTemp/" + c.view + ".txt");
  }
  // The directory is joined to the file name as given, so it needs its own trailing slash; an
  // empty second argument leaves the bare space after the view name.
  EXPECT_EQ(BuildExportCommand("V", "", "D", "srv", "pw", "/h/").line,
            "bcp \"SELECT * FROM [D]..V \" queryout /h/V.txt -c -t@~@~@ -q -Ssrv -Usa -Ppw");
}

TEST_F(PluginTest, FieldsAreWrittenAsTheToolWritesThemInCharacterMode) {
  TTransPortClass& p = NewPlugin();
  Outcome o = PrepareAndBuild(p, Request({"PluginProbeView"}));
  ASSERT_EQ(o.build_error, "");
  const std::string text = ReadFile(Unzip(o.path) + "/PluginProbeView.txt");
  // The field separator, the same one the bcp command lines pass with -t.
  const std::string s = "@~@~@";
  // Rows in the order the view gives them; NULL is nothing, the empty text
  // one NUL byte, Chinese text in the ANSI code page.
  const std::string expected = "1" + s + "a'b" + s + "1.50" + s + "0.25" + s +
                               "2024-03-05 14:07:09.000" + s + "1" + s + "12.3400\r\n" + "2" + s +
                               std::string(1, '\0') + s + s + s + s + "0" + s + "\r\n" + "3" + s +
                               s + "-2.00" + s + "3.5" + s + "2024-12-31 23:59:59.997" + s + s +
                               "-1.0000\r\n" + "4" + s + "\xD6\xD0\xCE\xC4" + s + "0.00" + s +
                               "-0.5" + s + "1999-01-02 00:00:00.000" + s + "1" + s + "0.0000\r\n";
  // Row 2 shows NULL as nothing between separators and empty text as a single NUL byte; a NULL
  // last column ends the row with the separator right before CR LF.
  EXPECT_EQ(text, expected);
}

// Exact decimals at the column's scale: padded, never cut, no sign for
// zero; magnitudes beyond 64 bits and scales beyond 18 take the long way
// through the decimal's text, and both ways must agree.
TEST(BcpFieldTest, DecimalsAtTheColumnsScale) {
  // A decimal is a sign, a scale and a 96-bit magnitude split into hi32 and lo64; its value is the
  // magnitude divided by 10 to the scale.
  const struct {
    bool negative;
    uint8_t scale;
    uint32_t hi32;
    uint64_t lo64;
    int column_scale;
    const char* text;
  } cases[] = {
      {false, 4, 0, 12345, 4, "1.2345"},
      {false, 4, 0, 12, 2, "0.0012"},
      {false, 2, 0, 1230, 4, "12.3000"},
      {true, 3, 0, 5, 2, "-0.005"},
      {true, 2, 0, 0, 2, "0.00"},
      {false, 0, 0, 42, 0, "42"},
      {false, 0, 0, 42, 3, "42.000"},
      {false, 18, 0, 1, 0, "0.000000000000000001"},
      {false, 19, 0, 1, 2, "0.0000000000000000001"},
      {false, 4, 1, 0, 4, "1844674407370955.1616"},
  };
  // Worked cases: 12 at scale 4 with column scale 2 stays "0.0012" because digits are never cut; a
  // negative zero prints "0.00" without a sign; hi32 = 1, lo64 = 0 is 18446744073709551616, and at
  // scale 4 that is "1844674407370955.1616", which needs the text path.
  for (const auto& c : cases) {
    ::tillbase::Decimal d;
    d.negative = c.negative;
    d.scale = c.scale;
    d.hi32 = c.hi32;
    d.lo64 = c.lo64;
    db::FieldDef def;
    def.scale = c.column_scale;
    EXPECT_EQ(BcpFieldText(Variant(d), def), c.text) << c.text;
  }
}

// The first ten elements are settings and fillers, as in the freebcp request; views start at the
// eleventh, so any request with five to ten elements names none.
TEST_F(PluginTest, RequestsWithoutViews) {
  // 5 to 10 elements: no view; the build finds no text file.
  for (int count = 5; count <= 10; ++count) {
    SCOPED_TRACE(count);
    client_.statuses.clear();
    std::vector<Variant> items(static_cast<size_t>(count), Variant("x"));
    TTransPortClass& p = NewPlugin();
    // Package index 0 and an initial path of "kept", which must survive the failed build
    // unchanged.
    Outcome o = PrepareAndBuild(p, VarArrayOf(items), 0, "kept");
    EXPECT_EQ(o.prepare_error, "");
    EXPECT_EQ(o.prepare_word, "DoInitSend");
    EXPECT_TRUE(p.command_list().empty());
    EXPECT_EQ(o.build_error, "文件导出失败！");
    EXPECT_EQ(o.build_word, "");
    EXPECT_EQ(o.path, "kept");
    EXPECT_EQ(client_.statuses,
              (std::vector<std::string>{"服务器正在准备中......", "服务器正在批量生成文件......",
                                        "服务器端没有导出任何文件！请检查相关数据库连接设置！"}));
    // A failed build leaves no package behind.
    EXPECT_EQ(FilesIn(host_dir_ + "/DATA/ZipDBData"), 0u);
  }
}

// Fewer than five elements, or an empty array, is the ParamData error; anything that is not an
// array fails as an invalid argument. In every case the word is untouched and no package name is
// made.
TEST_F(PluginTest, RequestsThatAreNoRequest) {
  struct Case {
    Variant request;
    std::string error;
  };
  const Case cases[] = {
      {VarArrayOf({Variant("a"), Variant("b"), Variant("c"), Variant("d")}), "ParamData参数有误！"},
      {VarArrayCreate(0, -1), "ParamData参数有误！"},
      {Variant("not an array"), "Invalid argument"},
      {Variant(), "Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.DebugString());
    TTransPortClass& p = NewPlugin();
    AnsiString word = "before", error = "";
    p.PreparePackage(&client_, "", c.request, word, error);
    EXPECT_EQ(AnsiToUtf8(error), c.error);
    EXPECT_EQ(word, "before");
    EXPECT_EQ(p.package_name(), "");
  }
}

// The view named twice gets two commands and two exports, but the zip keeps one entry per file
// name, in the order names first appear.
TEST_F(PluginTest, AViewNamedTwiceIsExportedTwiceAndStoredOnce) {
  TTransPortClass& p = NewPlugin();
  Outcome o =
      PrepareAndBuild(p, Request({"PosGoodsStocksView", "PluginProbeView", "PosGoodsStocksView"}));
  ASSERT_EQ(o.build_error, "");
  EXPECT_EQ(p.command_list().size(), 3u);
  EXPECT_EQ(ZipEntries(o.path),
            (std::vector<std::string>{"PosGoodsStocksView.txt", "PluginProbeView.txt"}));
  EXPECT_EQ(ReadFile(Unzip(o.path) + "/PosGoodsStocksView.txt"),
            ExpectedExport(p.command_list()[0].query));
}

// Index 0 receives the package path and remaining 0; index 1 leaves the host's path and gives -1;
// index -1 gives 1. The package is written in every case, and the build word carries whatever path
// came back.
TEST_F(PluginTest, PackageIndexAndRemainingCount) {
  struct Case {
    int32_t index;
    bool gets_path;
    int32_t remaining;
  };
  for (const Case& c : {Case{0, true, 0}, Case{1, false, -1}, Case{-1, false, 1}}) {
    SCOPED_TRACE(c.index);
    TTransPortClass& p = NewPlugin();
    Outcome o = PrepareAndBuild(p, Request({"PluginProbeView"}), c.index, "host's value");
    ASSERT_EQ(o.build_error, "");
    const std::string package = host_dir_ + "/DATA/ZipDBData/" + p.package_name();
    EXPECT_TRUE(fs::exists(package));
    EXPECT_EQ(o.path, c.gets_path ? package : "host's value");
    EXPECT_EQ(o.build_word, "DoSendFile_" + o.path);
    EXPECT_EQ(o.remaining, c.remaining);
  }
}

// A second prepare on the same object appends its views and makes a new package name; package_list
// still holds one entry, yet the first package file stays on disk.
TEST_F(PluginTest, ASecondRequestAddsItsViewsToTheFirst) {
  TTransPortClass& p = NewPlugin();
  Outcome first = PrepareAndBuild(p, Request({"PosGoodsStocksView"}));
  ASSERT_EQ(first.build_error, "");
  const std::string first_name = p.package_name();
  Outcome second = PrepareAndBuild(p, Request({"PluginProbeView"}));
  ASSERT_EQ(second.build_error, "");
  EXPECT_NE(p.package_name(), first_name);
  EXPECT_EQ(p.package_list().size(), 1u);
  EXPECT_EQ(p.view_list(), (std::vector<std::string>{"PosGoodsStocksView", "PluginProbeView"}));
  EXPECT_EQ(ZipEntries(second.path),
            (std::vector<std::string>{"PosGoodsStocksView.txt", "PluginProbeView.txt"}));
  EXPECT_TRUE(fs::exists(first.path)) << "packages stay";
}

// "False" is the Windows-login flag and the third argument is the database name; with no file
// exported, the last status asks the user to check the connection settings.
TEST_F(PluginTest, NoTextFileAtAllFailsTheBuild) {
  TTransPortClass& p = NewPlugin();
  // Views that do not exist, and a database that does not: nothing exported.
  Outcome o = PrepareAndBuild(p, Request({"NoSuchView", "PosPtypeView"}, "False", "no_such_db"));
  EXPECT_EQ(o.prepare_error, "");
  EXPECT_EQ(o.build_error, "文件导出失败！");
  EXPECT_EQ(client_.statuses.back(), "服务器端没有导出任何文件！请检查相关数据库连接设置！");
  EXPECT_EQ(FilesIn(host_dir_ + "/DATA/ZipDBData"), 0u);
}

// A view whose export fails is simply absent from the zip while the build still succeeds.
TEST_F(PluginTest, AMissingViewBesideAnExportedOneLeavesItOut) {
  TTransPortClass& p = NewPlugin();
  Outcome o = PrepareAndBuild(p, Request({"NoSuchView", "PluginProbeView"}));
  ASSERT_EQ(o.build_error, "");
  EXPECT_EQ(ZipEntries(o.path), std::vector<std::string>{"PluginProbeView.txt"});
}

// Each refused name follows a valid view, so the test checks the valid one was already listed when
// the error stopped the preparation. The database name is checked by the same rule, shown after
// the loop.
TEST_F(PluginTest, NamesThatWouldChangeTheQueryOrThePathAreRefused) {
  for (const std::string view : {"../../escape", "PosPtypeView where 1=1", "a;DROP TABLE ptype",
                                 "x\"y", "a--b", "", "PosPtypeView/x", "[PosPtypeView]"}) {
    SCOPED_TRACE(view);
    TTransPortClass& p = NewPlugin();
    AnsiString word, error;
    p.PreparePackage(&client_, "", Request({"PluginProbeView", view}), word, error);
    EXPECT_EQ(AnsiToUtf8(error), "名称含有不允许的字符：" + view);
    EXPECT_EQ(word, "");
    EXPECT_EQ(p.view_list(), std::vector<std::string>{"PluginProbeView"})
        << "what came before the error stays";
  }
  TTransPortClass& p = NewPlugin();
  AnsiString word, error;
  p.PreparePackage(&client_, "", Request({"PluginProbeView"}, "False", "db]..x"), word, error);
  EXPECT_EQ(AnsiToUtf8(error), "名称含有不允许的字符：db]..x");
}

// Each object keeps its own view list and package name; two objects prepared one after the other
// must not mix them.
TEST_F(PluginTest, TwoObjectsKeepSeparateLists) {
  TTransPortClass& a = NewPlugin();
  TTransPortClass& b = NewPlugin();
  AnsiString word, error;
  a.PreparePackage(&client_, "", Request({"PosGoodsStocksView"}), word, error);
  b.PreparePackage(&client_, "", Request({"PluginProbeView", "PosPtypeView"}), word, error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(a.view_list(), std::vector<std::string>{"PosGoodsStocksView"});
  EXPECT_EQ(b.view_list(), (std::vector<std::string>{"PluginProbeView", "PosPtypeView"}));
  EXPECT_NE(a.package_name(), b.package_name());
}

// Before any package the identifier reply is empty text; any other name, a null or a non-text name
// resets the reply to an empty Variant. The error text is never touched.
TEST_F(PluginTest, QueryMessage) {
  TTransPortClass& p = NewPlugin();
  struct Case {
    Variant name;
    Variant reply;
  };
  // Before any package: the identifier is the empty text.
  for (const Case& c :
       {Case{Variant("MSG_BILLIDLIST"), Variant("")}, Case{Variant("msg_billidlist"), Variant("")},
        Case{Variant("MSG_OTHER"), Variant()}, Case{Variant::Null(), Variant()},
        Case{Variant(int32_t(7)), Variant()}}) {
    SCOPED_TRACE(c.name.DebugString());
    Variant reply("old");
    AnsiString error = "kept";
    p.QueryMessage(0, c.name, reply, error);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(error, "kept") << "the error text is not cleared";
  }
  AnsiString word, error;
  p.PreparePackage(&client_, "", Request({}), word, error);
  Variant reply;
  p.QueryMessage(0, Variant("Msg_BillIdList"), reply, error);
  // After a prepare that named no views a package name still exists, and the reply is that name up
  // to its '.', i.e. without ".Zip".
  EXPECT_EQ(reply, Variant(p.package_name().substr(0, p.package_name().find('.'))));
}

// Created with one reference, the two successful QueryInterface calls raise it to 3, so two
// releases return 2 and then 1.
TEST_F(PluginTest, InterfacesAndReferences) {
  TTransPortClass& p = NewPlugin();
  void* object = nullptr;
  EXPECT_EQ(p.QueryInterface(kIidTrPlugin, &object), kTrOk);
  EXPECT_EQ(object, static_cast<ITrPlugin*>(&p));
  EXPECT_EQ(p.QueryInterface(kIidTrUnknown, &object), kTrOk);
  const InterfaceId other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(p.QueryInterface(other, &object), kTrNoInterface);
  // An unknown interface id also clears the out pointer.
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(p.Release(), 2u);
  EXPECT_EQ(p.Release(), 1u);
  AnsiString error = "kept";
  // Notify leaves the error text as it was.
  p.Notify(1, "a", Variant("b"), "c", error);
  EXPECT_EQ(error, "kept");
}

TEST_F(PluginTest, SaveUpdateScriptCopiesIntoThePluginsDataDirectory) {
  TTransPortClass& p = NewPlugin();
  // The target sits in DATA beside the fixture's plug-in directory; each save overwrites it.
  const std::string target = host_dir_ + "/plugin/DATA/Quorbis_POSUPDATE.sql";
  // The first content has CR LF and non-ASCII bytes, the second is shorter, showing an exact
  // binary copy that truncates the old file.
  for (const std::string& content : {std::string("first\r\n\xB8\xFC\xD0\xC2"), std::string("2")}) {
    const std::string source = host_dir_ + "/update.sql";
    std::ofstream(source, std::ios::binary) << content;
    p.SaveUpdateScript(0, source, "", "", "");
    EXPECT_EQ(ReadFile(target), content);
  }
  // A missing source file makes the save throw.
  EXPECT_ANY_THROW(p.SaveUpdateScript(0, host_dir_ + "/missing.sql", "", "", ""));
}

TEST_F(PluginTest, ClearDirectoryEmptiesEveryLevel) {
  const std::string dir = host_dir_ + "/clear";
  fs::create_directories(dir + "/a/b");
  for (const char* f : {"/x.txt", "/a/y", "/a/b/z.txt"}) std::ofstream(dir + f) << "1";
  fs::permissions(dir + "/a/y", fs::perms::owner_read);
  // With false only files go, at every level, even the read-only one; a trailing slash on the path
  // is accepted.
  ClearDirectory(dir + "/", false);
  EXPECT_EQ(FilesIn(dir), 0u);
  EXPECT_TRUE(fs::is_directory(dir + "/a/b")) << "directories stay";
  // With true the directory itself is removed as well.
  ClearDirectory(dir, true);
  EXPECT_FALSE(fs::exists(dir));
  ClearDirectory(dir, false);  // a missing directory: nothing
}

// Bar codes removed behind the refresh's back come back only when the
// refresh runs; the text of the exported bar-code view.
void ExportBarCodes(PluginTest* t, TTransPortClass& p, RecordingClient& client,
                    const std::string& flag, const std::string& view, std::string* text) {
  // The table is emptied first, so the bar-code view has rows only if the preparation's refresh
  // procedure refills it.
  ASSERT_EQ(DemoStore::Get().Sql("DELETE FROM PosPtypeSysCode").status, 0);
  AnsiString word, error, path, build_word;
  int32_t remaining = 0;
  p.PreparePackage(&client, "", Request({view, "PluginProbeView"}, flag), word, error);
  p.BuildPackage(&client, 0, path, remaining, "", build_word, error);
  ASSERT_EQ(error, "");
  const std::string dir = t->host_dir() + "/unzipped-bar-codes";
  fs::remove_all(dir);
  // unzip with -o overwrites an earlier extraction into the same directory.
  ASSERT_EQ(RunCommand("unzip -q -o '" + path + "' -d '" + dir + "'").status, 0);
  *text = ReadFile(dir + "/" + view + ".txt");
}

TEST_F(PluginTest, RefreshOfBarCodesAndTheRefusedWindowsLogin) {
  // The Windows-login flag in any letter case refuses the refresh once, sends its status, and the
  // view exports as empty text.
  for (const std::string flag : {"TRUE", "true", "True"}) {
    SCOPED_TRACE(flag);
    client_.statuses.clear();
    std::string text;
    ExportBarCodes(this, NewPlugin(), client_, flag, "PosBarCodeView", &text);
    EXPECT_EQ(text, "") << "no refresh under a Windows login";
    EXPECT_EQ(std::count(client_.statuses.begin(), client_.statuses.end(),
                         std::string(kWindowsLoginRefused)),
              1);
  }
  client_.statuses.clear();
  std::string text;
  // With "False" the refresh runs, the view comes back full, and no extra status is sent.
  ExportBarCodes(this, NewPlugin(), client_, "False", "posbarcodeVIEW", &text);
  EXPECT_EQ(text, ExpectedExport("SELECT * FROM PosBarCodeView order by ptypeid"));
  EXPECT_GT(text.size(), 1000u);
  EXPECT_EQ(client_.statuses, kBuildStatuses);
}

// master has no kp_RefreshPosPtypeSysCode: the error names it, and only the view before the
// bar-code view stays in the list.
TEST_F(PluginTest, AFailedRefreshStopsThePreparation) {
  TTransPortClass& p = NewPlugin();
  AnsiString word, error;
  // master has no refresh procedure.
  p.PreparePackage(
      &client_, "",
      Request({"PluginProbeView", "PosBarCodeView", "PosPtypeView"}, "False", "master"), word,
      error);
  EXPECT_NE(AnsiToUtf8(error).find("kp_RefreshPosPtypeSysCode"), std::string::npos)
      << AnsiToUtf8(error);
  EXPECT_EQ(word, "");
  EXPECT_EQ(p.view_list(), std::vector<std::string>{"PluginProbeView"});
}

// Fixture for the data module: module settings point at the demo database, the driver at the
// embedded engine, and each message the module shows is collected in shown_.
class DataModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetModuleSettings({"(local)", kDemoDb, "sa", kSaPassword, "False"});
    driver_.driver = "embedded";
    driver_.data_dir = DemoStore::Get().data_dir();
    // The IF OBJECT_ID guard lets the procedure survive repeated runs; quotes inside the EXEC text
    // are doubled.
    ASSERT_EQ(DemoStore::Get()
                  .Sql("IF OBJECT_ID('PluginEcho') IS NULL EXEC ('CREATE PROCEDURE PluginEcho "
                       "@a int, @b varchar(10) OUTPUT AS SET @b = @b + ''!'' RETURN @a * 2')")
                  .status,
              0);
  }
  // Clearing the settings keeps one test's connection values from reaching the next.
  void TearDown() override { ClearModuleSettings(); }
  db::DriverSettings driver_;
  std::vector<std::string> shown_;
  MessageSink Sink() {
    return [this](const std::string& m) { shown_.push_back(m); };
  }
};

TEST_F(DataModuleTest, RunsProceduresByNameWithTheSessionsRules) {
  TPDM pdm(driver_, Sink());
  ASSERT_TRUE(pdm.Connected());
  // An empty password is left out of the connection's properties rather than set to empty text.
  EXPECT_FALSE(pdm.connection().HasProperty("PASSWORD")) << "an empty password stays unset";
  std::vector<ParamEntry> outputs;
  // "@A" matches @a regardless of case; the procedure returns 21 * 2 = 42, and only the OUTPUT
  // parameter comes back, holding "hi" with "!" appended.
  EXPECT_EQ(
      pdm.RunProcedure("PluginEcho", {"@A", "@b"}, {Variant(int32_t(21)), Variant("hi")}, &outputs),
      42);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].name, "@b");
  EXPECT_EQ(outputs[0].value, Variant("hi!"));
  // "@@": no inputs; the value list is not read.
  EXPECT_GT(pdm.RunProcedure("kp_RefreshPosPtypeSysCode", {" @@ "}, {}, nullptr), 0);
  // On a live connection an unknown procedure throws.
  EXPECT_ANY_THROW(pdm.RunProcedure("NoSuchProcedure", {"@@"}, {}, nullptr));
  EXPECT_TRUE(shown_.empty());
}

TEST_F(DataModuleTest, AFailedConnectionIsShownAndNothingRuns) {
  struct Case {
    ModuleSettings settings;
    std::string shown;  // "" for any message
  };
  const Case cases[] = {
      {{"(local)", kDemoDb, "sa", "", "tRuE"}, kWindowsLoginRefused},
      {{"(local)", kDemoDb, "sa", "wrong", "False"}, ""},
      {{"(local)", "no_such_db", "sa", "", "False"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.password + c.settings.database_name + c.settings.windows_security);
    shown_.clear();
    SetModuleSettings(c.settings);
    TPDM pdm(driver_, Sink());
    EXPECT_FALSE(pdm.Connected());
    // Each failed connection shows exactly one message, and afterwards RunProcedure returns 0
    // instead of throwing.
    ASSERT_EQ(shown_.size(), 1u);
    if (!c.shown.empty()) {
      EXPECT_EQ(shown_[0], c.shown);
    }
    EXPECT_EQ(pdm.RunProcedure("NoSuchProcedure", {"@@"}, {}, nullptr), 0);
  }
}

}  // namespace
}  // namespace tillbase::plugin::testing
