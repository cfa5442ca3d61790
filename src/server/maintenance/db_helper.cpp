#include "server/maintenance/db_helper.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "db/text_util.h"
#include "server/maintenance/names.h"

namespace tillbase::maintenance {
namespace {

// The restore names the database without brackets, as SQL Server's tools
// write it; a name that is no regular identifier gets its brackets, so that
// it is still one name and never more SQL.
std::string DatabaseNameInSql(const std::string& name) {
  return IsPlainIdentifier(name, 128) ? name : db::QuoteIdentifier(name);
}

}  // namespace

std::string HelperConnectionString(const std::string& server, const std::string& database,
                                   const std::string& user, const std::string& password) {
  // Plain values go in as they are; one that would end its pair early
  // (";", quotes, blanks at the ends) is quoted, so that such a password
  // still logs in and cannot add keywords of its own.
  return "Provider=SQLOLEDB.1;Data Source=" + db::ConnectionStringValue(server) +
         ";Initial Catalog=" + db::ConnectionStringValue(database) +
         ";User ID=" + db::ConnectionStringValue(user) +
         ";Password=" + db::ConnectionStringValue(password) +
         ";Persist Security Info=True;Use Procedure for Prepare=1;Auto Translate=True;"
         "Packet Size=4096;Use Encryption for Data=False;"
         "Tag with column collation when possible=False";
}

std::string BackupStatement(const std::string& database, const std::string& file_name) {
  return " Backup DataBase " + db::QuoteIdentifier(database) + " To Disk=" + QuotedStr(file_name) +
         " With Format ";
}

std::string RestoreStatement(const std::string& database, const std::string& file_name) {
  // Two lines, each ended by CR LF, as a query's text of lines is sent.
  return " RESTORE DATABASE " + DatabaseNameInSql(database) + " from disk=" + QuotedStr(file_name) +
         " with replace\r\nSELECT @@ERROR\r\n";
}

TcpDbHelper::TcpDbHelper() : query_(&connection_) {}

TcpDbHelper::~TcpDbHelper() {
  try {
    connection_.Close();
  } catch (...) {
    // Nothing can be reported at the end of the process.
  }
}

void TcpDbHelper::OpenConnection(const std::string& server, const std::string& database,
                                 const std::string& user, const std::string& password) {
  try {
    connection_.Close();
  } catch (...) {
    // The connection is reopened just below; what went wrong while closing
    // the old one does not matter.
  }
  try {
    connection_.SetConnectionString(HelperConnectionString(server, database, user, password));
    connection_.Open();
    FServer = server;
    FDatabase = database;
    FUser = user;
    FPassword = password;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(kConnectFailed) + e.what());
  }
}

void TcpDbHelper::SwitchDatabase(const std::string& database) {
  if (database != FDatabase) OpenConnection(FServer, database, FUser, FPassword);
}

bool TcpDbHelper::Connect(const std::string& server, const std::string& user,
                          const std::string& password) {
  FLastError.clear();
  try {
    OpenConnection(server, "master", user, password);
    return true;
  } catch (const std::exception& e) {
    FLastError = e.what();
    return false;
  }
}

bool TcpDbHelper::Backup(const std::string& database, const std::string& file_name) {
  FLastError.clear();
  try {
    SwitchDatabase("master");
    // Stays on the connection for every later statement.
    connection_.SetCommandTimeout(kMaintenanceTimeout);
    connection_.Execute(BackupStatement(database, file_name));
    std::error_code ec;
    return std::filesystem::exists(file_name, ec);
  } catch (const std::exception& e) {
    FLastError = e.what();
    return false;
  }
}

bool TcpDbHelper::RunSQL(const std::string& database, const std::string& statement) {
  FLastError.clear();
  try {
    SwitchDatabase(database);
    connection_.Execute(statement);
    return true;
  } catch (const std::exception& e) {
    FLastError = e.what();
    return false;
  }
}

void TcpDbHelper::KillSessions(const std::string& database) {
  db::Query kill(&connection_);
  std::vector<std::string> spids;
  try {
    query_.Close();
    query_.SetSql("sp_who");
    query_.Open();
    query_.SetFilter("dbname", Variant(database));
    for (query_.First(); !query_.Eof(); query_.Next()) {
      spids.emplace_back(db::TrimBlanks(query_.FieldByName("spid").AsString()));
    }
  } catch (...) {
    query_.ClearFilter();
    throw;
  }
  query_.ClearFilter();
  query_.Close();
  // The helper's own connection is in master and so never among them.
  for (const std::string& spid : spids) {
    try {
      kill.SetSql(" kill " + spid);
      kill.ExecSql();
    } catch (const std::exception&) {
      // A process that ended meanwhile, or one the login may not end, is
      // passed over: the restore tells whether the database is free.
    }
  }
}

bool TcpDbHelper::Restore(const std::string& database, const std::string& file_name,
                          bool kill_sessions) {
  FLastError.clear();
  try {
    SwitchDatabase("master");
    if (kill_sessions) KillSessions(database);
    query_.Close();
    query_.SetCommandTimeout(kMaintenanceTimeout);
    query_.SetSql(RestoreStatement(database, file_name));
    query_.Open();
    const int32_t error = query_.Fields(0).AsInteger();
    query_.Close();
    if (error != 0) throw std::runtime_error(kDatabaseInUse);
    return true;
  } catch (const std::exception& e) {
    FLastError = e.what();
    try {
      query_.Close();
    } catch (...) {
      // The failure above is the one to report.
    }
    return false;
  }
}

DbTools::Lease DbTools::Get(const db::DriverSettings& driver) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!helper_) {
    helper_ = std::make_unique<TcpDbHelper>();
    created_.store(helper_.get());
  }
  helper_->SetDriverSettings(driver);
  return Lease(std::move(lock), helper_.get());
}

void DbTools::CancelRunningStatement() {
  if (TcpDbHelper* helper = created_.load()) helper->connection().Cancel();
}

}  // namespace tillbase::maintenance
