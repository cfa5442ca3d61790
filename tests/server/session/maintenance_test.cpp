// Backups with their catalogue, restores and account sets as clients call
// them, on the embedded database: the helper's statements, the catalogue
// file, the refusals and what becomes of the sessions' connections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/query.h"
#include "server/maintenance/db_helper.h"
#include "server/session/counting_window.h"
#include "server/session/session_calls.h"
#include "server/session/session_object.h"
#include "shared/codepage.h"
#include "shared/ole_date.h"

namespace tillbase::session {
namespace {
namespace fs = std::filesystem;

constexpr const char* kSaPassword = "Pw0rd";

using testing::CountingWindow;

// One client: a session object called through the type library.
class Client : public SessionCalls {
 public:
  explicit Client(SessionServer& server) : object_(server) {}
  SessionObject& CalledObject() override { return object_; }
  TCoTillbaseServer& session() { return object_.session(); }

  using SessionCalls::Call;
  using SessionCalls::ErrorOf;
  using SessionCalls::Ok;
  using SessionCalls::Out;
  using SessionCalls::Sql;

  // BackUpDataBase's result code; its text goes to `message`.
  int32_t Backup(const std::string& name, const std::string& zt = "Main store") {
    rpc::InvokeResult r = Ok("BackUpDataBase", {Variant(name), Variant(zt)});
    message = VarToStr(Out(r, "Param4"));
    return Out(r, "Param3").ToInt32();
  }
  int32_t Restore(const std::string& name) {
    rpc::InvokeResult r = Ok("RestoreDataBase", {Variant(name)});
    message = VarToStr(Out(r, "sErrorMsg"));
    return Out(r, "nRet").ToInt32();
  }
  int32_t CreateZT(const std::string& db, const Variant& demo, const std::string& full = "Shop") {
    rpc::InvokeResult r =
        Ok("CreateZT", {Variant("u"), Variant("p"), Variant(full), Variant(db), demo});
    message = VarToStr(Out(r, "sErrorMsg"));
    return Out(r, "nRet").ToInt32();
  }
  int32_t DeleteZT(const std::string& login, const std::string& password, int32_t order) {
    rpc::InvokeResult r = Ok("DeleteZT", {Variant(login), Variant(password), Variant(order)});
    return Out(r, "Param4").ToInt32();
  }

  // The first value of a query on the session's connection, as text.
  std::string One(const std::string& sql) {
    db::Query q(&session().cnnAdo);
    q.SetSql(sql);
    q.Open();
    return q.Fields(0).AsString();
  }
  std::string Database() { return session().cnnAdo.CurrentDatabase(); }
  bool Connected() { return session().cnnAdo.Connected(); }

  std::string message;

 private:
  SessionObject object_;
};

class MaintenanceTest : public ::testing::Test {
 protected:
  MaintenanceTest() : clock_(EncodeDateTime({2024, 3, 5, 14, 7, 9})), server_(Options()) {
    server_.SetMainWindow(&window_);
  }
  ~MaintenanceTest() override {
    server_.SetMainWindow(nullptr);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  SessionServer::Options Options() {
    static int counter = 0;
    home_ = fs::path(::testing::TempDir()) /
            ("maintenance_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(home_);
    fs::create_directories(home_ / "BackUp");
    fs::create_directories(home_ / "Data");
    settings_.server_name = "(local)";
    settings_.login_name = "sa";
    settings_.password = kSaPassword;
    settings_.windows_security = "False";
    settings_.driver.data_dir = (home_ / "Data" / "engine").string();
    SessionServer::Options o;
    o.home = home_;
    o.clock = &clock_;
    o.companion.program = "no-companion-in-this-test";
    o.companion.pause = [](std::chrono::milliseconds) {};
    o.load_settings = [this] {
      std::lock_guard lock(mutex_);
      return settings_;
    };
    o.restore_pause = [this](std::chrono::milliseconds wait) {
      std::lock_guard lock(mutex_);
      pauses_.push_back(wait);
    };
    return o;
  }

  // A connected client, moved to `database` when one is given.
  std::unique_ptr<Client> NewClient(const std::string& database = "") {
    auto c = std::make_unique<Client>(server_);
    c->Ok("ConnectDB", {Variant("POS1"), Variant("10.0.0.1")});
    if (!database.empty()) c->Ok("ChangeDB", {Variant(database)});
    return c;
  }
  // A client in a new database `name` whose table goods holds `rows` rows.
  std::unique_ptr<Client> Shop(const std::string& name, int rows) {
    auto c = NewClient();
    c->Sql("CREATE DATABASE " + name);
    c->Ok("ChangeDB", {Variant(name)});
    c->Sql("CREATE TABLE goods (id int)");
    for (int i = 0; i < rows; ++i) c->Sql("INSERT INTO goods VALUES (" + std::to_string(i) + ")");
    return c;
  }

  fs::path BackupDir() const { return home_ / "BackUp"; }
  fs::path CataloguePath() const { return BackupDir() / "BackUp.INI"; }
  std::string CatalogueText() const {
    std::ifstream in(CataloguePath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteCatalogue(const std::string& text) {
    std::ofstream(CataloguePath(), std::ios::binary | std::ios::trunc) << text;
  }
  // GetBackupInfo's rows, each value as text.
  std::vector<std::vector<std::string>> Info(Client& c) {
    rpc::InvokeResult r = c.Ok("GetBackupInfo", {Variant()});
    std::vector<std::vector<std::string>> rows;
    const Variant info = Client::Out(r, "BackupInfo");
    if (!VarIsArray(info)) return rows;
    for (int32_t i = 0; i < info.Count(); ++i) {
      std::vector<std::string> row;
      for (int32_t k = 0; k < 4; ++k) row.push_back(VarToStr(info.At(i).At(k)));
      rows.push_back(row);
    }
    return rows;
  }
  void CopyTemplates() {
    for (const char* t : {"KeppaPosBaseData", "DemoAcnt"}) {
      fs::copy_file(fs::path(TILLBASE_TEMPLATE_DIR) / t, home_ / "Data" / t,
                    fs::copy_options::overwrite_existing);
    }
  }
  void SetSettings(const std::function<void(ConnectSettings&)>& change) {
    std::lock_guard lock(mutex_);
    change(settings_);
  }
  std::vector<std::chrono::milliseconds> Pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

  FixedClock clock_;
  fs::path home_;
  std::mutex mutex_;
  ConnectSettings settings_;
  std::vector<std::chrono::milliseconds> pauses_;
  CountingWindow window_;
  SessionServer server_;
};

TEST_F(MaintenanceTest, BackupsAreRecordedInTheCatalogueInTheOrderFirstMade) {
  auto a = Shop("shop", 3);
  EXPECT_EQ(a->Backup("first.bak", "总店"), 0) << a->message;
  EXPECT_EQ(a->Backup("second.bak", "Branch"), 0) << a->message;
  EXPECT_TRUE(fs::exists(BackupDir() / "first.bak"));
  EXPECT_EQ(CatalogueText(), "[first.bak]\r\nDATABASENAME=shop\r\nZTNAME=" + Utf8ToAnsi("总店") +
                                 "\r\nBACKUPNAME=first.bak\r\nDATE=2024-03-05\r\n"
                                 "[second.bak]\r\nDATABASENAME=shop\r\nZTNAME=Branch\r\n"
                                 "BACKUPNAME=second.bak\r\nDATE=2024-03-05\r\n");

  // A name whose file exists is refused; neither file nor catalogue change.
  const std::string catalogue = CatalogueText();
  const auto written = fs::last_write_time(BackupDir() / "first.bak");
  EXPECT_EQ(a->Backup("first.bak", "Other"), -1);
  // In any letter case: the catalogue's sections do not tell them apart.
  EXPECT_EQ(a->Backup("FIRST.Bak", "Other"), -1);
  EXPECT_EQ(CatalogueText(), catalogue);
  EXPECT_EQ(fs::last_write_time(BackupDir() / "first.bak"), written);

  // Once the file is gone the name is usable again; its section changes in
  // place and keeps its position.
  fs::remove(BackupDir() / "first.bak");
  clock_.Set(EncodeDateTime({2024, 3, 6, 9, 0, 0}));
  EXPECT_EQ(a->Backup("first.bak", "Again"), 0) << a->message;
  EXPECT_EQ(Info(*a), (std::vector<std::vector<std::string>>{
                          {"shop", "Again", "first.bak", "2024-03-06"},
                          {"shop", "Branch", "second.bak", "2024-03-05"}}));

  // DeleteBackup drops the section only; the file stays, so the name stays
  // refused. An unknown name changes nothing.
  a->Ok("DeleteBackup", {Variant("first.bak")});
  a->Ok("DeleteBackup", {Variant("never.bak")});
  EXPECT_EQ(
      Info(*a),
      (std::vector<std::vector<std::string>>{{"shop", "Branch", "second.bak", "2024-03-05"}}));
  EXPECT_TRUE(fs::exists(BackupDir() / "first.bak"));
  EXPECT_EQ(a->Backup("first.bak"), -1);
}

TEST_F(MaintenanceTest, RestoreEndsTheConnectionsToItsDatabaseAndNoOthers) {
  auto a = Shop("shop", 3);
  auto b = NewClient("shop");
  a->Sql("CREATE DATABASE depot");
  auto c = NewClient("depot");
  ASSERT_EQ(a->Backup("shop.bak"), 0) << a->message;
  a->Sql("DELETE FROM goods");

  // The file is found in any letter case.
  EXPECT_EQ(a->Restore("Shop.BAK"), 0) << a->message;
  EXPECT_EQ(a->message, "");
  EXPECT_EQ(Pauses(), std::vector<std::chrono::milliseconds>{kRestorePause});
  // The caller's connection is closed and defaults to master.
  EXPECT_FALSE(a->Connected());
  EXPECT_EQ(a->session().cnnAdo.DefaultDatabase(), "master");
  // Another client's connection to the database was ended; one in another
  // database goes on.
  EXPECT_NE(b->ErrorOf("ExecuteSQL", {Variant("SELECT 1")}), "(succeeded)");
  EXPECT_EQ(c->ErrorOf("ExecuteSQL", {Variant("SELECT 1")}), "(succeeded)");
  // The rows are back.
  a->Ok("ChangeDB", {Variant("shop")});
  EXPECT_EQ(a->One("SELECT COUNT(*) FROM goods"), "3");
}

TEST_F(MaintenanceTest, RestoreRefusals) {
  auto a = Shop("shop", 1);
  ASSERT_EQ(a->Backup("shop.bak"), 0) << a->message;

  // Two users counted: nothing happens to the connection.
  window_.SetUserCount(2);
  EXPECT_EQ(a->Restore("shop.bak"), -10);
  EXPECT_EQ(a->Restore("../shop.bak"), -10);  // counted before the name is looked at
  EXPECT_TRUE(a->Connected());
  EXPECT_EQ(a->Database(), "shop");
  EXPECT_TRUE(Pauses().empty());

  // A session still in master has no account set to restore; the other
  // clients there keep their connections.
  auto m = NewClient();
  auto other = NewClient();
  ASSERT_EQ(m->Backup("master.bak"), 0) << m->message;
  window_.SetUserCount(1);
  EXPECT_EQ(m->Restore("master.bak"), -8);
  EXPECT_NE(m->message.find("system database 'master'"), std::string::npos) << m->message;
  EXPECT_TRUE(m->Connected());
  EXPECT_EQ(other->ErrorOf("ExecuteSQL", {Variant("SELECT 1")}), "(succeeded)");
  EXPECT_TRUE(Pauses().empty());

  // No such file: found out only after the connection was closed, which
  // keeps its default database.
  EXPECT_EQ(a->Restore("missing.bak"), -1);
  EXPECT_FALSE(a->Connected());
  EXPECT_EQ(a->session().cnnAdo.DefaultDatabase(), "shop");
  EXPECT_EQ(Pauses().size(), 1u);
}

TEST_F(MaintenanceTest, WindowsAuthenticationIsRefusedByEveryMaintenanceMethod) {
  CopyTemplates();
  auto a = Shop("shop", 1);
  ASSERT_EQ(a->Backup("shop.bak"), 0) << a->message;
  SetSettings([](ConnectSettings& s) { s.windows_security = "true"; });
  EXPECT_EQ(a->Backup("other.bak"), -2);
  EXPECT_EQ(a->Restore("shop.bak"), -2);
  EXPECT_EQ(a->CreateZT("zt_new", Variant(int32_t(0))), -2);
  EXPECT_EQ(a->DeleteZT("sa", kSaPassword, 1), -2);
  // Checked before the names are.
  EXPECT_EQ(a->Restore("../shop.bak"), -2);
  EXPECT_EQ(a->CreateZT("no plain name", Variant(int32_t(0))), -2);
  EXPECT_FALSE(fs::exists(BackupDir() / "other.bak"));
  EXPECT_TRUE(a->Connected());
  EXPECT_EQ(a->Database(), "shop");
}

TEST_F(MaintenanceTest, HelperFailuresComeBackWithTheHelpersMessage) {
  auto a = Shop("shop", 1);
  ASSERT_EQ(a->Backup("shop.bak"), 0) << a->message;
  const std::string catalogue = CatalogueText();
  SetSettings([](ConnectSettings& s) { s.password = "wrong"; });
  EXPECT_EQ(a->Backup("other.bak"), -8);
  EXPECT_EQ(a->message.rfind(maintenance::kConnectFailed, 0), 0u) << a->message;
  EXPECT_FALSE(fs::exists(BackupDir() / "other.bak"));
  EXPECT_EQ(CatalogueText(), catalogue);
  EXPECT_EQ(a->Restore("shop.bak"), -8);
  EXPECT_EQ(a->message.rfind(maintenance::kConnectFailed, 0), 0u) << a->message;
}

// A backup the catalogue cannot record fails the call and leaves no file
// behind that would block its name.
TEST_F(MaintenanceTest, ABackupTheCatalogueCannotRecordLeavesNoFile) {
  auto a = Shop("shop", 1);
  ASSERT_EQ(a->Backup("keep.bak"), 0) << a->message;
  const std::string catalogue = CatalogueText();
  EXPECT_EQ(a->ErrorOf("BackUpDataBase", {Variant("x.bak"), Variant("two\nlines")}),
            "The value of key 'ZTNAME' holds a line break");
  EXPECT_NE(a->ErrorOf("BackUpDataBase", {Variant("x.bak"), Variant("emoji \xF0\x9F\x98\x80")}),
            "(succeeded)");
  EXPECT_FALSE(fs::exists(BackupDir() / "x.bak"));
  EXPECT_EQ(CatalogueText(), catalogue);
  EXPECT_EQ(a->Backup("x.bak"), 0) << a->message;
}

// Names that would leave the backup directory or that the catalogue cannot
// hold are refused before anything happens.
TEST_F(MaintenanceTest, BackupNamesThatAreNoPlainFileNamesTouchNothing) {
  auto a = Shop("shop", 1);
  ASSERT_EQ(a->Backup("keep.bak"), 0) << a->message;
  const std::string catalogue = CatalogueText();
  const std::vector<std::string> names = {
      "",          ".",        "..",          "../escaped.bak",         "/tmp/abs.bak",
      "sub/x.bak", "a\\b.bak", "line\nbreak", std::string("nul\0x", 5), "tab\tx",
      "bracket]x", " lead",    "trail "};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(a->Backup(name), -1);
    EXPECT_EQ(a->Restore(name), -1);
    EXPECT_TRUE(a->Connected());
    EXPECT_EQ(a->Database(), "shop");
    a->Ok("DeleteBackup", {Variant(name)});
  }
  EXPECT_EQ(CatalogueText(), catalogue);
  EXPECT_TRUE(Pauses().empty());
  EXPECT_FALSE(fs::exists(home_ / "escaped.bak"));
  EXPECT_FALSE(fs::exists("/tmp/abs.bak"));
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(BackupDir())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2u);  // keep.bak and the catalogue
}

TEST_F(MaintenanceTest, CheckBackUpCountsTheDaysSinceTheLastSection) {
  auto a = NewClient();
  const int since_1999 = static_cast<int>(EncodeDate(2024, 3, 5) - EncodeDate(1999, 1, 1));
  struct Case {
    const char* catalogue;  // nullptr: no file
    int days;
    bool due;
  };
  const Case cases[] = {
      {nullptr, 0, true},
      {nullptr, since_1999, true},
      {nullptr, since_1999 + 1, false},
      {"", since_1999, true},
      // The last section counts, not the latest date.
      {"[a]\r\nDATE=2024-03-01\r\n[b]\r\nDATE=2024-03-04\r\n", 1, true},
      {"[a]\r\nDATE=2024-03-01\r\n[b]\r\nDATE=2024-03-04\r\n", 2, false},
      {"[b]\r\nDATE=2024-03-04\r\n[a]\r\nDATE=2024-03-01\r\n", 4, true},
      // A date after today: not even Days 0 is due.
      {"[a]\r\nDATE=2024-03-06\r\n", 0, false},
      // Characters 5 and 8 are not looked at.
      {"[a]\r\nDATE=2024/03/05\r\n", 0, true},
      {"[a]\r\nDATE=2024/03/05\r\n", 1, false},
      // No DATE, or none that reads: 1999-01-01.
      {"[a]\r\nDATABASENAME=x\r\n", since_1999, true},
      {"[a]\r\nDATABASENAME=x\r\n", since_1999 + 1, false},
      {"[a]\r\nDATE=2024-13-01\r\n", since_1999, true},
      {"[a]\r\nDATE=2024-3-5\r\n", since_1999 + 1, false},
      // A short text gives what stands at the positions.
      {"[a]\r\nDATE=2024-03-5\r\n", 0, true},
      {"[a]\r\nDATE=2024-03-5\r\n", 1, false},
      {"[a]\r\nDATE=2024-03\r\n", since_1999, true},
      {"[a]\r\nDATE=2024-02-30\r\n", since_1999, true},
      {"[a]\r\nDATE=\xff\xff\r\n", since_1999, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.catalogue ? k.catalogue : "(no file)") + " days " +
                 std::to_string(k.days));
    fs::remove(CataloguePath());
    if (k.catalogue != nullptr) WriteCatalogue(k.catalogue);
    rpc::InvokeResult r = a->Ok("CheckBackUp", {Variant(int32_t(k.days))});
    EXPECT_EQ(r.retval, Variant(k.due));
  }
}

TEST_F(MaintenanceTest, GetBackupInfoWithoutSectionsIsFalseAndNull) {
  auto a = NewClient();
  for (const char* catalogue : {static_cast<const char*>(nullptr), "", "; only a comment\r\n"}) {
    fs::remove(CataloguePath());
    if (catalogue != nullptr) WriteCatalogue(catalogue);
    rpc::InvokeResult r = a->Ok("GetBackupInfo", {Variant(int32_t(5))});
    EXPECT_EQ(r.retval, Variant(false));
    EXPECT_TRUE(Client::Out(r, "BackupInfo").IsNull());
  }
  WriteCatalogue("[x.bak]\r\nBACKUPNAME=x.bak\r\n");
  EXPECT_EQ(Info(*a), (std::vector<std::vector<std::string>>{{"", "", "x.bak", ""}}));
}

TEST_F(MaintenanceTest, CreateZtRestoresTheTemplateAndListsTheAccountSet) {
  CopyTemplates();
  auto a = NewClient();
  a->Ok("GetZT", {});
  a->Ok("GetZT", {});  // a second time changes nothing
  a->Sql("CREATE DATABASE shop");
  struct Case {
    const char* db;
    Variant is_demo;
    const char* goods;
  };
  const Case cases[] = {{"zt_empty", Variant(int32_t(0)), "0"},
                        {"zt_false", Variant(false), "0"},
                        {"zt_demo", Variant(true), "200"},
                        {"zt_two", Variant(int32_t(2)), "200"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.db);
    a->Ok("ChangeDB", {Variant("shop")});
    EXPECT_EQ(a->CreateZT(k.db, k.is_demo, "O'Brien's 店"), 0) << a->message;
    EXPECT_EQ(a->Database(), "master");
    EXPECT_TRUE(fs::exists(home_ / "Data" / (std::string(k.db) + ".mdf")));
    EXPECT_EQ(a->One("SELECT fullname FROM KeppaPosZt WHERE dbname = '" + std::string(k.db) + "'"),
              "O'Brien's 店");
    EXPECT_EQ(a->One(std::string("SELECT COUNT(*) FROM ") + k.db + "..ptype WHERE sonnum = 0"),
              k.goods);
  }
  EXPECT_EQ(a->One("SELECT COUNT(*) FROM KeppaPosZt"), "4");

  // A database of that name exists: nothing is restored or listed, and the
  // session is in master all the same.
  a->Ok("ChangeDB", {Variant("shop")});
  EXPECT_EQ(a->CreateZT("zt_demo", Variant(int32_t(0))), kDatabaseExists);
  EXPECT_EQ(a->Database(), "master");
  EXPECT_EQ(a->One("SELECT COUNT(*) FROM KeppaPosZt"), "4");
  EXPECT_EQ(a->One("SELECT COUNT(*) FROM zt_demo..ptype WHERE sonnum = 0"), "200");
}

// The entry cannot be written: the call fails and the database it restored
// goes again, so the name can be used once the cause is mended.
TEST_F(MaintenanceTest, CreateZtWithoutACatalogueEntryLeavesNoDatabase) {
  CopyTemplates();
  auto a = NewClient();
  EXPECT_THAT(a->ErrorOf("CreateZT", {Variant("u"), Variant("p"), Variant("Shop"),
                                      Variant("zt_new"), Variant(int32_t(0))}),
              ::testing::HasSubstr("KeppaPosZt"));
  a->Ok("GetZT", {});
  EXPECT_THAT(a->ErrorOf("CreateZT", {Variant("u"), Variant("p"), Variant(std::string(51, 'x')),
                                      Variant("zt_new"), Variant(int32_t(0))}),
              ::testing::HasSubstr("truncated"));
  EXPECT_EQ(a->One("SELECT COUNT(*) FROM sysdatabases WHERE name = 'zt_new'"), "0");
  EXPECT_FALSE(fs::exists(home_ / "Data" / "zt_new.mdf"));
  EXPECT_EQ(a->CreateZT("zt_new", Variant(int32_t(0)), std::string(50, 'x')), 0) << a->message;
  EXPECT_EQ(a->One("SELECT COUNT(*) FROM KeppaPosZt WHERE dbname = 'zt_new'"), "1");
}

TEST_F(MaintenanceTest, CreateZtRefusesDatabaseNamesThatAreNoPlainIdentifiers) {
  CopyTemplates();
  auto a = Shop("shop", 1);
  const std::string databases = a->One("SELECT COUNT(*) FROM master..sysdatabases");
  const std::vector<std::string> names = {
      "", "1shop", "shop-1", "shop 1", "a'b", "x;drop database shop", "店铺", std::string(51, 'a')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(a->CreateZT(name, Variant(int32_t(0))), -8);
    EXPECT_NE(a->message.find("Invalid account-set database name"), std::string::npos);
    EXPECT_EQ(a->Database(), "shop");  // not even moved to master
  }
  EXPECT_EQ(a->One("SELECT COUNT(*) FROM master..sysdatabases"), databases);
  // The longest name allowed.
  const std::string longest = "z" + std::string(49, '9');
  a->Ok("ChangeDB", {Variant("master")});
  a->Ok("GetZT", {});
  EXPECT_EQ(a->CreateZT(longest, Variant(int32_t(0))), 0) << a->message;
}

TEST_F(MaintenanceTest, DeleteZtChecksTheServersLogin) {
  auto a = NewClient();
  a->Ok("GetZT", {});
  a->Sql("INSERT INTO KeppaPosZt (dbname, fullname) VALUES ('a', 'A')");
  a->Sql("INSERT INTO KeppaPosZt (dbname, fullname) VALUES ('b', 'B')");
  struct Case {
    const char* login;
    std::string password;
    int32_t order;
    int32_t result;
    const char* left;  // entries left afterwards
  };
  const Case cases[] = {
      {"sa", "pw0rd", 1, -1, "2"},  // the password's case counts
      {"sa", "", 1, -1, "2"},          {"admin", kSaPassword, 1, -1, "2"},
      {"SA", kSaPassword, 1, 0, "1"},   // the login's does not
      {"sa", kSaPassword, 99, 0, "1"},  // no such entry: still done
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.login) + "/" + k.password);
    EXPECT_EQ(a->DeleteZT(k.login, k.password, k.order), k.result);
    EXPECT_EQ(a->One("SELECT COUNT(*) FROM KeppaPosZt"), k.left);
  }
  EXPECT_EQ(a->One("SELECT dbname FROM KeppaPosZt"), "b");
}

// Maintenance calls of two sessions at once share the helper's one
// connection; its lease keeps each caller's sequence whole.
class MaintenanceConcurrency : public MaintenanceTest {};

TEST_F(MaintenanceConcurrency, TwoSessionsBackUpAndRestoreTheirOwnDatabases) {
  constexpr int kRounds = 4;
  std::vector<std::unique_ptr<Client>> clients;
  clients.push_back(Shop("shop1", 1));
  clients.push_back(Shop("shop2", 2));
  std::vector<std::thread> threads;
  for (int n = 1; n <= 2; ++n) {
    threads.emplace_back([&, n] {
      Client& c = *clients[n - 1];
      const std::string db = "shop" + std::to_string(n);
      for (int i = 0; i < kRounds; ++i) {
        const std::string name = db + "_" + std::to_string(i) + ".bak";
        EXPECT_EQ(c.Backup(name), 0) << c.message;
        c.Sql("DELETE FROM goods");
        EXPECT_EQ(c.Restore(name), 0) << c.message;
        c.Ok("ChangeDB", {Variant(db)});
        EXPECT_EQ(c.One("SELECT COUNT(*) FROM goods"), std::to_string(n));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  auto rows = Info(*clients[0]);
  ASSERT_EQ(rows.size(), 2u * kRounds);
  for (const auto& row : rows) EXPECT_EQ(row[2].substr(0, 5), row[0]) << row[2];
}

// Two sessions backing up different databases to one name at once: one
// gets the name, the other -1, and the catalogue names the database that is
// in the file.
TEST_F(MaintenanceConcurrency, OneNameIsBackedUpOnceWhenTwoSessionsRaceForIt) {
  std::vector<std::unique_ptr<Client>> clients;
  clients.push_back(Shop("shop1", 1));
  clients.push_back(Shop("shop2", 2));
  for (int round = 0; round < 4; ++round) {
    const std::string name = "race" + std::to_string(round) + ".bak";
    std::barrier start(2);
    int32_t results[2] = {99, 99};
    std::vector<std::thread> threads;
    for (int n = 0; n < 2; ++n) {
      threads.emplace_back([&, n] {
        start.arrive_and_wait();
        results[n] = clients[static_cast<size_t>(n)]->Backup(name);
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(std::min(results[0], results[1]), -1) << round;
    ASSERT_EQ(std::max(results[0], results[1]), 0) << round;
    const std::string winner = results[0] == 0 ? "shop1" : "shop2";
    EXPECT_EQ(Info(*clients[0]).back(),
              (std::vector<std::string>{winner, "Main store", name, "2024-03-05"}));
  }
}

}  // namespace
}  // namespace tillbase::session
