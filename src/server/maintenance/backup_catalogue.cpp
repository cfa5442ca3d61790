#include "server/maintenance/backup_catalogue.h"

#include "db/text_util.h"
#include "server/config/ini_file.h"

namespace tillbase::maintenance {

std::filesystem::path BackupDirectory(const std::filesystem::path& home) { return home / "BackUp"; }

std::optional<std::filesystem::path> FindBackupFile(const std::filesystem::path& home,
                                                    const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path dir = BackupDirectory(home);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir / name, ec))) return dir / name;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (db::EqualsNoCase(it->path().filename().string(), name)) return it->path();
  }
  return std::nullopt;
}

BackupCatalogue::BackupCatalogue(const std::filesystem::path& home)
    : path_((BackupDirectory(home) / "BackUp.INI").string()) {}

void BackupCatalogue::Record(const std::string& name, const BackupEntry& entry) {
  config::IniFile(path_).WriteStrings(name, {{"DATABASENAME", entry.database_name},
                                             {"ZTNAME", entry.zt_name},
                                             {"BACKUPNAME", entry.backup_name},
                                             {"DATE", entry.date}});
}

void BackupCatalogue::Remove(const std::string& name) { config::IniFile(path_).EraseSection(name); }

std::vector<std::string> BackupCatalogue::Sections() const {
  return config::IniFile(path_).ReadSections();
}

BackupEntry BackupCatalogue::Read(const std::string& name, const std::string& missing) const {
  config::IniFile ini(path_);
  return {ini.ReadString(name, "DATABASENAME", missing), ini.ReadString(name, "ZTNAME", missing),
          ini.ReadString(name, "BACKUPNAME", missing), ini.ReadString(name, "DATE", missing)};
}

std::string BackupCatalogue::Date(const std::string& name) const {
  return config::IniFile(path_).ReadString(name, "DATE", "1999-01-01");
}

}  // namespace tillbase::maintenance
