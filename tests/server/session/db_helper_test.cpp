// The database helper on its own, against the embedded database: its
// connection, the database-switch rule, backups over existing files and
// what its failures report.
#include "server/maintenance/db_helper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/query.h"

namespace tillbase::maintenance {
namespace {
namespace fs = std::filesystem;

class DbHelperTest : public ::testing::Test {
 protected:
  DbHelperTest() {
    static int counter = 0;
    dir_ = fs::path(::testing::TempDir()) /
           ("db_helper_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    driver_.data_dir = (dir_ / "engine").string();
    helper_.SetDriverSettings(driver_);
  }
  ~DbHelperTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string LastError() {
    std::string text = "(unset)";
    helper_.GetLastErrorText(text);
    return text;
  }
  // A connection of the test's own, as another client of the server.
  std::vector<std::string> Column(const std::string& sql) {
    db::Connection c(driver_);
    c.SetConnectionString(HelperConnectionString("(local)", "master", "sa", "secret"));
    c.Open();
    db::Query q(&c);
    q.SetSql(sql);
    q.Open();
    std::vector<std::string> values;
    for (q.First(); !q.Eof(); q.Next()) values.push_back(q.Fields(0).AsString());
    return values;
  }

  fs::path dir_;
  db::DriverSettings driver_;
  TcpDbHelper helper_;
};

// The texts go to SQL Server as they are, blanks and line breaks included.
TEST(DbHelperStatements, AreTheServersOwnTexts) {
  EXPECT_EQ(BackupStatement("shop", "/h/BackUp/it's.bak"),
            " Backup DataBase [shop] To Disk='/h/BackUp/it''s.bak' With Format ");
  EXPECT_EQ(BackupStatement("a]b", "f"), " Backup DataBase [a]]b] To Disk='f' With Format ");
  EXPECT_EQ(RestoreStatement("shop", "/h/BackUp/it's.bak"),
            " RESTORE DATABASE shop from disk='/h/BackUp/it''s.bak' with replace\r\n"
            "SELECT @@ERROR\r\n");
  EXPECT_EQ(RestoreStatement("a]b c", "f"),
            " RESTORE DATABASE [a]]b c] from disk='f' with replace\r\nSELECT @@ERROR\r\n");
}

TEST_F(DbHelperTest, FailedConnectReportsTheLayersMessageBehindItsPrefix) {
  ASSERT_TRUE(helper_.Connect("(local)", "sa", "secret")) << LastError();
  EXPECT_EQ(LastError(), "");
  EXPECT_FALSE(helper_.Connect("(local)", "sa", "not the password"));
  const std::string error = LastError();
  EXPECT_EQ(error.rfind(kConnectFailed, 0), 0u) << error;
  EXPECT_GT(error.size(), std::string(kConnectFailed).size());
  EXPECT_FALSE(helper_.connection().Connected());
  // A value that would end its pair in the connection string stays one value.
  EXPECT_FALSE(helper_.Connect("(local)", "sa", "secret;Initial Catalog=tempdb"));
}

// The connection is reopened only for another database name, compared with
// letter case: "Master" is not "master".
TEST_F(DbHelperTest, RunSqlReconnectsOnlyForAnotherDatabaseName) {
  ASSERT_TRUE(helper_.Connect("(local)", "sa", "secret")) << LastError();
  ASSERT_TRUE(helper_.RunSQL("master", "CREATE TABLE spids (n int)")) << LastError();
  for (const char* db : {"master", "master", "Master", "Master", "master"}) {
    ASSERT_TRUE(helper_.RunSQL(db, "INSERT INTO master..spids SELECT @@SPID")) << LastError();
  }
  const auto spids = Column("SELECT n FROM spids");
  ASSERT_EQ(spids.size(), 5u);
  EXPECT_EQ(spids[0], spids[1]);
  EXPECT_NE(spids[1], spids[2]);
  EXPECT_EQ(spids[2], spids[3]);
  EXPECT_NE(spids[3], spids[4]);
}

TEST_F(DbHelperTest, BackupOverwritesWhatTheFileHeld) {
  ASSERT_TRUE(helper_.Connect("(local)", "sa", "secret")) << LastError();
  // A "]" in the name is doubled inside the brackets, a quote in the file
  // name inside the literal.
  ASSERT_TRUE(helper_.RunSQL("master", "CREATE DATABASE [we]]ird]")) << LastError();
  const std::string file = (dir_ / "it's.bak").string();
  std::ofstream(file) << "not a backup";
  EXPECT_TRUE(helper_.Backup("we]ird", file)) << LastError();
  EXPECT_EQ(LastError(), "");
  EXPECT_EQ(helper_.connection().CommandTimeout(), kMaintenanceTimeout);
  EXPECT_EQ(
      Column("RESTORE FILELISTONLY FROM DISK = '" + (dir_ / "it''s.bak").string() + "'").size(),
      2u);
  // Restoring it over the database: its connection in master is not among
  // those ended.
  EXPECT_TRUE(helper_.Restore("we]ird", file, true)) << LastError();
  EXPECT_TRUE(helper_.RunSQL("master", "SELECT 1")) << LastError();
}

TEST_F(DbHelperTest, RestoreFailureKeepsTheServersMessage) {
  ASSERT_TRUE(helper_.Connect("(local)", "sa", "secret")) << LastError();
  ASSERT_TRUE(helper_.RunSQL("master", "CREATE DATABASE shop")) << LastError();
  EXPECT_FALSE(helper_.Restore("shop", (dir_ / "missing.bak").string(), true));
  EXPECT_NE(LastError(), "");
  EXPECT_NE(LastError(), kDatabaseInUse);
  // The next operation starts with a clear text.
  EXPECT_TRUE(helper_.RunSQL("master", "SELECT 1"));
  EXPECT_EQ(LastError(), "");
}

}  // namespace
}  // namespace tillbase::maintenance
