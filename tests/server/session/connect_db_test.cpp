// How ConnectDB and ChangeDB bind the session's connection, on the embedded
// database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "server/session/co_tillbase_server.h"

namespace tillbase::session {
namespace {
namespace fs = std::filesystem;

class ConnectDbTest : public ::testing::Test {
 protected:
  // server_ is built from Options(), which writes data_dir_ and settings_. That works only because
  // both are declared, and so constructed, before server_.
  ConnectDbTest() : server_(Options()), session_(server_) {}
  ~ConnectDbTest() override {
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing inside a destructor.
    fs::remove_all(data_dir_, ec);
  }

  SessionServer::Options Options() {
    // The static counter plus the process id give each fixture instance its own directory, so
    // tests and parallel runs never share engine data.
    static int counter = 0;
    data_dir_ = fs::path(::testing::TempDir()) /
                ("connect_db_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(data_dir_);
    fs::create_directories(data_dir_);
    settings_.server_name = "(local)";
    settings_.login_name = "sa";
    settings_.windows_security = "False";
    settings_.driver.data_dir = data_dir_.string();
    SessionServer::Options o;
    o.home = data_dir_;
    o.companion.program = "no-companion-in-this-test";
    // The lambda returns settings_ at call time, so a test that edits settings_ after construction
    // changes what the next ConnectDB reads.
    o.load_settings = [this] { return settings_; };
    return o;
  }

  // ConnectDB whether or not the database accepts the login.
  void TryConnect(const std::string& name, const std::string& address) {
    // Swallows failed logins so the connection properties, which are set before opening, can still
    // be inspected.
    try {
      session_.ConnectDB(name, address);
    } catch (const std::exception&) {
    }
  }

  fs::path data_dir_;
  ConnectSettings settings_;
  SessionServer server_;
  TCoTillbaseServer session_;
};

TEST_F(ConnectDbTest, SecurityFlagChoosesTheLogin) {
  struct Case {
    std::string flag;
    std::string password;
    bool integrated;
  };
  // Only a case-insensitive exact "true" selects integrated security. A leading blank, "yes" or an
  // empty flag falls back to the SQL login, and a password is ignored under integrated security.
  const Case cases[] = {
      {"true", "", true},     {"True", "", true}, {"TRUE", "pw", true}, {"", "", false},
      {"False", "pw", false}, {"yes", "", false}, {" TRUE", "", false},
  };
  for (const Case& c : cases) {
    settings_.windows_security = c.flag;
    settings_.password = c.password;
    // Every case reconnects the same session. Data Source and Initial Catalog come out the same
    // whichever login kind the flag picks.
    TryConnect("POS1", "10.0.0.1");
    db::Connection& cnn = session_.cnnAdo;
    EXPECT_EQ(cnn.Property("Data Source"), "(local)") << c.flag;
    EXPECT_EQ(cnn.Property("Initial Catalog"), "master") << c.flag;
    if (c.integrated) {
      EXPECT_EQ(cnn.Property("Integrated Security"), "SSPI") << c.flag;
      EXPECT_EQ(cnn.Property("Persist Security Info"), "False") << c.flag;
      EXPECT_FALSE(cnn.HasProperty("User Id")) << c.flag;
      EXPECT_FALSE(cnn.HasProperty("PASSWORD")) << c.flag;
    } else {
      EXPECT_EQ(cnn.Property("Persist Security Info"), "True") << c.flag;
      EXPECT_EQ(cnn.Property("User Id"), "sa") << c.flag;
      EXPECT_FALSE(cnn.HasProperty("Integrated Security")) << c.flag;
      // An empty password leaves the property unset.
      EXPECT_EQ(cnn.HasProperty("PASSWORD"), !c.password.empty()) << c.flag;
    }
  }
}

TEST_F(ConnectDbTest, ClientStartsInMasterWithEmptyPassword) {
  EXPECT_TRUE(session_.ConnectDB("POS1", "10.0.0.1"));
  EXPECT_TRUE(session_.cnnAdo.Connected());
  // KeepConnection must not throw on an open connection; compare the closed connection after a
  // failed ChangeDB.
  EXPECT_NO_THROW(session_.KeepConnection());
  // Compared upper-cased so the letter case the engine reports does not matter.
  EXPECT_EQ(AsciiUpper(session_.cnnAdo.CurrentDatabase()), "MASTER");
}

TEST_F(ConnectDbTest, InternalConnectionUsesTheJobDatabase) {
  session_.SetJobDatabaseName("master");
  // Name and address both "256" mark the internal connection, which opens in the job database.
  // With "master" as that database the connect succeeds.
  EXPECT_TRUE(session_.ConnectDB("256", "256"));
  EXPECT_EQ(session_.cnnAdo.DefaultDatabase(), "master");
  EXPECT_EQ(session_.cnnAdo.Property("Initial Catalog"), "master");

  session_.SetJobDatabaseName("job_db_that_is_not_master");
  // The job database does not exist, so opening may fail; TryConnect lets the catalog property be
  // checked anyway.
  TryConnect("256", "256");
  EXPECT_EQ(session_.cnnAdo.Property("Initial Catalog"), "job_db_that_is_not_master");
  TryConnect("256", "10.0.0.1");  // one "256" only: an ordinary client
  EXPECT_EQ(session_.cnnAdo.Property("Initial Catalog"), "master");
}

TEST_F(ConnectDbTest, ChangeDbKeepsTheLoginAndFailsClosed) {
  ASSERT_TRUE(session_.ConnectDB("POS1", "10.0.0.1"));
  bool result = false;
  // result is an out parameter. On success the login stays sa and only the default database
  // changes.
  session_.ChangeDB("MASTER", result);
  EXPECT_TRUE(result);
  EXPECT_EQ(session_.cnnAdo.Property("User Id"), "sa");
  EXPECT_EQ(session_.cnnAdo.DefaultDatabase(), "MASTER");

  result = true;
  // A missing database throws, clears result and leaves the connection closed, so a later
  // KeepConnection throws instead of running against the wrong database.
  EXPECT_THROW(session_.ChangeDB("no_such_database", result), std::runtime_error);
  EXPECT_FALSE(result);
  EXPECT_FALSE(session_.cnnAdo.Connected());
  EXPECT_THROW(session_.KeepConnection(), std::runtime_error);
}

TEST_F(ConnectDbTest, TransactionsBelongToTheSession) {
  ASSERT_TRUE(session_.ConnectDB("POS1", "10.0.0.1"));
  // 0 starts a transaction on the session's own connection; 1 and 2 each end it, and 3 changes
  // nothing.
  session_.TransactionController(0);
  EXPECT_TRUE(session_.cnnAdo.InTransaction());
  session_.TransactionController(3);  // does nothing
  EXPECT_TRUE(session_.cnnAdo.InTransaction());
  session_.TransactionController(1);
  EXPECT_FALSE(session_.cnnAdo.InTransaction());
  session_.TransactionController(0);
  session_.TransactionController(2);
  EXPECT_FALSE(session_.cnnAdo.InTransaction());
}

TEST_F(ConnectDbTest, ResolveServerNameOnlyForLocalNames) {
  // A name that is not local comes back unchanged without touching the database, which is why this
  // works before ConnectDB.
  EXPECT_EQ(session_.ResolveServerName("SHOPSRV"), "SHOPSRV");  // no query needed
  ASSERT_TRUE(session_.ConnectDB("POS1", "10.0.0.1"));
  // Local names need the connection: they are replaced by a name queried from the server, so the
  // result must be non-empty and differ from the input.
  for (const char* local : {"127.0.0.1", "localhost", "LocalHost"}) {
    std::string resolved;
    try {
      resolved = session_.ResolveServerName(local);
    } catch (const std::exception& e) {
      if (std::string(e.what()).find("SERVERPROPERTY") != std::string::npos ||
          std::string(e.what()).find("serverproperty") != std::string::npos) {
        // Only an error naming SERVERPROPERTY skips; any other exception is rethrown and fails the
        // test.
        GTEST_SKIP() << "the embedded engine lacks SERVERPROPERTY yet: " << e.what();
      }
      throw;
    }
    EXPECT_FALSE(resolved.empty()) << local;
    EXPECT_NE(resolved, local) << local;
  }
}

// The query time-out the host read at start governs the statements clients
// run; the server-level command and the connection keep no limit.
TEST(CommandTimeoutTest, StoredTimeOutReachesTheClientStatements) {
  // Using 45 alongside 0 shows the configured value is passed through, not a default that happens
  // to match.
  for (int seconds : {0, 45}) {
    SessionServer::Options o;
    o.home = ::testing::TempDir();
    o.companion.program = "no-companion-in-this-test";
    o.command_timeout = seconds;
    // Each iteration builds its own server and session, so only that iteration's command_timeout
    // applies.
    SessionServer server(std::move(o));
    TCoTillbaseServer session(server);
    for (const db::DataSet* ds : std::initializer_list<const db::DataSet*>{
             &session.sp_Execute, &session.sp_Open, &session.qry_Execute, &session.qry_Open,
             &session.qry_BaseSelect, &session.sp_BaseSelect, &session.qScheduler,
             &session.qPersonalNote, &session.qCustomerNote, &session.ADOQuery2,
             &session.qResource}) {
      EXPECT_EQ(ds->CommandTimeout(), seconds);
    }
    EXPECT_EQ(session.cmd_DDL.CommandTimeout(), 0);
    EXPECT_EQ(session.cnnAdo.CommandTimeout(), 0);
  }
}

}  // namespace
}  // namespace tillbase::session
