// The demonstration account set (the built template DemoAcnt) restored for
// the benchmarks under a name of theirs, its files in a directory of theirs.
// Needs TILLBASE_TEMPLATE_DIR (the built templates) defined by the bench.
#pragma once

#include <string>

#include "db/connection.h"

namespace tillbase::bench {

// RESTORE DATABASE <name> from DemoAcnt with its files <dir>/<name>.mdf and
// .ldf.
inline std::string RestoreDemoStatement(const std::string& name, const std::string& dir) {
  return "RESTORE DATABASE " + name + " FROM DISK = N'" + TILLBASE_TEMPLATE_DIR +
         "/DemoAcnt' WITH MOVE 'keppaxq_data' TO N'" + dir + "/" + name +
         ".mdf', MOVE 'keppaxq_log' TO N'" + dir + "/" + name + ".ldf'";
}

// The store `shop` that the export and maintenance benchmarks grow.
inline void RestoreDemoStore(db::Connection& c, const std::string& root) {
  c.Execute(RestoreDemoStatement("shop", root));
}

}  // namespace tillbase::bench
