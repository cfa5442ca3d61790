/*
 * Keeps the engine's own catalogue of tables, views and procedures in three metadata tables
 * (__tb_objects, __tb_columns and __tb_procs) inside each SQLite schema, next to the real SQLite
 * tables. Initialize creates these tables and, outside temp, adds the sysobjects, syscolumns and
 * sysindexes views with catalogue rows of their own. Lookups go through FindObject, which uses the
 * temp schema for names that start with '#'. FindTable caches each loaded TableInfo under the name
 * as it was asked, and AddObject, AddColumns and DropObject each empty that cache.
 */
#include "engine/core/catalog.h"

#include <chrono>
#include <ctime>

#include "engine/core/sqlite_util.h"
#include "engine/errors.h"
#include "engine/sql/types.h"

namespace tillbase::engine::core {

std::string LowerName(std::string_view s) {
  // ASCII only, whatever the process's locale: names are UTF-8, whose
  // multi-byte sequences a locale's single-byte table would corrupt.
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

// Lengths must match first. Each byte then folds A-Z to a-z, so "Bill_No" equals "BILL_NO", while
// bytes above 0x7F must match exactly.
bool NameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Compares case-insensitively, byte by byte. When one name is a prefix of the other, the shorter
// one sorts first, so "ab" sorts before "ABC".
bool NameLess::operator()(const std::string& a, const std::string& b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = std::tolower(static_cast<unsigned char>(a[i]));
    int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

const ColumnInfo* TableInfo::Find(std::string_view column) const {
  int i = IndexOf(column);
  return i < 0 ? nullptr : &columns[static_cast<size_t>(i)];
}

// Returns the position, in declaration order, of the first column whose name matches without ASCII
// case, or -1 when none does. Find turns that position into a pointer into columns, which stays
// valid only as long as the TableInfo lives.
int TableInfo::IndexOf(std::string_view column) const {
  std::string want = LowerName(column);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (LowerName(columns[i].name) == want) return static_cast<int>(i);
  }
  return -1;
}

// main and temp are SQLite's own schema names and stay unquoted; any other schema (an attached
// alias) is quoted as an identifier.
std::string SchemaSql(std::string_view schema) {
  if (schema == "main" || schema == "temp") return std::string(schema);
  return QuoteIdent(schema);
}

std::string TableInfo::SqlName() const { return SchemaSql(schema) + "." + QuoteIdent(name); }

namespace {

// A name that starts with '#' is a temporary object and lives in the temp schema. An empty name is
// not temporary.
bool IsTempName(std::string_view name) { return !name.empty() && name[0] == '#'; }

// Local wall-clock time, with the fraction always written as .000; this is the text stored in
// crdate.
std::string NowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S.000", &tm);
  return buf;
}

struct SystemColumn {
  const char* name;
  const char* type;
};

// The system tables every database shows, as views over the metadata. Their
// bodies name the metadata unqualified: a view resolves in its own file,
// whether that is a connection's main database or an attached one.
void AddSystemView(sqlite3* db, const char* schema, const char* name, const std::string& select,
                   const std::vector<SystemColumn>& cols) {
  std::string s = schema;
  {
    // A view already registered under this name is left as it is, so Initialize can run on every
    // open without adding duplicate rows.
    Stmt find(db, "SELECT id FROM " + s + ".__tb_objects WHERE name = ?1");
    find.Bind(1, std::string_view(name));
    if (find.Step()) return;
  }
  ExecSql(db, "CREATE VIEW IF NOT EXISTS " + s + "." + QuoteIdent(name) + " AS " + select);
  // System views are numbered below 100000: one more than the highest id in that range, so the
  // first one on an empty table gets 1001. The user objects that AddObject numbers start far above
  // this range.
  Stmt add(db, "INSERT INTO " + s +
                   ".__tb_objects(id, name, type, crdate) VALUES "
                   "((SELECT COALESCE(MAX(id), 1000) + 1 FROM " +
                   s + ".__tb_objects WHERE id < 100000), ?1, 'S', ?2)");
  add.Bind(1, std::string_view(name)).Bind(2, NowText());
  add.Step();
  // id is the INTEGER PRIMARY KEY, so the rowid of the insert is the new object's id.
  int64_t id = sqlite3_last_insert_rowid(db);
  Stmt col(db, "INSERT INTO " + s +
                   ".__tb_columns(object_id, ordinal, name, type, nullable, is_identity, seed, "
                   "increment, default_sql, is_key) VALUES (?1, ?2, ?3, ?4, 1, 0, 1, 1, '', 0)");
  // Ordinals count from 1 in the order given. Every system column is recorded as nullable, not
  // identity, not a key, with seed and increment 1 and an empty default.
  int ordinal = 0;
  for (const SystemColumn& c : cols) {
    col.Reset();
    col.Bind(1, id).Bind(2, static_cast<int64_t>(++ordinal)).Bind(3, std::string_view(c.name));
    col.Bind(4, std::string_view(c.type));
    col.Step();
  }
}

}  // namespace

void Catalog::Initialize(sqlite3* db, const char* schema) {
  std::string s = schema;
  // name is UNIQUE under NOCASE, so two objects whose names differ only in ASCII case cannot both
  // exist in one schema.
  ExecSql(db, "CREATE TABLE IF NOT EXISTS " + s +
                  ".__tb_objects(id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE "
                  "UNIQUE, type TEXT NOT NULL, crdate TEXT NOT NULL);"
                  "CREATE TABLE IF NOT EXISTS " +
                  s +
                  ".__tb_columns(object_id INTEGER NOT NULL, ordinal INTEGER NOT NULL, name TEXT "
                  "NOT NULL, type TEXT NOT NULL, nullable INTEGER NOT NULL, is_identity INTEGER "
                  "NOT NULL, seed INTEGER, increment INTEGER, default_sql TEXT, is_key INTEGER NOT "
                  "NULL, PRIMARY KEY(object_id, ordinal));"
                  "CREATE TABLE IF NOT EXISTS " +
                  s +
                  ".__tb_procs(object_id INTEGER NOT NULL, grp INTEGER NOT NULL, text TEXT NOT "
                  "NULL, PRIMARY KEY(object_id, grp));");
  // The temp schema gets the metadata tables only and no system views.
  if (s == "temp") return;
  // xtype and type both expose the stored type letter; uid is always 1 and parent_obj always 0.
  AddSystemView(db, schema, "sysobjects",
                "SELECT name, id, type AS xtype, type, 1 AS uid, 0 AS parent_obj, crdate FROM "
                "__tb_objects",
                {{"name", "nvarchar(128)"},
                 {"id", "int"},
                 {"xtype", "char(2)"},
                 {"type", "char(2)"},
                 {"uid", "smallint"},
                 {"parent_obj", "int"},
                 {"crdate", "datetime"}});
  AddSystemView(db, schema, "syscolumns",
                "SELECT c.name AS name, c.object_id AS id, c.ordinal AS colid, c.type AS "
                "typename, c.nullable AS isnullable FROM __tb_columns c",
                {{"name", "nvarchar(128)"},
                 {"id", "int"},
                 {"colid", "smallint"},
                 {"typename", "nvarchar(128)"},
                 {"isnullable", "int"}});
  // The indexes an existence test looks for: a table's primary key (indid
  // 1, named as its violation message names it) and the indexes CREATE
  // INDEX made, which SQLite knows as "<table>$<index>" and which show here
  // by the name they were created with, numbered from 2 in name order.
  AddSystemView(db, schema, "sysindexes",
                "SELECT o.id AS id, 1 AS indid, ('PK_' || o.name) COLLATE NOCASE AS name FROM "
                "__tb_objects o WHERE o.type = 'U' AND EXISTS (SELECT 1 FROM __tb_columns c "
                "WHERE c.object_id = o.id AND c.is_key <> 0) "
                "UNION ALL "
                "SELECT o.id, 2 + (SELECT count(*) FROM sqlite_master p WHERE p.type = 'index' "
                "AND p.tbl_name = m.tbl_name AND substr(p.name, 1, length(o.name) + 1) = "
                "(o.name || '$') COLLATE NOCASE AND p.name < m.name), "
                "substr(m.name, length(o.name) + 2) COLLATE NOCASE FROM __tb_objects o JOIN "
                "sqlite_master m ON m.type = 'index' AND m.tbl_name = o.name COLLATE NOCASE AND "
                "substr(m.name, 1, length(o.name) + 1) = (o.name || '$') COLLATE NOCASE "
                "WHERE o.type = 'U'",
                {{"id", "int"}, {"indid", "smallint"}, {"name", "nvarchar(128)"}});
}

// Looks in temp when the name starts with '#', and otherwise in this catalogue's schema. The match
// uses the column's NOCASE collation, and the result carries the stored spelling of the name
// rather than the one that was asked for.
std::optional<ObjectInfo> Catalog::FindObject(std::string_view name) {
  bool temp = IsTempName(name);
  Stmt q(db_, "SELECT id, name, type FROM " + SchemaFor(temp) + ".__tb_objects WHERE name = ?1");
  q.Bind(1, name);
  if (!q.Step()) return std::nullopt;
  ObjectInfo o;
  o.id = q.Int(0);
  o.name = q.Text(1);
  o.type = q.Text(2);
  o.schema = temp ? "temp" : schema_;
  return o;
}

std::shared_ptr<const TableInfo> Catalog::FindTable(std::string_view name) {
  // The cache key is the name exactly as asked, so "Bills" and "bills" are loaded and cached
  // separately even though they find the same object.
  auto it = tables_.find(std::string(name));
  if (it != tables_.end()) return it->second;
  auto object = FindObject(name);
  // Only user tables (U), views (V) and system views (S) are described as tables. Procedures and
  // unknown names give nullptr, and such misses are not cached.
  if (!object || (object->type != "U" && object->type != "V" && object->type != "S")) {
    return nullptr;
  }
  auto table = LoadTable(*object);
  tables_[std::string(name)] = table;
  return table;
}

std::shared_ptr<const TableInfo> Catalog::LoadTable(const ObjectInfo& object) {
  auto t = std::make_shared<TableInfo>();
  t->id = object.id;
  t->name = object.name;
  t->schema = object.schema;
  // Temp objects report the database tempdb; all others report the catalogue's database name.
  t->database = object.schema == "temp" ? "tempdb" : database_;
  t->kind = object.type[0];
  Stmt q(db_,
         "SELECT name, type, nullable, is_identity, seed, increment, default_sql, is_key "
         "FROM " +
             SchemaSql(object.schema) + ".__tb_columns WHERE object_id = ?1 ORDER BY ordinal");
  q.Bind(1, object.id);
  while (q.Step()) {
    ColumnInfo c;
    c.name = q.Text(0);
    c.type = sql::ParseDecl(q.Text(1));
    c.nullable = q.Int(2) != 0;
    c.identity = q.Int(3) != 0;
    c.seed = q.Int(4);
    c.increment = q.Int(5);
    c.default_sql = q.Text(6);
    c.key = q.Int(7) != 0;
    // Records the position of the identity column among the columns loaded so far.
    if (c.identity) t->identity_index = static_cast<int>(t->columns.size());
    t->columns.push_back(std::move(c));
  }
  return t;
}

std::optional<ProcText> Catalog::FindProc(std::string_view name, int group) {
  auto object = FindObject(name);
  // Only objects of type P have text. A procedure with no row for the requested group number also
  // gives nullopt.
  if (!object || object->type != "P") return std::nullopt;
  Stmt q(db_, "SELECT text FROM " + SchemaSql(object->schema) +
                  ".__tb_procs WHERE object_id = ?1 AND grp = ?2");
  q.Bind(1, object->id).Bind(2, static_cast<int64_t>(group));
  if (!q.Step()) return std::nullopt;
  ProcText p;
  p.id = object->id;
  p.name = object->name;
  p.group = group;
  p.text = q.Text(0);
  return p;
}

int64_t Catalog::AddObject(std::string_view name, std::string_view type, bool temp) {
  std::string schema = SchemaFor(temp);
  // Any existing object under this name, whatever its type, is refused with 2714 before any row is
  // written.
  if (FindObject(name)) {
    throw MakeError(
        2714, 16, 6,
        "There is already an object named '" + std::string(name) + "' in the database.");
  }
  // Temp ids count downward: one below the lowest existing id, so an empty temp schema starts at
  // -1000001, then -1000002. Other ids are one above the highest existing id but at least
  // 1977000000, so an empty schema's first object gets 1977000000 and the next gets 1977000001.
  std::string next =
      temp ? "(SELECT COALESCE(MIN(id), -1000000) - 1 FROM temp.__tb_objects)"
           : "(SELECT MAX(COALESCE(MAX(id), 0) + 1, 1977000000) FROM " + schema + ".__tb_objects)";
  Stmt add(db_, "INSERT INTO " + schema + ".__tb_objects(id, name, type, crdate) VALUES (" +
                    next + ", ?1, ?2, ?3)");
  add.Bind(1, name).Bind(2, type).Bind(3, NowText());
  add.Step();
  // Each catalogue write empties the table cache, since a cached TableInfo may now be stale.
  tables_.clear();
  return sqlite3_last_insert_rowid(db_);
}

void Catalog::AddColumns(int64_t object_id, bool temp, const std::vector<ColumnInfo>& columns) {
  std::string schema = SchemaFor(temp);
  int64_t ordinal = 0;
  {
    // New columns are numbered after the highest ordinal the object already has, so AddColumns
    // appends. An object with ordinals 1 to 3 gets 4, 5 and so on, and an object with no columns
    // starts at 1.
    Stmt q(db_, "SELECT COALESCE(MAX(ordinal), 0) FROM " + schema +
                    ".__tb_columns WHERE object_id = ?1");
    q.Bind(1, object_id);
    if (q.Step()) ordinal = q.Int(0);
  }
  Stmt col(db_, "INSERT INTO " + schema +
                    ".__tb_columns(object_id, ordinal, name, type, nullable, is_identity, seed, "
                    "increment, default_sql, is_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                    "?10)");
  for (const ColumnInfo& c : columns) {
    col.Reset();
    // The type is stored as its declaration text, which LoadTable reads back through ParseDecl.
    col.Bind(1, object_id).Bind(2, ++ordinal).Bind(3, c.name).Bind(4, sql::TypeDecl(c.type));
    col.Bind(5, static_cast<int64_t>(c.nullable)).Bind(6, static_cast<int64_t>(c.identity));
    col.Bind(7, c.seed).Bind(8, c.increment).Bind(9, c.default_sql);
    col.Bind(10, static_cast<int64_t>(c.key));
    col.Step();
  }
  tables_.clear();
}

void Catalog::SetColumns(int64_t object_id, bool temp, const std::vector<ColumnInfo>& columns) {
  std::string schema = SchemaFor(temp);
  // Deleting first makes the MAX(ordinal) in AddColumns zero, so the new list is renumbered from
  // 1.
  Stmt del(db_, "DELETE FROM " + schema + ".__tb_columns WHERE object_id = ?1");
  del.Bind(1, object_id);
  del.Step();
  AddColumns(object_id, temp, columns);
}

void Catalog::DropObject(const ObjectInfo& object) {
  // Removes the object's own row and its column and procedure rows, all in the object's schema. A
  // SQLite table or view of the same name is dropped by the caller, not here.
  for (const char* t : {"__tb_objects WHERE id", "__tb_columns WHERE object_id",
                        "__tb_procs WHERE object_id"}) {
    Stmt del(db_, "DELETE FROM " + SchemaSql(object.schema) + "." + t + " = ?1");
    del.Bind(1, object.id);
    del.Step();
  }
  tables_.clear();
}

void Catalog::SaveProc(int64_t object_id, int group, std::string_view text, bool replace) {
  // With replace, INSERT OR REPLACE overwrites the text of an existing (object_id, grp) pair.
  // Without it, a duplicate group fails on the primary key. Rows are always written to this
  // catalogue's schema, never to temp.
  Stmt save(db_, std::string(replace ? "INSERT OR REPLACE" : "INSERT") + " INTO " +
                     SchemaSql(schema_) + ".__tb_procs(object_id, grp, text) VALUES (?1, ?2, ?3)");
  save.Bind(1, object_id).Bind(2, static_cast<int64_t>(group)).Bind(3, text);
  save.Step();
}

}  // namespace tillbase::engine::core
