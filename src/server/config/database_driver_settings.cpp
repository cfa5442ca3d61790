/*
 * Reads section DATABASE of the configuration file under a given home into DatabaseDriverSettings:
 * the driver choice, the ODBC strings, the data directory and the TDS listener options. Empty ODBC
 * driver and TDS instance keys leave the struct's own defaults in place.
 */
#include "server/config/database_driver_settings.h"

#include "server/config/config_error.h"
#include "server/config/connection_settings.h"
#include "server/config/home.h"
#include "server/config/ini_file.h"

namespace tillbase::config {
namespace {

// Lower-cases only A to Z by adding 32 and leaves every other byte as it is, so the result does
// not depend on the locale.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

}  // namespace

std::string_view DatabaseDriverName(DatabaseDriver driver) {
  return driver == DatabaseDriver::kOdbc ? "odbc" : "embedded";
}

DatabaseDriverSettings LoadDatabaseDriverSettings(const std::string& home) {
  std::string path = JoinPath(home, kConfigFileName);
  IniFile file(path);
  DatabaseDriverSettings settings;
  std::string driver = file.ReadString(kDatabaseSection, kKeyDriver, "");
  std::string lower = AsciiLower(driver);
  if (lower == "odbc") {
    settings.driver = DatabaseDriver::kOdbc;
  } else if (!lower.empty() && lower != "embedded") {
    throw ConfigError(path + ": [DATABASE] Driver '" + driver +
                      "' is not a database driver (use embedded or odbc)");
  }
  std::string odbc_driver = file.ReadString(kDatabaseSection, kKeyOdbcDriver, "");
  if (!odbc_driver.empty()) settings.odbc_driver = odbc_driver;
  settings.odbc_extra = file.ReadString(kDatabaseSection, kKeyOdbcExtra, "");
  std::string data_dir = file.ReadString(kDatabaseSection, kKeyDataDir, "");
  if (data_dir.empty()) data_dir = "Data/engine";
  // A path starting with '/' is used as is; a relative one, or the default "Data/engine" for an
  // absent key, is joined to the home.
  settings.data_dir = data_dir.front() == '/' ? data_dir : JoinPath(home, data_dir);
  // Trailing slashes are dropped but a lone "/" is kept, so "/srv/db//" becomes "/srv/db".
  while (settings.data_dir.size() > 1 && settings.data_dir.back() == '/') {
    settings.data_dir.pop_back();
  }
  settings.tds_listen = file.ReadString(kDatabaseSection, kKeyTdsListen, "");
  const std::string remote = AsciiLower(file.ReadString(kDatabaseSection, kKeyTdsAllowRemote, ""));
  // Case-insensitive: "1", "true" and "yes" enable remote access; anything else, empty included,
  // disables it.
  settings.tds_allow_remote = remote == "1" || remote == "true" || remote == "yes";
  settings.tds_ssrp = file.ReadString(kDatabaseSection, kKeyTdsSsrp, "");
  const std::string instance = file.ReadString(kDatabaseSection, kKeyTdsInstance, "");
  if (!instance.empty()) settings.tds_instance = instance;
  return settings;
}

}  // namespace tillbase::config
