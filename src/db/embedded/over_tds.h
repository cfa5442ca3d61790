// The embedded engine reached over TDS instead of in-process: the engine of
// the data directory listens on loopback (a free port, once per directory)
// and the connection is made by the ODBC driver through FreeTDS's tdsodbc.
// It lets the whole test suite run a second time over the production ODBC
// path: the environment variable TILLBASE_DB_OVER_TDS names the tdsodbc
// library, and every embedded connection of the process goes this way.
#pragma once

#include <memory>
#include <string>

#include "db/driver.h"

namespace tillbase::db::embedded {

// The tdsodbc library named by TILLBASE_DB_OVER_TDS, or empty.
std::string OverTdsLibrary();

// FreeTDS's ODBC driver library: $TILLBASE_TDSODBC, else the first of the
// usual Debian places that exists; empty when it is not installed.
std::string TdsOdbcLibrary();

std::unique_ptr<DriverConnection> OpenEmbeddedOverTds(const DriverSettings& settings,
                                                      const LoginInfo& login,
                                                      const std::string& library);

}  // namespace tillbase::db::embedded
