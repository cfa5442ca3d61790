/*
 * Runs command text for query and command objects. ExecuteText rejects blank text before it checks
 * for a missing connection, sets the driver's timeout, runs the whole batch and drains it, then
 * returns the affected-row count. Query closes its open cursor before its text changes or runs,
 * and drops cached field definitions only when the new text differs from the old.
 */
#include "db/query.h"

#include "db/connection.h"
#include "db/errors.h"
#include "db/text_util.h"

namespace tillbase::db {

int64_t ExecuteText(Connection* connection, std::string_view sql, int timeout) {
  if (TrimBlanks(sql).empty()) throw NoCommandTextError();
  if (connection == nullptr) throw DbError("Missing Connection or ConnectionString");
  DriverConnection& driver = connection->driver();
  driver.SetCommandTimeout(timeout);
  std::unique_ptr<BatchCursor> cursor = driver.ExecuteBatch(sql);
  // The cursor is drained before RowsAffected is read, so the count covers the whole batch.
  cursor->Drain();
  return cursor->RowsAffected();
}

void Query::SetSql(std::string text) {
  Close();
  if (text != sql_) ForgetFieldDefs();
  sql_ = std::move(text);
}

int64_t Query::ExecSql() {
  Close();
  return ExecuteText(connection(), sql_, CommandTimeout());
}

std::unique_ptr<BatchCursor> Query::StartCursor() {
  if (TrimBlanks(sql_).empty()) throw NoCommandTextError();
  return PrepareDriver().OpenBatch(sql_);
}

int64_t Command::Execute() { return ExecuteText(connection_, text_, command_timeout_); }

}  // namespace tillbase::db
