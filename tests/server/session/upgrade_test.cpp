// Database upgrade through the session: UpdateData starts a script job on
// the account set's database, followed with GetUpdateSystemGuage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "server/session/account_set_fixture.h"
#include "server/session/upgrade_job.h"

namespace tillbase::session {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One progress entry as GetUpdateSystemGuage reports it. In these tests state reads -100 while the
// job runs, 0 when it ran to its end and -104 when it failed. An entry that no script has counted
// shows count 81 and gauge 0.
struct Progress {
  int32_t gauge = 0;
  int32_t count = 0;
  int32_t state = 0;
  std::string message;
};

class UpgradeTest : public fixture::AccountSetTest {
 protected:
  // <home>/Data/<name>.sql with these bytes.
  void WriteScript(const std::string& name, const std::string& bytes) {
    // Creating the folder first lets a test write a script into a fresh home. Binary mode writes
    // the bytes, \r\n included, just as the test gives them.
    fs::create_directories(data_dir_ / "Data");
    std::ofstream(data_dir_ / "Data" / (name + ".sql"), std::ios::binary) << bytes;
  }
  // Param2 is either the progress index of the started job or a negative refusal code: -100 for a
  // name that finds no script in Data, -101 for a missing ODBC driver. Even a refusal is a
  // successful call with an empty ErrorMsg.
  int32_t UpdateData(SessionObject& object, const Variant& name) {
    rpc::InvokeResult r = InvokeByName(object, "UpdateData", {name});
    EXPECT_TRUE(r.Succeeded()) << (r.error ? r.error->description : "");
    EXPECT_EQ(Out(r, "ErrorMsg"), Variant(""));
    return Out(r, "Param2").ToInt32();
  }
  int32_t UpdateData(const Variant& name) { return UpdateData(object_, name); }
  Progress Guage(int32_t index) {
    // The progress index goes in the fifth argument; the four before it are left empty.
    rpc::InvokeResult r =
        Ok("GetUpdateSystemGuage", {Variant(), Variant(), Variant(), Variant(), Variant(index)});
    return {Out(r, "iGuage").ToInt32(), Out(r, "iCount").ToInt32(), Out(r, "Param2").ToInt32(),
            VarToStr(Out(r, "ErrorMsg"))};
  }
  // Runs the script to its end and reads the entry.
  Progress Run(const std::string& name) {
    const int32_t index = UpdateData(Variant(name));
    EXPECT_GE(index, 0);
    // The entry is read only once every worker is idle, so it holds the job's final state and not
    // a midway one.
    server_.jobs().WaitForWorkers();
    // A refused call yields a zeroed Progress instead of reading the entry at a negative index.
    return index >= 0 ? Guage(index) : Progress{};
  }
  std::string Scalar(const std::string& sql) {
    std::string value;
    // Closing first drops any result set still open on the session's query, so each call starts
    // clean.
    session().qry_Open.Close();
    session().qry_Open.SetSql(sql);
    session().qry_Open.Open();
    // With no rows the result is the empty string.
    if (!session().qry_Open.Eof()) value = session().qry_Open.Fields(0).AsString();
    session().qry_Open.Close();
    return value;
  }
};

TEST_F(UpgradeTest, AScriptRunsBatchByBatchInTheSessionsDatabase) {
  // In the ANSI code page; the first batch moves to master, the next ones
  // still run in the account set; a blank line goes into its batch.
  WriteScript("up1",
              "CREATE TABLE up_t (n int, s nvarchar(10))\r\nUSE master\r\ngo\r\n"
              "INSERT INTO up_t VALUES (1, N'\xD6\xD0\xCE\xC4')\r\n\r\n   \r\nGO\r\n"
              "INSERT INTO up_t VALUES (2, N'x')\r\nGO\r\nGO\r\n"
              "INSERT INTO up_t VALUES (3, N'y')");
  // The text has eleven lines once split on \r\n: the lowercase "go", the blank line, the
  // blank-looking line and the doubled GO each count as one line.
  const Progress p = Run("up1");
  EXPECT_EQ(p.state, 0) << p.message;
  EXPECT_EQ(p.count, 12);  // eleven lines and the added GO
  // A gauge equal to the count means every line was passed through.
  EXPECT_EQ(p.gauge, 12);
  EXPECT_EQ(p.message, "");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM up_t"), "3");
  EXPECT_EQ(Scalar("SELECT s FROM up_t WHERE n = 1"), "中文");
  EXPECT_EQ(Scalar("SELECT s FROM up_t WHERE n = 2"), "x");
  EXPECT_EQ(Scalar("SELECT n FROM up_t WHERE s = 'x'"), "2");
}

TEST_F(UpgradeTest, AFailingBatchStopsTheScriptAndKeepsWhatRanBefore) {
  WriteScript("up2",
              "CREATE TABLE up_f (n int)\nINSERT INTO up_f VALUES (1)\nGO\n"
              "INSERT INTO no_such_table VALUES (1)\nGO\n"
              "INSERT INTO up_f VALUES (3)\nGO\n");
  // The script has seven lines and already ends in GO, so no GO is added and the count stays at 7.
  const Progress p = Run("up2");
  EXPECT_EQ(p.state, -104);
  EXPECT_EQ(p.count, 7);
  EXPECT_EQ(p.gauge, 4);  // the lines before the failing batch's GO
  EXPECT_THAT(p.message, HasSubstr("no_such_table"));
  // Only the first batch's row remains: the failure ended the job before the third batch.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM up_f"), "1");
}

TEST_F(UpgradeTest, NoJobForAMissingScriptOrANameOutsideTheDataFolder) {
  WriteScript("present", "SELECT 1");
  // A script beside the Data folder, reachable only by a path.
  std::ofstream(data_dir_ / "escape.sql") << "CREATE TABLE escaped (n int)";
  const Variant names[] = {Variant("missing"),   Variant(""),         Variant::Null(),
                           Variant("../escape"), Variant(".."),       Variant("/etc/passwd"),
                           Variant("a\\b"),      Variant("pre\nsent")};
  for (const Variant& name : names) {
    // The call's progress entry comes after this one, and stays untouched.
    const int32_t entry = server_.jobs().AddProgress() + 1;
    EXPECT_EQ(UpdateData(name), -100) << VarToStr(name);
    const Progress p = Guage(entry);
    EXPECT_EQ(p.count, 81);
    EXPECT_EQ(p.gauge, 0);
  }
  // Waiting for the workers makes sure that no job started in the loop could still create the
  // table afterwards.
  server_.jobs().WaitForWorkers();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sysobjects WHERE name = 'escaped'"), "0");
}

TEST_F(UpgradeTest, NoJobWhenTheOdbcDriverIsNotInstalled) {
  WriteScript("present", "SELECT 1");
  settings_.driver.driver = "odbc";
  settings_.driver.odbc_driver = "No Such ODBC Driver";
  // The driver is looked up before any job is queued, so the call returns -101 at once.
  EXPECT_EQ(UpdateData(Variant("present")), -101);
}

TEST_F(UpgradeTest, TheJobConnectsWithTheStoredLogin) {
  WriteScript("up3", "CREATE TABLE up_login (n int)");
  // The job must log in with the password from the settings. A wrong password makes the login fail
  // before any line is counted, so count stays 81 and gauge 0.
  settings_.password = "not-sa's-password";
  const Progress p = Run("up3");
  EXPECT_EQ(p.state, -104);
  EXPECT_EQ(p.count, 81);
  EXPECT_EQ(p.gauge, 0);
  EXPECT_THAT(p.message, HasSubstr("Login failed for user 'sa'"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sysobjects WHERE name = 'up_login'"), "0");
}

TEST_F(UpgradeTest, FailuresBeforeTheBatchesEndTheJobWithTheirMessage) {
  WriteScript("empty", "");
  WriteScript("not_ansi", "SELECT 1\r\n\x81");
  UpgradeSettings base;
  base.UpgradeServer = "(local)";
  base.UpgradeLogin = "sa";
  base.UpgradeDatabase = fixture::kAccountSetDb;
  base.driver = settings_.driver;
  const struct {
    const char* script;
    const char* database;
    const char* message;
  } cases[] = {
      {"empty", fixture::kAccountSetDb, "List index out of bounds (-1)"},
      {"vanished", fixture::kAccountSetDb, "vanished.sql"},  // gone since UpdateData
      {"not_ansi", fixture::kAccountSetDb, "CP936"},
      {"empty", "no_such_db", "no_such_db"},
  };
  for (const auto& c : cases) {
    UpgradeSettings settings = base;
    settings.UpgradeDatabase = c.database;
    settings.script_path = data_dir_ / "Data" / (std::string(c.script) + ".sql");
    const int32_t index = server_.jobs().AddProgress();
    // RunScriptJob is called directly with hand-made settings, which reaches failures that the
    // checks in UpdateData would stop first, such as a script file that does not exist. The entry
    // is read with no wait, so the job is finished by the time the call returns.
    RunScriptJob(server_, index, settings);
    const Progress p = Guage(index);
    EXPECT_EQ(p.state, -104) << c.script;
    EXPECT_EQ(p.count, 81) << c.script;
    EXPECT_EQ(p.gauge, 0) << c.script;
    EXPECT_THAT(p.message, HasSubstr(c.message)) << c.script;
  }
}

TEST_F(UpgradeTest, EachJobKeepsTheDatabaseAndScriptOfItsOwnCall) {
  // Two calls in a row from databases of their own, before either job ran.
  Ok("ChangeDB", {Variant("master")});
  for (const char* db : {"up_a", "up_b"}) {
    Sql(std::string("CREATE DATABASE ") + db);
    WriteScript(db, std::string("CREATE TABLE made_by_") + db + " (n int)");
  }
  Ok("ChangeDB", {Variant("up_a")});
  const int32_t a = UpdateData(Variant("up_a"));
  Ok("ChangeDB", {Variant("up_b")});
  // Both jobs are queued before either one runs. Each must use the database that was current at
  // its own call, not the one that is current when it runs.
  const int32_t b = UpdateData(Variant("up_b"));
  server_.jobs().WaitForWorkers();
  EXPECT_EQ(Guage(a).state, 0);
  EXPECT_EQ(Guage(b).state, 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM up_a..sysobjects WHERE name LIKE 'made_by_%'"), "1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM up_a..sysobjects WHERE name = 'made_by_up_a'"), "1");
  // The session is still in up_b, so the unqualified sysobjects here is up_b's own table.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sysobjects WHERE name LIKE 'made_by_%'"), "1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sysobjects WHERE name = 'made_by_up_b'"), "1");
}

// The upgrade script of the build, on an account set made before the
// templates created the bar-code indexes: the first run creates both, the
// second finds them and changes nothing.
TEST_F(UpgradeTest, PosBarCodeIndexesGivesAnEarlierAccountSetItsIndexesOnce) {
  // Dropping both indexes gives the account set the shape it had before the templates created
  // them.
  Sql("DROP INDEX ptype.ix_ptype_barcode DROP INDEX PtypeColorSize.ix_ptypecolorsize_barcode");
  const std::string wanted =
      "SELECT COUNT(*) FROM sysindexes i JOIN sysobjects o ON o.id = i.id "
      "WHERE (o.name = 'ptype' AND i.name = 'ix_ptype_barcode') "
      "OR (o.name = 'PtypeColorSize' AND i.name = 'ix_ptypecolorsize_barcode')";
  const std::string all = "SELECT COUNT(*) FROM sysindexes";
  ASSERT_EQ(Scalar(wanted), "0");
  const std::string before = Scalar(all);
  fs::create_directories(data_dir_ / "Data");
  fs::copy_file(fs::path(TILLBASE_TEMPLATE_DIR) / "PosBarCodeIndexes.sql",
                data_dir_ / "Data" / "PosBarCodeIndexes.sql");
  for (int run = 1; run <= 2; ++run) {
    const Progress p = Run("PosBarCodeIndexes");
    EXPECT_EQ(p.state, 0) << "run " << run << ": " << p.message;
    EXPECT_EQ(p.gauge, p.count) << "run " << run;
    EXPECT_EQ(Scalar(wanted), "2") << "run " << run;
    // The total index count grows by exactly two after both runs, so the second run created no
    // copy.
    EXPECT_EQ(Scalar(all), std::to_string(std::stoi(before) + 2)) << "run " << run;
  }
}

TEST_F(UpgradeTest, TheEndOfTheServerStopsARunningScript) {
  Sql("CREATE TABLE up_wait (n int)");
  WriteScript("up4", "INSERT INTO up_wait VALUES (1)\nGO\nINSERT INTO up_wait VALUES (2)");
  // The first batch waits for this session's write transaction.
  Ok("TransactionController", {Variant(int32_t(0))});
  // Inserting inside the open transaction keeps a lock on up_wait, so the job's first INSERT waits
  // on it.
  Sql("INSERT INTO up_wait VALUES (0)");
  const int32_t index = UpdateData(Variant("up4"));
  // Until the job is at the first GO (or has failed there already).
  while (Guage(index).gauge < 1 && Guage(index).state == -100) std::this_thread::yield();
  // The blocked batch is cancelled while the transaction still holds its lock. Ending the
  // transaction first would let the waiting INSERT finish and the job carry on.
  server_.CancelRunningStatements();
  Ok("TransactionController", {Variant(int32_t(2))});
  server_.jobs().WaitForWorkers();
  const Progress p = Guage(index);
  EXPECT_EQ(p.state, -104);
  EXPECT_NE(p.message, "");
  // The second batch never ran once the first was cancelled.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM up_wait WHERE n = 2"), "0");
}

class UpgradeConcurrency : public UpgradeTest {};

TEST_F(UpgradeConcurrency, SessionsUpgradingAtOnceEachGetTheirOwnEntryAndDatabase) {
  constexpr int kSessions = 6;
  std::vector<std::unique_ptr<SessionObject>> sessions;
  Ok("ChangeDB", {Variant("master")});
  for (int i = 0; i < kSessions; ++i) {
    const std::string db = "upc_" + std::to_string(i);
    Sql("CREATE DATABASE " + db);
    WriteScript(
        db, "CREATE TABLE mine (n int)\nGO\nINSERT INTO mine VALUES (" + std::to_string(i) + ")");
    sessions.push_back(SessionIn(db));
  }
  std::vector<int32_t> indexes;
  for (const rpc::InvokeResult& r : CallAtOnce(sessions, "UpdateData", [](size_t i) {
         return std::vector<Variant>{Variant("upc_" + std::to_string(i))};
       })) {
    // A failed call is recorded as -1, so the check on distinct indexes fails instead of reading a
    // missing value.
    indexes.push_back(r.Succeeded() ? Out(r, "Param2").ToInt32() : -1);
  }
  server_.jobs().WaitForWorkers();
  // Six distinct indexes mean that no two concurrent calls shared a progress entry.
  EXPECT_EQ(std::set<int32_t>(indexes.begin(), indexes.end()).size(), size_t(kSessions));
  for (int i = 0; i < kSessions; ++i) {
    const Progress p = Guage(indexes[static_cast<size_t>(i)]);
    EXPECT_EQ(p.state, 0) << i << ": " << p.message;
    // The script has three lines; the text does not end in GO, so one is added: 3 + 1 = 4.
    EXPECT_EQ(p.gauge, 4) << i;
    EXPECT_EQ(Scalar("SELECT n FROM upc_" + std::to_string(i) + "..mine"), std::to_string(i));
  }
}

}  // namespace
}  // namespace tillbase::session
