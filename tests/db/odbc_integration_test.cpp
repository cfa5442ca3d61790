// The ODBC driver end to end. It runs against the server that
// TILLBASE_TEST_ODBC names (a DSN such as "shop", or a connection string
// "DRIVER=FreeTDS;SERVER=host;PORT=1433;UID=sa;PWD=..."), else against the
// engine's own TDS listener started in this process and reached through
// FreeTDS's ODBC driver (tdsodbc) with a private odbcinst.ini and
// freetds.conf. Skipped only when neither is available.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "db/connection.h"
#include "db/db_fixture.h"
#include "db/embedded/over_tds.h"
#include "db/errors.h"
#include "db/query.h"
#include "db/stored_proc.h"
#include "engine/engine.h"
#include "engine/tds/listener.h"
#include "shared/ole_date.h"
#include "shared/proc_runner.h"

namespace tillbase::db {
namespace {

constexpr const char* kListenerPassword = "Odbc#Test1";

using db::embedded::TdsOdbcLibrary;

// The engine behind its TDS listener, once per test process. The driver
// manager and FreeTDS find their configuration through ODBCSYSINI and
// FREETDSCONF, set before the first connection.
class LocalTdsServer {
 public:
  static LocalTdsServer* Get() {
    static std::unique_ptr<LocalTdsServer> server = []() -> std::unique_ptr<LocalTdsServer> {
      const std::string library = TdsOdbcLibrary();
      if (library.empty()) return nullptr;
      return std::unique_ptr<LocalTdsServer>(new LocalTdsServer(library));
    }();
    return server.get();
  }

  uint16_t port() const { return listener_->port(); }

 private:
  explicit LocalTdsServer(const std::string& library) {
    std::ofstream(dir_.path() + "/odbcinst.ini")
        << "[FreeTDS]\nDescription = FreeTDS\nDriver = " << library << "\n";
    std::ofstream(dir_.path() + "/freetds.conf") << "[global]\n\ttds version = 7.4\n"
                                                 << "\tclient charset = UTF-8\n";
    setenv("ODBCSYSINI", dir_.path().c_str(), 1);
    setenv("FREETDSCONF", (dir_.path() + "/freetds.conf").c_str(), 1);
    engine::EngineOptions options;
    options.data_dir = dir_.path() + "/data";
    options.sa_password = kListenerPassword;
    engine_ = engine::Engine::Open(options);
    engine::tds::ListenerOptions listen;
    listen.port = 0;
    listener_ = std::make_unique<engine::tds::Listener>(engine_, listen);
  }

  testing::TempDir dir_;
  std::shared_ptr<engine::Engine> engine_;
  std::unique_ptr<engine::tds::Listener> listener_;
};

// An open ODBC connection to the suite's server, in master.
std::unique_ptr<Connection> OpenOdbc() {
  DriverSettings settings;
  settings.driver = "odbc";
  const char* target = std::getenv("TILLBASE_TEST_ODBC");
  LocalTdsServer* local = nullptr;
  if (target != nullptr && *target != '\0') {
    std::string text = target;
    settings.odbc_extra = text.find('=') == std::string::npos ? "DSN=" + text : text;
  } else {
    local = LocalTdsServer::Get();
    if (local == nullptr) return nullptr;
  }
  auto connection = std::make_unique<Connection>(settings);
  connection->SetProperty("Initial Catalog", "master");
  connection->SetProperty("Persist Security Info", "True");
  if (local != nullptr) {
    // As a session connects to SQL Server: "host,port", a SQL login.
    connection->SetProperty("Data Source", "127.0.0.1," + std::to_string(local->port()));
    connection->SetProperty("User Id", "sa");
    connection->SetProperty("PASSWORD", kListenerPassword);
  }
  connection->SetCommandTimeout(0);
  connection->Open();
  return connection;
}

class OdbcIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = OpenOdbc();
    if (connection_ == nullptr) {
      GTEST_SKIP() << "TILLBASE_TEST_ODBC is not set and FreeTDS's ODBC driver is not installed";
    }
    // Procedure parameter lists are read from the current database.
    connection_->driver().ChangeDatabase("tempdb");
    connection_->Execute(
        "IF OBJECT_ID('tempdb..#t') IS NOT NULL DROP TABLE #t\n"
        "CREATE TABLE #t (id int, v numeric(18,4), s nvarchar(20))");
  }

  std::unique_ptr<Connection> connection_;
};

TEST_F(OdbcIntegration, BatchesCountsAndResultSets) {
  EXPECT_EQ(connection_->Execute("INSERT INTO #t VALUES (1, 12.5, N'苹果')\n"
                                 "INSERT INTO #t VALUES (2, NULL, NULL)\n"
                                 "INSERT INTO #t VALUES (3, 0.0001, N'x')"),
            3);
  EXPECT_EQ(connection_->Execute("UPDATE #t SET id = id + 10"), 3);
  Query q(connection_.get());
  q.SetEnableBcd(false);
  q.SetSql("SET NOCOUNT OFF\nDECLARE @x int\nSELECT id, v, s FROM #t ORDER BY id\nSELECT 2");
  q.Open();
  EXPECT_EQ(q.Fields(1).data_type(), 6);
  EXPECT_EQ(q.FieldByName("ID").AsInteger(), 11);
  EXPECT_EQ(q.FieldByName("v").Value(), Variant(12.5));
  EXPECT_EQ(q.FieldByName("s").AsString(), "苹果");
  // Another statement while the query is open: the rest is read first.
  EXPECT_EQ(connection_->Execute("UPDATE #t SET id = id WHERE id = 12"), 1);
  q.Next();
  EXPECT_TRUE(q.FieldByName("v").IsNull());
}

TEST_F(OdbcIntegration, ProceduresAsRemoteCalls) {
  connection_->Execute(
      "IF OBJECT_ID('tillbase_p_calc') IS NOT NULL DROP PROCEDURE tillbase_p_calc");
  connection_->Execute(
      "CREATE PROCEDURE tillbase_p_calc @a int, @total numeric(18,4) OUTPUT AS "
      "BEGIN SET @total = @a + 0.5 SELECT @a AS a RETURN @a * 2 END");
  StoredProc sp(connection_.get());
  Variant inputs = VarArrayOf({VarArrayOf({Variant("@A"), Variant(6)})});
  Variant out;
  EXPECT_EQ(ExecuteProcedure(sp, "tillbase_p_calc;1", inputs, &out), 12);
  std::vector<ParamEntry> entries = UnpackParams(out);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].value, Variant(6.5));
  EXPECT_EQ(entries[0].data_type, ftFloat);
  connection_->Execute("DROP PROCEDURE tillbase_p_calc");
}

TEST_F(OdbcIntegration, TransactionsAndDatabaseChanges) {
  connection_->BeginTrans();
  connection_->Execute("INSERT INTO #t VALUES (1, 1, N'a')");
  EXPECT_TRUE(connection_->InTransaction());
  connection_->RollbackTrans();
  Query q(connection_.get());
  q.SetSql("SELECT COUNT(*) FROM #t");
  q.Open();
  EXPECT_EQ(q.Fields(0).AsInteger(), 0);
  q.Close();
  connection_->driver().ChangeDatabase("master");
  EXPECT_EQ(connection_->CurrentDatabase(), "master");
  EXPECT_THROW(connection_->driver().ChangeDatabase("no_such_db_here"), DbError);
}

// Every type of the engine reads back over TDS as the embedded driver
// reads it in-process: same value, same data type code.
TEST_F(OdbcIntegration, EachTypeReadsAsInProcess) {
  const std::string sql =
      "SELECT CAST(1 AS bit) AS b, CAST(200 AS tinyint) AS ti, CAST(-3 AS smallint) AS si, "
      "7 AS i, CAST(9000000000 AS bigint) AS bi, CAST(12.345 AS decimal(10,3)) AS de, "
      "CAST(-1.5 AS numeric(5,1)) AS nu, CAST(2.25 AS float) AS f, CAST(0.5 AS real) AS r, "
      "CAST(3.1234 AS money) AS m, CAST(2.5 AS smallmoney) AS sm, "
      "CAST('2024-03-05 14:07:09.123' AS datetime) AS dt, "
      "CAST('2024-03-05 14:07' AS smalldatetime) AS sdt, CAST('2024-03-05' AS date) AS d, "
      "CAST('abc' AS char(5)) AS c, CAST('xyz' AS varchar(10)) AS vc, N'苹果' AS nv, "
      "CAST(N'ab' AS nchar(3)) AS nc, CAST(REPLICATE('x', 9000) AS varchar(max)) AS vmax, "
      "CAST(REPLICATE(N'é', 5000) AS nvarchar(max)) AS nvmax, "
      "CAST(0x0102 AS varbinary(4)) AS vb, CAST(0x0A AS binary(2)) AS bn, "
      "CAST('6F9619FF-8B86-D011-B42D-00C04FC964FF' AS uniqueidentifier) AS g, "
      "CAST(NULL AS int) AS n, CAST(NULL AS nvarchar(max)) AS nmax";
  testing::TempDir dir;
  Connection embedded(testing::EmbeddedSettings(dir.path()));
  testing::SetSqlLogin(embedded, "master", "");
  embedded.Open();
  Query expected(&embedded);
  expected.SetSql(sql);
  expected.Open();
  Query q(connection_.get());
  q.SetSql(sql);
  q.Open();
  ASSERT_EQ(q.FieldCount(), expected.FieldCount());
  for (int i = 0; i < q.FieldCount(); ++i) {
    SCOPED_TRACE(expected.Fields(i).name());
    EXPECT_EQ(q.Fields(i).name(), expected.Fields(i).name());
    EXPECT_EQ(q.Fields(i).data_type(), expected.Fields(i).data_type());
    EXPECT_EQ(q.Fields(i).Value(), expected.Fields(i).Value());
  }
}

TEST_F(OdbcIntegration, ErrorsCarryTheirNumbers) {
  struct Case {
    const char* sql;
    int number;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {"SELECT * FROM no_such_table", 208, "Invalid object name 'no_such_table'."},
           {"RAISERROR('custom %d', 16, 1, 5)", 50000, "custom 5"},
           {"SELECT 1 / 0", 8134, "Divide by zero error encountered."},
           {"EXEC no_such_procedure", 2812, "Could not find stored procedure 'no_such_procedure'."},
       }) {
    try {
      connection_->Execute(c.sql);
      ADD_FAILURE() << c.sql << " did not fail";
    } catch (const DbError& e) {
      EXPECT_EQ(e.native_error(), c.number) << c.sql;
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
  // The connection is still usable after them.
  EXPECT_EQ(connection_->Execute("INSERT INTO #t VALUES (1, 1, N'a')"), 1);
}

TEST_F(OdbcIntegration, OutputsOfEveryKindComeBack) {
  connection_->Execute(
      "IF OBJECT_ID('tillbase_p_outs') IS NOT NULL DROP PROCEDURE tillbase_p_outs");
  connection_->Execute(
      "CREATE PROCEDURE tillbase_p_outs @n int, @s nvarchar(20) OUTPUT, @d datetime OUTPUT, "
      "@m money OUTPUT, @x varchar(10) OUTPUT AS BEGIN "
      "SET @s = @s + N'+苹果' SET @d = DATEADD(day, @n, '2024-01-01') SET @m = @n * 1.25 "
      "SET @x = NULL RETURN -@n END");
  StoredProc sp(connection_.get());
  Variant inputs = VarArrayOf(
      {VarArrayOf({Variant("@n"), Variant(4)}), VarArrayOf({Variant("@s"), Variant("in")})});
  Variant out;
  EXPECT_EQ(ExecuteProcedure(sp, "tillbase_p_outs", inputs, &out), -4);
  std::map<std::string, Variant> values;
  for (const ParamEntry& e : UnpackParams(out)) values[e.name] = e.value;
  EXPECT_EQ(values["@s"].ToString(), "in+苹果");
  EXPECT_EQ(values["@d"].ToDate(), EncodeDate(2024, 1, 5));
  EXPECT_EQ(values["@m"].ToString(), "5");
  EXPECT_TRUE(values["@x"].IsNull());
  connection_->Execute("DROP PROCEDURE tillbase_p_outs");
}

// Text parameters arrive whole whatever their declared type: a char or
// varchar parameter holds what the server's own conversion of the Unicode
// text gives (on a server of a Chinese collation, the text itself), multi-
// byte characters and all, in and (but for the max types) out.
TEST_F(OdbcIntegration, TextParametersArriveWhole) {
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += "绿";
  struct Case {
    const char* type;
    std::string text;
    bool out;
  };
  const Case cases[] = {
      {"varchar(20)", "二号店", true},
      {"char(10)", "二号店", true},
      {"varchar(100)", "%绿%", true},
      {"varchar(8000)", long_text, true},
      {"varchar(max)", long_text + long_text, false},
      {"text", "二号店", false},
      {"nvarchar(20)", "二号店", true},
  };
  for (const auto& [type, text, out] : cases) {
    SCOPED_TRACE(type);
    connection_->Execute(
        "IF OBJECT_ID('tillbase_p_echo') IS NOT NULL DROP PROCEDURE tillbase_p_echo");
    connection_->Execute(std::string("CREATE PROCEDURE tillbase_p_echo @v ") + type +
                         (out ? std::string(", @o ") + type + " OUTPUT" : "") + " AS BEGIN " +
                         (out ? "SET @o = @v " : "") + "SELECT @v AS v END");
    Query expected(connection_.get());
    expected.SetSql(std::string("SELECT CAST(N'") + text + "' AS " + type + ")");
    expected.Open();
    const std::string server_text = expected.Fields(0).AsString();
    expected.Close();

    StoredProc sp(connection_.get());
    sp.SetProcedureName("tillbase_p_echo");
    sp.RefreshParameters();
    sp.ParamByName("@v").value = Variant(text);
    sp.Open();
    const std::string got = sp.Fields(0).AsString();
    sp.Records().FinishBatch();
    const std::string output = out ? sp.ParamByName("@o").value.ToString() : "";
    sp.Close();
    const auto same = [&](const std::string& value) {
      return value == server_text ? ::testing::AssertionSuccess()
                                  : ::testing::AssertionFailure()
                                        << value.size() << " bytes \"" << value.substr(0, 40)
                                        << "\", not " << server_text.size() << " \""
                                        << server_text.substr(0, 40) << "\"";
    };
    EXPECT_TRUE(same(got));
    if (out) {
      EXPECT_TRUE(same(output));
    }
  }
  connection_->Execute("DROP PROCEDURE tillbase_p_echo");
}

// A result set given up half way does not stop its batch: what follows it
// still runs, however far the server had got when the reader let go (the
// rows here are far more than the connection buffers, so the server is
// still sending them), and an error on the way is passed over.
TEST_F(OdbcIntegration, AResultGivenUpHalfWayLetsTheBatchRunOn) {
  connection_->Execute(
      "CREATE TABLE #n (i int)\n"
      "DECLARE @i int SET @i = 0 WHILE @i < 50 BEGIN INSERT INTO #n VALUES (@i) SET @i = @i + 1 "
      "END");
  Query half(connection_.get());
  half.SetSql(
      "SELECT a.i, REPLICATE('x', 4000) AS pad FROM #n a CROSS JOIN #n b\n"
      "RAISERROR('later', 16, 1)\n"
      "INSERT INTO #t VALUES (-1, 0, N'after')");
  half.Open();
  half.Next();
  half.Close();
  EXPECT_EQ(connection_->Execute("DELETE FROM #t WHERE id = -1"), 1);
  connection_->Execute("DROP TABLE #n");
}

// Cancel from another thread interrupts the running statement (an
// attention on the wire) and leaves the connection usable.
TEST_F(OdbcIntegration, CancelStopsARunningStatement) {
  Query spid_query(connection_.get());
  spid_query.SetSql("SELECT @@SPID");
  spid_query.Open();
  const int spid = spid_query.Fields(0).AsInteger();
  spid_query.Close();
  std::unique_ptr<Connection> watcher = OpenOdbc();
  ASSERT_NE(watcher, nullptr);

  bool failed = false;
  std::thread runner([&] {
    try {
      connection_->Execute("DECLARE @i int SET @i = 0 WHILE 1 = 1 SET @i = @i + 1");
    } catch (const DbError&) {
      failed = true;
    }
  });
  // Waits until the server shows the statement running.
  for (bool running = false; !running;) {
    Query who(watcher.get());
    who.SetSql("EXEC sp_who");
    who.Open();
    for (; !who.Eof(); who.Next()) {
      if (who.FieldByName("spid").AsInteger() == spid &&
          who.FieldByName("status").AsString().find("sleeping") == std::string::npos &&
          who.FieldByName("cmd").AsString().find("AWAITING") == std::string::npos) {
        running = true;
      }
    }
  }
  connection_->Cancel();
  runner.join();
  EXPECT_TRUE(failed);
  Query after(connection_.get());
  after.SetSql("SELECT 42");
  after.Open();
  EXPECT_EQ(after.Fields(0).AsInteger(), 42);
}

}  // namespace
}  // namespace tillbase::db
