/*
 * Implements the driver connection over ODBC. OdbcConnection opens a session through the driver
 * manager and runs each batch or procedure call on a new statement handle, and OdbcCursor walks
 * that statement's results. Only one cursor streams at a time: live_ points to it, and
 * NewStatement makes it BufferAll before allocating another handle. After that the cursor serves
 * sets from memory and replays counts and errors from events_ in batch order. Advance turns each
 * return code into a set, a count, nothing or the end. Finish reads output parameters and hands
 * the handle to Released, which clears live_ and frees it. running_, guarded by a mutex, holds the
 * newest statement so Cancel can reach it from another thread.
 */
#include "db/odbc/odbc_driver.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <optional>

#include "db/errors.h"
#include "db/odbc/odbc_connection_string.h"
#include "db/odbc/odbc_types.h"
#include "db/odbc/odbc_values.h"
#include "db/text_util.h"

namespace tillbase::db::odbc {
namespace {

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// One environment handle serves the process. It is created on the first call, by static
// initialisation, and set to ODBC 3 behaviour. If the allocation throws, the static stays
// uninitialised, so the next call tries again.
SQLHENV Environment() {
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) {
      throw DbError("The ODBC driver manager could not be initialised");
    }
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  return env;
}

// Adds a trailing zero so that data() can be passed with SQL_NTS.
std::vector<SQLWCHAR> Wide(std::string_view utf8) {
  std::u16string u16 = Utf8ToUtf16(utf8);
  std::vector<SQLWCHAR> out(u16.begin(), u16.end());
  out.push_back(0);
  return out;
}

// The length comes back in bytes. It is turned into code units and capped at 511, the buffer less
// its terminator. If the call writes nothing, length stays 0 and the result is empty.
std::string TextAttribute(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field) {
  SQLWCHAR buffer[512] = {};
  SQLSMALLINT length = 0;
  SQLColAttributeW(stmt, column, field, buffer, sizeof buffer, &length, nullptr);
  size_t chars = std::min<size_t>(static_cast<size_t>(length) / sizeof(SQLWCHAR), 511);
  return Utf16ToUtf8(std::u16string(buffer, buffer + chars));
}

// Numeric attributes arrive through the last argument, which stays 0 if the call does not write
// it.
SQLLEN NumberAttribute(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field) {
  SQLLEN value = 0;
  SQLColAttributeW(stmt, column, field, nullptr, 0, nullptr, &value);
  return value;
}

// Reads one column of the current catalog row. NULL becomes an empty string here and 0 in
// IntColumn.
std::string TextColumn(SQLHSTMT stmt, SQLUSMALLINT column) {
  Variant v = ReadColumn(stmt, column, ValueKind::kText, "nvarchar");
  return v.IsNull() ? std::string() : v.StringValue();
}

int64_t IntColumn(SQLHSTMT stmt, SQLUSMALLINT column) {
  Variant v = ReadColumn(stmt, column, ValueKind::kInteger, "bigint");
  return v.IsNull() ? 0 : v.ToInt64();
}

// A result set held in memory; Fetch pops rows from the front.
struct BufferedSet {
  std::vector<ColumnDesc> columns;
  std::deque<std::vector<Variant>> rows;
};

// One outcome read ahead by BufferAll: a set, a row count, or an error that NextBuffered raises
// when it reaches it.
struct Event {
  enum Kind { kResultSet, kCount, kError } kind;
  std::shared_ptr<BufferedSet> set;
  int64_t count = 0;
  std::string text;
  int native_error = 0;
};

class OdbcConnection;

// The results of one statement. It streams from the statement handle while
// it is the connection's live cursor; when another statement must run, the
// rest is read into memory first (the connection has one active statement
// at a time).
class OdbcCursor : public BatchCursor {
 public:
  // first_rc is the return of SQLExecDirectW, left for the first Advance to interpret. params and
  // bindings are set only for procedure calls and keep the bound buffers alive while the statement
  // runs.
  OdbcCursor(OdbcConnection* owner, SQLHSTMT stmt, SQLRETURN first_rc,
             std::shared_ptr<std::vector<Parameter>> params,
             std::unique_ptr<ParamBindings> bindings)
      : owner_(owner),
        stmt_(stmt),
        pending_rc_(first_rc),
        params_(std::move(params)),
        bindings_(std::move(bindings)) {}
  ~OdbcCursor() override;

  // Once the statement is gone, sets come from events_. Otherwise, an open set's unread rows are
  // passed over with SQLMoreResults. Counts are summed into rows_affected_, which starts at -1 for
  // none, so counts 3 and 2 give 5. Steps with no count are skipped. An error from Advance
  // propagates, and the next call goes on with the rest of the batch.
  bool NextResultSet() override {
    if (stmt_ == SQL_NULL_HSTMT) return NextBuffered();
    if (in_stream_set_) {
      in_stream_set_ = false;
      pending_rc_ = SQLMoreResults(stmt_);
    }
    for (;;) {
      Step step = Advance();
      if (step == Step::kResultSet) {
        in_stream_set_ = true;
        current_ = nullptr;
        return true;
      }
      if (step == Step::kCount)
        rows_affected_ = (rows_affected_ < 0 ? 0 : rows_affected_) + last_count_;
      if (step == Step::kEnd) return false;
    }
  }

  // Between sets, this returns an empty static list.
  const std::vector<ColumnDesc>& Columns() const override {
    static const std::vector<ColumnDesc> kNone;
    if (current_ != nullptr) return current_->columns;
    return in_stream_set_ ? stream_columns_ : kNone;
  }

  // Appends at most max_rows rows to out and returns how many were appended.
  size_t Fetch(std::vector<std::vector<Variant>>& out, size_t max_rows) override {
    if (current_ != nullptr) {
      size_t n = 0;
      while (n < max_rows && !current_->rows.empty()) {
        out.push_back(std::move(current_->rows.front()));
        current_->rows.pop_front();
        ++n;
      }
      return n;
    }
    return StreamFetch(out, max_rows);
  }

  // Each column is read by ReadColumn with the kind and type name that DescribeColumns recorded.
  // SQL_NO_DATA marks the set done, so later calls return 0 without calling SQLFetch. On a fetch
  // error, rows already appended stay in out.
  size_t StreamFetch(std::vector<std::vector<Variant>>& out, size_t max_rows) {
    if (!in_stream_set_ || stream_set_done_) return 0;
    size_t n = 0;
    while (n < max_rows) {
      SQLRETURN rc = SQLFetch(stmt_);
      if (rc == SQL_NO_DATA) {
        stream_set_done_ = true;
        break;
      }
      if (!Ok(rc)) ThrowDiagnostic(SQL_HANDLE_STMT, stmt_, "Could not fetch a row");
      std::vector<Variant> row;
      row.reserve(stream_columns_.size());
      for (size_t c = 0; c < stream_columns_.size(); ++c) {
        row.push_back(ReadColumn(stmt_, static_cast<SQLUSMALLINT>(c + 1), kinds_[c],
                                 stream_columns_[c].type.name));
      }
      out.push_back(std::move(row));
      ++n;
    }
    return n;
  }

  int64_t RowsAffected() const override { return rows_affected_; }

  // Reads everything still pending into memory and lets the statement go.
  void BufferAll() {
    // A cursor already buffered has nothing left to read.
    if (stmt_ == SQL_NULL_HSTMT) return;
    if (in_stream_set_) {
      auto rest = std::make_shared<BufferedSet>();
      rest->columns = stream_columns_;
      std::vector<std::vector<Variant>> rows;
      try {
        // Reads in batches of 1000 until a call returns 0. Rows read before a fetch error are
        // kept, because the error is caught after they were appended.
        while (StreamFetch(rows, 1000) > 0) {
        }
      } catch (const DbError& e) {
        events_.push_back({Event::kError, nullptr, 0, e.what(), e.native_error()});
      }
      for (auto& row : rows) rest->rows.push_back(std::move(row));
      in_stream_set_ = false;
      current_ = rest;
      // Steps past the rest of this set so that Advance sees the next result.
      pending_rc_ = SQLMoreResults(stmt_);
    }
    for (;;) {
      Step step;
      try {
        // Leaves only on kEnd, when Finish has released the statement and nulled stmt_, so every
        // later call goes to NextBuffered.
        step = Advance();
      } catch (const DbError& e) {
        events_.push_back({Event::kError, nullptr, 0, e.what(), e.native_error()});
        // Advance has already moved pending_rc_ past the failed result, so the loop goes on with
        // the rest of the batch.
        continue;
      }
      if (step == Step::kEnd) break;
      if (step == Step::kNothing) continue;
      if (step == Step::kCount) {
        events_.push_back({Event::kCount, nullptr, last_count_, {}, 0});
        continue;
      }
      auto set = std::make_shared<BufferedSet>();
      set->columns = stream_columns_;
      // StreamFetch reads only while in_stream_set_ is set and stream_set_done_ is clear, so both
      // flags are set for this loop.
      in_stream_set_ = true;
      stream_set_done_ = false;
      std::vector<std::vector<Variant>> rows;
      try {
        while (StreamFetch(rows, 1000) > 0) {
        }
      } catch (const DbError& e) {
        events_.push_back({Event::kError, nullptr, 0, e.what(), e.native_error()});
      }
      for (auto& row : rows) set->rows.push_back(std::move(row));
      in_stream_set_ = false;
      events_.push_back({Event::kResultSet, set, 0, {}, 0});
      pending_rc_ = SQLMoreResults(stmt_);
    }
  }

 private:
  enum class Step { kResultSet, kCount, kNothing, kEnd };

  // Each event is removed before it is handled. A raised error is therefore not seen again, and
  // the next call continues with the events after it.
  bool NextBuffered() {
    current_ = nullptr;
    while (!events_.empty()) {
      Event e = std::move(events_.front());
      events_.pop_front();
      switch (e.kind) {
        case Event::kResultSet:
          current_ = e.set;
          return true;
        case Event::kCount:
          rows_affected_ = (rows_affected_ < 0 ? 0 : rows_affected_) + e.count;
          break;
        case Event::kError:
          throw DatabaseError(e.text, e.native_error);
      }
    }
    return false;
  }

  // Interprets the pending return code: a result set, a count, the end, or
  // an error (raised; the next call goes on with the rest of the batch).
  Step Advance();
  void Finish();
  void SkipRest();
  void DescribeColumns();

  OdbcConnection* owner_;
  // Null once Finish or the destructor has released the handle; from then on the cursor works from
  // memory only.
  SQLHSTMT stmt_;
  // The return of the execution or the last SQLMoreResults, not yet interpreted by Advance.
  SQLRETURN pending_rc_;
  // True until the first Advance, which treats SQL_NO_DATA from execution as a statement without
  // rows rather than the end.
  bool first_ = true;
  bool in_stream_set_ = false;
  bool stream_set_done_ = false;
  std::vector<ColumnDesc> stream_columns_;
  std::vector<ValueKind> kinds_;
  std::shared_ptr<BufferedSet> current_;
  std::deque<Event> events_;
  int64_t rows_affected_ = -1;
  int64_t last_count_ = 0;
  // Counts errors across Advance calls; past 10000 the results are ended.
  int errors_ = 0;
  std::shared_ptr<std::vector<Parameter>> params_;
  std::unique_ptr<ParamBindings> bindings_;
};

class OdbcConnection : public DriverConnection {
 public:
  // A host name left empty is filled from gethostname; the buffer is passed one byte short so the
  // name stays terminated. On failure, the diagnostic is read before the handle is freed, and dbc_
  // is nulled so the destructor skips it. The search-pattern escape is read for use in
  // DescribeProcedure, capped at 7 code units.
  OdbcConnection(const DriverSettings& settings, const LoginInfo& login) {
    SQLHENV env = Environment();
    if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc_))) {
      throw DbError("The ODBC driver manager could not create a connection");
    }
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(
                          login.connect_timeout > 0 ? login.connect_timeout : 0)),
                      0);
    LoginInfo with_host = login;
    if (with_host.host_name.empty()) {
      char host[256] = {};
      if (gethostname(host, sizeof host - 1) == 0) with_host.host_name = host;
    }
    std::vector<SQLWCHAR> text = Wide(BuildConnectionString(settings, with_host));
    SQLWCHAR out[1024];
    SQLSMALLINT out_length = 0;
    SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, text.data(), SQL_NTS, out, 1024, &out_length,
                                     SQL_DRIVER_NOPROMPT);
    if (!Ok(rc)) {
      Diagnostic d = ReadDiagnostic(SQL_HANDLE_DBC, dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      dbc_ = SQL_NULL_HDBC;
      throw ConnectError(d.text.empty() ? "The ODBC connection could not be opened" : d.text,
                         d.native_error);
    }
    SQLWCHAR escape[8] = {};
    SQLSMALLINT escape_length = 0;
    if (Ok(SQLGetInfoW(dbc_, SQL_SEARCH_PATTERN_ESCAPE, escape, sizeof escape, &escape_length))) {
      pattern_escape_ = Utf16ToUtf8(
          std::u16string(escape, escape + std::min<size_t>(escape_length / sizeof(SQLWCHAR), 7)));
    }
  }

  ~OdbcConnection() override {
    // The live cursor is read out first, so its statement is finished and freed before the session
    // is disconnected.
    if (live_ != nullptr) live_->BufferAll();
    live_ = nullptr;
    if (dbc_ != SQL_NULL_HDBC) {
      // An open transaction is rolled back by the server when the session
      // ends.
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
  }

  // The execution result is not checked here; the cursor's first Advance interprets it and raises
  // any error there.
  std::unique_ptr<BatchCursor> ExecuteBatch(std::string_view sql) override {
    SQLHSTMT stmt = NewStatement();
    std::vector<SQLWCHAR> text = Wide(sql);
    SQLRETURN rc = SQLExecDirectW(stmt, text.data(), SQL_NTS);
    return Track(std::make_unique<OdbcCursor>(this, stmt, rc, nullptr, nullptr));
  }

  std::unique_ptr<BatchCursor> CallProcedure(
      std::string_view name, std::shared_ptr<std::vector<Parameter>> params) override {
    // A return-value entry (direction 4) is inserted at the front of the caller's shared list
    // unless one is already first, so the caller sees it too.
    if (params->empty() || (*params)[0].direction != 4) {
      Parameter ret;
      ret.name = "@RETURN_VALUE";
      ret.sql_type = {"int", 0, 10, 0};
      ret.data_type = 3;
      ret.direction = 4;
      params->insert(params->begin(), std::move(ret));
    }
    SQLHSTMT stmt = NewStatement();
    std::unique_ptr<ParamBindings> bindings;
    try {
      // Parameters are bound before execution. If binding throws, the new statement is released
      // before rethrowing.
      bindings = std::make_unique<ParamBindings>(stmt, *params);
    } catch (...) {
      ReleaseStatement(stmt);
      throw;
    }
    ProcedureName parsed = ParseProcedureName(name);
    std::vector<SQLWCHAR> text = Wide(CallEscape(parsed.call_name, bindings->ArgumentCount()));
    SQLRETURN rc = SQLExecDirectW(stmt, text.data(), SQL_NTS);
    return Track(
        std::make_unique<OdbcCursor>(this, stmt, rc, std::move(params), std::move(bindings)));
  }

  // Outputs and the return status arrive after the last result, so the
  // results are read to their end before the first error is raised.
  void ExecProcedure(std::string_view name,
                     const std::shared_ptr<std::vector<Parameter>>& params) override {
    // Errors are capped at 10000, so the loop ends even if every step fails.
    std::unique_ptr<BatchCursor> cursor = CallProcedure(name, params);
    std::optional<DbError> first;
    for (int errors = 0; errors < 10000;) {
      try {
        if (!cursor->NextResultSet()) break;
      } catch (const DbError& e) {
        if (!first) first = e;
        ++errors;
      }
    }
    if (first) throw *first;
  }

  // Lists the procedure's parameters through SQLProcedureColumns. Schema and name are search
  // patterns and are escaped with the driver's escape; the catalog is not. An empty catalog or
  // schema is passed as null.
  std::vector<Parameter> DescribeProcedure(std::string_view name) override {
    ProcedureName parsed = ParseProcedureName(name);
    SQLHSTMT stmt = NewStatement();
    std::vector<Parameter> out;
    try {
      std::vector<SQLWCHAR> catalog = Wide(parsed.catalog);
      std::vector<SQLWCHAR> schema = Wide(EscapePattern(parsed.schema, pattern_escape_));
      std::vector<SQLWCHAR> proc = Wide(EscapePattern(parsed.name, pattern_escape_));
      SQLRETURN rc = SQLProcedureColumnsW(stmt, parsed.catalog.empty() ? nullptr : catalog.data(),
                                          SQL_NTS, parsed.schema.empty() ? nullptr : schema.data(),
                                          SQL_NTS, proc.data(), SQL_NTS, nullptr, 0);
      if (!Ok(rc))
        ThrowDiagnostic(SQL_HANDLE_STMT, stmt, "Could not read the procedure's parameters");
      // Names are compared case-insensitively, with ASCII upper-casing on both sides.
      const std::string wanted = AsciiUpper(parsed.name);
      while (Ok(rc = SQLFetch(stmt))) {
        std::string proc_name = TextColumn(stmt, 3);
        // SQL Server reports "name;1"; other group numbers are other
        // procedures.
        int group = 1;
        size_t semi = proc_name.find(';');
        if (semi != std::string::npos) {
          // For example, "proc;2" gives group 2 and name "proc"; a name without a semicolon counts
          // as group 1.
          group = std::atoi(proc_name.c_str() + semi + 1);
          proc_name.resize(semi);
        }
        if (AsciiUpper(proc_name) != wanted || group != parsed.group) continue;
        // These are standard SQLProcedureColumns result columns: 3 procedure name, 4 column name,
        // 5 column type, 6 data type, 7 type name, 8 column size, 10 decimal digits, 12 nullable,
        // 14 column default. Result-set columns are not parameters and are skipped.
        const int64_t column_type = IntColumn(stmt, 5);
        if (column_type == SQL_RESULT_COL) continue;
        Parameter p;
        p.name = TextColumn(stmt, 4);
        const int sql_type = static_cast<int>(IntColumn(stmt, 6));
        p.sql_type.name = ResolveTypeName(TextColumn(stmt, 7), sql_type);
        const int64_t size = IntColumn(stmt, 8);
        const int64_t digits = IntColumn(stmt, 10);
        const bool exact = IsExactDecimal(p.sql_type.name);
        // Only exact decimals take precision and scale from size and digits. Types other than
        // integer and double take a length, with sizes of 0 or less, or at or above 0x3FFFFFFF,
        // stored as -1.
        p.sql_type.precision = exact ? static_cast<int>(size) : 0;
        p.sql_type.scale = exact ? static_cast<int>(digits) : 0;
        if (!exact && KindOfType(p.sql_type.name) != ValueKind::kInteger &&
            KindOfType(p.sql_type.name) != ValueKind::kDouble) {
          p.sql_type.length = size <= 0 || size >= 0x3FFFFFFF ? -1 : static_cast<int>(size);
        }
        p.nullable = IntColumn(stmt, 12) != SQL_NO_NULLS;
        // COLUMN_DEF: SQL Server leaves it NULL for T-SQL procedures; the
        // embedded engine's listener names declared defaults there.
        p.has_default = !ReadColumn(stmt, 14, ValueKind::kText, "nvarchar").IsNull();
        p.data_type = ParamTypeOf(p.sql_type);
        p.size = p.sql_type.length > 0 ? p.sql_type.length : 0;
        // For types that are not exact decimals, precision is the reported column size.
        p.precision = exact ? p.sql_type.precision : static_cast<int>(size);
        p.scale = p.sql_type.scale;
        switch (column_type) {
          case SQL_PARAM_INPUT:
            p.direction = 1;
            break;
          // T-SQL OUTPUT parameters are in/out.
          case SQL_PARAM_INPUT_OUTPUT:
            p.direction = 3;
            break;
          case SQL_PARAM_OUTPUT:
            p.direction = 2;
            break;
          case SQL_RETURN_VALUE:
            p.direction = 4;
            break;
          default:
            p.direction = 0;
            break;
        }
        out.push_back(std::move(p));
      }
      // A fetch loop that stopped on anything but SQL_NO_DATA stopped because of a failure.
      if (rc != SQL_NO_DATA)
        ThrowDiagnostic(SQL_HANDLE_STMT, stmt, "Could not read the procedure's parameters");
    } catch (...) {
      ReleaseStatement(stmt);
      throw;
    }
    ReleaseStatement(stmt);
    // No matching rows means no procedure of that name and group exists.
    if (out.empty()) {
      throw DatabaseError("Could not find stored procedure '" + std::string(name) + "'.", 2812);
    }
    if (out.front().direction != 4) {
      Parameter ret;
      ret.name = "@RETURN_VALUE";
      ret.sql_type = {"int", 0, 10, 0};
      ret.data_type = 3;
      ret.direction = 4;
      ret.precision = 10;
      out.insert(out.begin(), std::move(ret));
    }
    return out;
  }

  void BeginTransaction() override { Run("BEGIN TRANSACTION"); }
  void Commit() override { Run("COMMIT TRANSACTION"); }
  void Rollback() override { Run("ROLLBACK TRANSACTION"); }
  int TransactionCount() override { return static_cast<int>(ScalarInt("SELECT @@TRANCOUNT")); }

  // A timeout of 0 means no limit. It applies to statements that NewStatement creates afterwards.
  void SetCommandTimeout(int seconds) override { timeout_ = seconds > 0 ? seconds : 0; }

  void ChangeDatabase(std::string_view database) override {
    Run("USE " + QuoteIdentifier(database));
  }

  std::string CurrentDatabase() override {
    std::unique_ptr<BatchCursor> cursor = ExecuteBatch("SELECT DB_NAME()");
    std::string name;
    if (cursor->NextResultSet()) {
      std::vector<std::vector<Variant>> rows;
      // Takes column 0 of the first row and leaves the name empty on NULL; Drain reads the rest so
      // the statement is finished.
      if (cursor->Fetch(rows, 1) == 1 && !rows[0][0].IsNull()) name = rows[0][0].ToString();
    }
    cursor->Drain();
    return name;
  }

  void Cancel() override {
    std::lock_guard<std::mutex> lock(running_mutex_);
    // ReleaseStatement clears running_ under the same lock before freeing the handle, so the
    // handle cancelled here is still allocated.
    if (running_ != SQL_NULL_HSTMT) SQLCancel(running_);
  }

  // The cursor's statement is done.
  void Released(OdbcCursor* cursor, SQLHSTMT stmt) {
    // Only the tracked cursor clears live_; a cursor that was already replaced leaves the newer
    // one tracked.
    if (live_ == cursor) live_ = nullptr;
    ReleaseStatement(stmt);
  }

 private:
  SQLHSTMT NewStatement() {
    // One active statement per connection: read what is pending first.
    if (live_ != nullptr) {
      // live_ is cleared before BufferAll, so the cursor is no longer tracked while it reads ahead
      // and releases its own statement.
      OdbcCursor* live = live_;
      live_ = nullptr;
      live->BufferAll();
    }
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
      ThrowDiagnostic(SQL_HANDLE_DBC, dbc_, "Could not create an ODBC statement");
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout_)), 0);
    std::lock_guard<std::mutex> lock(running_mutex_);
    running_ = stmt;
    return stmt;
  }

  void ReleaseStatement(SQLHSTMT stmt) {
    {
      std::lock_guard<std::mutex> lock(running_mutex_);
      if (running_ == stmt) running_ = SQL_NULL_HSTMT;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }

  // The new cursor becomes the live one, which the next NewStatement must buffer.
  std::unique_ptr<BatchCursor> Track(std::unique_ptr<OdbcCursor> cursor) {
    live_ = cursor.get();
    return cursor;
  }

  void Run(std::string_view sql) {
    std::unique_ptr<BatchCursor> cursor = ExecuteBatch(sql);
    cursor->Drain();
  }

  int64_t ScalarInt(std::string_view sql) {
    std::unique_ptr<BatchCursor> cursor = ExecuteBatch(sql);
    int64_t value = 0;
    if (cursor->NextResultSet()) {
      std::vector<std::vector<Variant>> rows;
      // Takes column 0 of the first row, or 0 if there is none or it is NULL.
      if (cursor->Fetch(rows, 1) == 1 && !rows[0][0].IsNull()) value = rows[0][0].ToInt64();
    }
    cursor->Drain();
    return value;
  }

  SQLHDBC dbc_ = SQL_NULL_HDBC;
  int timeout_ = 30;
  std::string pattern_escape_;
  OdbcCursor* live_ = nullptr;
  std::mutex running_mutex_;
  SQLHSTMT running_ = SQL_NULL_HSTMT;
};

OdbcCursor::~OdbcCursor() {
  // A cursor already finished has nothing to skip or release.
  if (stmt_ == SQL_NULL_HSTMT) return;
  SkipRest();
  SQLHSTMT stmt = stmt_;
  stmt_ = SQL_NULL_HSTMT;
  owner_->Released(this, stmt);
}

// Freeing a statement whose results are still pending cancels the request
// (the driver sends an attention), and with it every statement of the batch
// that the server has not reached yet. A cursor given up half way reads past
// the rest instead, so that the batch runs to its end however far the
// server had got: the rows are dropped, errors and outputs are not reported.
void OdbcCursor::SkipRest() {
  // Once SQL_NO_DATA has been seen after execution, the batch is done. Errors are capped at 10000.
  // SQLSTATE classes HY and 08, or an empty diagnostic, end the skipping at once.
  if (pending_rc_ == SQL_NO_DATA && !first_) return;
  for (int errors = 0; errors < 10000;) {
    SQLRETURN rc = SQLMoreResults(stmt_);
    if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE) return;
    if (rc == SQL_ERROR) {
      // A failure of the driver itself (a lost connection, a statement
      // in no state to go on) ends it; an error of the batch does not.
      Diagnostic d = ReadDiagnostic(SQL_HANDLE_STMT, stmt_);
      if (d.text.empty() || d.sql_state.rfind("HY", 0) == 0 || d.sql_state.rfind("08", 0) == 0)
        return;
      ++errors;
    }
  }
}

// Columns are 1-based. Precision and scale are read only for exact decimals, and length only for
// text and binary, with text, ntext and image always unbounded (-1). kinds_ stays aligned index
// for index with stream_columns_.
void OdbcCursor::DescribeColumns() {
  SQLSMALLINT count = 0;
  SQLNumResultCols(stmt_, &count);
  stream_columns_.clear();
  kinds_.clear();
  for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(count); ++c) {
    ColumnDesc desc;
    desc.name = TextAttribute(stmt_, c, SQL_DESC_NAME);
    const int concise = static_cast<int>(NumberAttribute(stmt_, c, SQL_DESC_CONCISE_TYPE));
    desc.type.name = ResolveTypeName(TextAttribute(stmt_, c, SQL_DESC_TYPE_NAME), concise);
    const ValueKind kind = KindOfType(desc.type.name);
    if (IsExactDecimal(desc.type.name)) {
      desc.type.precision = static_cast<int>(NumberAttribute(stmt_, c, SQL_DESC_PRECISION));
      desc.type.scale = static_cast<int>(NumberAttribute(stmt_, c, SQL_DESC_SCALE));
    } else if (kind == ValueKind::kText || kind == ValueKind::kBinary) {
      const SQLLEN length = NumberAttribute(stmt_, c, SQL_DESC_LENGTH);
      desc.type.length = length <= 0 || length >= 0x3FFFFFFF ? -1 : static_cast<int>(length);
      if (desc.type.name == "text" || desc.type.name == "ntext" || desc.type.name == "image") {
        desc.type.length = -1;
      }
    }
    desc.nullable = NumberAttribute(stmt_, c, SQL_DESC_NULLABLE) != SQL_NO_NULLS;
    desc.identity = NumberAttribute(stmt_, c, SQL_DESC_AUTO_UNIQUE_VALUE) == SQL_TRUE;
    desc.base_table = TextAttribute(stmt_, c, SQL_DESC_BASE_TABLE_NAME);
    kinds_.push_back(kind);
    stream_columns_.push_back(std::move(desc));
  }
}

OdbcCursor::Step OdbcCursor::Advance() {
  if (stmt_ == SQL_NULL_HSTMT) return Step::kEnd;
  const bool first = first_;
  first_ = false;
  SQLRETURN rc = pending_rc_;
  if (rc == SQL_NO_DATA && !first) {
    Finish();
    return Step::kEnd;
  }
  if (rc == SQL_ERROR) {
    // The diagnostic is read before SQLMoreResults, which replaces the statement's diagnostics.
    // pending_rc_ moves on before the throw, so the next call continues.
    Diagnostic d = ReadDiagnostic(SQL_HANDLE_STMT, stmt_);
    pending_rc_ = SQLMoreResults(stmt_);
    if (pending_rc_ == SQL_ERROR) {
      // A failure of the driver itself (not a further error of the batch)
      // ends the results; so does an error without a diagnostic.
      Diagnostic next = ReadDiagnostic(SQL_HANDLE_STMT, stmt_);
      if (next.text.empty() || next.sql_state.rfind("HY", 0) == 0 || ++errors_ > 10000) {
        // Setting SQL_NO_DATA makes the next Advance call Finish and end.
        pending_rc_ = SQL_NO_DATA;
      }
    }
    throw DatabaseError(d.text.empty() ? "The statement failed" : d.text, d.native_error);
  }
  if (rc == SQL_INVALID_HANDLE) {
    Finish();
    throw DatabaseError("The statement failed", 0);
  }
  SQLSMALLINT columns = 0;
  // SQL_NO_DATA from the first execution has no columns and is counted below.
  if (rc != SQL_NO_DATA) SQLNumResultCols(stmt_, &columns);
  if (columns > 0) {
    DescribeColumns();
    stream_set_done_ = false;
    return Step::kResultSet;
  }
  // A statement without rows: its count (SQL_NO_DATA from the first
  // execution is a searched statement that touched no rows).
  // The driver keeps the statement's count when it has one: 0 for a
  // searched statement that touched no rows, -1 for one that reports none
  // (DDL, SET, DECLARE).
  SQLLEN count = -1;
  // If SQLRowCount fails on a first-execution SQL_NO_DATA, the count is taken as 0.
  if (!Ok(SQLRowCount(stmt_, &count)) && rc == SQL_NO_DATA) count = 0;
  pending_rc_ = SQLMoreResults(stmt_);
  if (count < 0) return Step::kNothing;
  last_count_ = count;
  return Step::kCount;
}

void OdbcCursor::Finish() {
  if (stmt_ == SQL_NULL_HSTMT) return;
  // Output parameters and the return status arrive after the last result.
  if (bindings_ != nullptr && params_ != nullptr) bindings_->ReadOutputs(*params_);
  SQLHSTMT stmt = stmt_;
  // stmt_ is nulled before Released, so the destructor and later calls see a finished cursor.
  stmt_ = SQL_NULL_HSTMT;
  in_stream_set_ = false;
  owner_->Released(this, stmt);
}

}  // namespace

std::unique_ptr<DriverConnection> OpenOdbcConnection(const DriverSettings& settings,
                                                     const LoginInfo& login) {
  return std::make_unique<OdbcConnection>(settings, login);
}

}  // namespace tillbase::db::odbc
