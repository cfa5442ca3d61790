// Which database the server's connections reach: the embedded engine (the
// default, nothing to install) or SQL Server through ODBC. This lives in
// section DATABASE of CONFIG.INI, apart from the five connection settings,
// so files from existing installations keep their meaning.
//
//   [DATABASE]
//   Driver=embedded | odbc          (default embedded)
//   OdbcDriver=FreeTDS              ODBC driver name (default FreeTDS)
//   OdbcExtra=TDS_Version=7.4;...   extra connection-string keywords
//   DataDir=Data/engine             the engine's data directory (default
//                                   <home>/Data/engine; relative to the home)
//   TdsListen=127.0.0.1:1433        the embedded engine also listens on TDS
//                                   there (default: empty, no listener)
//   TdsAllowRemote=1                allow a TdsListen address beyond
//                                   loopback (default 0)
//   TdsSsrp=127.0.0.1:1434          answer the SQL Server Resolution
//                                   Protocol there for the listener
//                                   (default: empty, no answer)
//   TdsInstance=MSSQLSERVER         the instance name it answers for
#pragma once

#include <string>
#include <string_view>

namespace tillbase::config {

inline constexpr std::string_view kDatabaseSection = "DATABASE";
inline constexpr std::string_view kKeyDriver = "Driver";
inline constexpr std::string_view kKeyOdbcDriver = "OdbcDriver";
inline constexpr std::string_view kKeyOdbcExtra = "OdbcExtra";
inline constexpr std::string_view kKeyDataDir = "DataDir";
inline constexpr std::string_view kKeyTdsListen = "TdsListen";
inline constexpr std::string_view kKeyTdsAllowRemote = "TdsAllowRemote";
inline constexpr std::string_view kKeyTdsSsrp = "TdsSsrp";
inline constexpr std::string_view kKeyTdsInstance = "TdsInstance";
inline constexpr std::string_view kDefaultOdbcDriver = "FreeTDS";

enum class DatabaseDriver { kEmbedded, kOdbc };

struct DatabaseDriverSettings {
  DatabaseDriver driver = DatabaseDriver::kEmbedded;
  std::string odbc_driver = std::string(kDefaultOdbcDriver);
  std::string odbc_extra;
  std::string data_dir;    // absolute
  std::string tds_listen;  // "address:port" of the engine's TDS listener; empty: none
  bool tds_allow_remote = false;
  std::string tds_ssrp;  // "address:port" of the resolution responder; empty: none
  std::string tds_instance = "MSSQLSERVER";
  friend bool operator==(const DatabaseDriverSettings&, const DatabaseDriverSettings&) = default;
};

// "embedded" or "odbc".
std::string_view DatabaseDriverName(DatabaseDriver driver);

// Reads section DATABASE of <home>/CONFIG.INI; missing or empty keys take
// their defaults. A Driver that is neither "embedded" nor "odbc" (letter
// case aside) raises ConfigError naming the value.
DatabaseDriverSettings LoadDatabaseDriverSettings(const std::string& home);

}  // namespace tillbase::config
