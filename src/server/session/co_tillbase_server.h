// TCoTillbaseServer: the session object. It owns its connection cnnAdo and
// the data components every interface method works through; what a session
// is bound to is the state of cnnAdo. Used by one thread at a time (its own).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "db/client_dataset.h"
#include "db/connection.h"
#include "db/query.h"
#include "db/stored_proc.h"
#include "server/session/session_server.h"
#include "shared/ascii.h"
#include "shared/variant.h"

namespace tillbase::session {

inline constexpr const char* kServerVersion = "KeppaPos1.1";
// ConnectDB with both arguments equal to this is a background job's own
// connection, not a client's.
inline constexpr const char* kInternalConnection = "256";

// Maintenance: CreateZT's result for a database that exists already (the
// error-code layout with the failure bit, facility 10 and code 3142).
inline constexpr int32_t kDatabaseExists = -2146825146;
// How long RestoreDataBase lets its connection rest in master before it
// closes it (SessionServer::Options::restore_pause shortens it in tests).
inline constexpr std::chrono::milliseconds kRestorePause{2000};

class TCoTillbaseServer {
 public:
  explicit TCoTillbaseServer(SessionServer& server);
  ~TCoTillbaseServer();
  TCoTillbaseServer(const TCoTillbaseServer&) = delete;
  TCoTillbaseServer& operator=(const TCoTillbaseServer&) = delete;

  // The methods of this part of the interface. Failures are exceptions
  // carrying the message; the call frame turns them into HRESULTs.
  bool ConnectDB(const std::string& szComputerName, const std::string& szIPAddress);
  // `nResult` is written as the method goes, so that a failure leaves false.
  void ChangeDB(const std::string& szDBName, bool& nResult);
  void NetConnect(const std::string& szGUID, int32_t& lsReturn);
  void DisConnect(const std::string& szGUID, const std::string& szComputerName,
                  const std::string& szIPAddress);
  void Refresh() {}
  void GetServerVersion(Variant& szReturn) { szReturn = Variant(kServerVersion); }
  void TransactionController(int32_t TransMode);
  std::string GetIPAddress();
  void KeepConnection();
  // A name that other machines can use in place of a local alias of the
  // database server.
  std::string ResolveServerName(const std::string& name);

  // Procedure and SQL execution. ExecuteProc and ExecuteSQL run within the
  // call; OpenProc, OpenSQL and SetQuerySQL only prepare a dataset whose rows
  // the client then asks a provider for.
  int32_t ExecuteProc(const std::string& szProcedureName, const Variant& vInputParams,
                      Variant& vOutParams);
  int32_t OpenProc(const std::string& szProcedureName, const Variant& vInputParams);
  int32_t ExecuteSQL(const std::string& szSQL);
  int32_t OpenSQL(const std::string& szSQL);
  int32_t SetQuerySQL(const std::string& szSQL);
  // Accepts any value and does nothing with it (clients use it to check
  // that a value crosses the wire).
  void testbinary(const Variant& NewParam) { (void)NewParam; }

  // System and dictionary lookups. Each runs one fixed procedure or SQL
  // text on a session dataset; those with a connection check answer their
  // defaults while cnnAdo is closed. The ones that prepare sp_Open leave
  // its rows to a record request on pv_sp_Open.
  // CreateAccount and DeleteAccount accept the call and do nothing.
  void CreateAccount(const std::string&, const std::string&, const std::string&) {}
  void DeleteAccount(const std::string&, const std::string&, const std::string&) {}
  bool Login(const std::string& szLogin, const std::string& szPassword);
  void TestParams();
  std::string GetSysValue(const std::string& szName);
  void SetSysValue(const std::string& szName, const std::string& szValue);
  bool CheckSysCon(int32_t nSysCon);
  // Every operator holds every limit.
  bool CheckLimit(const std::string&, int32_t) { return true; }
  double GetServerDate();
  double GetDatabaseDate();
  void GetAllButtonType(int32_t nVersion);
  void GetAllDataType(int32_t nVersion);
  void GetAllStrings(int32_t nVersion);
  std::string GetStrings(int32_t nVersion, int32_t nStringNo);
  std::string GetMessages(int32_t nVersion, int32_t nMessageNo);
  std::string GetFullNameByID(const std::string& szParamName, const std::string& szTypeID);
  std::string GetATypeID(int32_t nATypeIDNo);
  // `szNumber` is written even when the result is false.
  bool GetVchNumber(int32_t nWork, int32_t nVchType, const std::string& szDate,
                    const std::string& szNumberIn, std::string& szNumber);
  void GetBaseTree(int32_t, int32_t, int32_t, int32_t) {}
  std::string GetVchPrefix(int32_t nVchType);
  // `vPrice` := the 16 elements of the product's price record (Empty when
  // there is no connection).
  bool GetPriceTrack(const std::string& szBTypeID, const std::string& szPTypeID, Variant& vPrice);
  std::string GetColNames(const std::string& AFormName);
  // The connection values: resolved server name, login, password, the
  // database the session is in now, and the Windows-security flag.
  void GetUserPass(std::string& nRet1, std::string& nRet2, std::string& nRet3, std::string& nRet4,
                   std::string& nRet5);
  // Runs F_GetBasicFullName on sp_Open and returns its return value; the
  // values stay set for a following record request on pv_sp_Open.
  int32_t GetBasicFullname(const Variant& Param1, const Variant& Param2, const Variant& Param3,
                           const Variant& Param4, const Variant& Param5);

  // Base-information selection: prepares the kind's procedure on
  // sp_BaseSelect (closed, parameters set) for a record request on
  // pv_sp_BaseSelect. Kinds without a procedure, and values outside the
  // enumeration, leave the previous preparation as it was. Always true
  // when it returns.
  bool BaseSelect(int32_t enBaseType, const std::string& szSearchType,
                  const std::string& szSearchString, const std::string& szParID,
                  const std::string& szKTypeID, const std::string& szAssistant1,
                  const std::string& szAssistant2, int32_t enSubjectType,
                  const Variant& SelectOptions, const Variant& BusinessType,
                  const Variant& StockType, const std::string& szOperatorID);

  // IAppServer. Requests whose OwnerData carries the query-dataset marker
  // run their procedure through ADOStoredProc (AS_GetParams, AS_Execute,
  // AS_GetRecords, AS_RowRequest); all others go to the named provider.
  // Every operation holds the session's provider lock throughout.
  Variant AS_ApplyUpdates(const std::string& ProviderName, const Variant& Delta, int32_t MaxErrors,
                          int32_t& ErrorCount, Variant& OwnerData);
  Variant AS_GetRecords(const std::string& ProviderName, int32_t Count, int32_t& RecsOut,
                        int32_t Options, const std::string& CommandText, Variant& Params,
                        Variant& OwnerData);
  Variant AS_DataRequest(const std::string& ProviderName, const Variant& Data);
  Variant AS_GetProviderNames();
  Variant AS_GetParams(const std::string& ProviderName, Variant& OwnerData);
  Variant AS_RowRequest(const std::string& ProviderName, const Variant& Row, int32_t RequestType,
                        Variant& OwnerData);
  void AS_Execute(const std::string& ProviderName, const std::string& CommandText, Variant& Params,
                  Variant& OwnerData);

  // POS sales upload. ProcessBillDetail writes the bills of OwnerData
  // (headers, lines, options packets) that are not on file yet in one
  // transaction, audits them afterwards, and returns the codes skipped as
  // repeats ("13,"); vOutParams := the codes written ("12,15,").
  std::string ProcessBillDetail(int32_t pm, bool bIsOrder, const Variant& OwnerData,
                                Variant& vOutParams);
  // Accepts a bill and does nothing; vOutParams stays empty.
  void ProcessBill(int32_t pm, bool bIsOrder, const Variant& OwnerData, Variant& vOutParams);
  // Clears the gathering date of one voucher; whether a row changed.
  bool ForceCloseExpireAr(int32_t nVchcode);
  // Stock-count upload: one insert into DlyChecked per line of the packet
  // (fields by position, DlyCheckedFieldDefs), in one transaction; whether
  // rows were written.
  bool SaveDlyChecked(int32_t Vchcode, const Variant& OwnerData);

  // Background jobs. ExecProcRet: the output list and return value of job
  // `iItemIndex` (ExecProcRunning while it runs; ExecProcFailed with the
  // failure's message as a text in vOutParams; ExecProcNoEntry outside the
  // table). DisposeListItem releases the entry for reuse.
  // GetUpdateSystemGuage: the fields of one progress entry.
  int32_t ExecProcRet(int32_t iItemIndex, Variant& vOutParams);
  void DisposeListItem(int32_t iItemIndex);
  void GetUpdateSystemGuage(int32_t& iGuage, int32_t& iCount, int32_t& Param2,
                            std::string& ErrorMsg, int32_t iItemIndex);

  // Database upgrade. UpdateData appends a progress entry and, when the
  // script <home>/Data/<Param1>.sql exists and the database driver is
  // usable, starts a script job on it; Param2 := the entry's index, or -100
  // (no such script, or Param1 is no plain file name) or -101 (driver not
  // usable). ErrorMsg stays empty.
  void UpdateData(const Variant& Param1, int32_t& Param2, std::string& ErrorMsg);
  // Maintenance: backups and their catalogue BackUp.INI, restores, account
  // sets. The statements run on the process's database helper, not on
  // cnnAdo. Result codes: 0 done, -1 file or entry problem (also a backup
  // name that is not a plain file name), -2 Windows authentication is
  // configured, -8 the helper failed (its message in the text), -10 more
  // than one user is connected; CreateZT: kDatabaseExists for a database
  // that exists, -8 with a message naming it for a database name that is
  // no plain identifier. Result parameters are written only when the method returns;
  // an error through the call frame leaves them as they came.
  void BackUpDataBase(const std::string& Param1, const std::string& Param2, int32_t& Param3,
                      std::string& Param4);
  void DeleteBackup(const Variant& Param1);
  // Leaves cnnAdo closed (see maintenance.cpp for its default database).
  void RestoreDataBase(const Variant& Param1, int32_t& nRet, std::string& sErrorMsg);
  // Whether a backup is due: `Days` or more days since the last one.
  bool CheckBackUp(int32_t Days);
  // BackupInfo := Null, or one array (DATABASENAME, ZTNAME, BACKUPNAME,
  // DATE) per catalogue section; whether there was any.
  bool GetBackupInfo(Variant& BackupInfo);
  // Makes the account-set catalogue KeppaPosZt in the current database.
  void GetZT(int32_t& Param1);
  // Restores a new account set from a template of <home>/Data and lists it
  // in master's KeppaPosZt; the session is left in master.
  void CreateZT(const Variant& szUserName, const Variant& szPassword, const Variant& szFullname,
                const Variant& dbname, const Variant& IsDemo, int32_t& nRet,
                std::string& sErrorMsg);
  // Removes catalogue entry [order] = Param3 after checking the server's
  // login (name without regard to case, password exactly).
  void DeleteZT(const std::string& Param1, const std::string& Param2, int32_t Param3,
                int32_t& Param4);

  // The database a background job's own session connects to with the
  // internal ConnectDB. Handed to that session directly, so two jobs that
  // start at once cannot see each other's name.
  void SetJobDatabaseName(std::string name) { job_database_name_ = std::move(name); }
  const std::string& JobDatabaseName() const { return job_database_name_; }

  SessionServer& server() { return server_; }

  // The components, named as the other parts of the interface use them.
  db::Connection cnnAdo;
  db::StoredProc sp_Execute;
  db::StoredProc sp_Open;
  db::Query qry_Execute;
  db::Query qry_Open;
  db::StoredProc ADOStoredProc;
  db::StoredProc sp_Test;
  db::Query qry_BaseSelect;
  db::StoredProc sp_BaseSelect;
  db::Command cmd_DDL;
  db::Query qScheduler;
  db::Query qPersonalNote;
  db::Query qCustomerNote;
  db::Query qResource;
  db::Query ADOQuery2;
  db::Query AdoVipCards;
  db::Query AdoVipCardTypes;
  db::Query AdoBtype;
  db::Query adoPosPtypeView;
  db::Query adoPosPtypeColorSizeView;
  db::Query adoPosBarCodeView;
  db::Query adoLocalView;
  db::ClientDataSet dst_Custom;

 private:
  void RemoteDataModuleCreate();
  void BindConnection(const std::string& szComputerName, const std::string& szIPAddress);

  // Closes sp_Open and points it at `name` with a refreshed parameter list.
  void PrepareOpenProc(const std::string& name);
  // Closes qry_Open, runs `sql` and gives the first row to `read` (when
  // there is one), then closes qry_Open again.
  void ReadFirstRow(const std::string& sql, const std::function<void(db::Query&)>& read);

  // ExecuteProc's background path: the job's entry, its worker, its index.
  int32_t StartYearClose(const Variant& vInputParams, const Variant& vOutParams);

  // Points ADOStoredProc at a marked request's procedure (see app_server.cpp).
  void PrepareMarkedProcedure(const std::string& name);

  // Maintenance: the connection values as GetUserPass gives them, with the
  // database driver; and the move of cnnAdo to master.
  struct MaintenanceSettings;
  MaintenanceSettings ReadMaintenanceSettings();
  void MoveToMaster();

  SessionServer& server_;
  std::string job_database_name_;
  // The provider lock: re-entrant, since an overridden operation holds it
  // while it asks a provider, which takes it again.
  std::recursive_mutex provider_lock_;
};

}  // namespace tillbase::session
