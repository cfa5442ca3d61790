/*
 * Chooses and opens a driver connection from the driver name in the settings, and quotes
 * identifiers for SQL text.
 */
#include "db/driver.h"

#include "db/embedded/embedded_driver.h"
#include "db/embedded/over_tds.h"
#include "db/errors.h"
#include "db/odbc/odbc_driver.h"
#include "db/text_util.h"

namespace tillbase::db {

std::unique_ptr<DriverConnection> OpenDriverConnection(const DriverSettings& settings,
                                                       const LoginInfo& login) {
  std::string_view name = TrimBlanks(settings.driver);
  // An empty or embedded name selects the embedded engine, through the over-TDS library when
  // OverTdsLibrary names one, otherwise directly.
  if (name.empty() || EqualsNoCase(name, kEmbeddedDriver)) {
    const std::string over_tds = embedded::OverTdsLibrary();
    if (!over_tds.empty()) return embedded::OpenEmbeddedOverTds(settings, login, over_tds);
    return embedded::OpenEmbeddedConnection(settings, login);
  }
  if (EqualsNoCase(name, kOdbcDriver)) return odbc::OpenOdbcConnection(settings, login);
  throw DbError("Unknown database driver '" + std::string(name) +
                "' (the [DATABASE] setting Driver must be embedded or odbc)");
}

bool DriverUsable(const DriverSettings& settings) {
  std::string_view name = TrimBlanks(settings.driver);
  if (name.empty() || EqualsNoCase(name, kEmbeddedDriver)) return true;
  // Unknown names fall through to false rather than raising, as OpenDriverConnection does.
  if (EqualsNoCase(name, kOdbcDriver)) return odbc::DriverInstalled(settings);
  return false;
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out.push_back(c);
    // Doubling ] keeps it from closing the brackets early, e.g. a]b becomes [a]]b].
    if (c == ']') out.push_back(']');
  }
  out.push_back(']');
  return out;
}

}  // namespace tillbase::db
