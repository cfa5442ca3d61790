// What every plug-in object of the process shares: the module-level
// connection settings, the export command of one view, the package name,
// and the file operations of a build (run an export, zip, clear).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "db/driver_settings.h"

namespace tillbase::plugin {

// The connection settings that PreparePackage writes and the data module
// reads. Shared by all plug-in objects of the process; access is locked.
struct ModuleSettings {
  std::string server_name;
  std::string database_name;
  std::string login_name;
  std::string password;
  std::string windows_security;
};
void SetModuleSettings(ModuleSettings settings);
ModuleSettings GetModuleSettings();
void ClearModuleSettings();

// One view's export: the command line as the bulk-copy tool takes it, and the
// same request in pieces, which is what is actually run (nothing is ever
// handed to a shell).
struct ExportCommand {
  std::string line;
  std::string query;        // the text between the double quotes
  std::string output_file;  // the queryout file
  std::string server;
  std::string login = "sa";
  std::string password;
};

// The tail of a view's query: its row filter followed by its order (names
// compared without regard to ASCII case); "" for other views.
std::string ViewTail(const std::string& view);
bool IsBarCodeView(const std::string& view);

// work_dir_prefix is H + "DATA/ZipDBDataTemp/".
ExportCommand BuildExportCommand(const std::string& view, const std::string& tail,
                                 const std::string& database, const std::string& server,
                                 const std::string& password, const std::string& work_dir_prefix);

// "{" + a new identifier (8-4-4-4-12 upper-case hex digits) + "}.Zip".
std::string NewPackageName();

// How exports run.
struct ExportOptions {
  // The database the exports read: the embedded engine (through the
  // data-access layer) or SQL Server (through the installed bcp or freebcp).
  db::DriverSettings driver;
  // The longest an export may take; a bulk-copy process still running then
  // is stopped (SIGTERM, then SIGKILL), a query is cancelled by its time-out.
  std::chrono::seconds export_limit{1800};
};

// Runs one export. Fails with "Sql服务器BCP方式文件导出失败！请检查相关数据库连接！"
// only when the export cannot be started at all (the tool is missing);
// a failure of the export itself is not reported, as with the tool's exit
// code (the build checks afterwards whether any file was written).
void RunAndWait(const ExportCommand& command, const ExportOptions& options);

// The embedded export: runs the query through the data-access layer and
// writes the rows as the tool does in character mode. Raises on any error.
void ExportQueryToFile(const ExportCommand& command, const ExportOptions& options);

// Writes archive_path (replacing an existing file) with one deflated entry
// (level 6) per name: directory + "/" + name + ".txt", stored under its file
// name alone. A name listed twice is stored once; a listed file that does not
// exist is left out. Returns false on any error.
bool ZipFiles(const std::vector<std::string>& names, const std::string& directory,
              const std::string& archive_path);

// Deletes every file in the directory and its subdirectories, stopping at the
// first that cannot be deleted (which raises). Removes the directories too
// when remove_itself. Nothing happens when the directory does not exist.
void ClearDirectory(const std::string& directory, bool remove_itself);

// True when the directory holds a regular file whose name ends in ".txt"
// (any letter case).
bool HasTextFile(const std::string& directory);

}  // namespace tillbase::plugin
