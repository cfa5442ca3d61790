// The demonstration account set restored as database `shop` for the
// benchmarks that grow it: its files go to <root>/shop.mdf and .ldf.
// Needs TILLBASE_TEMPLATE_DIR (the built templates) defined by the bench.
#pragma once

#include <string>

#include "db/connection.h"

namespace tillbase::bench {

inline void RestoreDemoStore(db::Connection& c, const std::string& root) {
  c.Execute(std::string("RESTORE DATABASE shop FROM DISK = '") + TILLBASE_TEMPLATE_DIR +
            "/DemoAcnt' WITH MOVE 'keppaxq_data' TO '" + root +
            "/shop.mdf', MOVE 'keppaxq_log' TO '" + root + "/shop.ldf'");
}

}  // namespace tillbase::bench
