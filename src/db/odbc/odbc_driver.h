// The ODBC driver: SQL Server through unixODBC with FreeTDS or Microsoft's
// ODBC Driver 18.
#pragma once

#include <memory>

#include "db/driver.h"

namespace tillbase::db::odbc {

std::unique_ptr<DriverConnection> OpenOdbcConnection(const DriverSettings& settings,
                                                     const LoginInfo& login);

// Whether the ODBC driver of the settings (its name, the path of its
// library, or the driver of a DSN named in odbc_extra) is registered with
// the driver manager and its library loads. Connects nowhere.
bool DriverInstalled(const DriverSettings& settings);

}  // namespace tillbase::db::odbc
