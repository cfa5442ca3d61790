// Whether the ODBC driver that the settings name is installed here: what
// the driver manager would load when a connection is made, found the way it
// finds it, without connecting anywhere.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "db/errors.h"
#include "db/odbc/odbc_connection_string.h"
#include "db/odbc/odbc_driver.h"
#include "db/text_util.h"

namespace tillbase::db::odbc {
namespace {

// Where the driver manager looks for a driver library registered without a
// directory (Debian's multiarch folders, then the older ones).
constexpr const char* kDriverLibraryDirs[] = {"/usr/lib/x86_64-linux-gnu/odbc",
                                              "/usr/lib/aarch64-linux-gnu/odbc",
                                              "/usr/lib/x86_64-linux-gnu",
                                              "/usr/lib/aarch64-linux-gnu",
                                              "/usr/lib/odbc",
                                              "/usr/local/lib",
                                              "/usr/lib"};

class Environment {
 public:
  Environment() {
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_) != SQL_SUCCESS) {
      env_ = SQL_NULL_HENV;
      return;
    }
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  ~Environment() {
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  SQLHENV get() const { return env_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
};

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// SQLDrivers or SQLDataSources: both list entries of a name and a second
// column.
using ListEntries = SQLRETURN (*)(SQLHENV, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                  SQLCHAR*, SQLSMALLINT, SQLSMALLINT*);

// What `take` makes of the second column (its buffer, NUL-ended, and the
// length the driver manager reported) of the first entry `list` gives under
// `name` (compared case-blind, blanks around `name` ignored); nullopt when no
// entry has that name.
template <typename Take>
std::optional<std::string> ListedUnder(SQLHENV env, ListEntries list, std::string_view name,
                                       Take take) {
  SQLCHAR first[256];
  SQLCHAR second[4096];
  SQLSMALLINT first_length = 0;
  SQLSMALLINT second_length = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (Ok(list(env, direction, first, sizeof first, &first_length, second, sizeof second,
                 &second_length))) {
    direction = SQL_FETCH_NEXT;
    if (!EqualsNoCase(reinterpret_cast<const char*>(first), TrimBlanks(name))) continue;
    const size_t length =
        std::min<size_t>(sizeof second, static_cast<size_t>(std::max<SQLSMALLINT>(second_length, 0)));
    return take(reinterpret_cast<const char*>(second), length);
  }
  return std::nullopt;
}

// The library ("Driver=" attribute) of a driver registered under `name`;
// nullopt when the driver manager knows no such driver.
std::optional<std::string> RegisteredLibrary(SQLHENV env, std::string_view name) {
  return ListedUnder(env, SQLDrivers, name, [](const char* pair, size_t length) {
    // "key=value" pairs, each ended by a NUL, the list by a second NUL.
    const char* end = pair + length;
    while (pair < end && *pair != '\0') {
      std::string_view text(pair);
      const size_t eq = text.find('=');
      if (eq != std::string_view::npos && EqualsNoCase(TrimBlanks(text.substr(0, eq)), "Driver")) {
        return std::string(TrimBlanks(text.substr(eq + 1)));
      }
      pair += text.size() + 1;
    }
    return std::string();
  });
}

// The driver of a data source name (user or system); nullopt when unknown.
std::optional<std::string> DataSourceDriver(SQLHENV env, std::string_view dsn) {
  return ListedUnder(env, SQLDataSources, dsn,
                     [](const char* driver, size_t) { return std::string(driver); });
}

bool Loads(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

bool LibraryLoads(const std::string& library) {
  if (library.empty()) return false;
  if (library.find('/') != std::string::npos) return Loads(library);
  if (Loads(library)) return true;
  for (const char* dir : kDriverLibraryDirs) {
    if (Loads(std::string(dir) + "/" + library)) return true;
  }
  return false;
}

// A driver's name or the path of its library.
bool DriverLoads(SQLHENV env, const std::string& driver) {
  if (driver.find('/') != std::string::npos) return LibraryLoads(driver);
  const std::optional<std::string> library = RegisteredLibrary(env, driver);
  return library && LibraryLoads(*library);
}

}  // namespace

bool DriverInstalled(const DriverSettings& settings) {
  KeyValues extra;
  try {
    extra = ParseConnectionString(settings.odbc_extra);
  } catch (const DbError&) {
    return false;  // no connection could be made with these settings
  }
  std::string driver(TrimBlanks(settings.odbc_driver));
  if (driver.empty()) driver = kDefaultOdbcDriverName;
  std::optional<std::string> dsn;
  for (const auto& [key, value] : extra) {
    if (EqualsNoCase(key, "DRIVER")) driver = value;
    if (EqualsNoCase(key, "DSN")) dsn = value;
  }
  Environment env;
  if (env.get() == SQL_NULL_HENV) return false;
  if (dsn) {
    const std::optional<std::string> dsn_driver = DataSourceDriver(env.get(), *dsn);
    return dsn_driver && DriverLoads(env.get(), *dsn_driver);
  }
  return DriverLoads(env.get(), driver);
}

}  // namespace tillbase::db::odbc
