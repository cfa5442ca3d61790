// The backup directory of the home and its catalogue BackUp.INI: one section
// per backup, named by the backup file's name, with the keys DATABASENAME,
// ZTNAME, BACKUPNAME and DATE (yyyy-mm-dd), in the ANSI code page. A new
// section goes at the end of the file and a recorded one is changed in
// place, so the last section is the most recent backup.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tillbase::maintenance {

// <home>/BackUp, the directory the main window makes at start.
std::filesystem::path BackupDirectory(const std::filesystem::path& home);

// The entry of the backup directory named `name` (of any type, a dangling
// link included), found without regard to ASCII letter case, as file names
// are on the database machines the backups came from; the exact spelling
// wins. nullopt when there is none.
std::optional<std::filesystem::path> FindBackupFile(const std::filesystem::path& home,
                                                    const std::string& name);

struct BackupEntry {
  std::string database_name;  // DATABASENAME
  std::string zt_name;        // ZTNAME
  std::string backup_name;    // BACKUPNAME
  std::string date;           // DATE
};

class BackupCatalogue {
 public:
  explicit BackupCatalogue(const std::filesystem::path& home);

  // Writes the section `name` (appended when new, in place when not).
  // Writers of the process take turns (the file's own rule), so two
  // sessions recording at once both keep their section.
  void Record(const std::string& name, const BackupEntry& entry);
  // Removes the section and all its keys; a missing one changes nothing.
  void Remove(const std::string& name);
  // Section names in file order; none when the file is missing.
  std::vector<std::string> Sections() const;
  // The section's values; a missing key reads as `missing`.
  BackupEntry Read(const std::string& name, const std::string& missing = "") const;
  // The DATE of a section, "1999-01-01" when the key is missing.
  std::string Date(const std::string& name) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tillbase::maintenance
