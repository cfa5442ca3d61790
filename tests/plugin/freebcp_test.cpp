// The exports with FreeTDS's freebcp against a SQL Server (here: the
// engine's TDS listener on the demo store) give the same text files as the
// built-in export through the data-access layer.
#include <gtest/gtest.h>

#include "db/embedded/embedded_driver.h"
#include "engine/tds/listener.h"
#include "plugin/plugin_fixture.h"

namespace tillbase::plugin::testing {
namespace {

bool HaveFreebcp() { return RunCommand("command -v freebcp >/dev/null 2>&1").status == 0; }

TEST_F(PluginTest, FreebcpWritesWhatTheBuiltInExportWrites) {
  if (!HaveFreebcp()) GTEST_SKIP() << "FreeTDS's freebcp is not installed";
  if (RunCommand("command -v bcp >/dev/null 2>&1").status == 0) {
    GTEST_SKIP() << "a bcp on PATH would be run instead of freebcp";
  }
  const std::vector<std::string> views = {"PluginProbeView", "PosGoodsStocksView", "PosPtypeView"};
  // The built-in export first.
  TTransPortClass& builtin = NewPlugin();
  Outcome o = PrepareAndBuild(builtin, Request(views));
  ASSERT_EQ(o.build_error, "");
  const std::string builtin_dir = Unzip(o.path);
  fs::rename(builtin_dir, host_dir_ + "/builtin");

  // Then freebcp through the listener, named in a private freetds.conf that
  // sets the client's character set to the ANSI code page.
  std::shared_ptr<engine::Engine> engine =
      db::embedded::SharedEngine(DemoStore::Get().data_dir(), "");
  const std::string conf = host_dir_ + "/freetds.conf";
  engine::tds::ListenerOptions listen;
  listen.port = 0;
  engine::tds::Listener listener(engine, listen);
  std::ofstream(conf) << "[tillplug]\n\thost = 127.0.0.1\n\tport = " << listener.port()
                      << "\n\ttds version = 7.4\n\tclient charset = GBK\n";
  ::setenv("FREETDSCONF", conf.c_str(), 1);

  AnsiString word, error, path, build_word;
  int32_t remaining = 0;
  // The server's name is the freetds.conf section.
  const Variant request = [&] {
    std::vector<Variant> items = {Variant("tillplug"), Variant(kDemoDb), Variant(""),
                                  Variant(kSaPassword), Variant("False")};
    for (int i = 0; i < 5; ++i) items.push_back(Variant(""));
    for (const std::string& v : views) items.push_back(Variant(v));
    return VarArrayOf(items);
  }();
  TTransPortClass& freebcp = NewPlugin("odbc");
  freebcp.PreparePackage(&client_, "", request, word, error);
  freebcp.BuildPackage(&client_, 0, path, remaining, "", build_word, error);
  ASSERT_EQ(AnsiToUtf8(error), "");
  const std::string freebcp_dir = Unzip(path);
  for (const std::string& v : views) {
    SCOPED_TRACE(v);
    const std::string expected = ReadFile(host_dir_ + "/builtin/" + v + ".txt");
    EXPECT_GT(expected.size(), 0u);
    EXPECT_EQ(ReadFile(freebcp_dir + "/" + v + ".txt"), expected);
  }
  ::unsetenv("FREETDSCONF");
  listener.Stop();
}

}  // namespace
}  // namespace tillbase::plugin::testing
