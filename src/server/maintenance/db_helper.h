// The database helper: one object per process with a database connection of
// its own, apart from every session's, for the statements of maintenance:
// backing a database up to a file, restoring one after ending every other
// connection to it, and running a statement in a given database (the restore
// that makes a new account set).
//
// No operation raises: each answers whether it succeeded and keeps the
// message of its failure for GetLastErrorText.
//
// Callers reach the helper only through a lease from DbTools::Get. The lease
// holds the helper's lock for as long as it lives, so that one caller's whole
// sequence (Connect, Backup / Restore / RunSQL, GetLastErrorText) runs on the
// shared connection without another caller's statements in between.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "db/connection.h"
#include "db/driver_settings.h"
#include "db/query.h"

namespace tillbase::maintenance {

// Backups and restores may run this long (seconds).
inline constexpr int kMaintenanceTimeout = 3600;
// The failure of a restore batch that reports an error number without
// raising an error.
inline constexpr const char* kDatabaseInUse = "数据库可能正在使用";
// What a failed login's message starts with.
inline constexpr const char* kConnectFailed = "连接数据库失败:";

class IcpDbTools {
 public:
  virtual ~IcpDbTools() = default;

  // Opens the helper's connection to `master` on `server` with that SQL
  // Server login (closing the connection it had).
  virtual bool Connect(const std::string& server, const std::string& user,
                       const std::string& password) = 0;
  // Restores `database` from the backup file over the database of that name;
  // with `kill_sessions`, first ends every connection that uses it.
  virtual bool Restore(const std::string& database, const std::string& file_name,
                       bool kill_sessions) = 0;
  // Backs `database` up into the file (overwriting what it held); true when
  // the file exists afterwards.
  virtual bool Backup(const std::string& database, const std::string& file_name) = 0;
  // Runs a statement that returns no rows in `database`.
  virtual bool RunSQL(const std::string& database, const std::string& statement) = 0;
  // The message of the last failed operation; empty when the last one
  // succeeded.
  virtual void GetLastErrorText(std::string& text) = 0;
};

class TcpDbHelper final : public IcpDbTools {
 public:
  TcpDbHelper();
  // Closes the connection; an error while closing is of no interest.
  ~TcpDbHelper() override;
  TcpDbHelper(const TcpDbHelper&) = delete;
  TcpDbHelper& operator=(const TcpDbHelper&) = delete;

  bool Connect(const std::string& server, const std::string& user,
               const std::string& password) override;
  bool Restore(const std::string& database, const std::string& file_name,
               bool kill_sessions) override;
  bool Backup(const std::string& database, const std::string& file_name) override;
  bool RunSQL(const std::string& database, const std::string& statement) override;
  void GetLastErrorText(std::string& text) override { text = FLastError; }

  // Which database driver the next opening of the connection uses (a
  // setting of the home, not of the login).
  void SetDriverSettings(const db::DriverSettings& settings) {
    connection_.SetDriverSettings(settings);
  }
  // The connection, for tests that look at its state.
  db::Connection& connection() { return connection_; }

 private:
  // Closes the connection and opens it anew with these values, which are
  // stored only once it is open. A failure raises "连接数据库失败:" followed
  // by the data-access layer's message and leaves the connection closed.
  void OpenConnection(const std::string& server, const std::string& database,
                      const std::string& user, const std::string& password);
  // Reopens the connection in `database` unless that is exactly (letter
  // case counts) the database it was opened in.
  void SwitchDatabase(const std::string& database);
  // Ends every connection whose process the server lists in `database`;
  // failures to end one are passed over.
  void KillSessions(const std::string& database);

  db::Connection connection_;
  db::Query query_;
  std::string FLastError;
  std::string FServer;
  std::string FDatabase;
  std::string FUser;
  std::string FPassword;
};

// The helper's connection string for a SQL Server login.
std::string HelperConnectionString(const std::string& server, const std::string& database,
                                   const std::string& user, const std::string& password);

// The statements of Backup and Restore. The backup names the database in
// brackets ("]" doubled); the restore names it as it is when it is a
// regular identifier, else in brackets, so that it is always one name. The
// file name is a string literal, its quotes doubled.
std::string BackupStatement(const std::string& database, const std::string& file_name);
std::string RestoreStatement(const std::string& database, const std::string& file_name);

// The process's helper, made by the first Get, and the lock that keeps its
// callers apart.
class DbTools {
 public:
  // The helper while the lease lives; its lock is held throughout.
  class Lease {
   public:
    IcpDbTools& operator*() const { return *helper_; }
    IcpDbTools* operator->() const { return helper_; }

   private:
    friend class DbTools;
    Lease(std::unique_lock<std::mutex> lock, TcpDbHelper* helper)
        : lock_(std::move(lock)), helper_(helper) {}
    std::unique_lock<std::mutex> lock_;
    TcpDbHelper* helper_;
  };

  // Waits until no other caller holds the helper, then hands it out with
  // `driver` as the driver of its next Connect.
  Lease Get(const db::DriverSettings& driver);

  // Interrupts the statement the helper runs now, if any (any thread; for
  // the end of the process).
  void CancelRunningStatement();

 private:
  std::mutex mutex_;
  std::unique_ptr<TcpDbHelper> helper_;  // guarded by mutex_
  // The helper once made; it lives as long as this object.
  std::atomic<TcpDbHelper*> created_{nullptr};
};

}  // namespace tillbase::maintenance
