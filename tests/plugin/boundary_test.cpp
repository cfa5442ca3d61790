// The plug-in as a host meets it: libcarrow.so loaded with dlopen, and
// carrow-host run as a process on a home whose CONFIG.INI points at the demo
// store.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "plugin/plugin_fixture.h"
#include "plugin/tr_plugin_intf.h"

namespace tillbase::plugin::testing {
namespace {

TEST(CarrowLibrary, ExportsExactlyTheTwoFunctions) {
  CommandResult r = RunCommand(std::string("nm -D --defined-only '") + CARROW_LIBRARY + "'");
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    names.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(names, (std::vector<std::string>{"CreatePlugin", "PluginConfig"}));
}

class LoadedLibrary {
 public:
  LoadedLibrary() : handle_(::dlopen(CARROW_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
  ~LoadedLibrary() {
    if (handle_) ::dlclose(handle_);
  }
  void* handle() const { return handle_; }
  CreatePluginFn create() const {
    return reinterpret_cast<CreatePluginFn>(::dlsym(handle_, kCreatePluginSymbol));
  }

 private:
  void* handle_;
};

// Objects of the loaded library: separate, counted, answering messages. No
// database is reached here: the library has an engine of its own, which
// must not share the test's data directory with the test process's engine.
TEST(CarrowLibrary, ObjectsThroughTheExports) {
  const std::string home = MakeTempDir("plugin-loaded");
  ::setenv("TILLBASE_HOME", home.c_str(), 1);
  {
    LoadedLibrary library;
    ASSERT_NE(library.handle(), nullptr) << ::dlerror();
    ASSERT_NE(library.create(), nullptr);
    auto config = reinterpret_cast<PluginConfigFn>(::dlsym(library.handle(), kPluginConfigSymbol));
    ASSERT_NE(config, nullptr);
    config();
    config();

    ITrPlugin* a = nullptr;
    ITrPlugin* b = nullptr;
    library.create()(&a);
    library.create()(&b);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->AddRef(), 2u) << "created with one reference";
    EXPECT_EQ(a->Release(), 1u);

    RecordingClient client;
    AnsiString word, error;
    std::vector<Variant> five(5, Variant(""));
    a->PreparePackage(&client, "", VarArrayOf(five), word, error);
    EXPECT_EQ(word, "DoInitSend");
    EXPECT_EQ(error, "");
    EXPECT_EQ(client.refs, 1u);

    // Only a has a package.
    Variant reply_a, reply_b;
    a->QueryMessage(0, Variant("msg_billidlist"), reply_a, error);
    b->QueryMessage(0, Variant("msg_billidlist"), reply_b, error);
    EXPECT_EQ(reply_a.ToString().size(), 38u);
    EXPECT_EQ(reply_b, Variant(""));

    // Building: nothing to export in the host directory of TILLBASE_HOME.
    AnsiString path, build_word;
    int32_t remaining = 5;
    a->BuildPackage(&client, 0, path, remaining, "", build_word, error);
    EXPECT_EQ(AnsiToUtf8(error), "文件导出失败！");
    EXPECT_TRUE(fs::is_directory(home + "/DATA/ZipDBDataTemp"));
    EXPECT_TRUE(fs::is_directory(home + "/DATA/ZipDBData"));

    // The update script goes beside the library.
    const std::string script = home + "/update.sql";
    std::ofstream(script) << "SELECT 1";
    a->SaveUpdateScript(0, script, "", "", "");
    const fs::path saved =
        fs::path(CARROW_LIBRARY).parent_path() / "DATA" / "Quorbis_POSUPDATE.sql";
    EXPECT_EQ(ReadFile(saved), "SELECT 1");
    fs::remove(saved);

    // CreatePlugin releases what the variable held.
    ITrPlugin* held = b;
    held->AddRef();
    library.create()(&b);
    EXPECT_NE(b, held);
    EXPECT_EQ(held->Release(), 0u) << "the variable's reference was released";
    a->Release();
    b->Release();
  }
  ::unsetenv("TILLBASE_HOME");
  fs::remove_all(home);
}

// carrow-host on a home of its own with a data directory of its own (the
// engine's tool restores the demo store there), the package opened with
// Python's zipfile, each file compared with the view's rows.
TEST(CarrowHost, BuildsAPackageByHand) {
  const std::string home = MakeTempDir("carrow-home");
  const std::string data = home + "/engine";
  CommandResult r =
      RunCommand(std::string(TILLBASE_SQL_TOOL) + " --data '" + data +
                 "' -b -Q \"RESTORE DATABASE shop FROM DISK = '" + TILLBASE_TEMPLATE_DIR +
                 "/DemoAcnt' WITH MOVE 'keppaxq_data' TO '" + home +
                 "/shop.mdf', MOVE 'keppaxq_log' TO '" + home + "/shop.ldf'\" 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  std::ofstream(home + "/CONFIG.INI") << "[DATABASE]\nDriver=embedded\nDataDir=" << data << "\n";

  r = RunCommand(std::string(CARROW_HOST) + " --plugin '" + CARROW_LIBRARY + "' --home '" + home +
                 "' '(local)' shop '' false PosGoodsStocksView posbarcodeview 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  ASSERT_EQ(out.size(), 6u) << r.out;
  EXPECT_EQ(out[0], "status: 服务器正在准备中......");
  EXPECT_EQ(out[1], "command: DoInitSend");
  EXPECT_EQ(out[2], "status: 服务器正在批量生成文件......");
  EXPECT_EQ(out[3], "status: 服务器正在压缩文件包...");
  const std::string package = out[5].substr(std::string("package: ").size());
  EXPECT_EQ(out[4], "command: DoSendFile_" + package);
  EXPECT_EQ(fs::path(package).parent_path(), fs::path(home + "/DATA/ZipDBData"));

  // Entries, their compression, and their text against the engine's tool.
  r = RunCommand(
      "python3 -c \"import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist(): print(i.filename, i.compress_type, len(z.read(i)))\" '" +
      package + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream listing(r.out);
  std::vector<std::string> entries;
  for (std::string line; std::getline(listing, line);) entries.push_back(line);
  ASSERT_EQ(entries.size(), 2u) << r.out;
  EXPECT_EQ(entries[0].substr(0, entries[0].find(' ')), "PosGoodsStocksView.txt");
  EXPECT_EQ(entries[1].substr(0, entries[1].find(' ')), "posbarcodeview.txt");
  for (const std::string& e : entries) EXPECT_NE(e.find(" 8 "), std::string::npos) << "deflated";

  const std::string dir = home + "/unzipped";
  ASSERT_EQ(RunCommand("python3 -c \"import sys, zipfile; "
                       "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])\" '" +
                       package + "' '" + dir + "'")
                .status,
            0);
  const auto tool_rows = [&](const std::string& query) {
    return RunCommand(std::string(TILLBASE_SQL_TOOL) + " --data '" + data +
                      "' -d shop -b -W -h -1 -s '@~@~@' -Q \"SET NOCOUNT ON; " + query + "\"")
        .out;
  };
  // Neither view has NULL or empty text: the tool's lines, CR LF ended, in
  // the ANSI code page.
  struct Case {
    const char* file;
    const char* query;
  };
  for (const Case& c :
       {Case{"PosGoodsStocksView.txt", "SELECT * FROM PosGoodsStocksView order by ktypeid"},
        Case{"posbarcodeview.txt", "SELECT * FROM PosBarCodeView order by ptypeid"}}) {
    SCOPED_TRACE(c.file);
    std::string expected;
    std::istringstream rows(tool_rows(c.query));
    for (std::string line; std::getline(rows, line);) {
      if (!line.empty()) expected += Utf8ToAnsi(line) + "\r\n";
    }
    const std::string text = ReadFile(dir + "/" + c.file);
    EXPECT_GT(text.size(), 1000u);
    EXPECT_TRUE(text == expected) << "the file differs from the view's rows";
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace tillbase::plugin::testing
