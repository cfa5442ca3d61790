// The two template backups of the build, restored the way a new account set
// is made from them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "templates/template_env.h"

namespace tillbase::templates::testing {
namespace {

namespace fs = std::filesystem;

// Backup paths are built by joining this directory and a file name with '/'.
const std::string kTemplates = TILLBASE_TEMPLATE_DIR;

TEST(TemplateBackups, CarryTheLogicalFileNamesTheRestoreMoves) {
  auto master = TemplateEnv::Get().Connect("master");
  struct Case {
    const char* file;
    const char* data;
    const char* log;
  };
  for (const Case& k : {Case{"KeppaPosBaseData", "KeppaPosBaseDB_data", "KeppaPosBaseDB_log"},
                        Case{"DemoAcnt", "keppaxq_data", "keppaxq_log"}}) {
    SCOPED_TRACE(k.file);
    ASSERT_TRUE(fs::exists(kTemplates + "/" + k.file));
    // RESTORE FILELISTONLY returns one row per file in the backup. Column 0 is the logical name
    // and column 2 the type: D for data, L for log.
    auto rows =
        Rows(*master, "RESTORE FILELISTONLY FROM DISK = '" + kTemplates + "/" + k.file + "'");
    // Exactly two files are expected, because the restore below moves just one data and one log
    // name.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], k.data);
    EXPECT_EQ(rows[0][2], "D");
    EXPECT_EQ(rows[1][0], k.log);
    EXPECT_EQ(rows[1][2], "L");
  }
}

// The restore statement as the account-set creation builds it, into a new
// database with its files in the data directory.
TEST(TemplateBackups, RestoreIntoNewAccountSets) {
  auto& env = TemplateEnv::Get();
  auto master = env.Connect("master");
  const std::string data = env.data_dir() + "/Data";
  // The directory must exist before the restore places the .mdf and .ldf files in it.
  fs::create_directories(data);
  struct Case {
    const char* db;
    const char* file;
    const char* data_name;
    const char* log_name;
    const char* goods;
  };
  for (const Case& k :
       {Case{"zt_empty", "KeppaPosBaseData", "KeppaPosBaseDB_data", "KeppaPosBaseDB_log", "0"},
        Case{"zt_demo", "DemoAcnt", "keppaxq_data", "keppaxq_log", "200"}}) {
    SCOPED_TRACE(k.db);
    const std::string n = k.db;
    // Each MOVE sends a logical file to <data>/<db>.mdf or .ldf. This lets the same backup be
    // restored under several database names without their files clashing.
    engine::BatchResult r =
        master->ExecuteBatch("restore database " + n + " from disk='" + kTemplates + "/" + k.file +
                             "'" + " with move '" + k.data_name + "' to '" + data + "/" + n +
                             ".mdf',move '" + k.log_name + "' to '" + data + "/" + n + ".ldf'");
    ASSERT_FALSE(r.HasError()) << r.FirstError()->text;
    auto c = env.Connect(n);
    // Counts ptype rows with sonnum = 0: none in the empty template, 200 in the demo.
    EXPECT_EQ(Value(*c, "SELECT COUNT(*) FROM ptype WHERE sonnum = 0"), k.goods);
    EXPECT_EQ(Value(*c, "SELECT COUNT(*) FROM vchtype WHERE vchtype = 305"), "1");
    // Both restored sets number type 11 with the XS prefix and start the count at 0001.
    EXPECT_EQ(Value(*c,
                    "DECLARE @n varchar(50) EXEC F_GetVchNumber 0, 11, '2026-07-01', '', @n "
                    "OUTPUT SELECT @n"),
              "XS-20260701-0001");
  }
}

TEST(TemplateBackups, DemoStoreHasSomethingOfEverything) {
  auto& env = TemplateEnv::Get();
  // Creates the demo account set if it is missing, before connecting to it.
  env.EnsureAccountSet("demo", true);
  auto c = env.Connect("demo");
  struct Case {
    const char* query;
    const char* value;
  };
  const Case cases[] = {
      {"SELECT COUNT(*) FROM ktype WHERE sonnum = 0", "3"},
      // Every partner class bit occurs.
      // Three suppliers and the agent that supplies too.
      {"SELECT COUNT(*) FROM btype WHERE sonnum = 0 AND (UserType & 1) <> 0", "4"},
      {"SELECT SUM(DISTINCT UserType & 2) + SUM(DISTINCT UserType & 4) + SUM(DISTINCT UserType & "
       "8) + SUM(DISTINCT UserType & 16) + SUM(DISTINCT UserType & 32) + SUM(DISTINCT UserType & "
       "64) FROM btype WHERE sonnum = 0",
       "126"},
      {"SELECT COUNT(DISTINCT ptypeid) FROM PtypeColorSize", "200"},
      {"SELECT COUNT(*) FROM ptype WHERE sonnum = 0 AND PrePrice1 <= 0", "0"},
      {"SELECT COUNT(DISTINCT ktypeid) FROM goodsstocks", "3"},
      {"SELECT COUNT(*) FROM goodsstocks WHERE qty < 0", "0"},
      {"SELECT COUNT(*) FROM etype WHERE sonnum = 0", "8"},
      {"SELECT COUNT(*) FROM VIPCards", "12"},
      {"SELECT COUNT(*) FROM VipCardTypes", "3"},
      {"SELECT COUNT(*) FROM dlyndx WHERE VchType = 305", "2"},
      {"SELECT COUNT(*) FROM TillbaseSaleIndex WHERE AuditFlag = 0", "0"},
      {"SELECT COUNT(*) FROM PosBarCodeView", "2906"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    EXPECT_EQ(Value(*c, k.query), k.value);
  }
}

}  // namespace
}  // namespace tillbase::templates::testing
