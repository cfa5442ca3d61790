// Database maintenance as clients call it: backups of the session's database
// into the home's BackUp directory with their catalogue BackUp.INI, restores
// from there, and account sets (new databases restored from the templates
// in the home's Data directory, listed in master's KeppaPosZt). The backup,
// restore and create statements run on the process's database helper,
// whose lease keeps two sessions' maintenance apart; the session's own
// connection only reads and writes the account-set catalogue.
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "db/text_util.h"
#include "server/maintenance/backup_catalogue.h"
#include "server/maintenance/names.h"
#include "server/session/co_tillbase_server.h"
#include "shared/codepage.h"
#include "shared/ole_date.h"

namespace tillbase::session {
namespace fs = std::filesystem;
using maintenance::BackupCatalogue;

namespace {

// A whole number made of digits only.
std::optional<int> Digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A catalogue date read by its character positions: year 1-4, month 6-7,
// day 9-10 (what stands at 5 and 8 is not looked at). A shorter text gives
// what stands at those positions: "2024-03-5" is the 5th, "2024-03" no date.
std::optional<double> FixedPositionDate(const std::string& text) {
  auto at = [&text](size_t from, size_t count) {
    return from < text.size() ? std::string_view(text).substr(from, count) : std::string_view();
  };
  auto year = Digits(at(0, 4));
  auto month = Digits(at(5, 2));
  auto day = Digits(at(8, 2));
  if (!year || !month || !day) return std::nullopt;
  DateTimeParts parts;
  parts.year = *year;
  parts.month = *month;
  parts.day = *day;
  return TryEncodeDateTime(parts);
}

// Where a new account set's files and the two templates lie, with the
// separator after it: <home>/Data/.
std::string DataDirectoryPrefix(const fs::path& home) { return (home / "Data").string() + "/"; }

std::string BadDatabaseName(const std::string& name) {
  return "Invalid account-set database name '" + name +
         "': use ASCII letters, digits and _, not starting with a digit, at most " +
         std::to_string(maintenance::kMaxDatabaseNameLength) + " characters";
}

}  // namespace

struct TCoTillbaseServer::MaintenanceSettings {
  std::string server_name;  // resolved as GetUserPass resolves it
  std::string login_name;
  std::string password;
  std::string database;  // the database the session is in now
  std::string windows_security;
  db::DriverSettings driver;

  bool WindowsLogin() const { return AsciiUpper(windows_security) == "TRUE"; }
};

TCoTillbaseServer::MaintenanceSettings TCoTillbaseServer::ReadMaintenanceSettings() {
  MaintenanceSettings s;
  GetUserPass(s.server_name, s.login_name, s.password, s.database, s.windows_security);
  s.driver = server_.LoadSettings().driver;
  return s;
}

void TCoTillbaseServer::MoveToMaster() {
  // As the provider does when the default database of an open connection
  // changes: the connection goes there at once.
  cnnAdo.SetDefaultDatabase("master");
  if (cnnAdo.Connected()) cnnAdo.driver().ChangeDatabase("master");
}

void TCoTillbaseServer::BackUpDataBase(const std::string& Param1, const std::string& Param2,
                                       int32_t& Param3, std::string& Param4) {
  // A name that would leave the backup directory, or that the catalogue
  // cannot hold, is refused before anything happens.
  if (!maintenance::IsPlainFileName(Param1)) {
    Param3 = -1;
    return;
  }
  const fs::path path = maintenance::BackupDirectory(server_.home()) / Param1;
  // Any entry of that name counts, in any letter case (the catalogue's
  // sections do not tell "A.bak" from "a.bak"), a dangling link too: the
  // backup must not write through it.
  if (maintenance::FindBackupFile(server_.home(), Param1)) {
    Param3 = -1;
    return;
  }
  const MaintenanceSettings s = ReadMaintenanceSettings();
  if (s.WindowsLogin()) {
    Param3 = -2;
    return;
  }
  // The helper's lease is held until the catalogue names the file: another
  // session's backup to the same name, made meanwhile, is seen here, and a
  // file never holds one database while its section names another.
  auto tools = server_.GetDbTools(s.driver);
  if (maintenance::FindBackupFile(server_.home(), Param1)) {
    Param3 = -1;
    return;
  }
  if (!tools->Connect(s.server_name, s.login_name, s.password) ||
      !tools->Backup(s.database, path.string())) {
    Param3 = -8;
    tools->GetLastErrorText(Param4);
    return;
  }
  try {
    BackupCatalogue(server_.home())
        .Record(Param1, {s.database, Param2, Param1, FormatDate(Today(server_.clock()))});
  } catch (...) {
    // An account-set name the catalogue cannot hold (a line break, a
    // character outside the code page) or a catalogue that cannot be
    // written: the call fails, and the file it made goes again, so that no
    // unlisted backup blocks the name.
    std::error_code ec;
    fs::remove(path, ec);
    throw;
  }
  Param3 = 0;
}

void TCoTillbaseServer::DeleteBackup(const Variant& Param1) {
  const std::string name = VarToStr(Param1);
  // No catalogue section can have such a name.
  if (!maintenance::IsPlainFileName(name)) return;
  BackupCatalogue(server_.home()).Remove(name);
}

void TCoTillbaseServer::RestoreDataBase(const Variant& Param1, int32_t& nRet,
                                        std::string& sErrorMsg) {
  const std::string name = VarToStr(Param1);
  const MaintenanceSettings s = ReadMaintenanceSettings();
  if (s.WindowsLogin()) {
    nRet = -2;
    return;
  }
  MainWindowLink* window = server_.main_window();
  if (window != nullptr && window->UserCount() > 1) {
    nRet = -10;
    return;
  }
  if (!maintenance::IsPlainFileName(name)) {
    nRet = -1;  // refused before the session's connection is touched
    return;
  }
  // A session that is in master (as every one is until its ChangeDB) or
  // tempdb has no account set to restore: the server refuses such a
  // restore, but only after the helper has ended every other client's
  // connection there. Refused before that happens.
  if (db::EqualsNoCase(s.database, "master") || db::EqualsNoCase(s.database, "tempdb")) {
    nRet = -8;
    sErrorMsg = "The session is in the system database '" + s.database +
                "', not in an account set: bind it to one with ChangeDB before a restore";
    return;
  }
  // The session's own connection leaves the database before the helper
  // ends the others.
  MoveToMaster();
  server_.RestorePause(kRestorePause);
  cnnAdo.Close();
  const std::optional<fs::path> found = maintenance::FindBackupFile(server_.home(), name);
  std::error_code ec;
  if (!found || !fs::exists(*found, ec)) {
    nRet = -1;
    cnnAdo.SetDefaultDatabase(s.database);  // the connection stays closed
    return;
  }
  bool done = false;
  std::string error;
  {
    auto tools = server_.GetDbTools(s.driver);
    done = tools->Connect(s.server_name, s.login_name, s.password) &&
           tools->Restore(s.database, found->string(), true);
    if (!done) tools->GetLastErrorText(error);
  }
  // Closed, with master as its default database: a ChangeDB binds it again.
  nRet = done ? 0 : -8;
  if (!done) sErrorMsg = error;
}

bool TCoTillbaseServer::CheckBackUp(int32_t Days) {
  BackupCatalogue catalogue(server_.home());
  const std::vector<std::string> sections = catalogue.Sections();
  std::string text;
  if (!sections.empty()) {
    try {
      text = catalogue.Date(sections.back());
    } catch (const CodePageError&) {
      // A date that is no text of the code page is as unreadable as any
      // other bad date.
    }
  }
  const double last = FixedPositionDate(text).value_or(EncodeDate(1999, 1, 1));
  const double elapsed = std::floor(Today(server_.clock())) - std::floor(last);
  return Days <= elapsed;
}

bool TCoTillbaseServer::GetBackupInfo(Variant& BackupInfo) {
  BackupInfo = Variant::Null();
  BackupCatalogue catalogue(server_.home());
  const std::vector<std::string> sections = catalogue.Sections();
  if (sections.empty()) return false;
  std::vector<Variant> rows;
  rows.reserve(sections.size());
  for (const std::string& name : sections) {
    maintenance::BackupEntry e = catalogue.Read(name);
    rows.push_back(VarArrayOf(
        {Variant(e.database_name), Variant(e.zt_name), Variant(e.backup_name), Variant(e.date)}));
  }
  BackupInfo = VarArrayOf(std::move(rows));
  return true;
}

void TCoTillbaseServer::GetZT(int32_t& Param1) {
  (void)Param1;  // not written
  // clang-format off
  cmd_DDL.SetCommandText(db::CrLfLines({
      "IF NOT EXISTS(SELECT 1 FROM sysobjects ",
      "               WHERE id = object_id('KeppaPosZt') AND type='U') ",
      "  CREATE TABLE KeppaPosZt",
      "    ([order]  INT     IDENTITY ,",
      "     dbname   VARCHAR(50) NULL ,",
      "     fullname VARCHAR(50) NULL)"}));
  // clang-format on
  cmd_DDL.Execute();
}

void TCoTillbaseServer::CreateZT(const Variant& szUserName, const Variant& szPassword,
                                 const Variant& szFullname, const Variant& dbname,
                                 const Variant& IsDemo, int32_t& nRet, std::string& sErrorMsg) {
  (void)szUserName;  // accepted and not used: the server's own login is used
  (void)szPassword;
  const std::string n = VarToStr(dbname);
  const MaintenanceSettings s = ReadMaintenanceSettings();
  if (s.WindowsLogin()) {
    nRet = -2;
    return;
  }
  // The name goes into the restore statement, the file names and the
  // catalogue as it is: anything but a plain identifier is refused before
  // anything runs.
  if (!maintenance::IsPlainIdentifier(n)) {
    nRet = -8;
    sErrorMsg = BadDatabaseName(n);
    return;
  }
  MoveToMaster();
  qry_Execute.Close();
  qry_Execute.SetSql("select count(*) as dbcount from sysdatabases where name = '" + n + "'");
  qry_Execute.Open();
  const int32_t count = qry_Execute.FieldByName("dbcount").AsInteger();
  qry_Execute.Close();
  if (count > 0) {
    nRet = kDatabaseExists;
    return;
  }
  // Inside string literals: a quote in the home's path is doubled.
  const std::string d = maintenance::DoubleQuotes(DataDirectoryPrefix(server_.home()));
  const bool empty_template = VarEquals(IsDemo, Variant(int32_t(0)));
  const std::string statement =
      empty_template ? "restore database " + n + " from disk='" + d + "KeppaPosBaseData'" +
                           " with move 'KeppaPosBaseDB_data' to '" + d + n +
                           ".mdf',move 'KeppaPosBaseDB_log' to '" + d + n + ".ldf'"
                     : "restore database " + n + " from disk='" + d + "DemoAcnt'" +
                           " with move 'keppaxq_data' to '" + d + n +
                           ".mdf',move 'keppaxq_log' to '" + d + n + ".ldf'";
  bool done = false;
  std::string error;
  {
    auto tools = server_.GetDbTools(s.driver);
    done = tools->Connect(s.server_name, s.login_name, s.password) &&
           tools->RunSQL("master", statement);
    if (!done) tools->GetLastErrorText(error);
  }
  if (!done) {
    nRet = -8;
    sErrorMsg = error;
    return;
  }
  try {
    qry_Open.Close();
    qry_Open.SetSql(db::CrLfLines(
        {"insert into KeppaPosZt(dbname, fullname) ",
         " values('" + n + "', '" + maintenance::DoubleQuotes(VarToStr(szFullname)) + "')"}));
    qry_Open.ExecSql();
  } catch (...) {
    // No catalogue entry (no KeppaPosZt here because GetZT was never
    // called, a display name too long for its column): the database just
    // restored, which nobody else knows of, goes again with its files, so
    // that the name stays free for the next try. The insert's error is the
    // one reported.
    auto tools = server_.GetDbTools(s.driver);
    if (tools->Connect(s.server_name, s.login_name, s.password)) {
      tools->RunSQL("master", "DROP DATABASE " + n);
    }
    throw;
  }
  nRet = 0;
}

void TCoTillbaseServer::DeleteZT(const std::string& Param1, const std::string& Param2,
                                 int32_t Param3, int32_t& Param4) {
  const MaintenanceSettings s = ReadMaintenanceSettings();
  if (s.WindowsLogin()) {
    Param4 = -2;
    return;
  }
  if (AsciiUpper(s.login_name) != AsciiUpper(Param1) || s.password != Param2) {
    Param4 = -1;
    return;
  }
  qry_Open.Close();
  qry_Open.SetSql("delete from KeppaPosZt where [order] = " + std::to_string(Param3));
  qry_Open.ExecSql();
  Param4 = 0;
}

}  // namespace tillbase::session
