// Plug-in objects of one process used from two threads at once: the
// module-level settings and the reference counts are shared, and must not
// race (the work directory is not: hosts do not build two packages at once).
#include <gtest/gtest.h>

#include <thread>

#include "plugin/plugin_fixture.h"
#include "plugin/transport_public.h"

namespace tillbase::plugin::testing {
namespace {

TEST(PluginConcurrency, RequestsOnTwoObjectsAndSharedReferences) {
  const std::string home = MakeTempDir("plugin-threads");
  PluginOptions o;
  o.host_dir = home;
  o.plugin_dir = home;
  o.pause = [](std::chrono::milliseconds) {};
  auto* a = new TTransPortClass(o);
  auto* b = new TTransPortClass(o);
  a->AddRef();
  b->AddRef();
  const auto work = [&](TTransPortClass* p, const std::string& server) {
    RecordingClient client;
    for (int i = 0; i < 200; ++i) {
      std::vector<Variant> items = {Variant(server), Variant("db"), Variant(""), Variant("pw"),
                                    Variant("False")};
      AnsiString word, error;
      p->PreparePackage(&client, "", VarArrayOf(items), word, error);
      ASSERT_EQ(error, "");
      const ModuleSettings s = GetModuleSettings();
      EXPECT_TRUE(s.server_name == "one" || s.server_name == "two") << s.server_name;
      a->AddRef();
      a->Release();
    }
  };
  std::thread t1(work, a, "one");
  std::thread t2(work, b, "two");
  t1.join();
  t2.join();
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(b->Release(), 0u);
  ClearModuleSettings();
  fs::remove_all(home);
}

}  // namespace
}  // namespace tillbase::plugin::testing
