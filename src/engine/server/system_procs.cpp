// System procedures answered by the server level: sp_who,
// sp_sproc_columns, sp_tables and sp_columns, with SQL Server's result
// columns.
#include <map>
#include <optional>

#include "engine/core/catalog.h"
#include "engine/core/sqlite_util.h"
#include "engine/errors.h"
#include "engine/server/access.h"
#include "engine/server/commands.h"
#include "engine/server/server.h"

namespace tillbase::engine::server {

namespace {

// Declared lengths are in bytes at two per character, so NChar(128) gives a length of 256; Sizes
// halves this back when it reports PRECISION.
TypeInfo NChar(int chars) { return TypeInfo{SqlType::kNChar, chars * 2, 0, 0}; }
TypeInfo NVarChar(int chars) { return TypeInfo{SqlType::kNVarChar, chars * 2, 0, 0}; }
TypeInfo VarChar(int n) { return TypeInfo{SqlType::kVarChar, n, 0, 0}; }
// The integer helpers carry their decimal digit count as precision, e.g. 10 for int and 5 for
// smallint.
TypeInfo Int() { return TypeInfo{SqlType::kInt, 4, 10, 0}; }
TypeInfo SmallInt() { return TypeInfo{SqlType::kSmallInt, 2, 5, 0}; }
TypeInfo TinyInt() { return TypeInfo{SqlType::kTinyInt, 1, 3, 0}; }

// Columns are nullable unless the caller passes false, so only the columns named with false in a
// result set are declared NOT NULL.
Column Col(const char* name, TypeInfo t, bool nullable = true) {
  Column c;
  c.name = name;
  c.type = t;
  c.nullable = nullable;
  return c;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Strings come back as they are and integers in decimal, so an int 3 reads as "3". A null or any
// other variant gives an empty string, which callers treat as "no filter".
std::string Text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  return {};
}

// The argument given by name (without regard to case) or at a position.
const Value* Arg(const std::vector<std::pair<std::string, Value>>& args, const char* name,
                 size_t position) {
  // A named argument wins over position. The comparison lowercases only the given name, so `name`
  // must be passed in lower case (e.g. "@odbcver" matches "@ODBCVer").
  for (const auto& [n, v] : args) {
    if (!n.empty() && Lower(n) == name) return &v;
  }
  // The position counts every argument, named or not, and is used only when that slot has no name.
  // The positions that callers pass follow the parameter order in DescribeSystemProcedure.
  if (position < args.size() && args[position].first.empty()) return &args[position].second;
  return nullptr;
}

int SpWho(core::Session& session, const std::vector<std::pair<std::string, Value>>& args,
          ResultSink& sink) {
  std::string filter;
  if (const Value* v = Arg(args, "@loginame", 0)) filter = Text(*v);
  // "active", in any case, lists all sessions that are not sleeping instead of naming a login.
  bool active_only = Lower(filter) == "active";
  int spid_filter = 0;
  // A filter made only of digits is taken as a spid, so "52" selects session 52. Because
  // spid_filter stays 0 for "0", that text falls through to the login check below.
  if (!filter.empty() && filter.find_first_not_of("0123456789") == std::string::npos) {
    spid_filter = std::atoi(filter.c_str());
  }
  std::vector<SessionInfo> sessions = Access::ServerOf(session).Sessions();
  // A login filter must match, ignoring case, the login of some current session. Otherwise error
  // 15007 is raised before any result set is begun.
  if (!filter.empty() && !active_only && spid_filter == 0) {
    bool known = false;
    for (const SessionInfo& s : sessions) known |= Lower(s.login) == Lower(filter);
    if (!known) {
      throw MakeError(15007, 16, 1,
                      "'" + filter + "' is not a valid login or you do not have permission.");
    }
  }
  // Result columns follow SQL Server's sp_who shape. The ecid, blk and request_id values are the
  // constants 0 and "0" filled in below.
  sink.BeginResultSet({Col("spid", SmallInt(), false), Col("ecid", SmallInt(), false),
                       Col("status", NChar(30), false), Col("loginame", NChar(128)),
                       Col("hostname", NChar(128), false),
                       Col("blk", TypeInfo{SqlType::kChar, 5, 0, 0}), Col("dbname", NChar(128)),
                       Col("cmd", NChar(16), false), Col("request_id", Int(), false)});
  int64_t rows = 0;
  for (const SessionInfo& s : sessions) {
    // The filters are exclusive: "active" mode, spid mode, and login mode when the filter is
    // neither.
    if (active_only && s.status == "sleeping") continue;
    if (spid_filter && s.spid != spid_filter) continue;
    if (!filter.empty() && !active_only && !spid_filter && Lower(s.login) != Lower(filter))
      continue;
    std::vector<Value> row;
    row.emplace_back(int64_t{s.spid});
    row.emplace_back(int64_t{0});
    row.emplace_back(s.status);
    row.emplace_back(s.login);
    row.emplace_back(s.host);
    row.emplace_back(std::string("0"));
    row.emplace_back(s.database);
    row.emplace_back(s.command);
    row.emplace_back(int64_t{0});
    ++rows;
    // The row is counted before the sink is asked to take it. When the sink declines, the loop
    // stops but the result set is still ended and its count reported.
    if (!sink.Row(std::move(row))) break;
  }
  sink.EndResultSet();
  sink.RowCount(rows);
  return 0;
}

// Holds the three numeric codes written to the DATA_TYPE, SQL_DATA_TYPE and SS_DATA_TYPE columns
// for one engine type.
struct OdbcType {
  int data_type;
  int sql_data_type;
  int ss_type;
};

OdbcType OdbcOf(SqlType t) {
  switch (t) {
    case SqlType::kBit:
      return {-7, -7, 50};
    case SqlType::kTinyInt:
      return {-6, -6, 48};
    case SqlType::kSmallInt:
      return {5, 5, 52};
    case SqlType::kInt:
      return {4, 4, 56};
    case SqlType::kBigInt:
      return {-5, -5, 127};
    case SqlType::kDecimal:
      return {3, 3, 106};
    case SqlType::kNumeric:
      return {2, 2, 108};
    case SqlType::kMoney:
      return {3, 3, 60};
    case SqlType::kSmallMoney:
      return {3, 3, 122};
    case SqlType::kFloat:
      return {6, 6, 62};
    case SqlType::kReal:
      return {7, 7, 59};
    case SqlType::kChar:
      return {1, 1, 47};
    case SqlType::kVarChar:
      return {12, 12, 39};
    case SqlType::kNChar:
      return {-8, -8, 239};
    case SqlType::kNVarChar:
      return {-9, -9, 231};
    case SqlType::kText:
      return {-1, -1, 35};
    case SqlType::kNText:
      return {-10, -10, 99};
    case SqlType::kDateTime:
      // Both datetime types give a DATA_TYPE of 11 but a SQL_DATA_TYPE of 9. The callers key on
      // these two values to switch to 93 for ODBC 3 and to fill SQL_DATETIME_SUB.
      return {11, 9, 61};
    case SqlType::kSmallDateTime:
      return {11, 9, 58};
    case SqlType::kDate:
      return {9, 9, 40};
    case SqlType::kUniqueIdentifier:
      return {-11, -11, 36};
    case SqlType::kBinary:
      return {-2, -2, 45};
    case SqlType::kVarBinary:
      return {-3, -3, 37};
    case SqlType::kImage:
      return {-4, -4, 34};
    case SqlType::kSqlVariant:
      return {-150, -150, 98};
  }
  // Reached only for a value outside the listed enumerators, which is reported with the varchar
  // codes.
  return {12, 12, 39};
}

// PRECISION and LENGTH as SQL Server reports them for a parameter.
void Sizes(const TypeInfo& t, int64_t* precision, int64_t* length, Value* scale, Value* radix,
           Value* octets) {
  *scale = std::monostate{};
  *radix = std::monostate{};
  *octets = std::monostate{};
  // Each case sets precision and length. Scale, radix and octet length stay null unless a case or
  // the step after the switch sets them.
  switch (t.type) {
    case SqlType::kBit:
      *precision = 1;
      *length = 1;
      break;
    case SqlType::kTinyInt:
      *precision = 3;
      *length = 1;
      break;
    case SqlType::kSmallInt:
      *precision = 5;
      *length = 2;
      break;
    case SqlType::kInt:
      *precision = 10;
      *length = 4;
      break;
    case SqlType::kBigInt:
      *precision = 19;
      *length = 8;
      break;
    case SqlType::kDecimal:
    // Declared precision plus two for sign and point, e.g. decimal(10,2) gives precision 10,
    // length 12 and scale 2, then radix 10 below.
    case SqlType::kNumeric:
      *precision = t.precision;
      *length = t.precision + 2;
      *scale = int64_t{t.scale};
      break;
    case SqlType::kMoney:
      *precision = 19;
      *length = 21;
      *scale = int64_t{4};
      break;
    case SqlType::kSmallMoney:
      *precision = 10;
      *length = 12;
      *scale = int64_t{4};
      break;
    case SqlType::kFloat:
      *precision = 15;
      *length = 8;
      *radix = int64_t{10};
      break;
    case SqlType::kReal:
      *precision = 7;
      *length = 4;
      *radix = int64_t{10};
      break;
    case SqlType::kDateTime:
      *precision = 23;
      *length = 16;
      *scale = int64_t{3};
      break;
    case SqlType::kSmallDateTime:
      *precision = 16;
      *length = 16;
      *scale = int64_t{0};
      break;
    case SqlType::kDate:
      *precision = 10;
      *length = 6;
      break;
    case SqlType::kUniqueIdentifier:
      *precision = 36;
      *length = 16;
      break;
    case SqlType::kNChar:
    case SqlType::kNVarChar:
    case SqlType::kNText: {
      // A negative length means max, reported as 2147483646 bytes and 1073741823 characters.
      // nvarchar(128), stored as 256 bytes, reports precision 128, and both length and octets 256.
      int64_t bytes = t.length < 0 ? 2147483646 : t.length;
      *precision = bytes / 2;
      *length = bytes;
      *octets = bytes;
      break;
    }
    default: {
      // Other types use the byte length for precision and length alike, and max becomes
      // 2147483647. Only the character and binary types in the list below also get an octet
      // length.
      int64_t bytes = t.length < 0 ? 2147483647 : t.length;
      *precision = bytes;
      *length = bytes;
      if (t.type == SqlType::kChar || t.type == SqlType::kVarChar || t.type == SqlType::kText ||
          t.type == SqlType::kBinary || t.type == SqlType::kVarBinary ||
          t.type == SqlType::kImage) {
        *octets = bytes;
      }
    }
  }
  // Exact numeric types and bit always end with a non-null scale, 0 when the case left it unset.
  // All of them except bit also get radix 10.
  if (t.type == SqlType::kTinyInt || t.type == SqlType::kSmallInt || t.type == SqlType::kInt ||
      t.type == SqlType::kBigInt || t.type == SqlType::kDecimal || t.type == SqlType::kNumeric ||
      t.type == SqlType::kMoney || t.type == SqlType::kSmallMoney || t.type == SqlType::kBit) {
    if (t.type != SqlType::kBit) *radix = int64_t{10};
    if (IsNull(*scale)) *scale = int64_t{0};
  }
}

// "a[_]b" -> "a_b": one-character bracket groups of a LIKE pattern are
// the literal character.
std::string UnescapeLikeLiterals(const std::string& pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Only a bracket group holding exactly one character is unwrapped, so "[%]" gives "%" and
    // "[]]" gives "]". A group such as "[ab]" is copied unchanged.
    if (pattern[i] == '[' && i + 2 < pattern.size() && pattern[i + 2] == ']') {
      out.push_back(pattern[i + 1]);
      i += 2;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

int SpSprocColumns(core::Session& session, const std::vector<std::pair<std::string, Value>>& args,
                   ResultSink& sink) {
  const Value* name_arg = Arg(args, "@procedure_name", 0);
  // A null @procedure_name counts as not supplied and raises the same error 201 as an absent one.
  if (!name_arg || IsNull(*name_arg)) {
    throw MakeError(201, 16, 4,
                    "Procedure or function 'sp_sproc_columns' expects parameter "
                    "'@procedure_name', which was not supplied.");
  }
  std::string name = Text(*name_arg);
  // The name is a LIKE pattern unless @fUsePattern = 0. Clients escape the
  // pattern characters of a literal name ("p[_]calc", what FreeTDS makes of
  // an ODBC catalog argument); such a name means the procedure itself.
  bool use_pattern = true;
  // Only a value whose text is exactly "0" turns pattern mode off; null or any other value keeps
  // it on.
  if (const Value* v = Arg(args, "@fusepattern", 5)) use_pattern = IsNull(*v) || Text(*v) != "0";
  // With pattern mode off, the name is passed on unchanged, brackets included.
  if (use_pattern) name = UnescapeLikeLiterals(name);
  std::string column_filter;
  if (const Value* v = Arg(args, "@column_name", 3)) column_filter = Lower(Text(*v));
  int odbc3 = 0;
  // Only the text "3" selects ODBC 3, whether it was sent as a string or as an integer.
  if (const Value* v = Arg(args, "@odbcver", 4)) odbc3 = Text(*v) == "3";
  TypeInfo sysname = NVarChar(128);
  sink.BeginResultSet({Col("PROCEDURE_QUALIFIER", sysname),
                       Col("PROCEDURE_OWNER", sysname),
                       Col("PROCEDURE_NAME", NVarChar(134)),
                       Col("COLUMN_NAME", sysname),
                       Col("COLUMN_TYPE", SmallInt()),
                       Col("DATA_TYPE", SmallInt()),
                       Col("TYPE_NAME", sysname),
                       Col("PRECISION", Int()),
                       Col("LENGTH", Int()),
                       Col("SCALE", SmallInt()),
                       Col("RADIX", SmallInt()),
                       Col("NULLABLE", SmallInt()),
                       Col("REMARKS", VarChar(254)),
                       Col("COLUMN_DEF", NVarChar(4000)),
                       Col("SQL_DATA_TYPE", SmallInt()),
                       Col("SQL_DATETIME_SUB", SmallInt()),
                       Col("CHAR_OCTET_LENGTH", Int()),
                       Col("ORDINAL_POSITION", Int()),
                       Col("IS_NULLABLE", VarChar(254)),
                       Col("SS_DATA_TYPE", TinyInt())});
  std::vector<ProcParamInfo> params;
  try {
    params = Access::Describe(session, name);
  } catch (const EngineError& e) {
    // Error 2812 from Describe leaves params empty. The already-begun result set then ends with
    // zero rows, while any other error propagates.
    if (e.number() != 2812) throw;
  }
  std::string base = name;
  int group = 1;
  // A ";n" group suffix is split off: "calc;2" gives base "calc" and group 2. A non-numeric suffix
  // gives 0 from atoi, which is reported as group 1.
  if (size_t semi = base.find(';'); semi != std::string::npos) {
    group = std::atoi(base.c_str() + semi + 1);
    base = base.substr(0, semi);
  }
  // Only the last dotted part is kept, so "dbo.calc" reports as "calc".
  if (size_t dot = base.rfind('.'); dot != std::string::npos) base = base.substr(dot + 1);
  // A leading bracket drops the first and last characters together, so "[calc]" becomes "calc".
  if (!base.empty() && base.front() == '[') base = base.substr(1, base.size() - 2);
  int64_t rows = 0;
  for (size_t i = 0; i < params.size(); ++i) {
    const ProcParamInfo& p = params[i];
    if (!column_filter.empty() && Lower(p.name) != column_filter) continue;
    OdbcType o = OdbcOf(p.type.type);
    int data_type = o.data_type;
    if (odbc3 && data_type == 11) data_type = 93;
    int64_t precision = 0, length = 0;
    Value scale, radix, octets;
    Sizes(p.type, &precision, &length, &scale, &radix, &octets);
    // COLUMN_TYPE is 5 for the return value, 1 for input, and 2 for every other direction.
    int column_type = p.direction == ParamDirection::kReturnValue ? 5
                      : p.direction == ParamDirection::kInput     ? 1
                                                                  : 2;
    std::vector<Value> row;
    row.emplace_back(Access::Database(session));
    row.emplace_back(std::string("dbo"));
    row.emplace_back(base + ";" + std::to_string(group < 1 ? 1 : group));
    row.emplace_back(p.name);
    row.emplace_back(int64_t{column_type});
    row.emplace_back(int64_t{data_type});
    row.emplace_back(std::string(SqlTypeName(p.type.type)));
    row.emplace_back(precision);
    row.emplace_back(length);
    row.push_back(scale);
    row.push_back(radix);
    // NULLABLE is always 1 and IS_NULLABLE always "YES" for parameters, whatever their type.
    row.emplace_back(int64_t{1});
    row.emplace_back(std::monostate{});
    // COLUMN_DEF: a parameter with a declared default says so, so that a
    // client reading the list over ODBC can leave it out of a call.
    if (p.has_default) {
      row.emplace_back(std::string("DEFAULT"));
    } else {
      row.emplace_back(std::monostate{});
    }
    row.emplace_back(int64_t{o.sql_data_type});
    // Only types whose SQL_DATA_TYPE is 9 (datetime, smalldatetime and date) get a
    // SQL_DATETIME_SUB of 3. All others get null.
    if (o.sql_data_type == 9) {
      row.emplace_back(int64_t{3});
    } else {
      row.emplace_back(std::monostate{});
    }
    row.push_back(octets);
    // ORDINAL_POSITION is the zero-based index into params, taken before the column filter, so a
    // filtered row keeps its place in the full list.
    row.emplace_back(static_cast<int64_t>(i));
    row.emplace_back(std::string("YES"));
    row.emplace_back(int64_t{o.ss_type});
    ++rows;
    if (!sink.Row(std::move(row))) break;
  }
  sink.EndResultSet();
  sink.RowCount(rows);
  return 0;
}

// Objects of the current database whose names match a LIKE pattern.
std::vector<std::pair<std::string, std::string>> Objects(core::Session& session,
                                                         const std::string& pattern) {
  // Lists user tables, views and system tables (types U, V, S) whose name matches. Ordering by
  // type puts S rows first, then U, then V, each sorted by name.
  core::Stmt q(Access::Db(session),
               "SELECT name, type FROM main.__tb_objects WHERE type IN ('U', 'V', 'S') AND "
               "name LIKE ?1 ESCAPE '\\' ORDER BY type, name");
  // Backslash is the escape character of the pattern. An empty pattern becomes "%", so every such
  // object is listed.
  q.Bind(1, pattern.empty() ? std::string("%") : pattern);
  std::vector<std::pair<std::string, std::string>> out;
  while (q.Step()) out.emplace_back(q.Text(0), q.Text(1));
  return out;
}

std::string TableType(const std::string& type) {
  // Any type other than U or V is reported as a system table; only S reaches here from Objects.
  return type == "U" ? "TABLE" : type == "V" ? "VIEW" : "SYSTEM TABLE";
}

int SpTables(core::Session& session, const std::vector<std::pair<std::string, Value>>& args,
             ResultSink& sink) {
  std::string pattern, types;
  if (const Value* v = Arg(args, "@table_name", 0)) pattern = Text(*v);
  // The type list is upper-cased so that a value such as "'table','view'" matches the upper-case
  // names built by TableType.
  if (const Value* v = Arg(args, "@table_type", 3)) types = Upper(Text(*v));
  TypeInfo sysname = NVarChar(128);
  sink.BeginResultSet({Col("TABLE_QUALIFIER", sysname), Col("TABLE_OWNER", sysname),
                       Col("TABLE_NAME", sysname), Col("TABLE_TYPE", VarChar(32)),
                       Col("REMARKS", VarChar(254))});
  int64_t rows = 0;
  for (const auto& [name, type] : Objects(session, pattern)) {
    std::string t = TableType(type);
    // A row is kept when its type name appears in the list, quoted or not. For "'VIEW'", tables
    // and system tables are skipped.
    if (!types.empty() && types.find("'" + t + "'") == std::string::npos &&
        types.find(t) == std::string::npos) {
      continue;
    }
    std::vector<Value> row;
    row.emplace_back(Access::Database(session));
    row.emplace_back(std::string("dbo"));
    row.emplace_back(name);
    row.emplace_back(t);
    row.emplace_back(std::monostate{});
    ++rows;
    if (!sink.Row(std::move(row))) break;
  }
  sink.EndResultSet();
  sink.RowCount(rows);
  return 0;
}

int SpColumns(core::Session& session, const std::vector<std::pair<std::string, Value>>& args,
              ResultSink& sink) {
  const Value* table_arg = Arg(args, "@table_name", 0);
  // A null @table_name is rejected with the same error 201 as an absent one.
  if (!table_arg || IsNull(*table_arg)) {
    throw MakeError(201, 16, 4,
                    "Procedure or function 'sp_columns' expects parameter '@table_name', which "
                    "was not supplied.");
  }
  std::string column_filter;
  if (const Value* v = Arg(args, "@column_name", 3)) column_filter = Lower(Text(*v));
  bool odbc3 = false;
  if (const Value* v = Arg(args, "@odbcver", 4)) odbc3 = Text(*v) == "3";
  TypeInfo sysname = NVarChar(128);
  sink.BeginResultSet({Col("TABLE_QUALIFIER", sysname), Col("TABLE_OWNER", sysname),
                       Col("TABLE_NAME", sysname), Col("COLUMN_NAME", sysname),
                       Col("DATA_TYPE", SmallInt()), Col("TYPE_NAME", sysname),
                       Col("PRECISION", Int()), Col("LENGTH", Int()), Col("SCALE", SmallInt()),
                       Col("RADIX", SmallInt()), Col("NULLABLE", SmallInt()),
                       Col("REMARKS", VarChar(254)), Col("COLUMN_DEF", NVarChar(4000)),
                       Col("SQL_DATA_TYPE", SmallInt()), Col("SQL_DATETIME_SUB", SmallInt()),
                       Col("CHAR_OCTET_LENGTH", Int()), Col("ORDINAL_POSITION", Int()),
                       Col("IS_NULLABLE", VarChar(254)), Col("SS_DATA_TYPE", TinyInt())});
  int64_t rows = 0;
  // The table name is a LIKE pattern, so one call can list columns of several tables. A matched
  // object that FindTable does not return, such as a view, is skipped.
  for (const auto& [name, type] : Objects(session, Text(*table_arg))) {
    auto table = Access::FindTable(session, name);
    if (!table) continue;
    // The ordinal is one-based and counts every column before the filter, so a filtered column
    // keeps its real position.
    int ordinal = 0;
    for (const core::ColumnInfo& c : table->columns) {
      ++ordinal;
      if (!column_filter.empty() && Lower(c.name) != column_filter) continue;
      OdbcType o = OdbcOf(c.type.type);
      // Same ODBC 3 switch as in sp_sproc_columns: a DATA_TYPE of 11 becomes 93 when @ODBCVer is
      // 3.
      int data_type = odbc3 && o.data_type == 11 ? 93 : o.data_type;
      int64_t precision = 0, length = 0;
      Value scale, radix, octets;
      Sizes(c.type, &precision, &length, &scale, &radix, &octets);
      std::vector<Value> row;
      row.emplace_back(Access::Database(session));
      row.emplace_back(std::string("dbo"));
      row.emplace_back(table->name);
      row.emplace_back(c.name);
      row.emplace_back(int64_t{data_type});
      // Identity columns report their type name with " identity" appended, e.g. "int identity".
      row.emplace_back(std::string(SqlTypeName(c.type.type)) + (c.identity ? " identity" : ""));
      row.emplace_back(precision);
      row.emplace_back(length);
      row.push_back(scale);
      row.push_back(radix);
      // Here NULLABLE and IS_NULLABLE follow the column's own nullability, unlike the fixed values
      // reported for procedure parameters.
      row.emplace_back(int64_t{c.nullable ? 1 : 0});
      row.emplace_back(std::monostate{});
      row.emplace_back(std::monostate{});
      row.emplace_back(int64_t{o.sql_data_type});
      if (o.sql_data_type == 9) {
        row.emplace_back(int64_t{3});
      } else {
        row.emplace_back(std::monostate{});
      }
      row.push_back(octets);
      row.emplace_back(int64_t{ordinal});
      row.emplace_back(std::string(c.nullable ? "YES" : "NO"));
      row.emplace_back(int64_t{o.ss_type});
      ++rows;
      if (!sink.Row(std::move(row))) break;
    }
  }
  sink.EndResultSet();
  sink.RowCount(rows);
  return 0;
}

}  // namespace

bool IsSystemProcedure(std::string_view name) {
  // Every one of them begins with "sp_"; most names called do not.
  if (name.size() < 3 || (name[0] | 0x20) != 's' || (name[1] | 0x20) != 'p' || name[2] != '_') {
    return false;
  }
  std::string n = Lower(name);
  // A ";n" group suffix is dropped before comparing, so "SP_WHO;1" is accepted.
  if (size_t semi = n.find(';'); semi != std::string::npos) n = n.substr(0, semi);
  // sp_executesql is described by DescribeSystemProcedure but is not one of the names accepted
  // here.
  return n == "sp_who" || n == "sp_sproc_columns" || n == "sp_tables" || n == "sp_columns";
}

std::optional<std::vector<ProcParamInfo>> DescribeSystemProcedure(std::string_view name) {
  std::string n = Lower(name);
  if (size_t semi = n.find(';'); semi != std::string::npos) n = n.substr(0, semi);
  // Names without the "sp_" prefix are rejected before the list of declarations is built.
  if (n.rfind("sp_", 0) != 0) return std::nullopt;
  struct P {
    const char* name;
    TypeInfo type;
    bool has_default;
  };
  // SQL Server's declarations (sysname is nvarchar(128)).
  const TypeInfo sysname = NVarChar(128), name384 = NVarChar(384), odbcver = Int(),
                 bit = TypeInfo{SqlType::kBit, 1, 1, 0};
  std::vector<P> params;
  if (n == "sp_who") {
    // Parameters are listed in SQL Server's declared order. The positional Arg lookups in the
    // handlers depend on that order.
    params = {{"@loginame", sysname, true}};
  } else if (n == "sp_tables") {
    params = {{"@table_name", name384, true},
              {"@table_owner", name384, true},
              {"@table_qualifier", sysname, true},
              {"@table_type", VarChar(100), true},
              {"@fUsePattern", bit, true}};
  } else if (n == "sp_columns") {
    // @table_name is the only parameter without a default, matching the error 201 raised by
    // SpColumns.
    params = {{"@table_name", name384, false},
              {"@table_owner", name384, true},
              {"@table_qualifier", sysname, true},
              {"@column_name", name384, true},
              {"@ODBCVer", odbcver, true}};
  } else if (n == "sp_sproc_columns") {
    params = {{"@procedure_name", NVarChar(390), true},
              {"@procedure_owner", name384, true},
              {"@procedure_qualifier", sysname, true},
              {"@column_name", name384, true},
              {"@ODBCVer", odbcver, true},
              {"@fUsePattern", bit, true}};
  } else if (n == "sp_executesql") {
    // The values of the statement's own parameters follow these two.
    params = {{"@stmt", TypeInfo{SqlType::kNVarChar, -1, 0, 0}, false},
              {"@params", TypeInfo{SqlType::kNVarChar, -1, 0, 0}, true}};
  } else {
    // An "sp_" name not described here gives nullopt, the same result as a name that is not a
    // system procedure.
    return std::nullopt;
  }
  std::vector<ProcParamInfo> out;
  // The int @RETURN_VALUE entry always comes first, ahead of the declared parameters.
  ProcParamInfo ret;
  ret.name = "@RETURN_VALUE";
  ret.type = Int();
  ret.direction = ParamDirection::kReturnValue;
  out.push_back(ret);
  for (const P& p : params) {
    ProcParamInfo i;
    i.name = p.name;
    i.type = p.type;
    i.has_default = p.has_default;
    out.push_back(std::move(i));
  }
  return out;
}

// Callers should accept the name with IsSystemProcedure first: any name other than the first three
// falls through to sp_sproc_columns.
int RunSystemProcedure(core::Session& session, std::string_view name,
                       const std::vector<std::pair<std::string, Value>>& args, ResultSink& sink) {
  std::string n = Lower(name);
  // The group suffix is removed here as well, so "sp_tables;1" runs sp_tables.
  if (size_t semi = n.find(';'); semi != std::string::npos) n = n.substr(0, semi);
  if (n == "sp_who") return SpWho(session, args, sink);
  if (n == "sp_tables") return SpTables(session, args, sink);
  if (n == "sp_columns") return SpColumns(session, args, sink);
  return SpSprocColumns(session, args, sink);
}

}  // namespace tillbase::engine::server
