/*
 * Runs batches and procedure calls for one client connection on top of SQLite. It opens a database
 * file, prepares its temp schema and SQL functions, parses batch text into statements, translates
 * each statement into SQLite SQL and executes it, reporting result sets, row counts and messages
 * to a ResultSink. Translations are cached per parsed node and, for statements built only from
 * variables, literals and functions, under a shape key that many nodes share. A schema version
 * held in EngineShared invalidates both caches for every session after any schema change. Identity
 * counters live in EngineShared too, guarded by its mutex.
 */
#include "engine/core/session.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "engine/core/databases.h"
#include "engine/core/lib.h"
#include "engine/core/storage.h"
#include "engine/errors.h"
#include "engine/parser/parser.h"
#include "engine/server/commands.h"
#include "engine/server/server.h"
#include "engine/sql/convert.h"
#include "engine/sql/types.h"

namespace tillbase::engine::core {

namespace {

// Ends the batch after its error was reported.
struct BatchAbort {
  // A name that does not resolve ends only the procedure or dynamic SQL it
  // appears in; its caller carries on.
  bool scope_only = false;
};
// Carries an error from a TRY block to its CATCH block.
struct TryJump {
  // The message exactly as it would have been reported. The CATCH block exposes it through the
  // @@error_* globals.
  Message message;
};

// Nesting limit for procedure calls; RunProcedureAst refuses a call once depth_ has reached 32.
constexpr int kMaxNesting = 32;
// When 256 parsed batches are cached, the whole cache is dropped before the next one is added, not
// just its oldest entry.
constexpr size_t kBatchCacheSize = 256;
// The shape cache is likewise emptied entirely once it holds 1024 entries.
constexpr size_t kShapeCacheSize = 1024;

// Splits "name;n" into the name and group n. A missing, zero, negative or unparsable group becomes
// 1: "upd;2" gives "upd" and 2, while "upd;x" gives "upd" and 1.
std::string StripGroup(const std::string& name, int* group) {
  *group = 1;
  size_t semi = name.find(';');
  if (semi == std::string::npos) return name;
  *group = std::atoi(name.c_str() + semi + 1);
  if (*group <= 0) *group = 1;
  return name.substr(0, semi);
}

// Whether a value of an integer type other than bit may hold i.
bool HoldsInteger(SqlType t, int64_t i) {
  switch (t) {
    case SqlType::kTinyInt:
      return i >= 0 && i <= 255;
    case SqlType::kSmallInt:
      return i >= -32768 && i <= 32767;
    case SqlType::kInt:
      return i >= INT32_MIN && i <= INT32_MAX;
    case SqlType::kBigInt:
      return true;
    // Any other type, bit and non-integer types included, holds no value here, so the shortcut in
    // ConvertValue applies only between these four types.
    default:
      return false;
  }
}

// Uppercases byte by byte with std::toupper; it is used only for the text of the unsupported-SET
// message.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Text form of a value for PRINT, RAISERROR, EXEC @name, SET DATEFORMAT and sp_executesql. Text
// stays as it is and integers are written in decimal. Doubles use %g, so 1234567.0 becomes
// 1.23457e+06, and decimals use their own ToString. NULL and any other alternative give an empty
// string.
std::string TextOfValue(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  if (const auto* d = std::get_if<double>(&v)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", *d);
    return buf;
  }
  if (const auto* d = std::get_if<Decimal>(&v)) return d->ToString();
  return {};
}

void ObjectNameFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // 'dbo.[Name]' -> 'Name': the last part of a name, without brackets.
  const unsigned char* p = sqlite3_value_text(argv[0]);
  // NULL in gives NULL out.
  if (!p) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string s(reinterpret_cast<const char*>(p));
  std::string part, last;
  bool bracket = false;
  // Text inside brackets is kept as it is, dots included. Outside brackets a dot starts a new part
  // and double quotes are dropped, so a."b c".[x.y] yields x.y.
  for (char c : s) {
    if (bracket) {
      if (c == ']') {
        bracket = false;
      } else {
        part += c;
      }
    } else if (c == '[') {
      bracket = true;
    } else if (c == '.') {
      last = part;
      part.clear();
    } else if (c != '"') {
      part += c;
    }
  }
  // The last part is the result, so a trailing dot gives an empty name. Only trailing blanks are
  // cut; leading blanks stay.
  last = part;
  while (!last.empty() && last.back() == ' ') last.pop_back();
  sqlite3_result_text(ctx, last.c_str(), static_cast<int>(last.size()), SQLITE_TRANSIENT);
}

void IdentityFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // PrepareHandle registers the session as the function's user data. A NULL second argument means
  // schema main.
  auto* session = static_cast<Session*>(sqlite3_user_data(ctx));
  const unsigned char* schema = sqlite3_value_text(argv[1]);
  int64_t v = session->NextIdentity(sqlite3_value_int64(argv[0]),
                                    schema ? reinterpret_cast<const char*>(schema) : "main");
  sqlite3_result_int64(ctx, v);
}

// tsql_fit(value, limit, bytes): the value, or error 8152 when it is longer
// than a column of `limit` characters (bytes) takes; trailing blanks of
// text do not count.
void FitFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  int64_t limit = sqlite3_value_int64(argv[1]);
  bool bytes = sqlite3_value_int(argv[2]) != 0;
  int64_t length = 0;
  // Byte-limited columns and blobs are measured in bytes. Otherwise trailing spaces are cut and
  // UTF-8 lead bytes are counted, so 'né  ' measures 2 characters and fits a limit of 2.
  if (bytes || type == SQLITE_BLOB) {
    length = sqlite3_value_bytes(argv[0]);
  } else {
    const unsigned char* p = sqlite3_value_text(argv[0]);
    int n = sqlite3_value_bytes(argv[0]);
    while (n > 0 && p[n - 1] == ' ') --n;
    for (int i = 0; i < n; ++i) length += (p[i] & 0xC0) != 0x80;
  }
  if (length > limit) {
    std::string e = EncodeForSqlite(Truncation());
    sqlite3_result_error(ctx, e.data(), static_cast<int>(e.size()));
    return;
  }
  // A value that fits is returned unchanged, keeping its SQLite type and its trailing blanks.
  sqlite3_result_value(ctx, argv[0]);
}

// A non-zero return makes SQLite abort the running statement. PrepareHandle registers this handler
// to run every 1000 virtual-machine steps.
int ProgressHandler(void* data) { return static_cast<Session*>(data)->ShouldInterrupt() ? 1 : 0; }

}  // namespace

std::string EngineShared::DatabasePath(std::string_view name) const {
  // With a server, the server chooses the path. Standalone, a database is the file
  // <data_dir>/<lowercased name>.sqlite, so Sales under /data becomes /data/sales.sqlite.
  if (server) return server->OpenablePath(name);
  return (std::filesystem::path(data_dir) / (LowerName(name) + ".sqlite")).string();
}

Session::Session(std::shared_ptr<EngineShared> shared, const ConnectOptions& options)
    : shared_(std::move(shared)), options_(options) {
  // fetch_add returns the counter's previous value, so each session gets a distinct spid.
  spid_ = shared_->next_spid.fetch_add(1);
  // The database opens inside the constructor, so a session whose database fails to open is never
  // constructed.
  OpenDatabase(options.database.empty() ? "master" : options.database);
}

Session::~Session() { CloseDatabase(); }

void Session::CloseDatabase() {
  // Parsed batches go first because their prepared statements belong to the handle closed below.
  // While a call is running they are retired rather than freed.
  DropBatchCache();
  proc_cache_.clear();
  // Closing the handle detaches the other databases; the server forgets
  // them with the session (or ForgetAttached did already).
  attached_.clear();
  live_attached_ = 0;
  context_ = nullptr;
  // The catalogue holds the raw handle, so it is reset before sqlite3_close_v2 runs.
  catalog_.reset();
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

namespace {

// Copies a connection's #tables (its temp schema: tables, their catalogue
// rows, indexes) into another connection's temp schema, replacing what was
// there. Both are in memory and of the same page size.
void CopyTempSchema(sqlite3* from, sqlite3* to) {
  {
    // When the source has no catalogued #tables nothing is copied, and the target keeps its own
    // temp schema.
    Stmt any(from, "SELECT EXISTS (SELECT 1 FROM temp.__tb_objects)");
    if (!any.Step() || any.Int(0) == 0) return;
  }
  // A single step of -1 copies every page at once. The backup is finished even when the step
  // fails, and any result other than SQLITE_DONE is raised as an error on the target handle.
  sqlite3_backup* b = sqlite3_backup_init(to, "temp", from, "temp");
  if (!b) throw SqliteError(to, sqlite3_errcode(to));
  int rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw SqliteError(to, rc);
}

}  // namespace

void Session::OpenDatabase(const std::string& name) {
  std::string path = shared_->DatabasePath(name);
  bool is_master = LowerName(name) == "master";
  // master is the only database created on demand. Any other name must already exist as a file, or
  // the login error 4060 is raised.
  if (!is_master && !std::filesystem::exists(path)) {
    throw MakeError(
        4060, 11, 1,
        "Cannot open database \"" + name + "\" requested by the login. The login failed.");
  }
  sqlite3* db = nullptr;
  // NOMUTEX leaves the serialising of this handle's use to its callers.
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed sqlite3_open_v2 may still return a handle; that handle carries the message and must
    // be closed. A null handle means allocation failed.
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    if (db) sqlite3_close_v2(db);
    throw MakeError(4060, 11, 1, "Cannot open database \"" + name + "\": " + msg);
  }
  // The new handle is made ready before the old one goes: a USE that fails
  // leaves the connection where it was, #tables included.
  try {
    PrepareHandle(db);
    // #tables belong to the connection, not to its database: they move
    // with it (SQL Server keeps them in tempdb).
    if (db_) CopyTempSchema(db_, db);
  } catch (...) {
    sqlite3_close_v2(db);
    throw;
  }
  // The attachments and the old handle go only once the new handle is ready. seen_version_ is
  // brought up to date because CloseDatabase already emptied the caches.
  ForgetAttached();
  CloseDatabase();
  db_ = db;
  catalog_ = std::make_unique<Catalog>(db_, "main", name);
  database_ = name;
  db_path_ = path;
  seen_version_ = shared_->schema_version.load();
}

void Session::PrepareHandle(sqlite3* db) {
  // A statement waits up to 10 seconds for a lock held by another connection before it fails as
  // busy.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_extended_result_codes(db, 1);
  // WAL lets other connections read while this one writes. temp_store=MEMORY keeps the temp
  // schema, and so the #tables, in memory, as CopyTempSchema expects.
  ExecSql(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY;");
  lib::Register(db, &settings_);
  sqlite3_create_function_v2(db, "tsql_object_name", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                             ObjectNameFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "tsql_fit", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                             FitFunction, nullptr, nullptr, nullptr);
  // tsql_identity is not declared deterministic because each call hands out a new value; it
  // receives this session as user data.
  sqlite3_create_function_v2(db, "tsql_identity", 2, SQLITE_UTF8, this, IdentityFunction, nullptr,
                             nullptr, nullptr);
  sqlite3_progress_handler(db, 1000, ProgressHandler, this);
  server::RegisterFunctions(db, this);
  // A database already initialised needs no write: another connection may
  // hold a transaction open.
  bool initialised = false;
  bool complete = false;
  bool old_views = false;
  {
    // One pass over sqlite_master counts three things: the five catalogue tables and views, the
    // views whose SQL contains main., and sysindexes. Counts of 5, 0 and 1 describe a complete
    // database that needs no write.
    Stmt q(db,
           "SELECT sum(name IN ('__tb_objects', '__tb_columns', '__tb_procs', 'sysobjects', "
           "'syscolumns')), sum(type = 'view' AND instr(sql, 'main.') > 0), "
           "sum(name = 'sysindexes') FROM main.sqlite_master");
    if (q.Step()) {
      // Fewer than five means the catalogue is at least partly missing, so creating it below must
      // succeed or the open fails.
      initialised = q.Int(0) == 5;
      old_views = q.Int(1) > 0;
      complete = initialised && q.Int(2) == 1;
    }
  }
  // Views whose SQL still names main. go to UpgradeViews; if it fails, the open still goes on.
  if (old_views) {
    try {
      UpgradeViews(db);
    } catch (const EngineError&) {
      // Busy or read-only: the views still work here, where the file is
      // main; the next open (or an ATTACH that needs it) tries again.
    }
  }
  if (!complete) {
    // A database of an earlier version lacks the newer system views; they
    // are added on open like the catalogue of a new one.
    try {
      // BEGIN IMMEDIATE takes the write lock up front so that the catalogue is created all or
      // nothing. Any failure inside is rolled back and rethrown to the outer handler.
      ExecSql(db, "BEGIN IMMEDIATE");
      try {
        Catalog::Initialize(db, "main");
        ExecSql(db, "COMMIT");
      } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    } catch (const EngineError&) {
      // Busy or read-only: an initialised database works without them, and
      // the next open tries again.
      if (!initialised) throw;
    }
  }
  // The temp schema belongs to this handle alone and is always initialised, with metadata tables
  // and no system views.
  Catalog::Initialize(db, "temp");
}

void Session::CheckVersion() {
  // On a change of the shared version, this drops the cached catalogue data, each parsed batch's
  // prepared and shaped statements, the procedure cache and the shape cache. The parsed batches
  // themselves are kept.
  uint64_t v = shared_->schema_version.load();
  if (v != seen_version_) {
    seen_version_ = v;
    InvalidateCatalogs();
    for (auto& [text, parsed] : batch_cache_) {
      parsed->prepared.clear();
      parsed->shaped.clear();
    }
    proc_cache_.clear();
    shape_cache_.clear();
  }
}

void Session::SchemaChanged() {
  // Other sessions see the new version at their next CheckVersion; this session checks it at once.
  shared_->schema_version.fetch_add(1);
  CheckVersion();
}

void Session::Cancel() {
  // The flag is atomic, and sqlite3_interrupt stops a statement that is already running on the
  // handle.
  cancel_.store(true);
  if (db_) sqlite3_interrupt(db_);
}

void Session::CheckCancel() {
  // Raises 3617, which OnError reports and turns into the end of the whole batch; the text becomes
  // the timeout message when the deadline has passed.
  if (ShouldInterrupt()) throw MakeError(3617, 11, 1, "The query was cancelled.");
}

bool Session::ShouldInterrupt() {
  // Called between statements by CheckCancel and inside SQLite by the progress handler. timed_out_
  // tells OnError which message to use.
  if (cancel_.load(std::memory_order_relaxed)) return true;
  if (timeout_seconds_ > 0 && std::chrono::steady_clock::now() > deadline_) {
    timed_out_ = true;
    return true;
  }
  return false;
}

// ---- variables and globals --------------------------------------------------

std::optional<TypeInfo> Session::VariableType(std::string_view name) {
  // Names are compared lowercased. @@ names get the fixed types of the table below, and other
  // names get the declared type of the variable in the current frame. nullopt means the name is
  // unknown or there is no frame.
  std::string n = LowerName(name);
  if (n.rfind("@@", 0) == 0) {
    static const std::map<std::string, TypeInfo> kGlobals = {
        {"@@identity", sql::DecimalType(38, 0)},
        {"@@scope_identity", sql::DecimalType(38, 0)},
        {"@@rowcount", sql::IntType()},
        {"@@error", sql::IntType()},
        {"@@trancount", sql::IntType()},
        {"@@spid", sql::MakeType(SqlType::kSmallInt, 2, 5, 0)},
        {"@@version", sql::NVarCharType(300)},
        {"@@servername", sql::NVarCharType(128)},
        {"@@db_name", sql::NVarCharType(128)},
        {"@@nestlevel", sql::IntType()},
        {"@@fetch_status", sql::IntType()},
        {"@@textsize", sql::IntType()},
        {"@@datefirst", sql::MakeType(SqlType::kTinyInt, 1, 3, 0)},
        {"@@language", sql::NVarCharType(128)},
        {"@@max_precision", sql::MakeType(SqlType::kTinyInt, 1, 3, 0)},
        {"@@error_message", sql::NVarCharType(4000)},
        {"@@error_number", sql::IntType()},
        {"@@error_severity", sql::IntType()},
        {"@@error_state", sql::IntType()},
        {"@@error_line", sql::IntType()},
        {"@@error_procedure", sql::NVarCharType(128)},
        {"@@host_name", sql::NVarCharType(128)},
        {"@@app_name", sql::NVarCharType(128)},
        {"@@suser_sname", sql::NVarCharType(128)},
        {"@@user_name", sql::NVarCharType(128)},
        {"@@system_user", sql::NVarCharType(128)},
    };
    auto it = kGlobals.find(n);
    if (it == kGlobals.end()) return std::nullopt;
    return it->second;
  }
  if (!frame_) return std::nullopt;
  auto it = frame_->vars.find(n);
  if (it == frame_->vars.end()) return std::nullopt;
  return it->second.type;
}

Value Session::GlobalValue(const std::string& n, Ctx& ctx) {
  auto text = [](std::string s) { return Value(std::move(s)); };
  // The error globals read the message held by the innermost active CATCH block, and are NULL
  // outside any CATCH.
  auto err_field = [&](auto get) -> Value {
    if (!caught_) return std::monostate{};
    return get(*caught_);
  };
  if (n == "@@identity") return identity_;
  // @@scope_identity comes from the current frame, so an insert inside a called procedure leaves
  // the caller's value alone. @@identity is session-wide.
  if (n == "@@scope_identity") return ctx.frame->scope_identity;
  if (n == "@@rowcount") return row_count_;
  if (n == "@@error") return static_cast<int64_t>(last_error_);
  if (n == "@@trancount") return static_cast<int64_t>(trancount_);
  if (n == "@@spid") return static_cast<int64_t>(spid_);
  if (n == "@@version") {
    return text("Tillbase embedded SQL engine 1.0 on SQLite " + std::string(sqlite3_libversion()));
  }
  if (n == "@@servername") return text(shared_->server_name);
  if (n == "@@db_name") return text(ContextDatabase());
  if (n == "@@nestlevel") return static_cast<int64_t>(depth_);
  // @@fetch_status always reads -1 here.
  if (n == "@@fetch_status") return static_cast<int64_t>(-1);
  if (n == "@@textsize") return static_cast<int64_t>(textsize_);
  if (n == "@@datefirst") return static_cast<int64_t>(settings_.datefirst);
  if (n == "@@language") return text("us_english");
  if (n == "@@max_precision") return static_cast<int64_t>(38);
  if (n == "@@error_message") return err_field([](const Message& m) { return Value(m.text); });
  if (n == "@@error_number") {
    return err_field([](const Message& m) { return Value(static_cast<int64_t>(m.number)); });
  }
  if (n == "@@error_severity") {
    return err_field([](const Message& m) { return Value(static_cast<int64_t>(m.severity)); });
  }
  if (n == "@@error_state") {
    return err_field([](const Message& m) { return Value(static_cast<int64_t>(m.state)); });
  }
  if (n == "@@error_line") {
    return err_field([](const Message& m) { return Value(static_cast<int64_t>(m.line)); });
  }
  if (n == "@@error_procedure") {
    return err_field([](const Message& m) -> Value {
      if (m.procedure.empty()) return std::monostate{};
      return m.procedure;
    });
  }
  if (n == "@@host_name") return text(options_.host_name);
  if (n == "@@app_name") return text(options_.program_name);
  if (n == "@@suser_sname" || n == "@@system_user") return text(options_.login);
  if (n == "@@user_name") return text("dbo");
  // An unknown global reads as NULL.
  return std::monostate{};
}

Var* Session::FindVar(Ctx& ctx, const std::string& name) {
  // Only the current frame's variables are visible, so a procedure or dynamic SQL cannot read its
  // caller's variables.
  auto it = ctx.frame->vars.find(LowerName(name));
  return it == ctx.frame->vars.end() ? nullptr : &it->second;
}

// ---- identity ---------------------------------------------------------------

bool Session::IdentityInsert(const TableInfo& table) {
  // IDENTITY_INSERT is on for at most one table per session, stored as that table's identity key.
  return !identity_insert_.empty() && identity_insert_ == IdentityKey(table.id, table.schema);
}

std::string Session::IdentityKey(int64_t object_id, std::string_view schema) const {
  // Keys name a table across sessions: the database file path plus the object id. A #table's key
  // uses the owning spid instead, since each session has its own temp schema, for example
  // "#52|-1000001".
  if (schema == "temp") return "#" + std::to_string(spid_) + "|" + std::to_string(object_id);
  if (schema != "main") {
    for (const auto& a : attached_) {
      if (a->alias == schema) return a->path + "|" + std::to_string(object_id);
    }
  }
  return db_path_ + "|" + std::to_string(object_id);
}

// Loads a table's counter into the shared map on first use. The column's MAX (or its MIN for a
// negative increment) becomes the last value handed out, and an empty table starts at the seed.
void Session::EnsureIdentity(const TableInfo& table) {
  if (table.identity_index < 0) return;
  std::string key = IdentityKey(table.id, table.schema);
  {
    std::lock_guard<std::mutex> lock(shared_->identity_mutex);
    // The scan below runs without the lock. emplace keeps any entry that another session added in
    // the meantime.
    if (shared_->identities.count(key)) return;
  }
  const ColumnInfo& c = table.columns[static_cast<size_t>(table.identity_index)];
  EngineShared::Identity id;
  id.seed = c.seed;
  id.increment = c.increment;
  Stmt q(db_, std::string("SELECT ") + (c.increment >= 0 ? "MAX(" : "MIN(") + QuoteIdent(c.name) +
                  ") FROM " + table.SqlName());
  if (q.Step() && !q.IsNull(0)) {
    id.last = q.Int(0);
    id.used = true;
  }
  std::lock_guard<std::mutex> lock(shared_->identity_mutex);
  shared_->identities.emplace(key, id);
}

int64_t Session::NextIdentity(int64_t object_id, std::string_view schema) {
  std::string key = IdentityKey(object_id, schema);
  int64_t v;
  {
    std::lock_guard<std::mutex> lock(shared_->identity_mutex);
    EngineShared::Identity& id = shared_->identities[key];
    // The first value is the seed and each later one adds the increment, so seed 100 with
    // increment 5 gives 100, 105, 110. Read and update happen under one lock, so concurrent
    // inserts get distinct values.
    v = id.used ? id.last + id.increment : id.seed;
    id.last = v;
    id.used = true;
  }
  // Each generated value becomes @@identity at once, as a decimal of scale 0.
  identity_ = Decimal{v, 0};
  return v;
}

// ---- batches ----------------------------------------------------------------

ParsedBatch& Session::Parse(std::string_view sql) {
  // Text run by a procedure of another database translates against that
  // database.
  std::string keyed;
  std::string_view key = sql;
  if (context_) {
    // Inside another database's procedure, the key carries that database's alias between \x01
    // bytes, so the same text gets one cache entry per database.
    keyed = "\x01" + context_->alias + "\x01" + std::string(sql);
    key = keyed;
  }
  // The most recent entry is checked first, which saves the map lookup when the same batch is sent
  // repeatedly.
  if (last_batch_ != nullptr && last_batch_->first == key) return *last_batch_->second;
  auto it = batch_cache_.find(key);
  if (it == batch_cache_.end()) {
    auto parsed = std::make_shared<ParsedBatch>();
    parsed->batch = parser::ParseBatch(sql);
    // A full cache is dropped completely; DropBatchCache also clears last_batch_ so that it does
    // not point into the cleared map.
    if (batch_cache_.size() >= kBatchCacheSize) DropBatchCache();
    it = batch_cache_.emplace(std::string(key), std::move(parsed)).first;
  }
  // This pointer lasts until the cache is cleared, and the clearing code resets it first.
  last_batch_ = &*it;
  return *it->second;
}

void Session::DropBatchCache() {
  last_batch_ = nullptr;
  // During a call, a cached batch may still be executing further up the stack, so it is kept alive
  // in retired_ until the outermost call ends.
  if (calls_ > 0) {
    for (auto& [text, parsed] : batch_cache_) retired_.push_back(std::move(parsed));
  }
  batch_cache_.clear();
  shape_cache_.clear();
}

Session::CallScope::CallScope(Session& s) : s_(s) {
  // Every entry point opens a CallScope first. It refuses a closed connection, counts nesting,
  // clears the cancel and timeout state, starts the deadline and picks up schema changes made by
  // other sessions.
  if (!s_.db_) throw MakeError(0, 20, 1, "The connection is closed.");
  ++s_.calls_;
  // Only the owner's next call reads the flag back, so no ordering is due.
  s_.cancel_.store(false, std::memory_order_relaxed);
  s_.timed_out_ = false;
  if (s_.timeout_seconds_ > 0) {
    s_.deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(s_.timeout_seconds_);
  }
  s_.CheckVersion();
}

Session::CallScope::~CallScope() {
  // Retired batches are freed only when the outermost call ends.
  if (--s_.calls_ == 0) s_.retired_.clear();
}

bool Session::ExecuteBatch(std::string_view sql, ResultSink& sink) {
  CallScope call(*this);
  ParsedBatch* parsed;
  try {
    // A parse error is reported, and none of the batch runs.
    parsed = &Parse(sql);
  } catch (const EngineError& e) {
    sink.OnMessage(e.message());
    last_error_ = e.number();
    return false;
  }
  // Each batch gets a fresh frame, so variables never outlive their batch.
  Frame frame;
  bool ok = RunBatch(*parsed, sink, frame);
  // Attached databases are released after every batch; Prepare attaches them again when a
  // statement that needs them is reused.
  ReleaseAttached();
  return ok;
}

bool Session::RunBatch(ParsedBatch& parsed, ResultSink& sink, Frame& frame) {
  // CREATE PROCEDURE and CREATE VIEW must open their batch.
  for (size_t i = 1; i < parsed.batch.statements.size(); ++i) {
    ast::StmtKind k = parsed.batch.statements[i]->kind;
    // Only statements after the first are checked. One found later rejects the whole batch before
    // anything runs: SELECT 1 followed by CREATE VIEW v reports 111 at the view's line.
    if (k == ast::StmtKind::kCreateProc || k == ast::StmtKind::kCreateView) {
      Message m;
      m.number = 111;
      m.severity = 15;
      m.line = parsed.batch.statements[i]->line;
      m.text = std::string("'") +
               (k == ast::StmtKind::kCreateProc ? "CREATE/ALTER PROCEDURE" : "CREATE VIEW") +
               "' must be the first statement in a query batch.";
      sink.OnMessage(m);
      last_error_ = 111;
      return false;
    }
  }
  Frame* saved = frame_;
  frame_ = &frame;
  Ctx ctx{&parsed, &sink, &frame};
  bool ok = true;
  // Forwards everything to the real sink and notes whether an error passed through, so the batch
  // reports failure even for errors it carried on after.
  struct ErrorWatch : ResultSink {
    ResultSink* inner;
    bool saw = false;
    void BeginResultSet(const std::vector<Column>& c) override { inner->BeginResultSet(c); }
    bool Row(std::vector<Value>&& r) override { return inner->Row(std::move(r)); }
    void EndResultSet() override { inner->EndResultSet(); }
    void RowCount(int64_t n) override { inner->RowCount(n); }
    void OnMessage(const Message& m) override {
      if (m.IsError()) saw = true;
      inner->OnMessage(m);
    }
  } watch;
  watch.inner = &sink;
  ctx.sink = &watch;
  try {
    ExecList(parsed.batch.statements, ctx);
  } catch (const BatchAbort&) {
    ok = false;
  } catch (const TryJump& j) {
    // A TryJump that arrives here has not yet been reported, so its message is sent now.
    watch.OnMessage(j.message);
    ok = false;
  }
  frame_ = saved;
  return ok && !watch.saw;
}

Session::Flow Session::ExecList(const std::vector<ast::StmtPtr>& list, Ctx& ctx) {
  for (const ast::StmtPtr& s : list) {
    Flow f = Flow::kNext;
    try {
      CheckCancel();
      f = Exec(*s, ctx);
      // Only simple statements reset @@ERROR; compound ones leave that to the statements inside
      // them. keep_error_ lets RAISERROR WITH SETERROR, a CATCH entry or a failed inner scope
      // carry its number past one reset. After SELECT 1, @@ERROR reads 0.
      bool compound = s->kind == ast::StmtKind::kIf || s->kind == ast::StmtKind::kBlock ||
                      s->kind == ast::StmtKind::kWhile || s->kind == ast::StmtKind::kTry;
      if (!compound) {
        if (!keep_error_) last_error_ = 0;
        keep_error_ = false;
      }
    } catch (const EngineError& e) {
      keep_error_ = false;
      // When OnError returns, the loop goes on with the next statement. OnError throws instead
      // when the error ends the batch or jumps to a CATCH block.
      OnError(e, *s, ctx);
      continue;
    }
    // BREAK, CONTINUE and RETURN leave the list here; the enclosing WHILE or procedure handles
    // them.
    if (f != Flow::kNext) return f;
  }
  return Flow::kNext;
}

void Session::OnError(const EngineError& e, const ast::Statement& s, Ctx& ctx) {
  Message m = e.message();
  // The line is that of the failing statement, except for cancellation, which keeps its own.
  if (m.number != 3617) m.line = s.line;
  if (m.number == 3617 && timed_out_) m.text = "The query timed out.";
  // An error with no procedure name is attributed to the current frame's procedure, which is empty
  // at batch level.
  if (m.procedure.empty()) m.procedure = ctx.frame->proc;
  last_error_ = m.number;
  if (m.number == 3617) {
    // A cancelled statement ends everything.
    if (trancount_ > 0) {
      // An open transaction is rolled back, and the version is bumped because any DDL inside the
      // transaction is undone as well.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      trancount_ = 0;
      SchemaChanged();
    }
    ctx.sink->OnMessage(m);
    throw BatchAbort{};
  }
  // Inside TRY, errors of severity 11 through 19 go unreported to the CATCH block. Cancellation
  // was handled above, and severity 20 or more is never caught.
  if (try_depth_ > 0 && m.severity >= 11 && m.severity < 20) throw TryJump{m};
  ctx.sink->OnMessage(m);
  // After any of these numbers a second message, 3621 'The statement has been terminated.',
  // follows, except after 8115 and 8134.
  if (m.number == 515 || m.number == 2627 || m.number == 2601 || m.number == 8152 ||
      m.number == 547 || m.number == 8115 || m.number == 8134) {
    Message done;
    done.number = 3621;
    done.severity = 0;
    done.state = 0;
    done.line = m.line;
    done.procedure = m.procedure;
    done.text = "The statement has been terminated.";
    if (m.number != 8115 && m.number != 8134) ctx.sink->OnMessage(done);
  }
  // With XACT_ABORT on, any error of severity 11 or more rolls back an open transaction and ends
  // the batch.
  if (xact_abort_ && m.severity >= 11) {
    if (trancount_ > 0) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      trancount_ = 0;
      SchemaChanged();
    }
    throw BatchAbort{};
  }
  if (EndsBatch(m.number) || m.severity >= 20) {
    BatchAbort abort;
    // Errors 207, 208 and 209 inside a procedure or dynamic SQL (depth_ > 0) end only that scope.
    // At batch level, and for every other number, the whole batch ends.
    abort.scope_only = (m.number == 207 || m.number == 208 || m.number == 209) && depth_ > 0;
    throw abort;
  }
  // A failed statement inside a transaction SQLite already undid; a failed
  // COMMIT leaves SQLite outside the transaction the counter expects.
  if (trancount_ > 0 && sqlite3_get_autocommit(db_)) {
    trancount_ = 0;
    SchemaChanged();
  }
}

// ---- translations -----------------------------------------------------------

template <typename F>
std::shared_ptr<Prepared> Session::Translate(F translate) {
  // touched_ points at the new Prepared's database list while translation runs, so the databases
  // the translator attaches are recorded there. The guard clears touched_ even when translation
  // throws.
  auto p = std::make_shared<Prepared>();
  Translator tr(*this);
  struct Touched {
    Session* s;
    ~Touched() { s->touched_ = nullptr; }
  } touched{this};
  touched_ = &p->databases;
  p->t = translate(tr);
  return p;
}

template <typename F>
Prepared& Session::Prepare(Ctx& ctx, const void* node, int tag, F translate) {
  // Without a shape function, translations are never shared by shape.
  return Prepare(ctx, node, tag, translate, [](std::string&) { return false; });
}

bool Session::ExprShape(const ast::Expr& e, std::string& key) {
  using K = ast::ExprKind;
  // Column references and subqueries depend on the tables in scope, so any expression containing
  // one has no shape and is translated per node.
  switch (e.kind) {
    case K::kColumn:
    case K::kStar:
    case K::kInSelect:
    case K::kExists:
    case K::kSubquery:
      return false;
    default:
      break;
  }
  if (e.select) return false;
  // Texts are length-prefixed ("abc" becomes "3:abc"), so different splits of the same characters
  // give different keys.
  auto add = [&key](std::string_view text) {
    key += std::to_string(text.size());
    key += ':';
    key += text;
  };
  key += std::to_string(static_cast<int>(e.kind));
  add(e.text);
  if (e.kind == K::kVariable || e.kind == K::kGlobal) {
    // A variable's declared type is part of the key, because the same @x declared int or varchar
    // translates differently. An undeclared variable gives no shape.
    std::optional<TypeInfo> type = VariableType(e.text);
    if (!type) return false;
    key += '#';
    key += std::to_string(sql::EncodeType(*type));
  }
  for (const std::string& part : e.parts) add(part);
  key += '$';
  add(e.type.name);
  key += std::to_string(sql::EncodeType(e.type.info));
  // Each flag adds one letter, upper case when set and lower case when clear, so keys differ
  // whenever any flag differs.
  key += e.type.has_length ? 'L' : 'l';
  key += e.negated ? 'N' : 'n';
  key += e.star ? 'S' : 's';
  key += e.distinct ? 'D' : 'd';
  key += e.has_else ? 'E' : 'e';
  key += e.is_convert ? 'C' : 'c';
  key += '(';
  for (const ast::ExprPtr& a : e.args) {
    // A missing argument adds '-' so that later positions stay aligned.
    if (!a) {
      key += '-';
    } else if (!ExprShape(*a, key)) {
      return false;
    }
    key += ',';
  }
  key += ')';
  return true;
}

// Shapes a concatenation of variables and text literals. Each literal adds only its kind, its
// length and its trimmed length to the key, and is collected in texts to be bound as a parameter,
// so 'A1,' and 'B7,' share one statement.
bool Session::ConcatShape(const ast::Expr& e, std::string& key,
                          std::vector<const ast::Expr*>& texts) {
  using K = ast::ExprKind;
  switch (e.kind) {
    case K::kVariable:
    case K::kGlobal:
      return ExprShape(e, key);
    case K::kString:
    case K::kNString: {
      // A NUL would end the parameter's text as SQLite reads it.
      if (e.text.find('\0') != std::string::npos) return false;
      // What the literal's translation reads besides its text: its type
      // (from its length) and its length without trailing blanks.
      int chars = 0, trimmed = 0;
      for (unsigned char c : e.text) {
        // Characters are counted as UTF-8 lead bytes, and trimmed is the count up to the last
        // non-blank: N'ab  ' gives 4 characters and a trimmed length of 2. A plain literal's key
        // uses its byte size instead.
        chars += (c & 0xC0) != 0x80;
        if (c != ' ' && (c & 0xC0) != 0x80) trimmed = chars;
      }
      key += e.kind == K::kString ? "'" : "N'";
      key += std::to_string(e.kind == K::kString ? e.text.size() : static_cast<size_t>(chars));
      key += ',';
      key += std::to_string(trimmed);
      key += ';';
      texts.push_back(&e);
      return true;
    }
    case K::kBinaryOp:
      // Only a binary + with both operands present keeps the concatenation shape. Anything else
      // makes AssignmentShape fall back to ExprShape.
      if (e.text != "+" || e.args.size() != 2 || !e.args[0] || !e.args[1]) return false;
      key += "+(";
      if (!ConcatShape(*e.args[0], key, texts)) return false;
      key += ',';
      if (!ConcatShape(*e.args[1], key, texts)) return false;
      key += ')';
      return true;
    default:
      return false;
  }
}

bool Session::AssignmentShape(const ast::Select& select, std::string& key,
                              std::vector<const ast::Expr*>& texts) {
  texts.clear();
  const ast::QuerySpec& q = select.first;
  // Only a bare SELECT of assignments qualifies: no FROM, WHERE, grouping, ordering, DISTINCT,
  // TOP, INTO or UNION, as in SELECT @a = 1, @b = @a + 1.
  if (!select.unions.empty() || !select.order_by.empty() || q.distinct || q.top ||
      !q.into.empty() || !q.from.empty() || q.where || !q.group_by.empty() || q.having ||
      q.items.empty()) {
    return false;
  }
  key = "Q;";
  for (const ast::SelectItem& item : q.items) {
    // Every item must assign a declared variable. Its name, type code and operator go into the
    // key.
    if (item.star || item.assign_var.empty() || !item.expr) return false;
    std::optional<TypeInfo> type = VariableType(item.assign_var);
    if (!type) return false;
    key += item.assign_var;
    key += ';';
    key += std::to_string(sql::EncodeType(*type));
    key += ';';
    key += item.assign_op;
    key += ';';
    // Literals as parameters for one assignment only: with several, a
    // value may read a variable assigned to its left, which runs row by
    // row through statements of its own.
    const size_t mark = key.size();
    key += 'K';
    if (q.items.size() == 1 && ConcatShape(*item.expr, key, texts)) continue;
    // When the concatenation shape fails, the key is cut back to the mark, the literal list is
    // emptied and the item is shaped as an ordinary expression.
    key.resize(mark);
    texts.clear();
    if (!ExprShape(*item.expr, key)) return false;
  }
  return true;
}

template <typename F, typename G>
Prepared& Session::Prepare(Ctx& ctx, const void* node, int tag, F translate, G shape) {
  // The slot is keyed by node and tag, so one node can hold several translations, such as
  // EvalScalar with different target types.
  auto& slot = ctx.parsed->prepared[{node, tag}];
  // A USE earlier in the batch opened another handle: statements of the
  // old one are prepared again.
  if (slot && slot->version == seen_version_ &&
      (!slot->stmt || sqlite3_db_handle(slot->stmt.get()) == db_)) {
    bool same = true;
    // A cached translation is reused only while each variable it binds still has the type it was
    // translated for. A variable redeclared with another type forces a new translation.
    for (size_t i = 0; i < slot->t.params.size() && same; ++i) {
      if (slot->t.params[i].empty()) continue;  // a literal's
      auto t = VariableType(slot->t.params[i]);
      same = t && sql::EncodeType(*t) == sql::EncodeType(slot->t.param_types[i]);
    }
    for (const RowAssignment& a : slot->t.row_assignments) {
      for (size_t i = 0; i < a.params.size() && same; ++i) {
        if (a.param_columns[i] >= 0) continue;
        auto t = VariableType(a.params[i]);
        same = t && sql::EncodeType(*t) == sql::EncodeType(a.param_types[i]);
      }
    }
    if (same) {
      // Other databases are detached between calls; the statement
      // re-prepares itself once they are back under the same alias.
      if (!slot->databases.empty()) Reattach(slot->databases);
      return *slot;
    }
  }
  // Expressions of variables, literals and functions translate the same
  // wherever they stand (IF @@ERROR <> 0 after every statement of a
  // batch): one translation and statement serves them all.
  std::string key;
  // Shapes are not shared inside another database's procedure, whose text translates against that
  // database.
  if (!context_ && shape(key)) {
    auto it = shape_cache_.find(key);
    // A hit in the shape cache is stored in the node's slot too, so the next run of this node
    // takes the path above.
    if (it != shape_cache_.end() && it->second->version == seen_version_) {
      slot = it->second;
      return *slot;
    }
  } else {
    key.clear();
  }
  std::shared_ptr<Prepared> p = Translate(translate);
  // A row assignment that only reads a column of the main row needs no statement; an empty Stmt
  // marks it.
  p->stmt = Stmt(db_, p->t.sql);
  for (const RowAssignment& a : p->t.row_assignments) {
    p->row_stmts.push_back(a.column >= 0 ? Stmt() : Stmt(db_, a.sql));
  }
  p->version = seen_version_;
  // Only translations that touch no other database and have no row-by-row assignments are shared
  // by shape.
  if (!key.empty() && p->databases.empty() && p->t.row_assignments.empty()) {
    if (shape_cache_.size() >= kShapeCacheSize) shape_cache_.clear();
    shape_cache_[key] = p;
  }
  slot = std::move(p);
  return *slot;
}

// Inline: Bind runs for every statement.
inline void Session::BindParam(sqlite3_stmt* st, int index, const std::string& name,
                               const TypeInfo& type, Ctx& ctx) {
  // Globals are evaluated now and bound with the parameter's translated type. Variables are bound
  // with their own declared type, and an undeclared one raises MustDeclare.
  if (name.rfind("@@", 0) == 0) {
    BindValue(st, index, GlobalValue(name, ctx), type);
  } else {
    Var* v = FindVar(ctx, name);
    if (!v) throw MustDeclare(name);
    BindValue(st, index, v->value, v->type);
  }
}

void Session::Bind(Prepared& p, Ctx& ctx) {
  sqlite3_stmt* st = p.stmt.get();
  // Statements are reset after each use; one left running (an error path
  // that did not) is reset here so that it takes new values.
  if (sqlite3_stmt_busy(st)) sqlite3_reset(st);
  for (size_t i = 0; i < p.t.params.size(); ++i) {
    if (p.t.params[i].empty()) continue;  // a literal's: bound by the caller
    BindParam(st, static_cast<int>(i) + 1, p.t.params[i], p.t.param_types[i], ctx);
  }
}

ParsedBatch::Shaped* Session::PrepareShape(const ast::Statement& s, Ctx& ctx) {
  // For INSERT ... VALUES, the literals go into slot.values, and the key built below picks one
  // shared translation, so repeated inserts with different values reuse a single statement.
  ParsedBatch::Shaped& slot = ctx.parsed->shaped[&s];
  // never sticks to the node. A statement that could not be shaped is not tried again until a
  // schema change clears the batch's shaped map.
  if (slot.never) return nullptr;
  // A USE in the batch opens another handle; the statement is the old one's.
  if (slot.p && slot.p->version == seen_version_ && sqlite3_db_handle(slot.p->stmt.get()) == db_) {
    // Run again (a loop, a procedure, a repeated batch): the literals are
    // as they were; the variables must still have their types.
    bool same = true;
    const Translation& t = slot.p->t;
    for (size_t i = 0; i < t.params.size() && same; ++i) {
      if (t.params[i].empty()) continue;
      auto type = VariableType(t.params[i]);
      same = type && sql::EncodeType(*type) == sql::EncodeType(t.param_types[i]);
    }
    if (same) return &slot;
  }
  slot.p.reset();
  // Statements of procedures of other databases translate against those.
  if (s.values.empty() || s.select || s.default_values || context_) {
    // INSERT ... SELECT, DEFAULT VALUES, inserts with no VALUES rows and statements of another
    // database's procedure are marked as never shaped.
    slot.never = true;
    return nullptr;
  }
  // shape_key_ is a member that serves as a buffer reused from one insert to the next.
  std::string& key = shape_key_;
  key.clear();
  // The IDENTITY_INSERT table is part of the key, because inserts translate differently while it
  // is on.
  key += identity_insert_;
  key += '\x01';
  for (const std::string& part : s.target) {
    key += part;
    key += '\x02';
  }
  key += '\x01';
  for (const std::string& column : s.columns) {
    key += column;
    key += '\x02';
  }
  size_t n = 0;
  for (const auto& row : s.values) n += row.size();
  slot.values.resize(n);
  // Each shaping gets a fresh id, which BindShape compares so that it can skip rebinding literals
  // that are already bound.
  slot.id = ++shape_ids_;
  size_t k = 0;
  for (const auto& row : s.values) {
    key += '\x01';
    for (const ast::ExprPtr& e : row) {
      LiteralValue& value = slot.values[k++];
      if (e->kind == ast::ExprKind::kVariable || e->kind == ast::ExprKind::kGlobal) {
        // Variables are parameters anyway; their declared types are part
        // of the shape, as Prepare checks them.
        std::optional<TypeInfo> type = VariableType(e->text);
        if (!type) return nullptr;
        key += '@';
        key += e->text;
        key += ':';
        key += std::to_string(sql::EncodeType(*type));
        key += ';';
        value.kind = LiteralValue::Kind::kNull;
        continue;
      }
      // LiteralParameter adds the literal's key text and fills in its value. A literal it refuses
      // marks the node as never shaped.
      if (!Translator::LiteralParameter(*e, key, value)) {
        slot.never = true;
        return nullptr;
      }
    }
  }
  auto it = shape_cache_.find(key);
  if (it != shape_cache_.end() && it->second->version == seen_version_) {
    slot.p = it->second;
    return &slot;
  }
  std::shared_ptr<Prepared> p = Translate([&](Translator& tr) { return tr.Insert(s, true); });
  // Other databases are attached per call; such statements keep the
  // per-statement path, which attaches them again.
  if (!p->databases.empty()) {
    slot.never = true;
    return nullptr;
  }
  p->stmt = Stmt(db_, p->t.sql);
  p->version = seen_version_;
  if (shape_cache_.size() >= kShapeCacheSize) shape_cache_.clear();
  shape_cache_[key] = p;
  slot.p = std::move(p);
  return &slot;
}

void Session::BindShape(const ParsedBatch::Shaped& shaped, Ctx& ctx) {
  Prepared& p = *shaped.p;
  sqlite3_stmt* st = p.stmt.get();
  if (sqlite3_stmt_busy(st)) sqlite3_reset(st);
  for (size_t i = 0; i < p.t.params.size(); ++i) {
    if (p.t.params[i].empty()) continue;  // a literal's
    BindParam(st, static_cast<int>(i) + 1, p.t.params[i], p.t.param_types[i], ctx);
  }
  // A statement run again with the same values (a loop) keeps their bindings.
  if (p.bound_literals == shaped.id) return;
  // The mark is cleared before binding, so a failure partway through leaves the literals marked as
  // unbound.
  p.bound_literals = 0;
  // Empty blobs need a non-null pointer, because SQLite binds a null pointer as NULL rather than
  // as a zero-length blob.
  static const char kEmpty = 0;
  for (const auto& [param, ordinal] : p.t.literals) {
    const LiteralValue& v = shaped.values[static_cast<size_t>(ordinal)];
    switch (v.kind) {
      case LiteralValue::Kind::kNull:
        sqlite3_bind_null(st, param);
        break;
      case LiteralValue::Kind::kInteger:
        sqlite3_bind_int64(st, param, v.integer);
        break;
      case LiteralValue::Kind::kText:
        // The text lives in the statement's node for the whole call.
        sqlite3_bind_text(st, param, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
        break;
      case LiteralValue::Kind::kBlob:
        sqlite3_bind_blob(st, param, v.blob.empty() ? &kEmpty : v.blob.data(),
                          static_cast<int>(v.blob.size()), SQLITE_TRANSIENT);
        break;
    }
  }
  p.bound_literals = shaped.id;
}

void Session::AssignRows(Prepared& p, Ctx& ctx) {
  const std::vector<RowAssignment>& plan = p.t.row_assignments;
  // Variables are looked up once before any row is read, so an undeclared one fails before
  // anything is assigned.
  std::vector<Var*> vars(plan.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    vars[i] = FindVar(ctx, p.t.assign_vars[i]);
    if (!vars[i]) throw MustDeclare(p.t.assign_vars[i]);
  }
  sqlite3_stmt* st = p.stmt.get();
  // However the rows end, every statement is reset so that it takes new
  // values next time; what the rows before a failure assigned stays.
  struct Reset {
    Prepared& p;
    ~Reset() {
      sqlite3_reset(p.stmt.get());
      for (Stmt& s : p.row_stmts) {
        if (s) sqlite3_reset(s.get());
      }
    }
  } reset{p};
  int64_t rows = 0;
  while (p.stmt.Step()) {
    ++rows;
    for (size_t i = 0; i < plan.size(); ++i) {
      const RowAssignment& a = plan[i];
      // A plain column value is read straight from the main row. A computed value runs its own
      // statement, fed the row's columns and the current variables, so an item can see variables
      // assigned to its left in the same row.
      if (a.column >= 0) {
        vars[i]->value = ReadValue(st, a.column, p.t.columns[static_cast<size_t>(a.column)].type);
        continue;
      }
      Stmt& value = p.row_stmts[i];
      for (size_t k = 0; k < a.params.size(); ++k) {
        const int index = static_cast<int>(k) + 1;
        if (a.param_columns[k] >= 0) {
          sqlite3_bind_value(value.get(), index, sqlite3_column_value(st, a.param_columns[k]));
        } else {
          BindParam(value.get(), index, a.params[k], a.param_types[k], ctx);
        }
      }
      Value v;
      // When the value statement gives no row, the variable becomes NULL.
      if (value.Step()) v = ReadValue(value.get(), 0, a.type);
      sqlite3_reset(value.get());
      vars[i]->value = std::move(v);
    }
  }
  // @@ROWCOUNT is the number of main rows, each of which reassigned every variable. With no rows,
  // the variables keep their old values.
  row_count_ = rows;
}

Value Session::EvalScalar(Ctx& ctx, const ast::Expr& e, const TypeInfo* target,
                          TypeInfo* type_out) {
  // Literals and variables need no trip through SQLite when no conversion is due.
  if (!target && e.kind == ast::ExprKind::kVariable) {
    if (Var* v = FindVar(ctx, e.text)) {
      if (type_out) *type_out = v->type;
      return v->value;
    }
  }
  // The tag keeps translations of the same node apart by target type. It is 0 with no target;
  // otherwise it is the type code masked to 30 bits plus 1, which stays positive and never equals
  // the -1 of EvalCondition.
  const int tag = target ? static_cast<int>(sql::EncodeType(*target) & 0x3fffffff) + 1 : 0;
  Prepared& p = Prepare(
      ctx, &e, tag, [&](Translator& tr) { return tr.Scalar(e, target); },
      [&](std::string& key) {
        key = "S" + (target ? std::to_string(sql::EncodeType(*target)) : std::string()) + ";";
        return ExprShape(e, key);
      });
  Bind(p, ctx);
  Value v;
  // Only the first row is read; a statement that yields no row gives NULL.
  if (p.stmt.Step()) v = ReadValue(p.stmt.get(), 0, p.t.columns[0].type);
  sqlite3_reset(p.stmt.get());
  if (type_out) *type_out = p.t.columns[0].type;
  return v;
}

bool Session::EvalCondition(Ctx& ctx, const ast::Expr& e) {
  Prepared& p = Prepare(
      ctx, &e, -1, [&](Translator& tr) { return tr.Condition(e); },
      [&](std::string& key) {
        key = "C;";
        return ExprShape(e, key);
      });
  Bind(p, ctx);
  // True only when a row comes back with a non-zero first column. NULL and no row both count as
  // false.
  bool r = p.stmt.Step() && sqlite3_column_int64(p.stmt.get(), 0) != 0;
  sqlite3_reset(p.stmt.get());
  return r;
}

Value Session::ConvertValue(const Value& v, const TypeInfo& from, const TypeInfo& to) {
  if (IsNull(v)) return v;
  // An integer that both integer types hold stays as it is.
  if (const auto* i = std::get_if<int64_t>(&v);
      i && HoldsInteger(from.type, *i) && HoldsInteger(to.type, *i)) {
    // 300 converted from int to smallint returns at once, while 300 converted to tinyint goes
    // through the full conversion below.
    return v;
  }
  // The conversion SQL's tsql_convert would make, without a statement's
  // round trip: arguments and outputs of every procedure call come here.
  sql::ConvertOptions options;
  options.dateformat = settings_.dateformat;
  // The value goes to the stored form of from, is converted to the target type under the session's
  // DATEFORMAT, and comes back as a Value.
  return sql::ToValue(sql::ConvertStored(sql::ToStored(v, from), from, to, 0, options), to);
}

// ---- statements -------------------------------------------------------------

Session::Flow Session::Exec(const ast::Statement& s, Ctx& ctx) {
  using K = ast::StmtKind;
  switch (s.kind) {
    case K::kSelect:
      // SELECT ... INTO creates a table and takes its own path.
      if (!s.select->first.into.empty()) {
        ExecSelectInto(s, ctx);
      } else {
        ExecQuery(s, ctx);
      }
      return Flow::kNext;
    case K::kInsert:
    case K::kUpdate:
    case K::kDelete:
      ExecDml(s, ctx);
      return Flow::kNext;
    case K::kTruncate:
      ExecTruncate(s, ctx);
      return Flow::kNext;
    case K::kDeclare:
      ExecDeclare(s, ctx);
      return Flow::kNext;
    case K::kSetVar: {
      Var* v = FindVar(ctx, s.variable);
      if (!v) throw MustDeclare(s.variable);
      Prepared& p = Prepare(
          ctx, &s, 0,
          [&](Translator& tr) { return tr.Assignment(s.variable, s.assign_op, *s.value); },
          [&](std::string& key) {
            // The target's type, name and operator go into the key, so the same SET repeated
            // elsewhere in the batch reuses one statement.
            key = "A" + std::to_string(sql::EncodeType(v->type)) + ";" + s.variable + ";" +
                  s.assign_op + ";";
            return ExprShape(*s.value, key);
          });
      Bind(p, ctx);
      Value val;
      if (p.stmt.Step()) val = ReadValue(p.stmt.get(), 0, p.t.columns[0].type);
      sqlite3_reset(p.stmt.get());
      v->value = std::move(val);
      // SET always sets @@ROWCOUNT to 1.
      row_count_ = 1;
      return Flow::kNext;
    }
    case K::kSetOption:
      ExecSetOption(s, ctx);
      return Flow::kNext;
    case K::kIf:
      if (EvalCondition(ctx, *s.condition)) return ExecList(s.body, ctx);
      if (s.has_else) return ExecList(s.else_body, ctx);
      return Flow::kNext;
    case K::kBlock:
      return ExecList(s.body, ctx);
    case K::kWhile:
      // The condition is evaluated again before every pass, and cancellation is checked once per
      // pass as well as once per statement.
      while (EvalCondition(ctx, *s.condition)) {
        CheckCancel();
        Flow f = ExecList(s.body, ctx);
        // CONTINUE just ends the pass. BREAK ends the loop, and RETURN leaves the enclosing
        // procedure or batch.
        if (f == Flow::kBreak) break;
        if (f == Flow::kReturn) return f;
      }
      return Flow::kNext;
    case K::kBreak:
      return Flow::kBreak;
    case K::kContinue:
      return Flow::kContinue;
    case K::kReturn:
      if (!s.args.empty()) {
        TypeInfo it = sql::IntType();
        // RETURN's value is converted to int; a NULL value returns status 0.
        Value v = EvalScalar(ctx, *s.args[0], &it, nullptr);
        ctx.frame->return_status = IsNull(v) ? 0 : static_cast<int>(std::get<int64_t>(v));
      }
      return Flow::kReturn;
    case K::kRaiserror:
      ExecRaiserror(s, ctx);
      return Flow::kNext;
    case K::kPrint:
      ExecPrint(s, ctx);
      return Flow::kNext;
    case K::kTry: {
      // try_depth_ makes OnError throw TryJump for catchable errors. It is lowered on both paths
      // before the CATCH body runs, so an error inside CATCH goes to an outer TRY if there is one.
      ++try_depth_;
      try {
        Flow f = ExecList(s.body, ctx);
        --try_depth_;
        return f;
      } catch (const TryJump& j) {
        --try_depth_;
        // The previously caught message is restored after CATCH, so in nested blocks each CATCH
        // sees its own error.
        std::optional<Message> saved = caught_;
        caught_ = j.message;
        last_error_ = j.message.number;
        keep_error_ = true;
        Flow f = ExecList(s.else_body, ctx);
        caught_ = saved;
        return f;
      }
    }
    case K::kExec:
      ExecExec(s, ctx);
      return Flow::kNext;
    case K::kExecString:
      ExecExecString(s, ctx);
      return Flow::kNext;
    case K::kBeginTran:
    case K::kCommit:
    case K::kRollback:
    case K::kSaveTran:
      ExecTransaction(s, ctx);
      return Flow::kNext;
    case K::kCreateTable:
      ExecCreateTable(s, ctx);
      return Flow::kNext;
    case K::kAlterTableAdd:
    case K::kAlterTableDrop:
      ExecAlterTable(s, ctx);
      return Flow::kNext;
    case K::kDropTable:
    case K::kDropView:
    case K::kDropProc:
    case K::kDropIndex:
      ExecDrop(s, ctx);
      return Flow::kNext;
    case K::kCreateView:
      ExecCreateView(s, ctx);
      return Flow::kNext;
    case K::kCreateProc:
      ExecCreateProc(s, ctx);
      return Flow::kNext;
    case K::kCreateIndex:
      ExecCreateIndex(s, ctx);
      return Flow::kNext;
    case K::kUse: {
      // USE is refused inside a transaction and inside another database's procedure. Otherwise the
      // server is told before and after, even when the open fails.
      if (trancount_ > 0) throw NotSupported("USE inside a transaction");
      if (context_ || foreign_contexts_ > 0) {
        throw NotSupported("USE in a procedure of another database");
      }
      std::string name = s.target[0];
      std::string leaving = database_;
      server::Server* server = shared_->server.get();
      if (server) server->BeforeUse(spid_, name, leaving);  // 911 when unknown
      try {
        // USE of the current database, compared without ASCII case, keeps the handle but still
        // reports the change message.
        if (LowerName(name) != LowerName(database_)) {
          // Frames keep their variables; only the storage changes.
          OpenDatabase(name);
        }
      } catch (...) {
        if (server) server->AfterUse(spid_, database_, leaving);
        throw;
      }
      if (server) server->AfterUse(spid_, database_, leaving);
      Message m;
      m.number = 5701;
      m.severity = 0;
      m.line = s.line;
      m.text = "Changed database context to '" + database_ + "'.";
      ctx.sink->OnMessage(m);
      return Flow::kNext;
    }
    case K::kEmpty:
      return Flow::kNext;
    case K::kServer:
      // Server statements bypass the translator. They read variables through the callback, which
      // raises MustDeclare for an undeclared name.
      server::ExecuteStatement(*this, s.body_text, s.line, *ctx.sink, [&](const std::string& n) {
        Var* v = FindVar(ctx, n);
        if (!v) throw MustDeclare(n);
        return v->value;
      });
      return Flow::kNext;
  }
  // Reached only for a statement kind the switch does not list.
  throw NotSupported("this statement");
}

void Session::ExecQuery(const ast::Statement& s, Ctx& ctx) {
  // SELECTs that only assign variables translate the same wherever they
  // stand (the upload's per-bill `SELECT @s = @s + '<code>,'`): shared by
  // shape, their text literals bound as parameters.
  std::vector<const ast::Expr*>& texts = query_texts_;
  texts.clear();
  Prepared& p = Prepare(
      ctx, &s, 0,
      [&](Translator& tr) {
        if (!texts.empty()) tr.SetTextLiteralParams(&texts);
        return tr.Query(*s.select);
      },
      [&](std::string& key) {
        if (AssignmentShape(*s.select, key, texts)) return true;
        texts.clear();
        return false;
      });
  // Assignment SELECTs produce no result set, and under FMTONLY they do not run at all.
  if (!p.t.assign_vars.empty()) {
    if (fmtonly_) return;
    Bind(p, ctx);
    if (!p.t.literals.empty()) {
      // Run again by its node (a loop), the statement did not go through
      // its shape: its literals are found again.
      if (texts.empty()) {
        std::string key;
        AssignmentShape(*s.select, key, texts);
      }
      sqlite3_stmt* st = p.stmt.get();
      for (const auto& [param, ordinal] : p.t.literals) {
        // The text lives in the statement's node for the whole call.
        const std::string& text = texts.at(static_cast<size_t>(ordinal))->text;
        sqlite3_bind_text(st, param, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      }
    }
    // Items that read variables assigned to their left run row by row in AssignRows.
    if (!p.t.row_assignments.empty()) {
      AssignRows(p, ctx);
      return;
    }
    sqlite3_stmt* st = p.stmt.get();
    int64_t rows = 0;
    std::vector<Value> values(p.t.assign_vars.size());
    // Each row overwrites the variables, so after several rows they hold the last row's values;
    // with no rows they keep their old ones.
    while (p.stmt.Step()) {
      ++rows;
      for (size_t i = 0; i < p.t.assign_vars.size(); ++i) {
        Var* v = FindVar(ctx, p.t.assign_vars[i]);
        v->value = ReadValue(st, static_cast<int>(i), p.t.columns[i].type);
      }
    }
    sqlite3_reset(st);
    row_count_ = rows;
    return;
  }
  ctx.sink->BeginResultSet(p.t.columns);
  if (fmtonly_) {
    ctx.sink->EndResultSet();
    return;
  }
  Bind(p, ctx);
  sqlite3_stmt* st = p.stmt.get();
  int64_t rows = 0;
  size_t n = p.t.columns.size();
  // Integer and text cells, the common ones, are built in place; the rest
  // go through ReadValue. The storage of each column is looked up once.
  enum class Cell : uint8_t { kInt, kText, kOther };
  std::vector<Cell> cells(n, Cell::kOther);
  for (size_t i = 0; i < n; ++i) {
    sql::Storage storage = sql::StorageOf(p.t.columns[i].type.type);
    if (storage == sql::Storage::kInt) cells[i] = Cell::kInt;
    // GUID columns are read as text too.
    if (storage == sql::Storage::kText || storage == sql::Storage::kGuid) cells[i] = Cell::kText;
  }
  try {
    while (p.stmt.Step()) {
      ++rows;
      std::vector<Value> row;
      row.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        const int col = static_cast<int>(i);
        if (cells[i] == Cell::kText) {
          // Text comes back as text whatever the cell holds; no text
          // pointer means NULL (or, seldom, an empty blob: ask then).
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
          if (text != nullptr) {
            row.emplace_back(std::in_place_type<std::string>, text,
                             static_cast<size_t>(sqlite3_column_bytes(st, col)));
          } else if (sqlite3_column_type(st, col) == SQLITE_NULL) {
            row.emplace_back();
          } else {
            row.emplace_back(std::in_place_type<std::string>);
          }
          continue;
        }
        const int kind = sqlite3_column_type(st, col);
        if (kind == SQLITE_NULL) {
          row.emplace_back();
        } else if (cells[i] == Cell::kInt && kind == SQLITE_INTEGER) {
          row.emplace_back(std::in_place_type<int64_t>, sqlite3_column_int64(st, col));
        } else {
          row.push_back(ReadValue(st, col, p.t.columns[i].type));
        }
      }
      // A sink that returns false stops the reading, and the rows counted so far become the row
      // count.
      if (!ctx.sink->Row(std::move(row))) break;
    }
  } catch (...) {
    // On an error in the middle of the rows, the statement is reset and the result set closed
    // before the error is rethrown, so the sink never keeps an unfinished set.
    sqlite3_reset(st);
    ctx.sink->EndResultSet();
    throw;
  }
  sqlite3_reset(st);
  ctx.sink->EndResultSet();
  row_count_ = rows;
  // SET NOCOUNT ON suppresses only the row-count message; @@ROWCOUNT is still set.
  if (!nocount_) ctx.sink->RowCount(rows);
}

void Session::ExecDml(const ast::Statement& s, Ctx& ctx) {
  // Literal-only INSERTs (an upload sends thousands, each with its own
  // values) share one translation and statement per shape.
  ParsedBatch::Shaped* shape = s.kind == ast::StmtKind::kInsert ? PrepareShape(s, ctx) : nullptr;
  // The batch's slot keeps the statement while it runs, whatever becomes
  // of the shape cache meanwhile.
  Prepared* shaped = shape ? shape->p.get() : nullptr;
  Prepared& p = shaped ? *shaped : Prepare(ctx, &s, 0, [&](Translator& tr) {
    if (s.kind == ast::StmtKind::kInsert) return tr.Insert(s);
    if (s.kind == ast::StmtKind::kUpdate) return tr.Update(s);
    return tr.Delete(s);
  });
  if (fmtonly_) return;
  // While IDENTITY_INSERT is on for the target, the insert supplies its own identity values.
  // Otherwise an insert into a table with an identity column draws values from the shared counter,
  // which is loaded first.
  bool explicit_identity = s.kind == ast::StmtKind::kInsert && p.t.target &&
                           p.t.target->identity_index >= 0 && IdentityInsert(*p.t.target);
  bool identity = s.kind == ast::StmtKind::kInsert && p.t.target &&
                  p.t.target->identity_index >= 0 && !explicit_identity;
  if (identity) EnsureIdentity(*p.t.target);
  if (shaped) {
    BindShape(*shape, ctx);
  } else {
    Bind(p, ctx);
  }
  // @@IDENTITY as it was, put back when the insert fails or makes none.
  Value before;
  // @@IDENTITY is cleared before the insert so that a value this insert generates shows
  // afterwards. The old value is put back if the insert fails.
  if (s.kind == ast::StmtKind::kInsert && !IsNull(identity_)) before = std::exchange(identity_, {});
  try {
    // Steps until done; any rows the statement yields are ignored.
    while (p.stmt.Step()) {
    }
  } catch (const EngineError& e) {
    if (s.kind == ast::StmtKind::kInsert) identity_ = std::move(before);
    // The first quoted text of the original message is taken as the column name, and the message
    // is rebuilt with database.dbo.table and INSERT or UPDATE, so table Bills in Sales appears as
    // 'Sales.dbo.Bills'.
    if (e.number() == 515 && p.t.target) {
      // SQL Server names the table in full and the statement that failed.
      std::string column;
      const std::string& text = e.message().text;
      size_t a = text.find('\''), b = a == std::string::npos ? a : text.find('\'', a + 1);
      if (b != std::string::npos) column = text.substr(a + 1, b - a - 1);
      std::string table = p.t.target->database + ".dbo." + p.t.target->name;
      throw MakeError(515, 16, 2,
                      "Cannot insert the value NULL into column '" + column + "', table '" + table +
                          "'; column does not allow nulls. " +
                          (s.kind == ast::StmtKind::kUpdate ? "UPDATE" : "INSERT") + " fails.");
    }
    throw;
  } catch (...) {
    if (s.kind == ast::StmtKind::kInsert) identity_ = std::move(before);
    throw;
  }
  sqlite3_reset(p.stmt.get());
  // Counts the rows changed by the last INSERT, UPDATE or DELETE on the handle.
  int64_t n = sqlite3_changes64(db_);
  // SCOPE_IDENTITY changes only when the insert both generated values and added rows.
  if (identity && n > 0) ctx.frame->scope_identity = identity_;
  if (explicit_identity) {
    // Explicit identity values: the next generated one follows the highest.
    std::lock_guard<std::mutex> lock(shared_->identity_mutex);
    // After explicit identity values the counter is dropped, so EnsureIdentity reloads it from the
    // column's MAX (or MIN) before the next generated insert.
    shared_->identities.erase(IdentityKey(p.t.target->id, p.t.target->schema));
  }
  // An insert that generated no identity puts back the @@IDENTITY from before it.
  if (s.kind == ast::StmtKind::kInsert && !identity && !explicit_identity &&
      !(IsNull(before) && IsNull(identity_))) {
    identity_ = std::move(before);
  }
  row_count_ = n;
  if (!nocount_) ctx.sink->RowCount(n);
}

void Session::ExecSelectInto(const ast::Statement& s, Ctx& ctx) {
  const std::vector<std::string>& into = s.select->first.into;
  const std::string& name = into.back();
  bool temp = !name.empty() && name[0] == '#';
  // The query's columns give the new table's.
  Translation t;
  {
    ast::Select& sel = *s.select;
    // The INTO list is removed while translating, so the translator sees a plain query. It is put
    // back on both paths because the statement node is reused when the batch runs again.
    std::vector<std::string> saved = sel.first.into;
    sel.first.into.clear();
    try {
      Translator tr(*this);
      t = tr.Query(sel);
    } catch (...) {
      sel.first.into = saved;
      throw;
    }
    sel.first.into = saved;
  }
  if (!t.assign_vars.empty()) throw NotSupported("SELECT @v = ... INTO");
  Catalog& catalog = TargetCatalog(into);
  std::string qualified =
      (temp ? std::string("temp") : SchemaSql(catalog.schema())) + "." + QuoteIdent(name);
  Atomically([&] {
    // The object row, CREATE TABLE, the column rows and the data copy share one savepoint, so any
    // failure, such as an unnamed column (1038), leaves no part of the table behind.
    int64_t id = catalog.AddObject(name, "U", temp);
    std::vector<ColumnInfo> cols;
    std::string ddl = "CREATE TABLE " + qualified + " (";
    for (size_t i = 0; i < t.columns.size(); ++i) {
      const Column& c = t.columns[i];
      if (c.name.empty()) {
        throw MakeError(1038, 15, 5,
                        "An object or column name is missing or empty. For SELECT INTO "
                        "statements, verify each column has a name.");
      }
      ColumnInfo ci;
      ci.name = c.name;
      ci.type = c.type;
      ci.nullable = c.nullable;
      cols.push_back(ci);
      // Column types and nullability come from the query's result columns; identity, key and
      // default are never carried over.
      ddl += (i ? ", " : "") + QuoteIdent(c.name) + " " + Translator::StorageDecl(c.type);
    }
    ddl += ")";
    ExecSql(db_, ddl);
    catalog.AddColumns(id, temp, cols);
    // The query's own SQL supplies the INSERT's rows, and its parameters are bound from the
    // current variables.
    Stmt ins(db_, "INSERT INTO " + qualified + " " + t.sql);
    Prepared p;
    p.t = t;
    p.stmt = std::move(ins);
    Bind(p, ctx);
    while (p.stmt.Step()) {
    }
    row_count_ = sqlite3_changes64(db_);
  });
  SchemaChanged();
  if (!nocount_) ctx.sink->RowCount(row_count_);
}

void Session::ExecTruncate(const ast::Statement& s, Ctx& ctx) {
  // TRUNCATE deletes every row and drops the identity counter, so the next generated value starts
  // again at the seed.
  auto table = Table(s.target);
  if (!table || table->kind != 'U') throw InvalidObject(s.target.back());
  ExecSql(db_, "DELETE FROM " + table->SqlName());
  std::lock_guard<std::mutex> lock(shared_->identity_mutex);
  shared_->identities.erase(IdentityKey(table->id, table->schema));
}

void Session::ExecDeclare(const ast::Statement& s, Ctx& ctx) {
  for (const ast::Declaration& d : s.declarations) {
    std::string n = LowerName(d.name);
    // Variable names are unique per frame, whatever the block nesting and whatever the case:
    // DECLARE @A after DECLARE @a fails.
    if (ctx.frame->vars.count(n)) {
      throw MakeError(134, 15, 1,
                      "The variable name '" + d.name +
                          "' has already been declared. Variable names must be unique within a "
                          "query batch or stored procedure.");
    }
    Var v;
    v.type = d.type.info;
    // The variable exists, as NULL, before its initializer runs. The initializer's value is
    // converted to the declared type and stored through the map, because v is a copy.
    ctx.frame->vars.emplace(n, v);
    if (d.init) {
      Value val = EvalScalar(ctx, *d.init, &v.type, nullptr);
      ctx.frame->vars[n].value = std::move(val);
    }
  }
}

void Session::ExecSetOption(const ast::Statement& s, Ctx& ctx) {
  std::vector<std::string> names = {s.option};
  for (const std::string& w : s.with_options) names.push_back(w);
  // All options named in one statement take the same ON or OFF. For DATEFORMAT and the numeric
  // options, option_value holds the argument instead.
  bool on = s.option_value == "on";
  for (const std::string& o : names) {
    if (o == "nocount") {
      nocount_ = on;
    } else if (o == "xact_abort") {
      xact_abort_ = on;
    } else if (o == "fmtonly") {
      fmtonly_ = on;
    } else if (o == "dateformat") {
      std::string v = s.option_value;
      // The order may come from an expression such as a variable. Only the six orders listed are
      // accepted, compared lowercased.
      if (s.option_expr) v = TextOfValue(EvalScalar(ctx, *s.option_expr, nullptr, nullptr));
      v = LowerName(v);
      static const std::vector<std::string> kFormats = {"mdy", "dmy", "ymd", "ydm", "myd", "dym"};
      if (std::find(kFormats.begin(), kFormats.end(), v) == kFormats.end()) {
        throw MakeError(2741, 16, 1, "SET DATEFORMAT date order '" + v + "' is invalid.");
      }
      settings_.dateformat = v;
    } else if (o == "textsize") {
      textsize_ = std::atoi(s.option_value.c_str());
      // A TEXTSIZE of 0, a negative one or an unparsable one becomes 2147483647.
      if (textsize_ <= 0) textsize_ = 2147483647;
    } else if (o == "datefirst") {
      int d = std::atoi(s.option_value.c_str());
      if (d < 1 || d > 7)
        throw MakeError(2742, 16, 1, "SET DATEFIRST " + s.option_value + " is out of range.");
      settings_.datefirst = d;
    } else if (o == "rowcount") {
      // Only SET ROWCOUNT 0 is accepted.
      if (s.option_value != "0") throw NotSupported("SET ROWCOUNT with a limit");
    } else if (o == "identity_insert") {
      auto table = Table(s.target);
      if (!table || table->kind != 'U') throw InvalidObject(s.target.back());
      if (table->identity_index < 0) {
        throw MakeError(8106, 16, 1,
                        "Table '" + table->name +
                            "' does not have the identity property. Cannot perform SET "
                            "operation.");
      }
      std::string key = IdentityKey(table->id, table->schema);
      // Turning it on for a second table fails while another table holds it. Turning it off for a
      // table that does not hold it does nothing.
      if (on && !identity_insert_.empty() && identity_insert_ != key) {
        throw MakeError(8107, 16, 1,
                        "IDENTITY_INSERT is already ON for another table. Cannot perform SET "
                        "operation for table '" +
                            table->name + "'.");
      }
      if (on) {
        identity_insert_ = key;
      } else if (identity_insert_ == key) {
        identity_insert_.clear();
      }
      // Inserts into the table translate differently now.
      SchemaChanged();
    } else if (o == "ansi_nulls" || o == "quoted_identifier" || o == "ansi_warnings" ||
               o == "ansi_padding" || o == "arithabort" || o == "concat_null_yields_null" ||
               o == "ansi_null_dflt_on" || o == "implicit_transactions" ||
               o == "cursor_close_on_commit" || o == "numeric_roundabort" || o == "ansi_defaults" ||
               o == "language" || o == "lock_timeout" || o == "transaction isolation level" ||
               o == "deadlock_priority" || o == "noexec" || o == "statistics" ||
               o == "showplan_text" || o == "query_governor_cost_limit" || o == "arithignore" ||
               o == "nocount_off") {
      // These options are accepted without effect, except that turning IMPLICIT_TRANSACTIONS or
      // NOEXEC on is refused.
      if (o == "implicit_transactions" && on) throw NotSupported("SET IMPLICIT_TRANSACTIONS ON");
      if (o == "noexec" && on) throw NotSupported("SET NOEXEC ON");
      // Accepted; the engine behaves as with the defaults clients use.
    } else {
      throw NotSupported("SET " + Upper(o));
    }
  }
}

void Session::ExecRaiserror(const ast::Statement& s, Ctx& ctx) {
  TypeInfo type;
  // The message argument keeps its own type: an integer selects a numbered message, and anything
  // else is the format text.
  Value msg = EvalScalar(ctx, *s.args[0], nullptr, &type);
  TypeInfo it = sql::IntType();
  Value sev = EvalScalar(ctx, *s.args[1], &it, nullptr);
  Value st = EvalScalar(ctx, *s.args[2], &it, nullptr);
  std::vector<Value> args;
  for (size_t i = 3; i < s.args.size(); ++i)
    args.push_back(EvalScalar(ctx, *s.args[i], nullptr, nullptr));
  Message m;
  // A NULL severity means 16 and a NULL state means 1. Severity is clamped to 0 through 25, and a
  // state outside 0 through 255 becomes 1, so RAISERROR('x', 30, 300) reports severity 25 and
  // state 1.
  m.severity = IsNull(sev) ? 16 : static_cast<int>(std::get<int64_t>(sev));
  m.state = IsNull(st) ? 1 : static_cast<int>(std::get<int64_t>(st));
  m.line = s.line;
  m.procedure = ctx.frame->proc;
  if (m.severity < 0) m.severity = 0;
  if (m.severity > 25) m.severity = 25;
  if (m.state < 0 || m.state > 255) m.state = 1;
  std::string format;
  if (sql::IsIntegerType(type.type)) {
    m.number = IsNull(msg) ? 50000 : static_cast<int>(std::get<int64_t>(msg));
    // Numbers below 50000 are refused with 2732. A numbered message has no stored text, so its
    // text is 'User-defined message N.'.
    if (m.number < 50000) {
      throw MakeError(2732, 16, 1,
                      "Error number " + std::to_string(m.number) +
                          " is invalid. The number must be from 13000 through 2147483647 and it "
                          "cannot be 50000.");
    }
    format = "User-defined message " + std::to_string(m.number) + ".";
  } else {
    m.number = 50000;
    format = TextOfValue(msg);
  }
  // printf-style substitution: %s %d %i %u %x %X %o, with %% for a percent.
  std::string text;
  size_t next_arg = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      text += c;
      continue;
    }
    // %% gives a single percent sign; every other specification takes the next argument in order.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      text += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    std::string spec = "%";
    while (j < format.size() &&
           std::string("-+ #0123456789.lhI").find(format[j]) != std::string::npos) {
      if (format[j] != 'l' && format[j] != 'h' && format[j] != 'I') spec += format[j];
      ++j;
    }
    // A % with no conversion letter before the end is copied as it stands.
    if (j >= format.size()) {
      text += format.substr(i);
      break;
    }
    char conv = format[j];
    Value a = next_arg < args.size() ? args[next_arg++] : Value{};
    char buf[512];
    // A missing or NULL argument prints as (null).
    if (IsNull(a)) {
      text += "(null)";
    } else if (conv == 's') {
      std::snprintf(buf, sizeof buf, (spec + "s").c_str(), TextOfValue(a).c_str());
      text += buf;
    } else if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X' ||
               conv == 'o') {
      // Integers are taken as they are and text is parsed with atoll; %i is printed as %d, so
      // '%5d' with 42 gives '   42'.
      long long n = 0;
      if (const auto* x = std::get_if<int64_t>(&a))
        n = *x;
      else
        n = std::atoll(TextOfValue(a).c_str());
      std::snprintf(buf, sizeof buf,
                    (spec + "ll" + std::string(1, conv == 'i' ? 'd' : conv)).c_str(), n);
      text += buf;
    } else {
      // An unknown conversion letter is copied along with its flags and still uses up an argument.
      text += format.substr(i, j - i + 1);
    }
    i = j;
  }
  m.text = text;
  bool seterror =
      std::find(s.with_options.begin(), s.with_options.end(), "seterror") != s.with_options.end();
  // Severity 11 and above is raised as an error, so it goes through OnError (CATCH, @@ERROR, the
  // batch rules). Below 11 the message is only sent, and WITH SETERROR also sets @@ERROR.
  if (m.severity >= 11) {
    throw EngineError(m);
  }
  ctx.sink->OnMessage(m);
  if (seterror) {
    last_error_ = m.number;
    keep_error_ = true;
  }
}

void Session::ExecPrint(const ast::Statement& s, Ctx& ctx) {
  TypeInfo t = sql::NVarCharType(4000);
  // PRINT converts its argument to nvarchar(4000) first; NULL prints an empty line.
  Value v = EvalScalar(ctx, *s.args[0], &t, nullptr);
  Message m;
  m.number = 0;
  m.severity = 0;
  m.line = s.line;
  m.procedure = ctx.frame->proc;
  m.text = TextOfValue(v);
  ctx.sink->OnMessage(m);
}

template <typename F>
void Session::Atomically(F body) {
  // DDL runs under the savepoint tb_ddl, which works inside or outside a user transaction. On
  // failure, everything the body did is rolled back and the cached catalogue data is discarded.
  ExecSql(db_, "SAVEPOINT tb_ddl");
  try {
    body();
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK TO tb_ddl; RELEASE tb_ddl", nullptr, nullptr, nullptr);
    InvalidateCatalogs();
    throw;
  }
  ExecSql(db_, "RELEASE tb_ddl");
}

void Session::ExecCreateTable(const ast::Statement& s, Ctx& ctx) {
  const std::string& name = s.target.back();
  bool temp = !name.empty() && name[0] == '#';
  // A name longer than 128 bytes is refused with 103.
  if (name.size() > 128) {
    throw MakeError(103, 15, 4,
                    "The identifier that starts with '" + name.substr(0, 128) +
                        "' is too long. Maximum length is 128.");
  }
  std::vector<ColumnInfo> cols;
  std::vector<std::string> pk;
  Catalog& catalog = TargetCatalog(s.target);
  std::string ddl = "CREATE TABLE " + (temp ? std::string("temp") : SchemaSql(catalog.schema())) +
                    "." + QuoteIdent(name) + " (";
  int identities = 0;
  // Defaults are translated with an empty frame, so a DEFAULT cannot read the batch's variables;
  // the guard restores frame_ on every exit.
  Frame empty;
  Frame* saved = frame_;
  frame_ = &empty;
  struct Restore {
    Session* s;
    Frame* f;
    ~Restore() { s->frame_ = f; }
  } restore{this, saved};
  for (size_t i = 0; i < s.column_defs.size(); ++i) {
    const ast::ColumnDef& d = s.column_defs[i];
    for (const ColumnInfo& c : cols) {
      if (LowerName(c.name) == LowerName(d.name)) {
        throw MakeError(2705, 16, 3,
                        "Column names in each table must be unique. Column name '" + d.name +
                            "' in table '" + name + "' is specified more than once.");
      }
    }
    ColumnInfo c;
    c.name = d.name;
    c.type = d.type.info;
    c.identity = d.identity;
    c.seed = d.seed;
    c.increment = d.increment;
    // Identity and primary-key columns are NOT NULL even without the keyword.
    c.nullable = !d.not_null && !d.identity && !d.primary_key;
    c.key = d.primary_key;
    if (d.identity) {
      ++identities;
      // An identity column needs an integer type or a scaled type of scale 0, and an increment
      // other than zero.
      if (!sql::IsIntegerType(c.type.type) &&
          !(sql::StorageOf(c.type.type) == sql::Storage::kScaled && c.type.scale == 0)) {
        throw MakeError(2749, 16, 2,
                        "Identity column '" + d.name +
                            "' must be of data type int, bigint, smallint, tinyint, or decimal "
                            "or numeric with a scale of 0, and constrained to be nonnullable.");
      }
      if (c.increment == 0) throw MakeError(2747, 16, 1, "Identity increment cannot be 0.");
    }
    if (d.default_value) {
      Translator tr(*this);
      c.default_sql = tr.DefaultSql(*d.default_value, c.type);
    }
    if (d.primary_key) pk.push_back(d.name);
    ddl += (i ? ", " : "") + QuoteIdent(d.name) + " " + Translator::StorageDecl(c.type);
    if (!c.nullable) ddl += " NOT NULL";
    if (d.unique) ddl += " UNIQUE";
    if (!c.default_sql.empty()) ddl += " DEFAULT (" + c.default_sql + ")";
    cols.push_back(std::move(c));
  }
  if (identities > 1) {
    throw MakeError(2744, 16, 2,
                    "Multiple identity columns specified for table '" + name +
                        "'. Only one identity column per table is allowed.");
  }
  // Each constraint column must exist, matched without case. A PRIMARY KEY constraint marks its
  // columns as key and NOT NULL.
  for (const ast::TableConstraint& tc : s.constraints) {
    std::string list;
    for (const std::string& c : tc.columns) {
      int k = -1;
      for (size_t i = 0; i < cols.size(); ++i) {
        if (LowerName(cols[i].name) == LowerName(c)) k = static_cast<int>(i);
      }
      if (k < 0) {
        throw MakeError(1911, 16, 1,
                        "Column name '" + c + "' does not exist in the target table or view.");
      }
      if (tc.primary_key) {
        cols[static_cast<size_t>(k)].key = true;
        cols[static_cast<size_t>(k)].nullable = false;
      }
      list += (list.empty() ? "" : ", ") + QuoteIdent(cols[static_cast<size_t>(k)].name);
    }
    if (tc.primary_key) {
      // A table-level PRIMARY KEY next to a column-level one is refused with 8110.
      if (!pk.empty()) {
        throw MakeError(8110, 16, 0,
                        "Cannot add multiple PRIMARY KEY constraints to table '" + name + "'.");
      }
      pk = tc.columns;
      ddl += ", PRIMARY KEY (" + list + ")";
    } else {
      ddl += ", UNIQUE (" + list + ")";
    }
  }
  // With no table constraints, one column-level key becomes a PRIMARY KEY clause and more than one
  // is refused.
  if (pk.size() == 1 && s.constraints.empty()) {
    // A column-level PRIMARY KEY.
    ddl += ", PRIMARY KEY (" + QuoteIdent(pk[0]) + ")";
  } else if (pk.size() > 1 && s.constraints.empty()) {
    throw MakeError(8110, 16, 0,
                    "Cannot add multiple PRIMARY KEY constraints to table '" + name + "'.");
  }
  // Key columns are NOT NULL even where the declaration did not say so.
  ddl += ")";
  if (!pk.empty()) {
    std::string fixed;
    for (ColumnInfo& c : cols) {
      if (c.key) c.nullable = false;
    }
  }
  Atomically([&] {
    // The object row comes first so that its id can key the column rows. Any identity counter left
    // under the new table's key is removed, so the table starts from its own seed.
    int64_t id = catalog.AddObject(name, "U", temp);
    ExecSql(db_, ddl);
    catalog.AddColumns(id, temp, cols);
    std::lock_guard<std::mutex> lock(shared_->identity_mutex);
    shared_->identities.erase(IdentityKey(id, temp ? "temp" : catalog.schema()));
  });
  SchemaChanged();
}

void Session::ExecAlterTable(const ast::Statement& s, Ctx& ctx) {
  auto table = Table(s.target);
  if (!table || table->kind != 'U') throw InvalidObject(s.target.back());
  bool temp = table->schema == "temp";
  // Works on a copy of the columns, which becomes the whole new column list through SetColumns
  // once every change has succeeded.
  std::vector<ColumnInfo> cols = table->columns;
  Atomically([&] {
    if (s.kind == ast::StmtKind::kAlterTableAdd) {
      for (const ast::ColumnDef& d : s.column_defs) {
        if (table->Find(d.name)) {
          throw MakeError(2705, 16, 4,
                          "Column names in each table must be unique. Column name '" + d.name +
                              "' in table '" + table->name + "' is specified more than once.");
        }
        if (d.identity || d.primary_key || d.unique) {
          throw NotSupported("ALTER TABLE ADD of an IDENTITY, PRIMARY KEY or UNIQUE column");
        }
        ColumnInfo c;
        c.name = d.name;
        c.type = d.type.info;
        c.nullable = !d.not_null;
        if (d.default_value) {
          // The default is translated with an empty frame, and frame_ is restored by hand on both
          // paths.
          Frame empty;
          Frame* saved = frame_;
          frame_ = &empty;
          try {
            Translator tr(*this);
            c.default_sql = tr.DefaultSql(*d.default_value, c.type);
          } catch (...) {
            frame_ = saved;
            throw;
          }
          frame_ = saved;
        }
        // A NOT NULL column without a default is checked against the existing rows first, so a
        // non-empty table reports 4901.
        if (!c.nullable && c.default_sql.empty()) {
          Stmt any(db_, "SELECT 1 FROM " + table->SqlName() + " LIMIT 1");
          if (any.Step()) {
            throw MakeError(4901, 16, 1,
                            "ALTER TABLE only allows columns to be added that can contain nulls, "
                            "or have a DEFAULT definition specified, or the column being added is "
                            "an identity or timestamp column, or alternatively if none of the "
                            "previous conditions are satisfied the table must be empty to allow "
                            "addition of this column. Column '" +
                                d.name + "' cannot be added to non-empty table '" + table->name +
                                "' because it does not satisfy these conditions.");
          }
        }
        std::string ddl = "ALTER TABLE " + table->SqlName() + " ADD COLUMN " + QuoteIdent(c.name) +
                          " " + Translator::StorageDecl(c.type);
        if (!c.default_sql.empty()) ddl += " DEFAULT (" + c.default_sql + ")";
        if (!c.nullable) {
          ddl += " NOT NULL";
          if (c.default_sql.empty()) ddl += " DEFAULT NULL";
        }
        if (!c.nullable && c.default_sql.empty()) {
          // SQLite wants a default for NOT NULL columns it adds; the table
          // is empty, so rebuild it instead.
          throw NotSupported("ALTER TABLE ADD of a NOT NULL column without a DEFAULT");
        }
        ExecSql(db_, ddl);
        cols.push_back(c);
      }
    } else {
      // Columns are removed from the copy in the order the statement names them, and SetColumns
      // then renumbers the rest from 1.
      for (const std::string& name : s.drop_columns) {
        int k = -1;
        for (size_t i = 0; i < cols.size(); ++i) {
          if (LowerName(cols[i].name) == LowerName(name)) k = static_cast<int>(i);
        }
        if (k < 0) {
          throw MakeError(4924, 16, 1,
                          "ALTER TABLE DROP COLUMN failed because column '" + name +
                              "' does not exist in table '" + table->name + "'.");
        }
        ExecSql(db_, "ALTER TABLE " + table->SqlName() + " DROP COLUMN " +
                         QuoteIdent(cols[static_cast<size_t>(k)].name));
        cols.erase(cols.begin() + k);
      }
    }
    // Updates the catalogue of the table's own schema.
    CatalogOfSchema(table->schema).SetColumns(table->id, temp, cols);
  });
  SchemaChanged();
}

void Session::ExecDrop(const ast::Statement& s, Ctx& ctx) {
  using K = ast::StmtKind;
  for (const auto& target : s.drop_targets) {
    if (s.kind == K::kDropIndex) {
      if (target.size() < 2) {
        throw MakeError(159, 15, 1,
                        "Must specify the table name and index name for the DROP INDEX "
                        "statement.");
      }
      auto table = Table({target[target.size() - 2]});
      if (!table) throw InvalidObject(target[target.size() - 2]);
      // Indexes are stored in SQLite as <table>$<index>, so DROP INDEX Bills.ix1 drops Bills$ix1
      // in the table's schema. Any SQLite error becomes 3701.
      std::string index = table->name + "$" + target.back();
      std::string sql = "DROP INDEX " + std::string(s.if_exists ? "IF EXISTS " : "") +
                        SchemaSql(table->schema) + "." + QuoteIdent(index);
      try {
        ExecSql(db_, sql);
      } catch (const EngineError&) {
        throw MakeError(3701, 11, 7,
                        "Cannot drop the index '" + table->name + "." + target.back() +
                            "', because it does not exist or you do not have permission.");
      }
      SchemaChanged();
      continue;
    }
    std::string name = target.back();
    int group = 1;
    if (s.kind == K::kDropProc) name = StripGroup(name, &group);
    // Only dbo owns objects: another owner's does not exist.
    std::string owner = target.size() >= 2 ? LowerName(target[target.size() - 2]) : "";
    bool known_owner = owner.empty() || owner == "dbo";
    // An unknown owner skips the lookup, so the drop reports 3701, or is skipped under IF EXISTS.
    Catalog& catalog = known_owner ? TargetCatalog(target) : *catalog_;
    std::optional<ObjectInfo> object;
    if (known_owner) object = catalog.FindObject(name);
    const char* what = s.kind == K::kDropTable  ? "table"
                       : s.kind == K::kDropView ? "view"
                                                : "procedure";
    const char* type = s.kind == K::kDropTable ? "U" : s.kind == K::kDropView ? "V" : "P";
    // The object must exist with the type the statement names, so DROP TABLE on a view fails as if
    // the table were missing.
    if (!object || object->type != type) {
      if (s.if_exists) continue;
      throw MakeError(3701, 11, 5,
                      std::string("Cannot drop the ") + what + " '" + name +
                          "', because it does not exist or you do not have permission.");
    }
    // Procedures have no SQLite object, so for them only the catalogue rows go.
    Atomically([&] {
      if (s.kind == K::kDropTable) {
        ExecSql(db_, "DROP TABLE " + SchemaSql(object->schema) + "." + QuoteIdent(object->name));
      } else if (s.kind == K::kDropView) {
        ExecSql(db_, "DROP VIEW " + SchemaSql(object->schema) + "." + QuoteIdent(object->name));
      }
      catalog.DropObject(*object);
    });
    {
      std::lock_guard<std::mutex> lock(shared_->identity_mutex);
      shared_->identities.erase(IdentityKey(object->id, object->schema));
    }
    // Every drop empties the procedure cache, since a parsed procedure there may be the dropped
    // one.
    proc_cache_.clear();
    SchemaChanged();
  }
}

namespace {

// CREATE VIEW and CREATE PROCEDURE make objects of the current database only.
void CheckNoDatabasePrefix(const std::vector<std::string>& target, const char* what) {
  // A database part exists when the name has at least three parts and the third from the end is
  // not empty. Sales.dbo.v is refused, while ..v and dbo.v pass.
  if (target.size() >= 3 && !target[target.size() - 3].empty()) {
    throw MakeError(166, 15, 1,
                    std::string("'") + what +
                        "' does not allow specifying the database name as a prefix to the "
                        "object name.");
  }
}

}  // namespace

void Session::ExecCreateView(const ast::Statement& s, Ctx& ctx) {
  const std::string& name = s.target.back();
  if (!name.empty() && name[0] == '#') throw NotSupported("temporary views");
  CheckNoDatabasePrefix(s.target, "CREATE/ALTER VIEW");
  Catalog& catalog = TargetCatalog(s.target);
  std::string schema = SchemaSql(catalog.schema());
  Frame empty;
  Frame* saved = frame_;
  frame_ = &empty;
  Translation t;
  try {
    // Stored unqualified: the view resolves in its own file wherever that
    // file is attached.
    Translator tr(*this, catalog.schema());
    t = tr.Query(*s.select);
  } catch (...) {
    frame_ = saved;
    throw;
  }
  frame_ = saved;
  // A translation with any parameter means the view reads a variable; an assignment is refused the
  // same way.
  if (!t.params.empty() || !t.assign_vars.empty()) {
    throw MakeError(4513, 16, 1, "A view cannot use variables.");
  }
  // A column list must have as many names as the query has columns.
  if (!s.columns.empty() && s.columns.size() != t.columns.size()) {
    throw MakeError(8159, 16, 1,
                    "'" + name + "' has fewer columns than were specified in the column list.");
  }
  std::vector<ColumnInfo> cols;
  std::string list;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    ColumnInfo c;
    c.name = s.columns.empty() ? t.columns[i].name : s.columns[i];
    if (c.name.empty()) {
      throw MakeError(4511, 16, 1,
                      "Create View or Function failed because no column name was specified for "
                      "column " +
                          std::to_string(i + 1) + ".");
    }
    c.type = t.columns[i].type;
    c.nullable = t.columns[i].nullable;
    cols.push_back(c);
    list += (i ? ", " : "") + QuoteIdent(c.name);
  }
  Atomically([&] {
    // ALTER VIEW drops the old view and its catalogue rows and creates the view again, so the view
    // gets a new object id.
    if (s.is_alter) {
      auto old = catalog.FindObject(name);
      if (!old || old->type != "V") throw InvalidObject(name);
      ExecSql(db_, "DROP VIEW " + schema + "." + QuoteIdent(old->name));
      catalog.DropObject(*old);
    }
    int64_t id = catalog.AddObject(name, "V", false);
    ExecSql(db_, "CREATE VIEW " + schema + "." + QuoteIdent(name) + " (" + list + ") AS " + t.sql);
    catalog.AddColumns(id, false, cols);
  });
  SchemaChanged();
}

void Session::ExecCreateProc(const ast::Statement& s, Ctx& ctx) {
  const std::string& name = s.target.back();
  if (!name.empty() && name[0] == '#') throw NotSupported("temporary procedures");
  CheckNoDatabasePrefix(s.target, "CREATE/ALTER PROCEDURE");
  Catalog& catalog = TargetCatalog(s.target);
  Atomically([&] {
    auto object = catalog.FindObject(name);
    // ALTER PROCEDURE replaces only the text of the given group and keeps the object id.
    if (s.is_alter) {
      if (!object || object->type != "P") {
        throw MakeError(208, 16, 1, "Invalid object name '" + name + "'.");
      }
      catalog.SaveProc(object->id, s.group_number, s.body_text, true);
      return;
    }
    if (object) {
      // Another group of an existing procedure may be added (CREATE PROCEDURE p;2). Group 1, a
      // group already taken and a non-procedure of the same name are refused.
      if (object->type != "P" || s.group_number == 1 || catalog.FindProc(name, s.group_number)) {
        throw MakeError(2714, 16, 3,
                        "There is already an object named '" + name + "' in the database.");
      }
      catalog.SaveProc(object->id, s.group_number, s.body_text, false);
      return;
    }
    int64_t id = catalog.AddObject(name, "P", false);
    catalog.SaveProc(id, s.group_number, s.body_text, false);
  });
  proc_cache_.clear();
  SchemaChanged();
}

void Session::ExecCreateIndex(const ast::Statement& s, Ctx& ctx) {
  auto table = Table(s.target);
  if (!table || table->kind != 'U') throw InvalidObject(s.target.back());
  std::string list;
  for (const std::string& c : s.columns) {
    const ColumnInfo* ci = table->Find(c);
    if (!ci) {
      throw MakeError(1911, 16, 1,
                      "Column name '" + c + "' does not exist in the target table or view.");
    }
    list += (list.empty() ? "" : ", ") + QuoteIdent(ci->name);
  }
  std::string index = table->name + "$" + s.index_name;
  {
    Stmt q(db_, "SELECT 1 FROM " + SchemaSql(table->schema) +
                    ".sqlite_master WHERE type = 'index' AND name = ?1 COLLATE NOCASE");
    q.Bind(1, index);
    if (q.Step()) {
      throw MakeError(1913, 16, 1,
                      "The operation failed because an index or statistics with name '" +
                          s.index_name + "' already exists on table '" + table->name + "'.");
    }
  }
  std::string sql = std::string("CREATE ") + (s.unique ? "UNIQUE " : "") + "INDEX " +
                    SchemaSql(table->schema) + "." + QuoteIdent(index) + " ON " +
                    QuoteIdent(table->name) + " (" + list + ")";
  try {
    ExecSql(db_, sql);
  } catch (const EngineError& e) {
    if (e.number() == 2627) {
      throw MakeError(1505, 16, 1,
                      "The CREATE UNIQUE INDEX statement terminated because a duplicate key was "
                      "found for the object name 'dbo." +
                          table->name + "'.");
    }
    throw;
  }
  SchemaChanged();
}

// ---- transactions -----------------------------------------------------------

void Session::ExecTransaction(const ast::Statement& s, Ctx& ctx) {
  using K = ast::StmtKind;
  switch (s.kind) {
    case K::kBeginTran:
      // Only the outermost BEGIN starts a SQLite transaction, taking the write lock at once; inner
      // ones only count.
      if (trancount_ == 0) ExecSql(db_, "BEGIN IMMEDIATE");
      ++trancount_;
      return;
    case K::kCommit:
      if (trancount_ == 0) {
        throw MakeError(3902, 16, 1,
                        "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
      }
      // Only the COMMIT that takes the count from 1 to 0 commits; inner ones only decrement.
      if (trancount_ == 1) ExecSql(db_, "COMMIT");
      --trancount_;
      return;
    case K::kRollback:
      if (!s.tran_name.empty() && trancount_ > 0) {
        // A savepoint of this transaction, or the transaction's own name.
        std::string sp = "tb_save_" + LowerName(s.tran_name);
        // When no savepoint of that name exists, for example for the transaction's own name, the
        // statement falls through and rolls back the whole transaction.
        if (sqlite3_exec(db_, ("ROLLBACK TO " + QuoteIdent(sp)).c_str(), nullptr, nullptr,
                         nullptr) == SQLITE_OK) {
          SchemaChanged();
          return;
        }
      }
      if (trancount_ == 0) {
        throw MakeError(3903, 16, 1,
                        "The ROLLBACK TRANSACTION request has no corresponding BEGIN "
                        "TRANSACTION.");
      }
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      trancount_ = 0;
      // DDL of the transaction is undone too: forget what was read.
      SchemaChanged();
      return;
    case K::kSaveTran:
      if (trancount_ == 0) {
        throw MakeError(628, 16, 0,
                        "Cannot issue SAVE TRANSACTION when there is no active transaction.");
      }
      // The savepoint name is lowercased, so it matches the lookup made by ROLLBACK above.
      ExecSql(db_, "SAVEPOINT " + QuoteIdent("tb_save_" + LowerName(s.tran_name)));
      return;
    default:
      return;
  }
}

// ---- procedures ---------------------------------------------------------------

std::shared_ptr<ParsedBatch> Session::ParseProc(const std::vector<std::string>& name_parts,
                                                std::string* display, Attached** where) {
  int group = 1;
  std::string name = StripGroup(name_parts.back(), &group);
  size_t n = name_parts.size();
  // Four-part names with a server part are refused, and an owner other than dbo never matches.
  if (n >= 4 && !name_parts[n - 4].empty()) {
    throw NotSupported("a linked server (" + name_parts[n - 4] + ")");
  }
  std::string full;
  for (size_t i = 0; i < n; ++i) full += (i ? "." : "") + name_parts[i];
  if (n >= 2 && !name_parts[n - 2].empty() && LowerName(name_parts[n - 2]) != "dbo") {
    throw ProcNotFound(full);  // only dbo owns procedures here
  }
  Catalog& catalog =
      DatabaseCatalog(n >= 3 ? std::string_view(name_parts[n - 3]) : std::string_view());
  *where = nullptr;
  std::string key = LowerName(name) + ";" + std::to_string(group);
  // For another database's procedure, where is set to its attachment and the key gets that
  // catalogue's schema as a prefix, so alias a1 gives "a1|upd;1".
  if (&catalog != catalog_.get()) {
    for (auto& a : attached_) {
      if (a->catalog.get() == &catalog) *where = a.get();
    }
    key = catalog.schema() + "|" + key;
  }
  auto it = proc_cache_.find(key);
  if (it != proc_cache_.end()) {
    *display = it->second->display;
    return it->second;
  }
  auto proc = catalog.FindProc(name, group);
  if (!proc) throw ProcNotFound(full);
  *display = proc->name;
  auto parsed = std::make_shared<ParsedBatch>();
  parsed->display = proc->name;
  // The stored text is the whole CREATE PROCEDURE statement, so it must parse to a batch that
  // starts with one; anything else is reported as damaged.
  parsed->batch = parser::ParseBatch(proc->text);
  if (parsed->batch.statements.empty() ||
      parsed->batch.statements[0]->kind != ast::StmtKind::kCreateProc) {
    throw MakeError(40518, 16, 1, "The stored text of procedure '" + proc->name + "' is damaged.");
  }
  proc_cache_[key] = parsed;
  return parsed;
}

int Session::RunProcedure(const std::vector<std::string>& name, std::vector<ArgValue>& args,
                          ResultSink& sink, std::vector<Value>* outputs) {
  // System procedures and sp_executesql are handled before any catalogue lookup.
  if (!name.empty() && server::IsSystemProcedure(name.back())) {
    std::vector<std::pair<std::string, Value>> values;
    for (const ArgValue& a : args) values.emplace_back(a.name, a.value);
    return server::RunSystemProcedure(*this, name.back(), values, sink);
  }
  if (!name.empty() && NameEquals(name.back(), "sp_executesql")) {
    return RunExecuteSql(args, sink, outputs);
  }
  std::string display;
  Attached* where = nullptr;
  auto parsed = ParseProc(name, &display, &where);
  // A procedure of the database already in context runs directly. Another database's procedure
  // runs with context_ switched to it and foreign_contexts_ raised, and the guard restores both.
  if (where == context_) {
    return RunProcedureAst(*parsed->batch.statements[0], *parsed, display, args, sink, outputs);
  }
  // A procedure runs in the database it belongs to, as SQL Server runs it.
  struct Context {
    Session* s;
    Attached* saved;
    ~Context() {
      s->context_ = saved;
      --s->foreign_contexts_;
    }
  } restore{this, context_};
  ++foreign_contexts_;
  context_ = where;
  return RunProcedureAst(*parsed->batch.statements[0], *parsed, display, args, sink, outputs);
}

// sp_executesql @statement, @params, args...: the statement runs as the body
// of a procedure declared with @params, so its arguments bind as a
// procedure's do (by position or by name, OUTPUT included), whether it comes
// from an EXEC in a batch or from a client's procedure call.
int Session::RunExecuteSql(std::vector<ArgValue>& args, ResultSink& sink,
                           std::vector<Value>* outputs) {
  if (args.empty()) {
    throw MakeError(201, 16, 4,
                    "Procedure or function 'sp_executesql' expects parameter '@statement', "
                    "which was not supplied.");
  }
  std::string stmt = TextOfValue(args[0].value);
  std::string decl = args.size() > 1 ? TextOfValue(args[1].value) : "";
  // The statement becomes the body of a synthetic CREATE PROCEDURE with @params as its parameter
  // list, and is parsed and cached like any other batch text.
  std::string text = "CREATE PROCEDURE sp_executesql " + decl + " AS\n" + stmt;
  ParsedBatch& parsed = Parse(text);
  // Arguments after the first two belong to the procedure. Outputs are shifted by two so they line
  // up with the caller's arguments, and the first two stay NULL.
  std::vector<ArgValue> rest(args.begin() + std::min<size_t>(2, args.size()), args.end());
  std::vector<Value> outs;
  int status = RunProcedureAst(*parsed.batch.statements[0], parsed, "", rest, sink, &outs);
  if (outputs) {
    outputs->assign(args.size(), Value{});
    for (size_t i = 0; i < outs.size() && i + 2 < args.size(); ++i) (*outputs)[i + 2] = outs[i];
  }
  return status;
}

int Session::RunProcedureAst(const ast::Statement& create, ParsedBatch& parsed,
                             const std::string& name, std::vector<ArgValue>& args, ResultSink& sink,
                             std::vector<Value>* outputs) {
  if (depth_ >= kMaxNesting) {
    throw MakeError(217, 16, 1,
                    "Maximum stored procedure, function, trigger, or view nesting level exceeded "
                    "(limit 32).");
  }
  Frame frame;
  frame.proc = name;
  const size_t nparams = create.params.size();
  // Lowercased parameter names are cached on the parsed batch the first time, or when the count
  // changes, because frame variables are keyed lowercased.
  if (parsed.param_keys.size() != nparams) {
    parsed.param_keys.clear();
    for (const ast::ProcParam& p : create.params) parsed.param_keys.push_back(LowerName(p.name));
  }
  std::vector<int> param_of_arg(args.size(), -1);
  bool named_seen = false;
  // Arguments bind by position until the first named one, and after that every argument must be
  // named. EXEC p 1, @b = 2 binds 1 to the first parameter and 2 to @b.
  for (size_t i = 0; i < args.size(); ++i) {
    int k = -1;
    if (!args[i].name.empty()) {
      named_seen = true;
      for (size_t p = 0; p < nparams; ++p) {
        if (NameEquals(create.params[p].name, args[i].name)) k = static_cast<int>(p);
      }
      if (k < 0) {
        throw MakeError(8145, 16, 2,
                        args[i].name + " is not a parameter for procedure " + name + ".");
      }
    } else {
      if (named_seen) {
        throw MakeError(119, 15, 1,
                        "Must pass parameter number " + std::to_string(i + 1) +
                            " and subsequent parameters as '@name = value'. After the form "
                            "'@name = value' has been used, all subsequent parameters must be "
                            "passed in the form '@name = value'.");
      }
      if (i >= nparams) {
        throw MakeError(8144, 16, 2,
                        "Procedure or function " + name + " has too many arguments specified.");
      }
      k = static_cast<int>(i);
    }
    param_of_arg[i] = k;
  }
  // Parameters: given values converted to the declared types, else defaults.
  Frame* saved = frame_;
  frame_ = &frame;
  struct Restore {
    Session* s;
    Frame* f;
    ~Restore() { s->frame_ = f; }
  } restore{this, saved};
  Ctx ctx{&parsed, &sink, &frame};
  struct Slot {
    Var* var = nullptr;  // stable: elements of an unordered_map do not move
    bool given = false;
  };
  std::vector<Slot> slots(nparams);
  for (size_t p = 0; p < nparams; ++p) {
    // Each parameter becomes a variable of the new frame, typed as declared and NULL until it is
    // assigned.
    Var& v = frame.vars[parsed.param_keys[p]];
    v = Var{};
    v.type = create.params[p].type.info;
    slots[p].var = &v;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    int k = param_of_arg[i];
    // An argument given as DEFAULT leaves its parameter to the default below. A given value is
    // converted to the parameter's declared type.
    if (args[i].use_default) continue;
    Slot& slot = slots[static_cast<size_t>(k)];
    slot.given = true;
    slot.var->value = ConvertValue(args[i].value, args[i].type, slot.var->type);
  }
  for (size_t p = 0; p < nparams; ++p) {
    if (slots[p].given) continue;
    const ast::ProcParam& param = create.params[p];
    // A parameter with neither an argument nor a default fails with 201. Defaults are evaluated in
    // the new frame, so they cannot see the caller's variables.
    if (!param.default_value) {
      throw MakeError(201, 16, 4,
                      "Procedure or function '" + name + "' expects parameter '" + param.name +
                          "', which was not supplied.");
    }
    Var& v = *slots[p].var;
    v.value = EvalScalar(ctx, *param.default_value, &v.type, nullptr);
  }
  ++depth_;
  struct Depth {
    int* d;
    ~Depth() { --*d; }
  } depth{&depth_};
  try {
    ExecList(create.body, ctx);
  } catch (const BatchAbort& a) {
    // A scope-only abort ends this procedure but not its caller, and returns the status set so far
    // without producing output values.
    if (!a.scope_only) throw;
    keep_error_ = true;  // @@ERROR after the EXEC shows the failure
    return frame.return_status;
  }
  if (outputs) {
    outputs->assign(args.size(), Value{});
    for (size_t i = 0; i < args.size(); ++i) {
      int k = param_of_arg[i];
      // Only arguments marked OUTPUT, passed to parameters declared OUTPUT, get a value back.
      // Typed arguments are converted back to the caller's type.
      if (!args[i].output || !create.params[static_cast<size_t>(k)].output) continue;
      const Var& v = *slots[static_cast<size_t>(k)].var;
      (*outputs)[i] = args[i].typed ? ConvertValue(v.value, v.type, args[i].type) : v.value;
    }
  }
  return frame.return_status;
}

void Session::ExecExec(const ast::Statement& s, Ctx& ctx) {
  std::vector<std::string> name = s.proc;
  if (s.proc_var) {
    // EXEC @name runs the procedure whose name the variable holds, taken as a single part.
    Value v = EvalScalar(ctx, *s.proc_var, nullptr, nullptr);
    name = {TextOfValue(v)};
  }
  std::vector<ArgValue> args;
  std::vector<const ast::ExecArg*> sources;
  for (const ast::ExecArg& a : s.exec_args) {
    ArgValue v;
    v.name = a.name;
    v.output = a.output;
    v.use_default = a.is_default;
    if (!a.is_default) {
      // OUTPUT needs a variable argument. Its type is captured with its value so that the result
      // can be converted back.
      if (a.output && a.value->kind != ast::ExprKind::kVariable) {
        throw MakeError(179, 15, 1,
                        "Cannot use the OUTPUT option when passing a constant to a stored "
                        "procedure.");
      }
      v.value = EvalScalar(ctx, *a.value, nullptr, &v.type);
    }
    args.push_back(std::move(v));
    sources.push_back(&a);
  }
  std::vector<Value> outputs;
  int status = RunProcedure(name, args, *ctx.sink, &outputs);
  for (size_t i = 0; i < args.size(); ++i) {
    if (!args[i].output) continue;
    Var* v = FindVar(ctx, sources[i]->value->text);
    // An output value is converted from the argument's type to the receiving variable's declared
    // type.
    if (v) v->value = ConvertValue(outputs[i], args[i].type, v->type);
  }
  if (!s.return_var.empty()) {
    Var* v = FindVar(ctx, s.return_var);
    if (!v) throw MustDeclare(s.return_var);
    // EXEC @rc = p stores the return status, converted from int.
    v->value = ConvertValue(static_cast<int64_t>(status), sql::IntType(), v->type);
  }
}

void Session::ExecExecString(const ast::Statement& s, Ctx& ctx) {
  Value v = EvalScalar(ctx, *s.value, nullptr, nullptr);
  std::string text = TextOfValue(v);
  ParsedBatch& parsed = Parse(text);
  // Dynamic SQL runs in a fresh frame, so it cannot see the caller's variables. Its errors carry
  // the caller's procedure name, and it counts towards depth_.
  Frame frame;
  frame.proc = ctx.frame->proc;
  Frame* saved = frame_;
  frame_ = &frame;
  struct Restore {
    Session* s;
    Frame* f;
    ~Restore() { s->frame_ = f; }
  } restore{this, saved};
  Ctx inner{&parsed, ctx.sink, &frame};
  ++depth_;
  struct Depth {
    int* d;
    ~Depth() { --*d; }
  } depth{&depth_};
  try {
    ExecList(parsed.batch.statements, inner);
  } catch (const BatchAbort& a) {
    if (!a.scope_only) throw;
    keep_error_ = true;
  }
}

CallResult Session::CallProcedure(std::string_view name, const std::vector<ProcArgument>& args,
                                  ResultSink& sink) {
  CallScope call(*this);
  CallResult result;
  std::vector<ArgValue> values;
  values.reserve(args.size());
  for (const ProcArgument& a : args) {
    ArgValue v;
    v.name = a.name;
    // A client argument name gets a leading @ when it has none, and an untyped value takes its
    // natural type.
    if (!v.name.empty() && v.name[0] != '@') v.name = "@" + v.name;
    v.value = a.value;
    v.type = a.type ? *a.type : NaturalType(a.value);
    v.typed = a.type.has_value();
    v.output = a.output;
    v.use_default = a.use_default;
    values.push_back(std::move(v));
  }
  // The name as a statement would give it: db.schema.name;n
  std::vector<std::string> parts;
  std::string cur;
  bool bracket = false;
  // The name is split on dots outside brackets and the brackets are removed, so
  // "[my.db].dbo.upd;2" gives "my.db", "dbo" and "upd;2".
  for (char c : name) {
    if (c == '[') {
      bracket = true;
    } else if (c == ']') {
      bracket = false;
    } else if (c == '.' && !bracket) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  Frame top;
  Frame* saved = frame_;
  frame_ = &top;
  try {
    std::vector<Value> outputs;
    int status = RunProcedure(parts, values, sink, &outputs);
    result.return_status = status;
    result.outputs = std::move(outputs);
    result.outputs.resize(args.size());
  } catch (const EngineError& e) {
    // The call's failure is reported as that of an EXEC statement.
    ParsedBatch none;
    Ctx ctx{&none, &sink, &top};
    ast::Statement call;
    call.kind = ast::StmtKind::kExec;
    call.line = 1;
    try {
      OnError(e, call, ctx);
    } catch (const BatchAbort&) {
    } catch (const TryJump&) {
    }
  } catch (const BatchAbort&) {
  } catch (const TryJump& j) {
    sink.OnMessage(j.message);
  }
  frame_ = saved;
  ReleaseAttached();
  // The outputs always hold one entry per argument, NULL where nothing came back or where the call
  // failed.
  if (result.outputs.size() != args.size()) result.outputs.assign(args.size(), Value{});
  return result;
}

std::vector<ProcParamInfo> Session::DescribeProcedure(std::string_view name) {
  CheckVersion();
  std::vector<std::string> parts;
  std::string cur;
  // Brackets are dropped here without being tracked, so a dot inside brackets still splits the
  // name.
  for (char c : name) {
    if (c == '.') {
      parts.push_back(cur);
      cur.clear();
    } else if (c != '[' && c != ']') {
      cur += c;
    }
  }
  parts.push_back(cur);
  // A call runs these whatever database part the name carries, so the
  // description does too.
  if (auto system = server::DescribeSystemProcedure(parts.back())) return *system;
  std::string display;
  Attached* where = nullptr;
  auto parsed = ParseProc(parts, &display, &where);
  const ast::Statement& create = *parsed->batch.statements[0];
  std::vector<ProcParamInfo> out;
  // The description starts with @RETURN_VALUE as int, then lists the parameters in declaration
  // order, with OUTPUT ones as input-output.
  ProcParamInfo ret;
  ret.name = "@RETURN_VALUE";
  ret.type = sql::IntType();
  ret.direction = ParamDirection::kReturnValue;
  out.push_back(ret);
  for (const ast::ProcParam& p : create.params) {
    ProcParamInfo i;
    i.name = p.name;
    i.type = p.type.info;
    i.direction = p.output ? ParamDirection::kInputOutput : ParamDirection::kInput;
    i.has_default = p.default_value != nullptr;
    out.push_back(i);
  }
  // The procedure is parsed but not run, and any attachments made to find it are released.
  ReleaseAttached();
  return out;
}

}  // namespace tillbase::engine::core
