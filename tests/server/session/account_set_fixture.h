// A session object, called as clients call it (through the type library and
// the call frame), bound to an account-set database of the embedded engine
// that holds the database objects the lookups and the selection rely on.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/tools/batch_splitter.h"
#include "rpc/typelib.h"
#include "server/session/session_calls.h"
#include "server/session/session_object.h"
#include "shared/data_packet.h"
#include "shared/ole_date.h"

namespace tillbase::session::fixture {
namespace fs = std::filesystem;

inline constexpr const char* kAccountSetDb = "zt_test";

class AccountSetTest : public ::testing::Test, public SessionCalls {
 protected:
  AccountSetTest()
      : clock_(EncodeDateTime({2024, 3, 5, 14, 7, 9})), server_(Options()), object_(server_) {}
  ~AccountSetTest() override {
    std::error_code ec;
    fs::remove_all(data_dir_, ec);
  }

  SessionServer::Options Options() {
    static int counter = 0;
    data_dir_ = fs::path(::testing::TempDir()) /
                ("account_set_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(data_dir_);
    fs::create_directories(data_dir_);
    settings_.server_name = "(local)";
    settings_.login_name = "sa";
    settings_.password = "";
    settings_.windows_security = "False";
    settings_.driver.data_dir = data_dir_.string();
    SessionServer::Options o;
    o.home = data_dir_;
    o.clock = &clock_;
    o.companion.program = "no-companion-in-this-test";
    o.companion.pause = [](std::chrono::milliseconds) {};  // no waiting on the clock
    o.load_settings = [this] { return settings_; };
    return o;
  }

  // Connects, makes the account set's database and moves the session into
  // it. The first test of the process builds the database from the scripts
  // and keeps a backup of it; the others restore that backup, which is much
  // quicker than running the scripts again.
  void SetUp() override {
    ASSERT_TRUE(Ok("ConnectDB", {Variant("POS1"), Variant("10.0.0.1")}).Succeeded());
    const std::string db(kAccountSetDb);
    const fs::path file = data_dir_ / (db + ".sqlite");
    const fs::path backup = SharedBackup::Get().file;
    if (fs::exists(backup)) {
      Sql("RESTORE DATABASE " + db + " FROM DISK = N'" + backup.string() + "' WITH MOVE '" + db +
          "_data' TO N'" + file.string() + "'");
    } else {
      Sql("CREATE DATABASE " + db + " ON PRIMARY (NAME = " + db + "_data, FILENAME = N'" +
          file.string() + "') LOG ON (NAME = " + db + "_log, FILENAME = N'" + file.string() +
          ".log')");
      ASSERT_TRUE(Ok("ChangeDB", {Variant(kAccountSetDb)}).Succeeded());
      for (const fs::path& script : Scripts()) ASSERT_NO_FATAL_FAILURE(RunScript(script));
      Sql("BACKUP DATABASE " + db + " TO DISK = N'" + backup.string() + "'");
    }
    ASSERT_TRUE(Ok("ChangeDB", {Variant(kAccountSetDb)}).Succeeded());
  }

  // Where the first test leaves the account set's backup; removed when the
  // process ends.
  struct SharedBackup {
    fs::path dir;
    fs::path file;
    SharedBackup() {
      dir = fs::path(::testing::TempDir()) / ("account_set_backup_" + std::to_string(::getpid()));
      fs::remove_all(dir);
      fs::create_directories(dir);
      file = dir / "account_set.bak";
    }
    ~SharedBackup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
    static SharedBackup& Get() {
      static SharedBackup backup;
      return backup;
    }
  };

  // The scripts of the empty account-set template (the schema in file-name
  // order, then the rows every account set starts with), then a few base
  // records of the tests' own.
  static std::vector<fs::path> Scripts() {
    const fs::path source(TILLBASE_SOURCE_DIR);
    std::vector<fs::path> scripts;
    for (const auto& entry : fs::directory_iterator(source / "templates" / "schema")) {
      if (entry.path().extension() == ".sql") scripts.push_back(entry.path());
    }
    std::sort(scripts.begin(), scripts.end());
    scripts.push_back(source / "templates" / "data" / "10_base_data.sql");
    scripts.push_back(source / "tests" / "server" / "session" / "account_set_rows.sql");
    return scripts;
  }

  void RunScript(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    for (const engine::tools::ScriptBatch& batch : engine::tools::SplitBatches(text.str())) {
      rpc::InvokeResult r = Call("ExecuteSQL", {Variant(batch.sql)});
      ASSERT_TRUE(r.Succeeded()) << path.filename() << " line " << batch.first_line << ": "
                                 << (r.error ? r.error->description : "");
    }
  }

  SessionObject& CalledObject() override { return object_; }

  // The rows of a record request on a provider, every value as text.
  std::vector<std::vector<std::string>> Rows(const std::string& provider) {
    rpc::InvokeResult r =
        Ok("AS_GetRecords", {Variant(provider), Variant(int32_t(-1)), Variant(),
                             Variant(int32_t(0)), Variant(""), Variant(), Variant()});
    std::vector<std::vector<std::string>> rows;
    if (!r.Succeeded()) return rows;
    for (const PacketRow& row : DataPacket::FromVariant(r.retval).rows) {
      std::vector<std::string> values;
      for (const Variant& v : row.values) values.push_back(VarToStr(v));
      rows.push_back(std::move(values));
    }
    return rows;
  }

  // Replaces a procedure of the database (for probes of one behaviour).
  void ReplaceProc(const std::string& name, const std::string& definition) {
    Sql("IF OBJECT_ID('" + name + "') IS NOT NULL DROP PROCEDURE " + name);
    Sql(definition);
  }

  // Another session of the server, connected and moved to `database`.
  std::unique_ptr<SessionObject> SessionIn(const std::string& database) {
    auto s = std::make_unique<SessionObject>(server_);
    EXPECT_TRUE(InvokeByName(*s, "ConnectDB", {Variant("POS"), Variant("10.0.0.9")}).Succeeded());
    EXPECT_TRUE(InvokeByName(*s, "ChangeDB", {Variant(database)}).Succeeded());
    return s;
  }

  // Calls `method` on every session at once (a thread each, released
  // together), with the arguments `args` gives for the session's place; the
  // results in the sessions' order.
  static std::vector<rpc::InvokeResult> CallAtOnce(
      const std::vector<std::unique_ptr<SessionObject>>& sessions, const std::string& method,
      const std::function<std::vector<Variant>(size_t)>& args) {
    std::vector<rpc::InvokeResult> results(sessions.size());
    std::barrier start(static_cast<std::ptrdiff_t>(sessions.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < sessions.size(); ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = InvokeByName(*sessions[i], method, args(i));
      });
    }
    for (std::thread& t : threads) t.join();
    return results;
  }

  TCoTillbaseServer& session() { return object_.session(); }

  FixedClock clock_;
  fs::path data_dir_;
  ConnectSettings settings_;
  SessionServer server_;
  SessionObject object_;
};

}  // namespace tillbase::session::fixture
