// The transport plug-in's tests: one data directory of the embedded engine
// per test process with the demo store restored from the template backup
// (by the engine's command-line tool, as an installation would), a host
// directory per test, and a host interface that records what it is told.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/transport_class.h"
#include "shared/codepage.h"
#include "support/command.h"

namespace tillbase::plugin::testing {
namespace fs = std::filesystem;

inline constexpr const char* kDemoDb = "zt_demo";
inline constexpr const char* kSaPassword = "";

using testsupport::CommandResult;
using testsupport::RunCommand;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string MakeTempDir(const std::string& what) {
  std::string pattern = (fs::temp_directory_path() / ("tillbase-" + what + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The engine's data directory with the demo store, made once per process.
class DemoStore {
 public:
  static DemoStore& Get() {
    static DemoStore store;
    return store;
  }
  ~DemoStore() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const std::string& data_dir() const { return data_dir_; }
  const std::string& root() const { return root_; }

  // Runs a batch with the engine's tool; its output with the given column
  // separator, no headers, no padding.
  CommandResult Sql(const std::string& batch, const std::string& separator = " ") const {
    return RunCommand(std::string(TILLBASE_SQL_TOOL) + " --data '" + data_dir_ + "' -d " + kDemoDb +
                      " -b -W -h -1 -s '" + separator + "' -Q \"SET NOCOUNT ON; " + batch +
                      "\" 2>&1");
  }

 private:
  DemoStore() : root_(MakeTempDir("plugin-store")), data_dir_(root_ + "/engine") {
    const std::string files = root_ + "/files";
    fs::create_directories(files);
    CommandResult r =
        RunCommand(std::string(TILLBASE_SQL_TOOL) + " --data '" + data_dir_ +
                   "' -b -Q \"RESTORE DATABASE " + kDemoDb + " FROM DISK = '" +
                   TILLBASE_TEMPLATE_DIR + "/DemoAcnt' WITH MOVE 'keppaxq_data' TO '" + files +
                   "/demo.mdf', MOVE 'keppaxq_log' TO '" + files + "/demo.ldf'\" 2>&1");
    if (r.status != 0) throw std::runtime_error("restore failed: " + r.out);
    // A view of the tests' own with the values whose text the tool fixes:
    // NULL, the empty text, Chinese text, exact decimals, floats, money,
    // dates and bits.
    r = Sql(
        "CREATE TABLE PluginProbe (id int, txt varchar(20), num decimal(10,2), flt float, "
        "dt datetime, flag bit, cy money) "
        "INSERT INTO PluginProbe VALUES (1, 'a''b', 1.5, 0.25, '2024-03-05 14:07:09', 1, 12.34) "
        "INSERT INTO PluginProbe VALUES (2, '', NULL, NULL, NULL, 0, NULL) "
        "INSERT INTO PluginProbe VALUES (3, NULL, -2, 3.5, '2024-12-31 23:59:59.997', NULL, -1) "
        "INSERT INTO PluginProbe VALUES (4, N'中文', 0, -0.5, '1999-01-02', 1, 0)");
    if (r.status != 0) throw std::runtime_error("probe table failed: " + r.out);
    r = Sql("EXEC ('CREATE VIEW PluginProbeView AS SELECT * FROM PluginProbe')");
    if (r.status != 0) throw std::runtime_error("probe view failed: " + r.out);
  }

  std::string root_;
  std::string data_dir_;
};

// The host's interface as a test sees it: every status (as UTF-8) and the
// references the plug-in holds.
class RecordingClient final : public ITrClient {
 public:
  int32_t QueryInterface(const InterfaceId& iid, void** object) override {
    *object = nullptr;
    return kTrNoInterface;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  void ShowStatus(const AnsiString& status) override { statuses.push_back(AnsiToUtf8(status)); }

  uint32_t refs = 1;
  std::vector<std::string> statuses;
};

// A request: server, database, an unused element, password, flag, five
// unused elements, then the views.
inline Variant Request(const std::vector<std::string>& views, const std::string& flag = "False",
                       const std::string& database = kDemoDb) {
  std::vector<Variant> items = {Variant("(local)"), Variant(database), Variant("unused"),
                                Variant(kSaPassword), Variant(flag)};
  for (int i = 0; i < 5; ++i) items.push_back(Variant("not read"));
  for (const std::string& v : views) items.push_back(Variant(v));
  return VarArrayOf(std::move(items));
}

// A plug-in object on a host directory of the test's own, exporting from
// the demo store, with pauses recorded instead of slept.
class PluginTest : public ::testing::Test {
 public:
  const std::string& host_dir() const { return host_dir_; }

 protected:
  PluginTest() : host_dir_(MakeTempDir("plugin-host")) {}
  ~PluginTest() override {
    for (TTransPortClass* p : plugins_) p->Release();
    std::error_code ec;
    fs::remove_all(host_dir_, ec);
  }

  // driver: "embedded" exports through the data-access layer, "odbc" runs
  // the installed bulk-copy tool.
  TTransPortClass& NewPlugin(const std::string& driver = "embedded") {
    PluginOptions o;
    o.host_dir = host_dir_;
    o.plugin_dir = host_dir_ + "/plugin";
    o.exports.driver.driver = driver;
    o.exports.driver.data_dir = DemoStore::Get().data_dir();
    o.pause = [this](std::chrono::milliseconds ms) { pauses_.push_back(int(ms.count())); };
    auto* p = new TTransPortClass(o);
    p->AddRef();
    plugins_.push_back(p);
    return *p;
  }

  struct Outcome {
    std::string prepare_word, prepare_error, build_word, build_error, path;
    int32_t remaining = 12345;
  };

  // PreparePackage, then BuildPackage at the index (UTF-8 texts).
  Outcome PrepareAndBuild(TTransPortClass& p, const Variant& request, int32_t index = 0,
                          const std::string& path_before = "") {
    Outcome o;
    AnsiString word, error;
    p.PreparePackage(&client_, "", request, word, error);
    o.prepare_word = AnsiToUtf8(word);
    o.prepare_error = AnsiToUtf8(error);
    AnsiString path = Utf8ToAnsi(path_before), build_word, build_error;
    p.BuildPackage(&client_, index, path, o.remaining, "", build_word, build_error);
    o.build_word = AnsiToUtf8(build_word);
    o.build_error = AnsiToUtf8(build_error);
    o.path = AnsiToUtf8(path);
    return o;
  }

  // The entries of a package as the system's unzip lists them, and their
  // contents after extracting with it.
  std::vector<std::string> ZipEntries(const std::string& zip) {
    CommandResult r = RunCommand("unzip -Z1 '" + zip + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
  }
  std::string Unzip(const std::string& zip) {
    const std::string dir = host_dir_ + "/unzipped";
    fs::remove_all(dir);
    CommandResult r = RunCommand("unzip -q -o '" + zip + "' -d '" + dir + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    return dir;
  }

  // The text the export must write for a query, from the engine's tool:
  // its NULL as nothing, its empty text as one NUL byte, the ANSI code
  // page, rows ended by CR LF.
  static std::string ExpectedExport(const std::string& query) {
    CommandResult r = DemoStore::Get().Sql(query, "@~@~@");
    EXPECT_EQ(r.status, 0) << r.out;
    std::string expected;
    // The tool ends its output with an empty line.
    if (r.out.size() >= 2 && r.out.compare(r.out.size() - 2, 2, "\n\n") == 0) r.out.pop_back();
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      std::string row;
      size_t start = 0;
      for (;;) {
        size_t end = line.find("@~@~@", start);
        std::string field = line.substr(start, end == std::string::npos ? end : end - start);
        if (field == "NULL")
          field = "";
        else if (field.empty())
          field = std::string(1, '\0');
        row += Utf8ToAnsi(field);
        if (end == std::string::npos) break;
        row += "@~@~@";
        start = end + 5;
      }
      expected += row + "\r\n";
    }
    return expected;
  }

  std::string host_dir_;
  RecordingClient client_;
  std::vector<int> pauses_;
  std::vector<TTransPortClass*> plugins_;
};

}  // namespace tillbase::plugin::testing
