/*
 * Reads and writes the server's settings in section SERVER of the configuration file under the
 * program directory, with the database password read from the per-user store. A ServerSettings
 * pairs one directory with one store, and each call opens the file again. The free functions at
 * the end build a fresh ServerSettings for the process on every call.
 */
#include "server/config/connection_settings.h"

#include "server/config/home.h"
#include "server/config/ini_file.h"
#include "shared/ascii.h"
#include "shared/value_format.h"

namespace tillbase::config {
namespace {

// Every access goes through this helper, so reads and writes use the same code page, and a file it
// creates gets mode 0600.
IniFile ConfigFile(const std::string& path) { return IniFile(path, AnsiCodePage(), 0600); }

}  // namespace

// Compared after upper-casing, so "True", "true" and "TRUE" all select the integrated login, while
// "1" or "yes" do not.
bool UsesIntegratedLogin(const TConnectionString& settings) {
  return AsciiUpper(settings.WindowsSecurity) == "TRUE";
}

ServerSettings::ServerSettings(std::string program_dir, UserStore user_store)
    : program_dir_(std::move(program_dir)), user_store_(std::move(user_store)) {}

ServerSettings ServerSettings::ForProcess() {
  return ServerSettings(ProgramDir(), UserStore::ForCurrentUser());
}

std::string ServerSettings::ConfigPath() const { return JoinPath(program_dir_, kConfigFileName); }

std::string ServerSettings::ReadServerSetting(std::string_view key,
                                              std::string_view default_value) const {
  return ConfigFile(ConfigPath()).ReadString(kServerSection, key, default_value);
}

void ServerSettings::WriteServerSetting(std::string_view key, std::string_view value) const {
  ConfigFile(ConfigPath()).WriteString(kServerSection, key, value);
}

void ServerSettings::LoadConnectionSettings(TConnectionString& settings) const {
  settings.DBServerName = ReadServerSetting(kKeyDBServerName, "");
  settings.DataBaseName = ReadServerSetting(kKeyDataBaseName, "");
  settings.LoginName = ReadServerSetting(kKeyLoginName, "");
  settings.WindowsSecurity = ReadServerSetting(kKeyWindowsSecurity, "");
  // The password comes only from the store; an entry the store does not return reads as an empty
  // string.
  settings.DBPassword = user_store_.Read(kUserStoreDatabase).value_or("");
}

TConnectionString ServerSettings::LoadConnectionSettings() const {
  TConnectionString settings;
  LoadConnectionSettings(settings);
  return settings;
}

void ServerSettings::SaveConnectionSettings(const TConnectionString& settings) const {
  ConfigFile(ConfigPath())
      .WriteStrings(kServerSection, {{std::string(kKeyDBServerName), settings.DBServerName},
                                     {std::string(kKeyDataBaseName), settings.DataBaseName},
                                     {std::string(kKeyLoginName), settings.LoginName},
                                     {std::string(kKeyDBPassword), settings.DBPassword},
                                     {std::string(kKeyWindowsSecurity), settings.WindowsSecurity}});
  // Runs after the file write, so a save that throws while writing the file leaves the store
  // unchanged.
  user_store_.Write(kUserStoreDatabase, settings.DBPassword);
}

// Any text the parse rejects, including the empty default of an absent key, yields
// kDefaultCommandTimeout, 30 seconds.
int ServerSettings::ReadCommandTimeout() const {
  int32_t seconds = 0;
  if (!TryStrToInt(ReadServerSetting(kKeyCommandTimeout, ""), &seconds)) {
    return kDefaultCommandTimeout;
  }
  return seconds;
}

bool ServerSettings::ReadAutoConnect() const {
  // Only the exact text "1" counts; "true" or " 1" read as false.
  return ReadServerSetting(kKeyAutoConnect, "") == "1";
}

int ServerSettings::ReadConnectTime() const {
  return IntOf(ReadServerSetting(kKeyConnectTime, ""));
}

// Each of these calls resolves the process's home and user again through ForProcess.
std::string ReadServerSetting(std::string_view key, std::string_view default_value) {
  return ServerSettings::ForProcess().ReadServerSetting(key, default_value);
}

void WriteServerSetting(std::string_view key, std::string_view value) {
  ServerSettings::ForProcess().WriteServerSetting(key, value);
}

void LoadConnectionSettings(TConnectionString& settings) {
  ServerSettings::ForProcess().LoadConnectionSettings(settings);
}

void SaveConnectionSettings(const TConnectionString& settings) {
  ServerSettings::ForProcess().SaveConnectionSettings(settings);
}

}  // namespace tillbase::config
