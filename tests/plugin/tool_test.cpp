// Exports run by an installed bulk-copy tool (SQL Server): here a stand-in
// script named bcp first on PATH that records the arguments it was given.
#include <gtest/gtest.h>

#include "plugin/plugin_fixture.h"
#include "plugin/transport_public.h"

namespace tillbase::plugin::testing {
namespace {

class ToolTest : public PluginTest {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    tools_ = host_dir_ + "/tools";
    fs::create_directories(tools_);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // A bcp that writes each argument on a line of args.txt (and the output
  // file it is asked for, unless told to sleep instead).
  void InstallTool(const std::string& body) {
    const std::string tool = tools_ + "/bcp";
    std::ofstream(tool) << "#!/bin/sh\n" << body;
    fs::permissions(tool, fs::perms::owner_all);
    ::setenv("PATH", (tools_ + ":/usr/bin:/bin").c_str(), 1);
  }

  std::string saved_path_;
  std::string tools_;
};

TEST_F(ToolTest, ArgumentsReachTheToolAsTheyAreWithoutAShell) {
  InstallTool("for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" + tools_ +
              "/args.txt\"\nprintf 'x\\r\\n' > \"$3\"\n");
  TTransPortClass& p = NewPlugin("odbc");
  std::vector<Variant> items = {Variant("srv;touch " + tools_ + "/owned"), Variant("shop"),
                                Variant(""), Variant("p w'$(touch " + tools_ + "/owned)"),
                                Variant("False")};
  for (int i = 0; i < 5; ++i) items.push_back(Variant(""));
  items.push_back(Variant("PosGoodsStocksView"));
  Outcome o = PrepareAndBuild(p, VarArrayOf(items));
  ASSERT_EQ(o.build_error, "");
  EXPECT_FALSE(fs::exists(tools_ + "/owned"));
  const std::string file = host_dir_ + "/DATA/ZipDBDataTemp/PosGoodsStocksView.txt";
  EXPECT_EQ(ReadFile(tools_ + "/args.txt"),
            "SELECT * FROM [shop]..PosGoodsStocksView order by ktypeid \nqueryout\n" + file +
                "\n-c\n-t\n@~@~@\n-r\n\r\n\n-S\nsrv;touch " + tools_ +
                "/owned\n-U\nsa\n-P\np w'$(touch " + tools_ + "/owned)\n");
  EXPECT_EQ(ZipEntries(o.path), std::vector<std::string>{"PosGoodsStocksView.txt"});
}

TEST_F(ToolTest, NoToolStopsTheBuild) {
  ::setenv("PATH", tools_.c_str(), 1);  // neither bcp nor freebcp there
  TTransPortClass& p = NewPlugin("odbc");
  Outcome o = PrepareAndBuild(p, Request({"PosPtypeView", "PosGoodsStocksView"}));
  EXPECT_EQ(o.build_error, "Sql服务器BCP方式文件导出失败！请检查相关数据库连接！");
  EXPECT_EQ(client_.statuses.back(), "服务器正在批量生成文件......");
}

TEST_F(ToolTest, AToolThatDoesNotEndIsStoppedAtTheLimit) {
  InstallTool("printf 'x\\r\\n' > \"$3\"\nexec sleep 60\n");
  ExportOptions options;
  options.driver.driver = "odbc";
  options.export_limit = std::chrono::seconds(1);
  ExportCommand c = BuildExportCommand("V", "", "D", "S", "", host_dir_ + "/");
  const auto start = std::chrono::steady_clock::now();
  RunAndWait(c, options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(ReadFile(host_dir_ + "/V.txt"), "x\r\n") << "what it wrote stays";
}

}  // namespace
}  // namespace tillbase::plugin::testing
