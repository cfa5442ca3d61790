/*
 * Translates parsed T-SQL batches into SQLite SQL text and types every expression along the way.
 * Conversions, arithmetic, LIKE and identity values become calls to tsql_* functions that carry
 * encoded type codes. Translator::Impl holds the Translation being built and a parameter index.
 * Expression, Predicate, Binary, Case and Function recurse over ast::Expr and produce TExpr
 * values. Spec and SelectSql build SELECTs over a chain of Scopes, whose Sources FromItem adds.
 * Variables and @@ names become numbered ?N parameters listed in out.params, which the caller
 * binds. Each public entry point starts from an empty Scope and hands back impl_->out by move.
 * LiteralParameter gives each INSERT literal a shape key and a bound value, so that one prepared
 * statement can serve many statements.
 */
#include "engine/core/translator.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "engine/core/lib.h"
#include "engine/core/sqlite_util.h"
#include "engine/errors.h"
#include "engine/parser/lexer.h"
#include "engine/sql/types.h"

namespace tillbase::engine::core {

using ast::Expr;
using ast::ExprKind;

namespace {

// A translated expression: SQLite SQL yielding the storage form of `type`.
struct TExpr {
  std::string sql;
  TypeInfo type;
  // Set only for a bare NULL. Operators and comparisons then give it the other side's type instead
  // of converting it, and Convert just relabels it.
  bool null_literal = false;
  // Defaults to true. Literal clears it, and column references copy the column's own flag, which
  // Spec passes on to the result columns.
  bool nullable = true;
  // Propagated upward through operators, CASE and function calls, so an enclosing expression knows
  // it contains an aggregate.
  bool aggregate = false;
  // Stays -1 for anything but a text literal. FitConvert uses it to skip the run-time length check
  // when a literal already fits.
  int literal_chars = -1;              // a text literal's length without trailing blanks
  // Stays 0 for anything but an integer literal of up to 18 digits. Binary uses it to retype that
  // literal as decimal(digits,0) beside a scaled operand.
  int literal_digits = 0;              // an integer literal's digits
  // Points into a Source's column list. Spec reads identity and key from it, so the Source's table
  // must outlive the translation.
  const ColumnInfo* column = nullptr;  // a plain column reference
  // Filled by ColumnRef only when the column comes from a user table (kind 'U'). It is empty for
  // views and derived tables.
  std::string base_table{};
};

// One entry of a FROM clause as the scope sees it: a catalogue table or view, or a derived table
// with columns computed from its body.
struct Source {
  std::string alias;      // what the query calls it (lower-case comparisons)
  std::string sql_alias;  // quoted name in the SQL
  std::string written;    // a table's name as the FROM clause gives it, when it has no alias
  std::shared_ptr<const TableInfo> table;  // base table or view
  std::vector<ColumnInfo> derived;         // a derived table's columns
  // A derived table has no TableInfo, so its columns come from `derived` instead.
  const std::vector<ColumnInfo>& Columns() const { return table ? table->columns : derived; }
};

// One query level's sources. `outer` links to the enclosing query, so a correlated reference in a
// subquery resolves outward through ColumnRef.
struct Scope {
  std::vector<Source> sources;
  Scope* outer = nullptr;
  // Spec sets this to true for the select list and HAVING, and to false for WHERE and GROUP BY.
  bool allow_aggregates = false;
};

bool IsChar(const TypeInfo& t) { return sql::IsCharType(t.type); }

// The type's encoding as decimal text. It is written into the SQL so that tsql_* functions learn
// at run time which types they receive and return.
std::string Code(const TypeInfo& t) { return std::to_string(sql::EncodeType(t)); }

// Whether a value of `from` can stand for `to` with no SQL at all: the two share a storage class
// and every `from` value is already valid as `to`.
bool SameStorageNoop(const TypeInfo& from, const TypeInfo& to) {
  sql::Storage a = sql::StorageOf(from.type), b = sql::StorageOf(to.type);
  if (a != b) return false;
  switch (a) {
    case sql::Storage::kInt:
      // Widening only; narrowing may overflow.
      return sql::Precedence(to.type) >= sql::Precedence(from.type);
    case sql::Storage::kScaled:
      // A scaled value is stored as an integer times ten to its scale (1.50 becomes 150 with scale
      // 2). So decimal(5,2) to decimal(7,2) is free, but decimal(5,2) to decimal(7,3) must
      // rescale.
      return from.scale == to.scale && sql::PrecisionOf(to) >= sql::PrecisionOf(from);
    case sql::Storage::kReal:
      return true;
    case sql::Storage::kText:
      // Fixed-length targets pad the value to their length, so the value must go through
      // tsql_convert.
      if (to.type == SqlType::kChar || to.type == SqlType::kNChar) return false;  // pads
      // A negative target length takes any length, and a known source length must not exceed the
      // target's. For example, varchar(10) to varchar(20) is free, while varchar(20) to
      // varchar(10) is converted.
      return to.length < 0 || (from.length >= 0 && to.length >= from.length) ||
             to.type == SqlType::kText || to.type == SqlType::kNText;
    case sql::Storage::kDate:
      // Date and time types share text storage but differ in format, so only the same type passes
      // unchanged.
      return from.type == to.type;
    case sql::Storage::kGuid:
      return true;
    case sql::Storage::kBlob:
      // The same length rule as for text, with image as the unbounded binary target.
      return to.length < 0 || (from.length >= 0 && to.length >= from.length) ||
             to.type == SqlType::kImage;
  }
  return false;
}

// The database part of an object name written as text ("shop..t",
// "[shop].dbo.t"); empty when it has none or names a #table.
std::string DatabaseOfName(std::string_view text) {
  // Splits on dots outside brackets. Inside brackets every character is kept; outside them quotes
  // and spaces are dropped. "[shop].dbo.t" gives {shop, dbo, t} and "shop..t" gives {shop, "", t};
  // both yield "shop".
  std::vector<std::string> parts(1);
  bool bracket = false;
  for (char c : text) {
    if (bracket) {
      if (c == ']') {
        bracket = false;
      } else {
        parts.back() += c;
      }
    } else if (c == '[') {
      bracket = true;
    } else if (c == '.') {
      parts.emplace_back();
    } else if (c != '"' && c != ' ') {
      parts.back() += c;
    }
  }
  // At least three parts are needed, and the database is the third part from the end. "dbo.t"
  // yields nothing and "srv.shop.dbo.t" yields "shop". A last part starting with '#' is a
  // temporary table, which has no database part.
  if (parts.size() < 3 || parts.back().empty() || parts.back()[0] == '#') return {};
  return parts[parts.size() - 3];
}

// The dotted name as written, used in the texts of error messages.
std::string JoinParts(const std::vector<std::string>& parts) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) s += '.';
    s += parts[i];
  }
  return s;
}

// COUNT(*) is recognised by its star. Any other name counts only when the function library
// registers it as an aggregate.
bool IsAggregateCall(const Expr& e) {
  if (e.kind != ExprKind::kFunction) return false;
  if (e.text == "count" && e.star) return true;
  const sql::FunctionInfo* info = lib::Find(e.text);
  return info != nullptr && info->kind == sql::FunctionKind::kAggregate;
}

// What a query computes from its rows alone within an expression of its
// select list: columns, aggregates and subqueries.
bool IsRowPart(const Expr& e) {
  return e.kind == ExprKind::kColumn || e.kind == ExprKind::kSubquery ||
         e.kind == ExprKind::kInSelect || e.kind == ExprKind::kExists || IsAggregateCall(e);
}

// Calls f on each outermost row part of e.
template <class F>
void ForEachRowPart(const Expr& e, F&& f) {
  // It does not descend into a row part. For example, in `@a + SUM(x * @b)` the callback sees
  // SUM(...) once and never sees x or @b.
  if (IsRowPart(e)) {
    f(e);
    return;
  }
  for (const auto& a : e.args) {
    if (a) ForEachRowPart(*a, f);
  }
}

// Whether e reads, outside its row parts, one of `names` (lower case).
bool ReadsOutsideRowParts(const Expr& e, const std::vector<std::string>& names) {
  // Variable names are compared in lower case, matching the lower-case list the callers build.
  if (e.kind == ExprKind::kVariable) {
    return std::find(names.begin(), names.end(), LowerName(e.text)) != names.end();
  }
  // A row part is computed by the query from its rows. For example, `SUM(@t)` with names {@t} is
  // false, while `@t + SUM(x)` is true.
  if (IsRowPart(e)) return false;
  for (const auto& a : e.args) {
    if (a && ReadsOutsideRowParts(*a, names)) return true;
  }
  return false;
}

// Declared ahead because reading an expression recurses into the subquery bodies it holds, and
// those are Selects.
bool Reads(const ast::Select& s, const std::vector<std::string>& names);

// Whether e reads one of `names` (lower case) anywhere, subqueries included.
bool Reads(const Expr& e, const std::vector<std::string>& names) {
  if (e.kind == ExprKind::kVariable &&
      std::find(names.begin(), names.end(), LowerName(e.text)) != names.end()) {
    return true;
  }
  for (const auto& a : e.args) {
    if (a && Reads(*a, names)) return true;
  }
  // `e.select` is the body of a scalar subquery, an IN (SELECT ...) or an EXISTS, so variables
  // read there count as well.
  return e.select && Reads(*e.select, names);
}

bool Reads(const ast::TableRef& t, const std::vector<std::string>& names) {
  // Covers derived table bodies, ON conditions and both sides of a join.
  return (t.derived && Reads(*t.derived, names)) || (t.on && Reads(*t.on, names)) ||
         (t.left && Reads(*t.left, names)) || (t.right && Reads(*t.right, names));
}

// Every clause of one query spec that can hold an expression: TOP, WHERE, HAVING, the select
// items, FROM and GROUP BY.
bool Reads(const ast::QuerySpec& q, const std::vector<std::string>& names) {
  auto reads = [&](const ast::ExprPtr& e) { return e && Reads(*e, names); };
  if (reads(q.top) || reads(q.where) || reads(q.having)) return true;
  for (const auto& item : q.items) {
    if (reads(item.expr)) return true;
  }
  for (const auto& t : q.from) {
    if (Reads(*t, names)) return true;
  }
  return std::any_of(q.group_by.begin(), q.group_by.end(), reads);
}

// The first spec, each UNION branch and the ORDER BY terms.
bool Reads(const ast::Select& s, const std::vector<std::string>& names) {
  if (Reads(s.first, names)) return true;
  for (const auto& u : s.unions) {
    if (Reads(u.spec, names)) return true;
  }
  for (const auto& o : s.order_by) {
    if (Reads(*o.expr, names)) return true;
  }
  return false;
}

bool HasAggregate(const Expr& e) {
  // Recurses only through `args`, not into subquery bodies, so a COUNT inside a subquery does not
  // make the outer query aggregate.
  if (IsAggregateCall(e)) return true;
  for (const auto& a : e.args) {
    if (a && HasAggregate(*a)) return true;
  }
  return false;
}

// Whether the assignments of a SELECT @v = ... must run row by row: a value
// reads a variable the SELECT assigns to its left, or one the SELECT assigns
// at all when the query may return more than one row. Otherwise every value
// can be computed from the variables as they were before the statement.
bool AssignsRowByRow(const ast::QuerySpec& q) {
  std::vector<std::string> assigned;
  for (const ast::SelectItem& item : q.items) {
    // An item without an assignment also returns false, because the row-by-row path must assign
    // every item.
    if (item.star || item.assign_var.empty()) return false;  // 141 follows
    assigned.push_back(LowerName(item.assign_var));
  }
  // TOP with an integer literal whose value is 1 (or 0); "TOP 001" counts, "TOP 10" and TOP ...
  // PERCENT do not.
  auto top_one = [&] {
    if (!q.top || q.top->kind != ExprKind::kInteger || q.top_percent) return false;
    size_t digit = q.top->text.find_first_not_of('0');
    return digit == std::string::npos || q.top->text.substr(digit) == "1";
  };
  // These are the cases with at most one row: no FROM, TOP 1, or an aggregate item without GROUP
  // BY.
  bool one_row = q.from.empty() || top_one() ||
                 (q.group_by.empty() &&
                  std::any_of(q.items.begin(), q.items.end(), [](const ast::SelectItem& item) {
                    return HasAggregate(*item.expr);
                  }));
  for (size_t i = 0; i < q.items.size(); ++i) {
    const ast::SelectItem& item = q.items[i];
    // The variables assigned by items to the left of item i.
    std::vector<std::string> earlier(assigned.begin(), assigned.begin() + static_cast<long>(i));
    // With one row, a value can see only what items to its left assigned. With many rows, row 2
    // sees everything row 1 assigned. So `SELECT @a = x, @b = @a FROM t` runs row by row, and so
    // does `SELECT @s = @s + code FROM t`, whose @s is in the watched list. `SELECT @n = @n + 1`
    // without FROM does not.
    const std::vector<std::string>& watched = one_row ? earlier : assigned;
    // A compound operator such as `+=` reads its own variable, so it counts as a read of a watched
    // variable.
    if (item.assign_op != "=" &&
        std::find(watched.begin(), watched.end(), assigned[i]) != watched.end()) {
      return true;
    }
    if (ReadsOutsideRowParts(*item.expr, watched)) return true;
  }
  return false;
}

}  // namespace

// The state of one translation. Nested query specs share it, while derived tables and row-by-row
// values get an Impl of their own.
struct Translator::Impl {
  TranslateEnv& env;
  Translation out;
  // Maps a lower-case parameter name to its 1-based position, so a variable that occurs twice
  // binds once.
  std::map<std::string, int> param_index;
  int alias_counter = 0;
  std::vector<std::string> spec_aliases;  // output names of the last query spec
  std::vector<std::string> last_aliases;  // output names of the last SELECT translated

  std::string view_schema;  // set while translating a view body
  // Text literals that become parameters (Translator::SetTextLiteralParams).
  const std::vector<const Expr*>* literal_nodes = nullptr;

  // While translating a value that a SELECT assigns row by row: the row
  // parts of the value, which the query computes, by node; each is read
  // from a parameter named "$<the query's column>".
  struct RowPart {
    int column;
    TExpr x;
  };
  const std::map<const Expr*, RowPart>* row_parts = nullptr;

  // Row parts are keyed by node address, so only the very nodes AssignRowByRow collected match,
  // not equal copies of them.
  const RowPart* FindRowPart(const Expr& e) const {
    if (row_parts == nullptr) return nullptr;
    auto it = row_parts->find(&e);
    return it == row_parts->end() ? nullptr : &it->second;
  }

  explicit Impl(TranslateEnv& e) : env(e) {}

  // A table as the SQL names it.
  std::string TableSql(const TableInfo& t) const {
    // Outside a view the table keeps its full SQL name. Inside a view body the name goes unquoted
    // by schema, so the view reads its own database's tables, and a temporary table or another
    // database is refused.
    if (view_schema.empty()) return t.SqlName();
    if (t.schema == "temp") {
      throw MakeError(4508, 16, 1,
                      "Views or functions are not allowed on temporary tables. Table names that "
                      "begin with '#' denote temporary tables.");
    }
    if (t.schema != view_schema) throw NotSupported("a view that reads another database");
    return QuoteIdent(t.name);
  }

  // ---- parameters ----
  std::string Param(const std::string& name, const TypeInfo& type) {
    std::string key = LowerName(name);
    auto it = param_index.find(key);
    if (it != param_index.end()) return "?" + std::to_string(it->second);
    out.params.push_back(key);
    out.param_types.push_back(type);
    int n = static_cast<int>(out.params.size());
    param_index[key] = n;
    return "?" + std::to_string(n);
  }

  // ---- conversions ----
  TExpr Convert(TExpr e, const TypeInfo& to, int style = 0) {
    // A NULL needs no conversion; it takes the target type so that later typing sees it.
    if (e.null_literal) {
      e.type = to;
      return e;
    }
    // A nonzero CONVERT style always goes through tsql_convert, even within one storage, since the
    // style changes the formatting.
    if (style == 0 && SameStorageNoop(e.type, to)) {
      // Keep the declared length of the target for metadata.
      e.type = to;
      return e;
    }
    TExpr r;
    // tsql_convert receives the source and target type codes and the style at run time.
    // Nullability and the aggregate flag carry over to the result.
    r.sql = "tsql_convert(" + e.sql + ", " + Code(e.type) + ", " + Code(to) + ", " +
            std::to_string(style) + ")";
    r.type = to;
    r.nullable = e.nullable;
    r.aggregate = e.aggregate;
    return r;
  }

  // A value written into a column: text and binary longer than the column
  // fail with 8152 instead of being cut.
  TExpr FitConvert(TExpr e, const ColumnInfo& c) {
    const TypeInfo& t = c.type;
    bool from_sized = sql::IsCharType(e.type.type) || e.type.type == SqlType::kBinary ||
                      e.type.type == SqlType::kVarBinary || e.type.type == SqlType::kImage;
    // The target has a length to enforce: char, varchar, nchar and nvarchar, binary and varbinary.
    // text, ntext and sql_variant are excluded.
    bool sized = (sql::IsCharType(t.type) && t.type != SqlType::kText &&
                  t.type != SqlType::kNText && t.type != SqlType::kSqlVariant) ||
                 t.type == SqlType::kBinary || t.type == SqlType::kVarBinary;
    // Anything else, such as a number into varchar or a target of unbounded length, gets a plain
    // conversion.
    if (!sized || !from_sized || t.length < 0 || e.null_literal) return Convert(e, t);
    // For Unicode targets the character limit is half of t.length; a t.length of 40 allows 20
    // characters.
    int limit = sql::IsUnicode(t.type) ? t.length / 2 : t.length;
    bool bytes = t.type == SqlType::kBinary || t.type == SqlType::kVarBinary;
    // A text literal that fits needs no check when the statement runs.
    if (!bytes && e.literal_chars >= 0 && e.literal_chars <= limit) return Convert(e, t);
    // tsql_fit gets the limit and whether to count bytes (binary) or characters, and fails at run
    // time when the value is longer. The conversion to the column type follows.
    e.sql = "tsql_fit(" + e.sql + ", " + std::to_string(limit) + ", " + (bytes ? "1" : "0") + ")";
    return Convert(e, t);
  }

  // A literal is never NULL unless it is the NULL literal, which LiteralExpr marks again.
  static TExpr Literal(std::string sql, TypeInfo type) {
    TExpr e;
    e.sql = std::move(sql);
    e.type = type;
    e.nullable = false;
    return e;
  }

  // A literal: its SQL, type and what FitConvert and decimal typing read.
  static TExpr LiteralExpr(const Expr& e) {
    switch (e.kind) {
      case ExprKind::kNull: {
        // A NULL is typed int until its context gives it another type.
        TExpr r = Literal("NULL", sql::IntType());
        r.null_literal = true;
        r.nullable = true;
        return r;
      }
      case ExprKind::kInteger: {
        // int, then bigint, then decimal(n,0)
        const std::string& t = e.text;
        bool neg = !t.empty() && t[0] == '-';
        std::string digits = neg ? t.substr(1) : t;
        while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
        // Up to 18 digits always fit in int64, so stoll cannot overflow. 3000000000 exceeds the
        // int range and becomes bigint.
        if (digits.size() <= 18) {
          int64_t v = std::stoll(digits);
          if (neg) v = -v;
          TExpr r = Literal(std::to_string(v),
                            v >= INT32_MIN && v <= INT32_MAX ? sql::IntType() : sql::BigIntType());
          r.literal_digits = static_cast<int>(digits.size());
          return r;
        }
        // Nineteen digits are compared as text against the largest bigint. Equal lengths make the
        // text order the numeric order.
        if (digits.size() <= 19 && digits <= "9223372036854775807") {
          return Literal((neg ? "-" : "") + digits, sql::BigIntType());
        }
        throw NotSupported("an integer literal of more than 19 digits");
      }
      case ExprKind::kDecimal: {
        std::string t = e.text;
        bool neg = !t.empty() && t[0] == '-';
        if (neg) t = t.substr(1);
        size_t dot = t.find('.');
        // For example, "-012.50": ip "012" becomes "12", fp is "50", all is "1250", the scale is 2
        // and the precision 4. The result is decimal(4,2) with SQL "-1250", its scaled integer.
        std::string ip = t.substr(0, dot), fp = dot == std::string::npos ? "" : t.substr(dot + 1);
        while (ip.size() > 1 && ip[0] == '0') ip.erase(0, 1);
        std::string all = ip + fp;
        while (all.size() > 1 && all[0] == '0') all.erase(0, 1);
        if (all.empty()) all = "0";
        int scale = static_cast<int>(fp.size());
        // An integer part of "0" adds no digits: "0.05" gives all "5", scale 2 and precision 2, so
        // decimal(2,2) holding 5.
        int precision = std::max(static_cast<int>(ip == "0" ? 0 : ip.size()) + scale, 1);
        // More than 18 significant digits do not fit the 64-bit scaled integer. The literal keeps
        // its own text and is typed float.
        if (all.size() > 18) {
          // Beyond 64-bit scaled storage: keep it as float.
          return Literal(e.text, sql::FloatType());
        }
        return Literal((neg ? "-" : "") + all, sql::DecimalType(std::max(precision, scale), scale));
      }
      case ExprKind::kFloat: {
        std::string t = e.text;
        // The text is cast to REAL by SQLite rather than written bare, so exponent forms are read
        // as a float.
        return Literal("CAST(" + QuoteText(t) + " AS REAL)", sql::FloatType());
      }
      case ExprKind::kString:
      case ExprKind::kNString: {
        int chars = 0, trimmed = 0;
        for (unsigned char c : e.text) {
          // Characters are counted as UTF-8 lead bytes, the bytes that are not 10xxxxxx. `trimmed`
          // is the count up to the last non-blank. For 'é ' the bytes C3 A9 20 give 2 characters
          // and a trimmed count of 1.
          chars += (c & 0xC0) != 0x80;
          if (c != ' ' && (c & 0xC0) != 0x80) trimmed = chars;
        }
        // varchar is sized in bytes and nvarchar in characters, each at least 1.
        TExpr r = Literal(QuoteText(e.text),
                          e.kind == ExprKind::kString
                              ? sql::VarCharType(std::max<int>(1, static_cast<int>(e.text.size())))
                              : sql::NVarCharType(std::max(1, chars)));
        r.literal_chars = trimmed;
        return r;
      }
      case ExprKind::kBinary: {
        std::string hex = e.text;
        // An odd digit count gets a leading zero, so "ABC" becomes X'0ABC', which is 2 bytes.
        if (hex.size() % 2) hex = "0" + hex;
        return Literal(
            "X'" + hex + "'",
            sql::MakeType(SqlType::kVarBinary, std::max<int>(1, static_cast<int>(hex.size() / 2))));
      }
      default:
        break;
    }
    throw NotSupported("this literal");
  }

  // ---- tables ----
  Source MakeSource(const ast::TableRef& ref) {
    // A derived table in this place is refused; FromItem handles derived tables itself before this
    // is reached.
    Source s;
    if (ref.kind == ast::TableRef::Kind::kDerived) {
      throw NotSupported("derived table here");
    }
    s.table = env.Table(ref.name);
    if (!s.table) throw InvalidObject(JoinParts(ref.name));
    // An unaliased table is known by its bare name. `written` keeps the full name for the message
    // of a clash between two unaliased tables.
    s.alias = ref.alias.empty() ? s.table->name : ref.alias;
    s.sql_alias = QuoteIdent(s.alias);
    if (ref.alias.empty()) s.written = JoinParts(ref.name);
    return s;
  }

  // A source joins the FROM clause; two of one clause may not answer to the
  // same name.
  static void AddSource(Scope& scope, Source s) {
    for (const Source& other : scope.sources) {
      if (LowerName(other.alias) != LowerName(s.alias)) continue;
      // Two unaliased tables with the same bare name, as in `FROM a.dbo.t, b.dbo.t`, give 1013.
      // Any clash involving an alias gives 1011.
      if (!s.written.empty() && !other.written.empty()) {
        throw MakeError(1013, 16, 1,
                        "The objects \"" + s.written + "\" and \"" + other.written +
                            "\" in the FROM clause have the same exposed names. Use correlation "
                            "names to distinguish them.");
      }
      throw MakeError(
          1011, 16, 1,
          "The correlation name '" + s.alias + "' is specified multiple times in a FROM clause.");
    }
    scope.sources.push_back(std::move(s));
  }

  // FROM items into SQL, adding their sources to the scope.
  std::string FromItem(const ast::TableRef& ref, Scope& scope) {
    switch (ref.kind) {
      case ast::TableRef::Kind::kTable: {
        Source s = MakeSource(ref);
        std::string sql = TableSql(*s.table) + " AS " + s.sql_alias;
        AddSource(scope, std::move(s));
        return sql;
      }
      // The body is translated by its own Impl, with the parameters copied in and out again, so
      // the numbering continues across the body. Its scope's outer is the enclosing query's, not
      // this FROM clause, so the body cannot read sibling sources.
      case ast::TableRef::Kind::kDerived: {
        Impl sub(env);
        sub.view_schema = view_schema;
        sub.param_index = param_index;
        sub.out.params = out.params;
        sub.out.param_types = out.param_types;
        Scope inner;
        inner.outer = scope.outer;
        std::vector<Column> cols;
        std::string sql = sub.SelectSql(*ref.derived, inner.outer, &cols, nullptr, nullptr);
        param_index = sub.param_index;
        out.params = sub.out.params;
        out.param_types = sub.out.param_types;
        Source s;
        s.alias = ref.alias;
        s.sql_alias = QuoteIdent(ref.alias);
        for (size_t i = 0; i < cols.size(); ++i) {
          // Each output column of a derived table needs a name: an alias, or a column's own name.
          // `x + 1` without AS gives 8155 with its 1-based position.
          if (cols[i].name.empty()) {
            throw MakeError(8155, 16, 2,
                            "No column name was specified for column " + std::to_string(i + 1) +
                                " of '" + ref.alias + "'.");
          }
          ColumnInfo c;
          c.name = cols[i].name;
          c.type = cols[i].type;
          c.nullable = cols[i].nullable;
          s.derived.push_back(std::move(c));
        }
        AddSource(scope, std::move(s));
        return "(" + sql + ") AS " + QuoteIdent(ref.alias);
      }
      case ast::TableRef::Kind::kJoin: {
        // The left side is added to the scope before the right, and ON is translated after both,
        // so it sees the sources of the whole join so far.
        std::string left = FromItem(*ref.left, scope);
        std::string right = FromItem(*ref.right, scope);
        // Any join type not listed becomes CROSS JOIN.
        std::string jt = ref.join_type == "inner"   ? " JOIN "
                         : ref.join_type == "left"  ? " LEFT JOIN "
                         : ref.join_type == "right" ? " RIGHT JOIN "
                         : ref.join_type == "full"  ? " FULL JOIN "
                                                    : " CROSS JOIN ";
        std::string sql = left + jt + right;
        if (ref.on) sql += " ON " + Predicate(*ref.on, scope);
        return sql;
      }
    }
    return {};
  }

  // ---- column references ----
  TExpr ColumnRef(const Expr& e, Scope& scope) {
    const std::vector<std::string>& parts = e.parts;
    std::string column = parts.back();
    // Only the part just before the column is compared with source aliases; database and schema
    // parts are not checked here.
    std::string qualifier = parts.size() >= 2 ? parts[parts.size() - 2] : "";
    // Scopes are searched from the innermost outward, so a match in an inner query hides an outer
    // column with the same name.
    for (Scope* s = &scope; s != nullptr; s = s->outer) {
      const Source* found = nullptr;
      const ColumnInfo* found_col = nullptr;
      for (const Source& src : s->sources) {
        // A table with an alias is known by its alias only.
        if (!qualifier.empty() && LowerName(src.alias) != LowerName(qualifier)) continue;
        for (const ColumnInfo& c : src.Columns()) {
          if (LowerName(c.name) == LowerName(column)) {
            // The same name in two sources of one level gives 209. Within a source only the first
            // matching column counts.
            if (found) {
              throw MakeError(209, 16, 1, "Ambiguous column name '" + column + "'.");
            }
            found = &src;
            found_col = &c;
            break;
          }
        }
      }
      if (found) {
        TExpr r;
        r.sql = found->sql_alias + "." + QuoteIdent(found_col->name);
        r.type = found_col->type;
        r.nullable = found_col->nullable;
        r.column = found_col;
        if (found->table && found->table->kind == 'U') r.base_table = found->table->name;
        return r;
      }
    }
    // A qualifier that names no source at any level gives 4104. A known qualifier whose source
    // lacks the column falls through to the invalid column error.
    if (parts.size() >= 2) {
      bool known = false;
      for (Scope* s = &scope; s != nullptr && !known; s = s->outer) {
        for (const Source& src : s->sources) {
          if (LowerName(src.alias) == LowerName(qualifier)) known = true;
        }
      }
      if (!known) {
        throw MakeError(
            4104, 16, 1,
            "The multi-part identifier \"" + JoinParts(parts) + "\" could not be bound.");
      }
    }
    throw InvalidColumn(column);
  }

  // ---- expressions ----
  TExpr Expression(const Expr& e, Scope& scope) {
    // Inside a row-by-row value, a row part is not recomputed. It is read from the parameter
    // "$<column>", which is filled from that column of the current row of the query.
    if (const RowPart* part = FindRowPart(e)) {
      TExpr r;
      r.sql = Param("$" + std::to_string(part->column), part->x.type);
      r.type = part->x.type;
      r.nullable = part->x.nullable;
      return r;
    }
    switch (e.kind) {
      case ExprKind::kNull:
      case ExprKind::kInteger:
      case ExprKind::kDecimal:
      case ExprKind::kFloat:
      case ExprKind::kString:
      case ExprKind::kNString:
      case ExprKind::kBinary: {
        TExpr x = LiteralExpr(e);
        // A text literal listed by SetTextLiteralParams becomes a new, unnamed parameter.
        // out.literals records its position and its index in the list, so the caller binds each
        // literal's text.
        if (literal_nodes && (e.kind == ExprKind::kString || e.kind == ExprKind::kNString)) {
          auto it = std::find(literal_nodes->begin(), literal_nodes->end(), &e);
          if (it != literal_nodes->end()) {
            out.params.emplace_back();
            out.param_types.push_back(x.type);
            const int n = static_cast<int>(out.params.size());
            out.literals.emplace_back(n, static_cast<int>(it - literal_nodes->begin()));
            x.sql = "?" + std::to_string(n);
          }
        }
        return x;
      }
      case ExprKind::kVariable:
      case ExprKind::kGlobal: {
        // Variables and @@ names become named parameters typed by the environment. An unknown @@
        // name is unsupported, while an unknown variable must be declared.
        auto type = env.VariableType(e.text);
        if (!type) {
          if (e.kind == ExprKind::kGlobal) throw NotSupported(e.text);
          throw MustDeclare(e.text);
        }
        TExpr r;
        r.sql = Param(e.text, *type);
        r.type = *type;
        return r;
      }
      case ExprKind::kColumn:
        return ColumnRef(e, scope);
      case ExprKind::kStar:
        throw IncorrectSyntaxNear(e.line, "*");
      case ExprKind::kUnary: {
        TExpr a = Expression(*e.args[0], scope);
        TExpr r;
        r.aggregate = a.aggregate;
        if (e.text == "~") {
          r.sql = "(~" + a.sql + ")";
          r.type = a.type;
          return r;
        }
        // Negating text first converts it to float. tsql_neg receives the operand's type code.
        if (IsChar(a.type)) a = Convert(a, sql::FloatType());
        r.sql = "tsql_neg(" + a.sql + ", " + Code(a.type) + ")";
        r.type = a.type;
        return r;
      }
      case ExprKind::kBinaryOp:
        return Binary(e, scope);
      case ExprKind::kCompare:
      case ExprKind::kAnd:
      case ExprKind::kOr:
      case ExprKind::kNot:
      case ExprKind::kIsNull:
      case ExprKind::kLike:
      case ExprKind::kBetween:
      case ExprKind::kInList:
      case ExprKind::kInSelect:
      // A predicate used as a value yields SQLite's 0 or 1 and is typed bit.
      case ExprKind::kExists: {
        TExpr r;
        r.sql = Predicate(e, scope);
        r.type = sql::BitType();
        return r;
      }
      case ExprKind::kSubquery: {
        std::vector<Column> cols;
        std::string sql = SubSelect(*e.select, scope, &cols);
        // A scalar subquery must have exactly one column, else 116; the check runs after the
        // subquery is translated.
        if (cols.size() != 1) {
          throw MakeError(116, 16, 1,
                          "Only one expression can be specified in the select list when the "
                          "subquery is not introduced with EXISTS.");
        }
        TExpr r;
        r.sql = "(" + sql + ")";
        r.type = cols[0].type;
        return r;
      }
      case ExprKind::kFunction:
        return Function(e, scope);
      case ExprKind::kCase:
        return Case(e, scope);
      case ExprKind::kCast: {
        TExpr a = Expression(*e.args[0], scope);
        int style = 0;
        if (e.args.size() > 1) {
          // The CONVERT style must be an integer literal, read from its token text.
          if (e.args[1]->kind != ExprKind::kInteger)
            throw NotSupported("a CONVERT style that is not a number");
          style = static_cast<int>(parser::IntegerTokenValue(e.args[1]->text));
        }
        TypeInfo to = e.type.info;
        // CAST(x AS varchar) without a length is varchar(30).
        if (!e.type.has_length && (to.type == SqlType::kVarChar || to.type == SqlType::kChar)) {
          to.length = 30;
        } else if (!e.type.has_length &&
                   (to.type == SqlType::kNVarChar || to.type == SqlType::kNChar)) {
          to.length = 60;
        }
        TExpr r = Convert(a, to, style);
        if (r.sql == a.sql && !a.null_literal && style == 0 && !SameStorageNoop(a.type, to)) {
          // unreachable: Convert always wraps when it changes storage
        }
        return r;
      }
      // A date part keyword (as in DATEADD(day, ...)) is passed to the function as a text literal
      // of its name.
      case ExprKind::kDatePart:
        return Literal(QuoteText(e.text), sql::VarCharType(static_cast<int>(e.text.size())));
    }
    throw NotSupported("this expression");
  }

  TExpr Binary(const Expr& e, Scope& scope) {
    TExpr a = Expression(*e.args[0], scope);
    TExpr b = Expression(*e.args[1], scope);
    const std::string& op = e.text;
    TExpr r;
    r.aggregate = a.aggregate || b.aggregate;
    if (op == "&" || op == "|" || op == "^") {
      // Both sides are converted to the operand type of higher precedence.
      TypeInfo t = sql::Precedence(a.type.type) >= sql::Precedence(b.type.type) ? a.type : b.type;
      a = Convert(a, t);
      b = Convert(b, t);
      if (op == "^") {
        // SQLite has no XOR operator, so a ^ b is written as (a|b) - (a&b). For example, 6 ^ 3
        // gives 7 - 2 = 5.
        r.sql = "((" + a.sql + " | " + b.sql + ") - (" + a.sql + " & " + b.sql + "))";
      } else {
        r.sql = "(" + a.sql + " " + op + " " + b.sql + ")";
      }
      r.type = t;
      return r;
    }
    sql::ArithOp aop = op == "+"   ? sql::ArithOp::kAdd
                       : op == "-" ? sql::ArithOp::kSub
                       : op == "*" ? sql::ArithOp::kMul
                       : op == "/" ? sql::ArithOp::kDiv
                                   : sql::ArithOp::kMod;
    // NULL op NULL stays a NULL literal typed int, so enclosing expressions keep treating it as
    // untyped.
    if (a.null_literal && b.null_literal) {
      r.sql = "NULL";
      r.type = sql::IntType();
      r.null_literal = true;
      return r;
    }
    // A single NULL side takes the other side's type, so ArithType sees two real types.
    if (a.null_literal) a.type = b.type;
    if (b.null_literal) b.type = a.type;
    // An integer constant meeting a decimal counts with the digits it has,
    // as SQL Server types it: 2.0 / 3 is decimal(2,1) / decimal(1,0).
    auto as_decimal = [](TExpr& lit, const TExpr& other) {
      // Money types keep an integer literal's own type; only decimal-like scaled operands retype
      // it.
      if (lit.literal_digits > 0 && other.type.type != SqlType::kMoney &&
          other.type.type != SqlType::kSmallMoney &&
          sql::StorageOf(other.type.type) == sql::Storage::kScaled) {
        lit.type = sql::DecimalType(lit.literal_digits, 0);
      }
    };
    as_decimal(a, b);
    as_decimal(b, a);
    r.type = lib::ArithType(aop, a.type, b.type);
    // Text + text is concatenation with ||. The result type still comes from ArithType.
    if (aop == sql::ArithOp::kAdd && IsChar(a.type) && IsChar(b.type)) {
      r.sql = "(" + a.sql + " || " + b.sql + ")";
      return r;
    }
    // Other arithmetic calls the library function for the operator with both values and their type
    // codes, so overflow and scale are handled at run time.
    r.sql = std::string(lib::ArithName(aop)) + "(" + a.sql + ", " + Code(a.type) + ", " + b.sql +
            ", " + Code(b.type) + ")";
    return r;
  }

  // Both sides converted to the type they are compared in.
  void Comparable(TExpr& a, TExpr& b) {
    if (a.null_literal) a.type = b.type;
    if (b.null_literal) b.type = a.type;
    TypeInfo t = lib::CompareType(a.type, b.type);
    if (!(sql::StorageOf(a.type.type) == sql::StorageOf(t.type) &&
          (sql::StorageOf(t.type) != sql::Storage::kScaled || a.type.scale == t.scale) &&
          sql::StorageOf(t.type) != sql::Storage::kText)) {
      a = Convert(a, t);
    }
    if (!(sql::StorageOf(b.type.type) == sql::StorageOf(t.type) &&
          (sql::StorageOf(t.type) != sql::Storage::kScaled || b.type.scale == t.scale) &&
          sql::StorageOf(t.type) != sql::Storage::kText)) {
      b = Convert(b, t);
    }
    a.type = t;
    b.type = t;
  }

  // A text comparison gets the engine's collation, appended after the right operand so that it
  // governs the comparison.
  static std::string Collate(const TExpr& e) {
    return IsChar(e.type) ? " COLLATE " + std::string(sql::kCollation) : "";
  }

  std::string Predicate(const Expr& e, Scope& scope) {
    // A row part used as a condition is read from its parameter and taken as true when nonzero.
    if (FindRowPart(e)) return "(" + Expression(e, scope).sql + " <> 0)";
    switch (e.kind) {
      case ExprKind::kAnd:
        return "(" + Predicate(*e.args[0], scope) + " AND " + Predicate(*e.args[1], scope) + ")";
      case ExprKind::kOr:
        return "(" + Predicate(*e.args[0], scope) + " OR " + Predicate(*e.args[1], scope) + ")";
      case ExprKind::kNot:
        return "(NOT " + Predicate(*e.args[0], scope) + ")";
      case ExprKind::kCompare: {
        TExpr a = Expression(*e.args[0], scope);
        TExpr b = Expression(*e.args[1], scope);
        Comparable(a, b);
        std::string op = e.text == "<>" ? "<>" : e.text;
        return "(" + a.sql + " " + op + " " + b.sql + Collate(a) + ")";
      }
      case ExprKind::kIsNull: {
        TExpr a = Expression(*e.args[0], scope);
        return "(" + a.sql + (e.negated ? " IS NOT NULL)" : " IS NULL)");
      }
      case ExprKind::kLike: {
        TExpr a = Expression(*e.args[0], scope);
        TExpr p = Expression(*e.args[1], scope);
        // A non-text operand or pattern is converted to varchar(8000). tsql_like gets the escape
        // character as a third argument when one is given.
        if (!IsChar(a.type)) a = Convert(a, sql::VarCharType(8000));
        if (!IsChar(p.type)) p = Convert(p, sql::VarCharType(8000));
        std::string call = "tsql_like(" + a.sql + ", " + p.sql;
        if (e.args.size() > 2) call += ", " + Expression(*e.args[2], scope).sql;
        call += ")";
        return e.negated ? "(NOT " + call + ")" : call;
      }
      case ExprKind::kBetween: {
        TExpr a = Expression(*e.args[0], scope);
        TExpr lo = Expression(*e.args[1], scope);
        TExpr hi = Expression(*e.args[2], scope);
        // The operand is translated once and copied, so each bound can convert its own copy. Its
        // SQL appears twice in the result.
        TExpr a2 = a;
        Comparable(a, lo);
        Comparable(a2, hi);
        std::string s = "(" + a.sql + " >= " + lo.sql + Collate(a) + " AND " + a2.sql +
                        " <= " + hi.sql + Collate(a2) + ")";
        return e.negated ? "(NOT " + s + ")" : s;
      }
      case ExprKind::kInList: {
        TExpr a = Expression(*e.args[0], scope);
        std::vector<TExpr> items;
        std::vector<TypeInfo> types = {a.type};
        for (size_t i = 1; i < e.args.size(); ++i) {
          items.push_back(Expression(*e.args[i], scope));
          if (!items.back().null_literal) types.push_back(items.back().type);
        }
        // The compare type is folded over the operand and every non-NULL item. Each side then goes
        // through ConvertForCompare, so a NULL item stays NULL.
        TypeInfo t = a.type;
        for (const TypeInfo& x : types) t = lib::CompareType(t, x);
        a = ConvertForCompare(a, t);
        std::string s = "(" + a.sql + Collate(a) + (e.negated ? " NOT IN (" : " IN (");
        for (size_t i = 0; i < items.size(); ++i) {
          if (i) s += ", ";
          s += ConvertForCompare(items[i], t).sql;
        }
        return s + "))";
      }
      case ExprKind::kInSelect: {
        TExpr a = Expression(*e.args[0], scope);
        std::vector<Column> cols;
        std::string sub = SubSelect(*e.select, scope, &cols);
        if (cols.size() != 1) {
          throw MakeError(116, 16, 1,
                          "Only one expression can be specified in the select list when the "
                          "subquery is not introduced with EXISTS.");
        }
        TypeInfo t = lib::CompareType(a.type, cols[0].type);
        a = ConvertForCompare(a, t);
        // When the subquery's column has another storage, the subquery is wrapped to convert its
        // first output column, found by the name last_aliases holds from SubSelect.
        if (!SameStorageNoop(cols[0].type, t) &&
            sql::StorageOf(cols[0].type.type) != sql::StorageOf(t.type)) {
          sub = "SELECT tsql_convert(" + last_aliases[0] + ", " + Code(cols[0].type) + ", " +
                Code(t) + ", 0) FROM (" + sub + ")";
        }
        return "(" + a.sql + Collate(a) + (e.negated ? " NOT IN (" : " IN (") + sub + "))";
      }
      case ExprKind::kExists: {
        std::vector<Column> cols;
        // EXISTS ignores the subquery's columns; they are collected only because the translation
        // requires them.
        return "EXISTS (" + SubSelect(*e.select, scope, &cols) + ")";
      }
      default: {
        TExpr a = Expression(e, scope);
        // A bit expression is true when nonzero. Any other type gives 4145.
        if (a.type.type == SqlType::kBit) return "(" + a.sql + " <> 0)";
        throw MakeError(4145, 15, 1,
                        "An expression of non-boolean type specified in a context where a "
                        "condition is expected.");
      }
    }
  }

  TExpr ConvertForCompare(TExpr e, const TypeInfo& t) {
    // Unlike Comparable, this leaves text of the right storage as it is, and NULLs too.
    if (e.null_literal) return e;
    if (sql::StorageOf(e.type.type) == sql::StorageOf(t.type) &&
        (sql::StorageOf(t.type) != sql::Storage::kScaled || e.type.scale == t.scale)) {
      return e;
    }
    return Convert(e, t);
  }

  TExpr Case(const Expr& e, Scope& scope) {
    // args[0] operand or null; then when/then pairs; else last.
    std::vector<TExpr> results;
    std::vector<std::string> conds;
    // `args` holds the operand or null, the WHEN/THEN pairs, then ELSE. CASE x WHEN 1 THEN 'a'
    // WHEN 2 THEN 'b' ELSE 'c' END has 6 args, so n is 4, which is two pairs.
    size_t n = e.args.size() - 1 - (e.has_else ? 1 : 0);
    std::optional<TExpr> operand;
    if (e.args[0]) operand = Expression(*e.args[0], scope);
    for (size_t i = 0; i < n / 2; ++i) {
      const Expr& w = *e.args[1 + 2 * i];
      // A simple CASE compares its operand with each WHEN in their common type. The operand's SQL
      // is repeated in every comparison.
      if (operand) {
        TExpr a = *operand;
        TExpr b = Expression(w, scope);
        Comparable(a, b);
        conds.push_back("(" + a.sql + " = " + b.sql + Collate(a) + ")");
      } else {
        conds.push_back(Predicate(w, scope));
      }
      results.push_back(Expression(*e.args[2 + 2 * i], scope));
    }
    std::optional<TExpr> else_expr;
    if (e.has_else) else_expr = Expression(*e.args.back(), scope);
    std::vector<TypeInfo> types;
    for (const TExpr& r : results) {
      if (!r.null_literal) types.push_back(r.type);
    }
    if (else_expr && !else_expr->null_literal) types.push_back(else_expr->type);
    // The result type is the common type of the non-NULL branches, or int when every branch is
    // NULL. Each branch is then converted to it.
    TypeInfo t = types.empty() ? sql::IntType() : lib::Common(types);
    TExpr r;
    r.type = t;
    r.sql = "CASE";
    for (size_t i = 0; i < results.size(); ++i) {
      r.aggregate |= results[i].aggregate;
      r.sql += " WHEN " + conds[i] + " THEN " + Convert(results[i], t).sql;
    }
    if (else_expr) r.sql += " ELSE " + Convert(*else_expr, t).sql;
    r.sql += " END";
    return r;
  }

  TExpr Function(const Expr& e, Scope& scope) {
    const std::string& name = e.text;  // lower case
    auto args = [&]() {
      std::vector<TExpr> v;
      for (const auto& a : e.args) v.push_back(Expression(*a, scope));
      return v;
    };
    auto arity = [&](size_t lo, size_t hi) {
      if (e.args.size() < lo || e.args.size() > hi) {
        throw MakeError(
            174, 15, 1,
            "The " + name + " function requires " + std::to_string(lo) + " argument(s).");
      }
    };
    // "$default" stands for DEFAULT; only Insert's value_of accepts it.
    if (name == "$default") throw NotSupported("DEFAULT in this place");
    if (name == "isnull") {
      arity(2, 2);
      auto v = args();
      // The result takes the first argument's type unless that argument is NULL. The second
      // argument is converted to it.
      TypeInfo t = v[0].null_literal ? v[1].type : v[0].type;
      TExpr r;
      r.sql = "IFNULL(" + v[0].sql + ", " + Convert(v[1], t).sql + ")";
      r.type = t;
      r.aggregate = v[0].aggregate || v[1].aggregate;
      return r;
    }
    if (name == "coalesce") {
      // Fewer than two arguments makes arity throw 174.
      if (e.args.size() < 2) arity(2, 100);
      auto v = args();
      std::vector<TypeInfo> types;
      for (const TExpr& x : v) {
        if (!x.null_literal) types.push_back(x.type);
      }
      TypeInfo t = types.empty() ? sql::IntType() : lib::Common(types);
      TExpr r;
      r.type = t;
      r.sql = "COALESCE(";
      for (size_t i = 0; i < v.size(); ++i) {
        r.aggregate |= v[i].aggregate;
        r.sql += (i ? ", " : "") + Convert(v[i], t).sql;
      }
      r.sql += ")";
      return r;
    }
    if (name == "nullif") {
      arity(2, 2);
      auto v = args();
      TExpr a = v[0], b = v[1];
      // The comparison runs in the common type, but the result is the first argument unconverted,
      // in its own type.
      TypeInfo t = a.type;
      Comparable(a, b);
      TExpr r;
      r.sql = "(CASE WHEN " + a.sql + " = " + b.sql + Collate(a) + " THEN NULL ELSE " + v[0].sql +
              " END)";
      r.type = t;
      return r;
    }
    if (name == "object_id") {
      arity(1, 2);
      if (!view_schema.empty()) throw NotSupported("OBJECT_ID in a view");
      TExpr a = Expression(*e.args[0], scope);
      if (!IsChar(a.type)) a = Convert(a, sql::NVarCharType(776));
      // A constant name with a database part ('shop..t') looks in that
      // database; any other name in the database of the statement.
      std::string schema = env.DatabaseSchema(e.args[0]->kind == ExprKind::kString ||
                                                      e.args[0]->kind == ExprKind::kNString
                                                  ? DatabaseOfName(e.args[0]->text)
                                                  : std::string());
      TExpr r;
      r.sql = "(SELECT COALESCE((SELECT id FROM temp.__tb_objects WHERE name = tsql_object_name(" +
              a.sql + ")), (SELECT id FROM " + schema +
              ".__tb_objects WHERE name = tsql_object_name(" + a.sql + "))))";
      r.type = sql::IntType();
      return r;
    }
    // With an argument, the database id is converted to int for tsql_db_name. Without one, the
    // name comes from the @@db_name variable.
    if (name == "db_name" && e.args.size() == 1) {
      TExpr r;
      r.sql = "tsql_db_name(" + Convert(Expression(*e.args[0], scope), sql::IntType()).sql + ")";
      r.type = sql::NVarCharType(128);
      return r;
    }
    if (name == "db_name") {
      arity(0, 1);
      return Variable("@@db_name");
    }
    if (name == "db_id" || name == "serverproperty") {
      // Answered by the server level's registry (server/functions.cpp).
      if (name == "db_id") arity(0, 1);
      if (name == "serverproperty") arity(1, 1);
      TExpr a = e.args.empty() ? Variable("@@db_name") : Expression(*e.args[0], scope);
      if (!IsChar(a.type)) a = Convert(a, sql::NVarCharType(128));
      TExpr r;
      r.sql = "tsql_" + name + "(" + a.sql + ")";
      // db_id yields smallint; serverproperty yields nvarchar(128).
      r.type =
          name == "db_id" ? sql::MakeType(SqlType::kSmallInt, 2, 5, 0) : sql::NVarCharType(128);
      return r;
    }
    // Read from the @@scope_identity variable that the environment types.
    if (name == "scope_identity") {
      arity(0, 0);
      return Variable("@@scope_identity");
    }
    if (name == "objectproperty") {
      // The kind questions scripts ask before they drop or create an object.
      arity(2, 2);
      if (e.args[1]->kind != ExprKind::kString && e.args[1]->kind != ExprKind::kNString) {
        throw NotSupported("OBJECTPROPERTY with a property that is not a constant");
      }
      std::string prop = LowerName(e.args[1]->text);
      std::string test = prop == "isprocedure"     ? "type = 'P'"
                         : prop == "isusertable"   ? "type = 'U'"
                         : prop == "isview"        ? "type = 'V'"
                         : prop == "istable"       ? "type IN ('U', 'S')"
                         : prop == "issystemtable" ? "type = 'S'"
                                                   : "";
      if (test.empty()) throw NotSupported("OBJECTPROPERTY(..., '" + e.args[1]->text + "')");
      TExpr id = Convert(Expression(*e.args[0], scope), sql::IntType());
      TExpr r;
      if (!view_schema.empty()) throw NotSupported("OBJECTPROPERTY in a view");
      // Looks the id up among temporary and database objects. An id with no object yields no row
      // and therefore NULL.
      r.sql = "(SELECT CASE WHEN " + test +
              " THEN 1 ELSE 0 END FROM (SELECT id, type FROM "
              "temp.__tb_objects UNION ALL SELECT id, type FROM " +
              env.DatabaseSchema("") + ".__tb_objects) WHERE id = " + id.sql + ")";
      r.type = sql::IntType();
      return r;
    }
    if (name == "ident_current") throw NotSupported("IDENT_CURRENT");
    // Error functions read @@ variables of the same names, which the environment supplies while a
    // CATCH block runs.
    if (name == "error_message" || name == "error_number" || name == "error_severity" ||
        name == "error_state" || name == "error_line" || name == "error_procedure") {
      arity(0, 0);
      return Variable("@@" + name);
    }
    if (name == "host_name" || name == "app_name" || name == "suser_sname" || name == "user_name" ||
        name == "system_user" || name == "@@servername") {
      arity(0, 1);
      return Variable("@@" + name);
    }
    if (name == "count" && e.star) {
      TExpr r;
      r.sql = "count(*)";
      r.type = sql::IntType();
      r.aggregate = true;
      r.nullable = false;
      return r;
    }
    // Unknown names give 195. A negative max_args means any number of arguments.
    const sql::FunctionInfo* info = lib::Find(name);
    if (!info) {
      throw MakeError(195, 15, 10, "'" + name + "' is not a recognized built-in function name.");
    }
    if (static_cast<int>(e.args.size()) < info->min_args ||
        (info->max_args >= 0 && static_cast<int>(e.args.size()) > info->max_args)) {
      throw MakeError(
          174, 15, 1,
          "The " + name + " function requires " + std::to_string(info->min_args) + " argument(s).");
    }
    std::vector<TExpr> v;
    if (info->kind == sql::FunctionKind::kAggregate) {
      if (!scope.allow_aggregates && false) {
        throw MakeError(147, 15, 1, "An aggregate may not appear in the WHERE clause.");
      }
      v = args();
      std::vector<TypeInfo> types;
      for (const TExpr& x : v) types.push_back(x.type);
      TypeInfo rt = lib::Result(*info, types);
      // For aggregates sqlite_name is a pattern: $D becomes DISTINCT when the call says so, $1 the
      // first argument with its collation, $T that argument's type code and $R the result type's
      // code. For example, "f($D$1, $T)" with DISTINCT gives "f(DISTINCT x COLLATE ..., <code>)".
      // Only the first argument is substituted.
      std::string pat(info->sqlite_name);
      std::string sql;
      for (size_t i = 0; i < pat.size(); ++i) {
        if (pat[i] == '$' && i + 1 < pat.size()) {
          char k = pat[++i];
          if (k == 'D')
            sql += e.distinct ? "DISTINCT " : "";
          else if (k == '1')
            sql += v[0].sql + Collate(v[0]);
          else if (k == 'T')
            sql += Code(v[0].type);
          else if (k == 'R')
            sql += Code(rt);
          else
            sql += pat.substr(i - 1, 2);
        } else {
          sql += pat[i];
        }
      }
      TExpr r;
      r.sql = sql;
      r.type = rt;
      r.aggregate = true;
      return r;
    }
    std::vector<TypeInfo> types;
    // A scalar function receives each argument followed by its type code, and lib::Result types
    // the call from the argument types.
    std::string sql = std::string(info->sqlite_name) + "(";
    for (size_t i = 0; i < e.args.size(); ++i) {
      TExpr x = Expression(*e.args[i], scope);
      if (i) sql += ", ";
      sql += x.sql + ", " + Code(x.type);
      types.push_back(x.type);
      v.push_back(std::move(x));
    }
    sql += ")";
    TExpr r;
    r.sql = sql;
    r.type = lib::Result(*info, types);
    for (const TExpr& x : v) r.aggregate |= x.aggregate;
    return r;
  }

  // The value a variable takes from `var op= x`, in the variable's type.
  TExpr AssignValue(const std::string& var, const TypeInfo& type, const std::string& op, TExpr x) {
    // A compound operator reads the variable's current value as a parameter and combines it like
    // Binary does. So @s += 'ab' on text becomes (?1 || 'ab') before the conversion to @s's type.
    if (op != "=") {
      TExpr cur;
      cur.sql = Param(var, type);
      cur.type = type;
      sql::ArithOp aop = op == "+="   ? sql::ArithOp::kAdd
                         : op == "-=" ? sql::ArithOp::kSub
                         : op == "*=" ? sql::ArithOp::kMul
                         : op == "/=" ? sql::ArithOp::kDiv
                                      : sql::ArithOp::kMod;
      TExpr r;
      r.type = lib::ArithType(aop, cur.type, x.type);
      if (aop == sql::ArithOp::kAdd && IsChar(cur.type) && IsChar(x.type)) {
        r.sql = "(" + cur.sql + " || " + x.sql + ")";
      } else {
        r.sql = std::string(lib::ArithName(aop)) + "(" + cur.sql + ", " + Code(cur.type) + ", " +
                x.sql + ", " + Code(x.type) + ")";
      }
      r.aggregate = x.aggregate;
      x = r;
    }
    return Convert(x, type);
  }

  // Built-ins read as @@ variables come through here. An unknown name is unsupported rather than
  // undeclared.
  TExpr Variable(const std::string& name) {
    auto type = env.VariableType(name);
    if (!type) throw NotSupported(name);
    TExpr r;
    r.sql = Param(name, *type);
    r.type = *type;
    return r;
  }

  // ---- SELECT ----
  std::string SubSelect(const ast::Select& s, Scope& scope, std::vector<Column>* cols) {
    return SelectSql(s, &scope, cols, nullptr, nullptr);
  }

  // The select list of a SELECT that assigns row by row (out.row_assignments):
  // a value that reads none of the variables assigned is a column of the
  // query, as it is when nothing runs row by row; one that does is
  // computed by a statement of its own from its row parts, which become
  // columns of the query, and from the variables as the row finds them.
  // Everything but the row parts is computed there, so CASE stays lazy.
  void AssignRowByRow(const ast::QuerySpec& q, Scope& scope, std::vector<Column>* cols,
                      std::vector<std::string>& items, std::vector<std::string>* assign_vars,
                      std::vector<std::string>* assign_ops) {
    std::vector<std::string> assigned;
    // Every variable the SELECT assigns, in item order, is watched for reads here, whatever its
    // position.
    for (const ast::SelectItem& item : q.items) assigned.push_back(LowerName(item.assign_var));
    // Adds an unnamed query column and returns its 0-based index, which becomes
    // RowAssignment::column or the "$<index>" parameter.
    auto add_column = [&](const TExpr& x) {
      Column col;
      col.type = x.type;
      col.nullable = x.nullable;
      cols->push_back(col);
      items.push_back(x.sql);
      return static_cast<int>(items.size()) - 1;
    };
    for (const ast::SelectItem& item : q.items) {
      auto type = env.VariableType(item.assign_var);
      if (!type) throw MustDeclare(item.assign_var);
      assign_vars->push_back(LowerName(item.assign_var));
      assign_ops->push_back("=");
      RowAssignment a;
      a.type = *type;
      // A plain "=" that reads no assigned variable is computed by the query itself, exactly as on
      // the other path.
      if (item.assign_op == "=" && !ReadsOutsideRowParts(*item.expr, assigned)) {
        a.column = add_column(
            AssignValue(item.assign_var, *type, item.assign_op, Expression(*item.expr, scope)));
        out.row_assignments.push_back(std::move(a));
        continue;
      }
      std::map<const Expr*, RowPart> parts;
      ForEachRowPart(*item.expr, [&](const Expr& part) {
        // An aggregate is computed before any row assigns, so it rightly
        // reads the variables as they were; a subquery would not.
        if (!IsAggregateCall(part) && Reads(part, assigned)) {
          throw NotSupported("a subquery that reads a variable its SELECT assigns row by row");
        }
        TExpr x = Expression(part, scope);
        parts.emplace(&part, RowPart{add_column(x), x});
      });
      // The value is translated by a fresh Impl with an empty scope, so it can read only row parts
      // and variables. For SELECT @s = @s + code FROM t the query is "SELECT t.code AS __c0 ..."
      // and the value is "SELECT (?1 || ?2)", with params {@s, $0} and param_columns {-1, 0},
      // before any conversion to @s's type.
      Impl value(env);
      value.view_schema = view_schema;
      value.row_parts = &parts;
      Scope none;
      TExpr x = value.AssignValue(item.assign_var, *type, item.assign_op,
                                  value.Expression(*item.expr, none));
      a.sql = "SELECT " + x.sql;
      a.params = std::move(value.out.params);
      a.param_types = std::move(value.out.param_types);
      for (const std::string& p : a.params) {
        a.param_columns.push_back(p[0] == '$' ? std::stoi(p.substr(1)) : -1);
      }
      out.row_assignments.push_back(std::move(a));
    }
    // Rows that no value needs anything from still count.
    if (items.empty()) add_column(Literal("NULL", sql::IntType()));
  }

  std::string Spec(const ast::QuerySpec& q, Scope* outer, std::vector<Column>* cols,
                   std::vector<std::string>* assign_vars, std::vector<std::string>* assign_ops,
                   const std::vector<ast::OrderItem>* order_by, std::string* order_sql) {
    Scope scope;
    scope.outer = outer;
    std::string from;
    // FROM is translated first, so the sources exist when the select list and clauses refer to
    // columns.
    for (size_t i = 0; i < q.from.size(); ++i) {
      if (i) from += ", ";
      from += FromItem(*q.from[i], scope);
    }
    std::string sql = "SELECT ";
    if (q.distinct) sql += "DISTINCT ";
    std::vector<std::string> items;
    std::vector<TExpr> item_exprs;
    bool any_assign = false, any_plain = false;
    // Row-by-row assignment is considered only when the caller accepts assignments, that is, for
    // the outermost SELECT.
    const bool row_by_row = assign_vars != nullptr && AssignsRowByRow(q);
    if (row_by_row) {
      scope.allow_aggregates = true;
      AssignRowByRow(q, scope, cols, items, assign_vars, assign_ops);
      any_assign = true;
    }
    for (const ast::SelectItem& item : q.items) {
      if (row_by_row) break;
      // A star expands to every source's columns, or to those of the qualified source only. A star
      // without FROM gives 263; an unknown qualifier gives 4104.
      if (item.star) {
        any_plain = true;
        bool matched = false;
        for (const Source& src : scope.sources) {
          if (!item.star_qualifier.empty() &&
              LowerName(src.alias) != LowerName(item.star_qualifier)) {
            continue;
          }
          matched = true;
          for (const ColumnInfo& c : src.Columns()) {
            items.push_back(src.sql_alias + "." + QuoteIdent(c.name));
            Column col;
            col.name = c.name;
            col.type = c.type;
            col.nullable = c.nullable;
            col.identity = c.identity;
            col.key = c.key;
            if (src.table && src.table->kind == 'U') col.base_table = src.table->name;
            cols->push_back(col);
          }
        }
        if (!matched) {
          if (scope.sources.empty()) {
            throw MakeError(263, 16, 1, "Must specify table to select from.");
          }
          throw MakeError(
              4104, 16, 1,
              "The multi-part identifier \"" + item.star_qualifier + "\" could not be bound.");
        }
        continue;
      }
      scope.allow_aggregates = true;
      TExpr x = Expression(*item.expr, scope);
      Column col;
      if (!item.assign_var.empty()) {
        any_assign = true;
        auto vt = env.VariableType(item.assign_var);
        if (!vt) throw MustDeclare(item.assign_var);
        // Assignments are not allowed where the caller collects none, such as a subquery, a UNION
        // branch or an INSERT's SELECT.
        if (assign_vars == nullptr) {
          throw MakeError(141, 15, 1,
                          "A SELECT statement that assigns a value to a variable must not be "
                          "combined with data-retrieval operations.");
        }
        assign_vars->push_back(LowerName(item.assign_var));
        assign_ops->push_back("=");
        x = AssignValue(item.assign_var, *vt, item.assign_op, x);
      } else {
        any_plain = true;
      }
      col.name = item.alias;
      // An unaliased plain column keeps its name. Other unaliased expressions stay unnamed.
      if (col.name.empty() && item.expr->kind == ExprKind::kColumn)
        col.name = item.expr->parts.back();
      col.type = x.type;
      col.nullable = x.nullable;
      if (x.column) {
        col.identity = x.column->identity;
        col.key = x.column->key;
        col.base_table = x.base_table;
      }
      cols->push_back(col);
      items.push_back(x.sql);
      item_exprs.push_back(x);
    }
    if (any_assign && any_plain) {
      throw MakeError(141, 15, 1,
                      "A SELECT statement that assigns a value to a variable must not be "
                      "combined with data-retrieval operations.");
    }
    // Output names: the column's own when it has a unique one, so that
    // derived tables and views are read by name; a made-up one otherwise.
    std::vector<std::string> aliases;
    // Names are compared case-insensitively with earlier columns. SELECT a, A, x+1 gets the
    // aliases "a", __c1 and __c2.
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string& n = (*cols)[i].name;
      bool unique = !n.empty();
      for (size_t k = 0; k < i && unique; ++k) {
        if (LowerName((*cols)[k].name) == LowerName(n)) unique = false;
      }
      aliases.push_back(unique ? QuoteIdent(n) : "__c" + std::to_string(i));
      if (i) sql += ", ";
      sql += items[i] + " AS " + aliases.back();
    }
    if (!from.empty()) sql += " FROM " + from;
    // WHERE and GROUP BY run before grouping; HAVING and ORDER BY run after it.
    scope.allow_aggregates = false;
    if (q.where) sql += " WHERE " + Predicate(*q.where, scope);
    if (!q.group_by.empty()) {
      sql += " GROUP BY ";
      for (size_t i = 0; i < q.group_by.size(); ++i) {
        TExpr g = Expression(*q.group_by[i], scope);
        sql += (i ? ", " : "") + g.sql + Collate(g);
      }
    }
    scope.allow_aggregates = true;
    if (q.having) sql += " HAVING " + Predicate(*q.having, scope);
    if (order_by && order_sql) {
      // ORDER BY sees the select list's aliases and the FROM sources.
      std::string o;
      for (size_t i = 0; i < order_by->size(); ++i) {
        const ast::OrderItem& item = (*order_by)[i];
        std::string term;
        bool done = false;
        // An ORDER BY position must lie between 1 and the select list's size (else 108) and is
        // sorted by that column's alias. ORDER BY 2 uses aliases[1].
        if (item.expr->kind == ExprKind::kInteger) {
          // The select list of a row-by-row assignment holds row parts, not
          // the items as written.
          if (row_by_row)
            throw NotSupported("ORDER BY a position in a SELECT that assigns row by row");
          int n = static_cast<int>(parser::IntegerTokenValue(item.expr->text));
          if (n < 1 || n > static_cast<int>(cols->size())) {
            throw MakeError(108, 15, 1,
                            "The ORDER BY position number " + item.expr->text +
                                " is out of range of the number of items in the select list.");
          }
          term = aliases[static_cast<size_t>(n - 1)] + Collate(TExpr{"", (*cols)[n - 1].type});
          done = true;
        } else if (item.expr->kind == ExprKind::kColumn && item.expr->parts.size() == 1) {
          for (size_t k = 0; k < cols->size(); ++k) {
            if (!(*cols)[k].name.empty() &&
                LowerName((*cols)[k].name) == LowerName(item.expr->parts[0])) {
              term = aliases[k] + Collate(TExpr{"", (*cols)[k].type});
              done = true;
              break;
            }
          }
        }
        if (!done) {
          TExpr x = Expression(*item.expr, scope);
          term = x.sql + Collate(x);
        }
        o += (i ? ", " : "") + term + (item.desc ? " DESC" : "");
      }
      *order_sql = o;
    }
    // TOP becomes LIMIT. ORDER BY is written before it in the same SELECT and then cleared, so
    // SelectSql does not add it a second time.
    if (q.top) {
      TExpr t = Expression(*q.top, scope);
      if (q.top_percent) throw NotSupported("TOP ... PERCENT");
      if (order_sql && !order_sql->empty()) sql += " ORDER BY " + *order_sql;
      if (order_sql) order_sql->clear();
      sql += " LIMIT " + Convert(t, sql::BigIntType()).sql;
    }
    // Set last: subqueries of WHERE, HAVING and ORDER BY translate query
    // specs of their own, which must not leave their names here.
    spec_aliases = aliases;
    return sql;
  }

  std::string SelectSql(const ast::Select& s, Scope* outer, std::vector<Column>* cols,
                        std::vector<std::string>* assign_vars,
                        std::vector<std::string>* assign_ops) {
    std::string order;
    bool has_unions = !s.unions.empty();
    // With unions, the first spec gets no ORDER BY, because it is applied to the whole compound
    // below.
    std::string sql = Spec(s.first, outer, cols, assign_vars, assign_ops,
                           has_unions ? nullptr : &s.order_by, has_unions ? nullptr : &order);
    // Saved now, because each union spec's translation overwrites spec_aliases.
    std::vector<std::string> first_aliases = spec_aliases;
    if (!s.first.into.empty()) throw NotSupported("SELECT ... INTO here");
    if (has_unions && assign_vars != nullptr && !out.row_assignments.empty()) {
      throw NotSupported("UNION in a SELECT that assigns row by row");
    }
    if (has_unions) {
      // A spec with TOP has its LIMIT wrapped in a subselect, so the limit binds to that spec and
      // not to the compound.
      if (s.first.top) sql = "SELECT * FROM (" + sql + ")";
      for (const auto& u : s.unions) {
        std::vector<Column> ucols;
        std::string usql = Spec(u.spec, outer, &ucols, nullptr, nullptr, nullptr, nullptr);
        if (ucols.size() != cols->size()) {
          throw MakeError(205, 16, 1,
                          "All queries combined using a UNION, INTERSECT or EXCEPT operator must "
                          "have an equal number of expressions in their target lists.");
        }
        if (u.spec.top) usql = "SELECT * FROM (" + usql + ")";
        for (size_t i = 0; i < cols->size(); ++i) {
          // Each column's type widens to the common type of all branches. base_table is cleared
          // since a row may come from any branch.
          TypeInfo t = lib::Common({(*cols)[i].type, ucols[i].type});
          (*cols)[i].type = t;
          (*cols)[i].nullable = (*cols)[i].nullable || ucols[i].nullable;
          (*cols)[i].base_table.clear();
        }
        sql += u.all ? " UNION ALL " : " UNION ";
        sql += usql;
      }
      if (!s.order_by.empty()) {
        std::string o;
        for (size_t i = 0; i < s.order_by.size(); ++i) {
          const ast::OrderItem& item = s.order_by[i];
          int k = -1;
          if (item.expr->kind == ExprKind::kInteger) {
            // With unions, ORDER BY accepts a position or the name of a column of the combined
            // list. It is written as a 1-based position; anything else gives 104.
            k = static_cast<int>(parser::IntegerTokenValue(item.expr->text)) - 1;
          } else if (item.expr->kind == ExprKind::kColumn) {
            for (size_t c = 0; c < cols->size(); ++c) {
              if (LowerName((*cols)[c].name) == LowerName(item.expr->parts.back())) {
                k = static_cast<int>(c);
                break;
              }
            }
          }
          if (k < 0 || k >= static_cast<int>(cols->size())) {
            throw MakeError(104, 16, 1,
                            "ORDER BY items must appear in the select list if the statement "
                            "contains a UNION, INTERSECT or EXCEPT operator.");
          }
          o += (i ? ", " : "") + std::to_string(k + 1) + (item.desc ? " DESC" : "");
        }
        sql += " ORDER BY " + o;
      }
    } else if (!order.empty()) {
      sql += " ORDER BY " + order;
    }
    // Callers read the result's columns by these names: the first spec's output aliases, such as
    // Insert's "q.<alias>" or the IN wrapper.
    last_aliases = first_aliases;
    return sql;
  }
};

Translator::Translator(TranslateEnv& env) : impl_(std::make_unique<Impl>(env)) {}
Translator::Translator(TranslateEnv& env, std::string view_schema)
    : impl_(std::make_unique<Impl>(env)) {
  // A view translation writes its tables unqualified and refuses temporary tables and other
  // databases (see TableSql).
  impl_->view_schema = std::move(view_schema);
}
Translator::~Translator() = default;

void Translator::SetTextLiteralParams(const std::vector<const ast::Expr*>* nodes) {
  // Only the pointer is kept, so the vector must live as long as this translator translates.
  impl_->literal_nodes = nodes;
}

Translation Translator::Query(const ast::Select& select) {
  Translation& out = impl_->out;
  // The assignment vectors are filled when the SELECT assigns variables; then it must not also
  // return data.
  out.sql = impl_->SelectSql(select, nullptr, &out.columns, &out.assign_vars, &out.assign_ops);
  out.is_query = true;
  return std::move(out);
}

Translation Translator::Scalar(const ast::Expr& e, const TypeInfo* target) {
  Scope scope;
  // The scope is empty, so any column reference fails to bind.
  TExpr x = impl_->Expression(e, scope);
  if (target) x = impl_->Convert(x, *target);
  Translation& out = impl_->out;
  out.sql = "SELECT " + x.sql;
  Column c;
  c.type = x.type;
  out.columns.push_back(c);
  out.is_query = true;
  return std::move(out);
}

Translation Translator::Assignment(const std::string& var, const std::string& op,
                                   const ast::Expr& e) {
  auto type = impl_->env.VariableType(var);
  if (!type) throw MustDeclare(var);
  Scope scope;
  // For SET @v op= expr: the value is computed by AssignValue and returned as a one-column SELECT
  // in the variable's type.
  TExpr x = impl_->AssignValue(var, *type, op, impl_->Expression(e, scope));
  Translation& out = impl_->out;
  out.sql = "SELECT " + x.sql;
  Column c;
  c.type = *type;
  out.columns.push_back(c);
  out.is_query = true;
  return std::move(out);
}

Translation Translator::Condition(const ast::Expr& e) {
  Scope scope;
  Translation& out = impl_->out;
  // A condition that is false or NULL falls to ELSE, so the query yields 1 or 0 and never NULL.
  out.sql = "SELECT CASE WHEN " + impl_->Predicate(e, scope) + " THEN 1 ELSE 0 END";
  Column c;
  c.type = sql::IntType();
  out.columns.push_back(c);
  out.is_query = true;
  return std::move(out);
}

std::string Translator::DefaultSql(const ast::Expr& e, const TypeInfo& type) {
  Scope scope;
  TExpr x = impl_->Convert(impl_->Expression(e, scope), type);
  // A default must be constant. Any parameter, from a variable or an @@ name, gives 128.
  if (!impl_->out.params.empty()) {
    throw MakeError(128, 15, 1,
                    "Variables are not allowed in a column default. Only constant expressions "
                    "are allowed.");
  }
  return x.sql;
}

std::string Translator::StorageDecl(const TypeInfo& type) {
  // Column storage by storage class. Scaled values are stored as INT, holding their scaled
  // integer.
  switch (sql::StorageOf(type.type)) {
    case sql::Storage::kInt:
    case sql::Storage::kScaled:
      return "INT";
    case sql::Storage::kReal:
      return "REAL";
    case sql::Storage::kText:
      return std::string("TEXT COLLATE ") + sql::kCollation;
    case sql::Storage::kGuid:
      return "TEXT COLLATE NOCASE";
    case sql::Storage::kDate:
      return "TEXT";
    case sql::Storage::kBlob:
      return "BLOB";
  }
  return "";
}

Translation Translator::Insert(const ast::Statement& s, bool literals_as_params) {
  Impl& I = *impl_;
  auto table = I.env.Table(s.target);
  if (!table) throw InvalidObject(JoinParts(s.target));
  if (table->kind != 'U') throw NotSupported("INSERT into a view or system table");
  I.out.target = table;
  // Target columns in order.
  std::vector<int> targets;
  // IDENTITY_INSERT is ON for this table, so the statement must supply the identity value.
  bool explicit_identity = table->identity_index >= 0 && I.env.IdentityInsert(*table);
  // Without a column list, the targets are all non-identity columns in table order. Under
  // IDENTITY_INSERT ON that list is refused with 545.
  if (s.columns.empty()) {
    if (explicit_identity) {
      throw MakeError(545, 16, 1,
                      "Explicit value must be specified for identity column in table '" +
                          table->name +
                          "' either when IDENTITY_INSERT is set to ON or when a replication "
                          "user is inserting into a NOT FOR REPLICATION identity column.");
    }
    for (size_t i = 0; i < table->columns.size(); ++i) {
      if (!table->columns[i].identity) targets.push_back(static_cast<int>(i));
    }
  } else {
    bool identity_given = false;
    for (const std::string& c : s.columns) {
      int k = table->IndexOf(c);
      if (k < 0) throw InvalidColumn(c);
      if (table->columns[static_cast<size_t>(k)].identity) identity_given = true;
    }
    if (explicit_identity && !identity_given) {
      throw MakeError(545, 16, 1,
                      "Explicit value must be specified for identity column in table '" +
                          table->name +
                          "' either when IDENTITY_INSERT is set to ON or when a replication "
                          "user is inserting into a NOT FOR REPLICATION identity column.");
    }
    for (const std::string& c : s.columns) {
      int k = table->IndexOf(c);
      // Naming the identity column while IDENTITY_INSERT is OFF gives 544.
      if (table->columns[static_cast<size_t>(k)].identity && !explicit_identity) {
        throw MakeError(544, 16, 1,
                        "Cannot insert explicit value for identity column in table '" +
                            table->name + "' when IDENTITY_INSERT is set to OFF.");
      }
      targets.push_back(k);
    }
  }
  std::string cols;
  auto add_col = [&](const std::string& name) {
    cols += (cols.empty() ? "" : ", ") + QuoteIdent(name);
  };
  // A generated identity goes first in the column list, with tsql_identity(<table id>, <schema>)
  // as its value in each row.
  bool identity = table->identity_index >= 0 && !explicit_identity;
  if (identity) add_col(table->columns[static_cast<size_t>(table->identity_index)].name);
  for (int k : targets) add_col(table->columns[static_cast<size_t>(k)].name);
  std::string id_expr =
      "tsql_identity(" + std::to_string(table->id) + ", " + QuoteText(table->schema) + ")";
  std::string sql = "INSERT INTO " + I.TableSql(*table);
  if (s.default_values) {
    // With DEFAULT VALUES, an identity still needs its generated value, so only that column is
    // given.
    if (identity) {
      sql += " (" + QuoteIdent(table->columns[static_cast<size_t>(table->identity_index)].name) +
             ") VALUES (" + id_expr + ")";
    } else {
      sql += " DEFAULT VALUES";
    }
    I.out.sql = sql;
    return std::move(I.out);
  }
  sql += " (" + cols + ") ";
  Scope scope;
  int literal_ordinal = 0;
  auto value_of = [&](const ast::Expr& e, const ColumnInfo& c) {
    if (literals_as_params && (e.kind == ExprKind::kVariable || e.kind == ExprKind::kGlobal)) {
      ++literal_ordinal;  // positions count every value
    }
    if (e.kind == ExprKind::kFunction && e.text == "$default") {
      // DEFAULT takes the column's default SQL, or NULL when it has none.
      if (!c.default_sql.empty()) return c.default_sql;
      return std::string("NULL");
    }
    // In shape mode each literal becomes an unnamed ?N parameter recorded with its ordinal. The
    // ordinal counts every value, so VALUES (1, @v, 'x') gives the literals 0 and 2. A NULL keeps
    // the SQL "NULL" and adds no parameter.
    if (literals_as_params && e.kind != ExprKind::kVariable && e.kind != ExprKind::kGlobal) {
      const int ordinal = literal_ordinal++;
      TExpr x = Impl::LiteralExpr(e);
      if (!x.null_literal) {
        I.out.params.emplace_back();
        I.out.param_types.push_back(x.type);
        const int n = static_cast<int>(I.out.params.size());
        I.out.literals.emplace_back(n, ordinal);
        std::string param = "?" + std::to_string(n);
        // A float's text is bound and cast to REAL, as LiteralExpr writes it.
        x.sql = e.kind == ExprKind::kFloat ? "CAST(" + param + " AS REAL)" : param;
      }
      return I.FitConvert(x, c).sql;
    }
    TExpr x = I.Expression(e, scope);
    return I.FitConvert(x, c).sql;
  };
  if (!s.values.empty()) {
    sql += "VALUES ";
    for (size_t r = 0; r < s.values.size(); ++r) {
      const auto& row = s.values[r];
      // A row with more values than targets gives 110, one with fewer gives 109, each checked per
      // row.
      if (row.size() != targets.size()) {
        throw MakeError(row.size() > targets.size() ? 110 : 109, 15, 1,
                        std::string("There are ") +
                            (row.size() > targets.size() ? "fewer" : "more") +
                            " columns in the INSERT statement than values specified in the "
                            "VALUES clause. The number of values in the VALUES clause must "
                            "match the number of columns specified in the INSERT statement.");
      }
      sql += r ? ", (" : "(";
      bool first = true;
      if (identity) {
        sql += id_expr;
        first = false;
      }
      for (size_t i = 0; i < row.size(); ++i) {
        sql += (first ? "" : ", ") +
               value_of(*row[i], table->columns[static_cast<size_t>(targets[i])]);
        first = false;
      }
      sql += ")";
    }
  } else if (s.select) {
    std::vector<Column> qcols;
    // The SELECT is translated on its own, then wrapped as `q`, and its columns are read by their
    // output aliases.
    std::string q = I.SelectSql(*s.select, nullptr, &qcols, nullptr, nullptr);
    std::vector<std::string> aliases = I.last_aliases;
    // The number of SELECT columns must equal the number of targets, else 120.
    if (qcols.size() != targets.size()) {
      throw MakeError(120, 15, 1,
                      "The select list for the INSERT statement contains " +
                          std::string(qcols.size() > targets.size() ? "more" : "fewer") +
                          " items than the insert list. The number of SELECT values must match "
                          "the number of INSERT columns.");
    }
    std::string outer = "SELECT ";
    bool first = true;
    if (identity) {
      outer += id_expr;
      first = false;
    }
    for (size_t i = 0; i < qcols.size(); ++i) {
      TExpr x;
      x.sql = "q." + aliases[i];
      x.type = qcols[i].type;
      // Each SELECT column is fitted to its target column, so text that is too long fails with
      // 8152.
      outer += (first ? "" : ", ") +
               I.FitConvert(x, table->columns[static_cast<size_t>(targets[i])]).sql;
      first = false;
    }
    sql += outer + " FROM (" + q + ") AS q WHERE true";
  }
  I.out.sql = sql;
  return std::move(I.out);
}

namespace {

// Digits only, at least one.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string_view WithoutLeadingZeros(std::string_view s) {
  while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
  return s;
}

// Callers pass at most 18 digits, so the value cannot overflow.
int64_t DigitsValue(std::string_view digits) {
  int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

// What Translator::Impl::LiteralExpr gives integers of up to 18 digits,
// decimals of up to 18 significant digits and texts, for a statement's
// shape: the type, the text length without trailing blanks and the digit
// count, and the parameter's value. False for every other literal.
template <typename AppendShape>
bool FastLiteralParameter(const ast::Expr& e, LiteralValue& value, AppendShape&& append_shape) {
  switch (e.kind) {
    case ExprKind::kInteger: {
      std::string_view t = e.text;
      const bool neg = !t.empty() && t[0] == '-';
      if (neg) t.remove_prefix(1);
      // Anything but plain digits after an optional minus sign goes to the general path.
      if (!AllDigits(t)) return false;
      const std::string_view digits = WithoutLeadingZeros(t);
      if (digits.size() > 18) return false;
      int64_t v = DigitsValue(digits);
      if (neg) v = -v;
      value.kind = LiteralValue::Kind::kInteger;
      value.integer = v;
      append_shape(v >= INT32_MIN && v <= INT32_MAX ? sql::IntType() : sql::BigIntType(), -1,
                   static_cast<int>(digits.size()));
      return true;
    }
    case ExprKind::kDecimal: {
      std::string_view t = e.text;
      const bool neg = !t.empty() && t[0] == '-';
      if (neg) t.remove_prefix(1);
      const size_t dot = t.find('.');
      // A decimal without a dot goes to the general path.
      if (dot == std::string_view::npos) return false;
      std::string_view ip = t.substr(0, dot), fp = t.substr(dot + 1);
      if ((!ip.empty() && !AllDigits(ip)) || (!fp.empty() && !AllDigits(fp))) return false;
      ip = WithoutLeadingZeros(ip);
      // The significant digits: those of ip and fp together, leading zeros
      // dropped (one zero when all are zero).
      size_t skip = 0;
      const size_t total = ip.size() + fp.size();
      auto digit_at = [&](size_t k) { return k < ip.size() ? ip[k] : fp[k - ip.size()]; };
      while (total - skip > 1 && digit_at(skip) == '0') ++skip;
      // A text of just "." has no digits; it counts as one significant digit with the value 0.
      const size_t significant = total == 0 ? 1 : total - skip;
      if (significant > 18) return false;
      int64_t v = 0;
      for (size_t k = skip; k < total; ++k) v = v * 10 + (digit_at(k) - '0');
      const int scale = static_cast<int>(fp.size());
      const int precision = std::max(static_cast<int>(ip == "0" ? 0 : ip.size()) + scale, 1);
      // A decimal is bound as its scaled integer, the same value LiteralExpr writes as SQL.
      value.kind = LiteralValue::Kind::kInteger;
      value.integer = neg ? -v : v;
      append_shape(sql::DecimalType(std::max(precision, scale), scale), -1, 0);
      return true;
    }
    case ExprKind::kString:
    case ExprKind::kNString: {
      // A NUL would end the literal's text as SQLite reads it.
      if (e.text.find('\0') != std::string::npos) return false;
      int chars = 0, trimmed = 0;
      for (unsigned char c : e.text) {
        chars += (c & 0xC0) != 0x80;
        if (c != ' ' && (c & 0xC0) != 0x80) trimmed = chars;
      }
      value.kind = LiteralValue::Kind::kText;
      value.text = e.text;
      append_shape(e.kind == ExprKind::kString
                       ? sql::VarCharType(std::max<int>(1, static_cast<int>(e.text.size())))
                       : sql::NVarCharType(std::max(1, chars)),
                   trimmed, 0);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// Appends the literal's shape to `shape` and fills `value`. Two statements whose literals give the
// same shape share one translation. NULL is the single letter 'z'.
bool Translator::LiteralParameter(const ast::Expr& e, std::string& shape, LiteralValue& value) {
  switch (e.kind) {
    case ExprKind::kNull:
      shape += 'z';
      value.kind = LiteralValue::Kind::kNull;
      return true;
    case ExprKind::kInteger:
    case ExprKind::kDecimal:
    case ExprKind::kFloat:
    case ExprKind::kString:
    case ExprKind::kNString:
    case ExprKind::kBinary:
      break;
    default:
      return false;
  }
  // Out of range integers fail in translation; they keep the plain path.
  if (e.kind == ExprKind::kInteger && e.text.size() > 20) return false;
  auto append_number = [&shape](int64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    shape.append(buf, static_cast<size_t>(r.ptr - buf));
  };
  auto append_shape = [&](const TypeInfo& type, int literal_chars, int literal_digits) {
    // Each literal adds its kind letter, type code, text length and digit count, then ';'. For 42
    // that is the kInteger letter, the int code, then ",-1,2;".
    shape += static_cast<char>('a' + static_cast<int>(e.kind));
    append_number(sql::EncodeType(type));
    shape += ',';
    append_number(literal_chars);
    shape += ',';
    append_number(literal_digits);
    shape += ';';
  };
  // The literals an upload sends by the thousand are typed here directly,
  // as LiteralExpr types them but without writing their SQL.
  if (FastLiteralParameter(e, value, append_shape)) return true;
  TExpr x;
  // Literals LiteralExpr refuses, such as integers of more than 19 digits, give false instead of
  // an error.
  try {
    x = Impl::LiteralExpr(e);
  } catch (const EngineError&) {
    return false;
  }
  switch (e.kind) {
    case ExprKind::kInteger:
    case ExprKind::kDecimal:
      // A decimal beyond 18 digits is SQLite's reading of its text as REAL.
      if (x.type.type != SqlType::kInt && x.type.type != SqlType::kBigInt &&
          x.type.type != SqlType::kDecimal) {
        return false;
      }
      value.kind = LiteralValue::Kind::kInteger;
      // Read back from the SQL LiteralExpr wrote, which for integers and decimals is the plain or
      // scaled integer.
      value.integer = std::stoll(x.sql);
      break;
    case ExprKind::kFloat:
    case ExprKind::kString:
    case ExprKind::kNString:
      // A NUL would end the literal's text as SQLite reads it.
      if (e.text.find('\0') != std::string::npos) return false;
      // Floats are bound as text too; Insert wraps their parameter in CAST(... AS REAL).
      value.kind = LiteralValue::Kind::kText;
      value.text = e.text;
      break;
    default: {  // binary: the bytes of X'..'
      value.kind = LiteralValue::Kind::kBlob;
      value.blob.clear();
      // The hex digits inside LiteralExpr's X'...', decoded two at a time into bytes.
      const std::string hex = x.sql.substr(2, x.sql.size() - 3);
      auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        value.blob.push_back(static_cast<char>(hi * 16 + lo));
      }
      break;
    }
  }
  append_shape(x.type, x.literal_chars, x.literal_digits);
  return true;
}

Translation Translator::Update(const ast::Statement& s) {
  Impl& I = *impl_;
  Scope scope;
  std::shared_ptr<const TableInfo> table;
  std::string target_alias;  // as the statement names it
  std::string from_sql;
  if (!s.from.empty()) {
    // UPDATE x SET ... FROM t x JOIN ...: the FROM list (joins of any kind)
    // finds the rows and their new values; the update then applies them by
    // rowid.
    for (size_t i = 0; i < s.from.size(); ++i) {
      // The FROM list is translated first, so the target can be matched against its sources.
      from_sql += (i ? ", " : "") + I.FromItem(*s.from[i], scope);
    }
    std::string want = LowerName(s.target.back());
    const Source* target = nullptr;
    // The target is matched by alias first, then by table name. When several sources match, the
    // last one wins.
    for (const Source& src : scope.sources) {
      if (LowerName(src.alias) == want) target = &src;
    }
    if (!target) {
      for (const Source& src : scope.sources) {
        if (src.table && LowerName(src.table->name) == want) target = &src;
      }
    }
    if (target) {
      table = target->table;
      target_alias = target->alias;
    } else {
      table = I.env.Table(s.target);
      if (!table) throw InvalidObject(JoinParts(s.target));
      Source src;
      src.table = table;
      src.alias = table->name;
      src.sql_alias = QuoteIdent(table->name);
      target_alias = table->name;
      scope.sources.insert(scope.sources.begin(), src);
      from_sql = I.TableSql(*table) + " AS " + src.sql_alias + ", " + from_sql;
    }
    // A derived table's source has no table, so it cannot be updated.
    if (!table) throw NotSupported("UPDATE of a derived table");
  } else {
    table = I.env.Table(s.target);
    if (!table) throw InvalidObject(JoinParts(s.target));
    target_alias = table->name;
    Source src;
    src.table = table;
    src.alias = table->name;
    src.sql_alias = QuoteIdent(table->name);
    scope.sources.push_back(src);
  }
  if (table->kind != 'U') throw NotSupported("UPDATE of a view or system table");
  I.out.target = table;
  std::vector<std::string> names, values;
  for (const ast::SetAssign& a : s.sets) {
    if (a.column[0] == '@') throw NotSupported("UPDATE ... SET @variable");
    const ColumnInfo* c = table->Find(a.column);
    if (!c) throw InvalidColumn(a.column);
    if (c->identity) {
      throw MakeError(8102, 16, 1, "Cannot update identity column '" + c->name + "'.");
    }
    TExpr v = I.Expression(*a.value, scope);
    // A compound SET reads the column's current value through the target's alias and combines it
    // like Binary does, so qty += 1 becomes the add function of the column and 1 with their type
    // codes.
    if (a.op != "=") {
      ast::Expr col;
      col.kind = ExprKind::kColumn;
      col.parts = {target_alias, c->name};
      TExpr cur = I.ColumnRef(col, scope);
      sql::ArithOp op = a.op == "+="   ? sql::ArithOp::kAdd
                        : a.op == "-=" ? sql::ArithOp::kSub
                        : a.op == "*=" ? sql::ArithOp::kMul
                        : a.op == "/=" ? sql::ArithOp::kDiv
                                       : sql::ArithOp::kMod;
      TExpr r;
      r.type = lib::ArithType(op, cur.type, v.type);
      r.sql = std::string(lib::ArithName(op)) + "(" + cur.sql + ", " + Code(cur.type) + ", " +
              v.sql + ", " + Code(v.type) + ")";
      v = r;
    }
    names.push_back(QuoteIdent(c->name));
    // Each new value is fitted to its column, so text that is too long fails with 8152 instead of
    // being cut.
    values.push_back(I.FitConvert(v, *c).sql);
  }
  std::string where;
  if (s.where) where = I.Predicate(*s.where, scope);
  std::string limit;
  if (s.top) limit = " LIMIT " + I.Convert(I.Expression(*s.top, scope), sql::BigIntType()).sql;
  std::string sql = "UPDATE " + I.TableSql(*table) + " AS __t SET ";
  if (!s.from.empty()) {
    // The inner query computes each target rowid's new values. The outer UPDATE ... FROM joins on
    // rowid and copies __v0, __v1, and so on into the columns.
    std::string inner = "SELECT " + QuoteIdent(target_alias) + ".rowid AS __rid";
    for (size_t i = 0; i < values.size(); ++i) {
      inner += ", " + values[i] + " AS __v" + std::to_string(i);
    }
    inner += " FROM " + from_sql;
    if (!where.empty()) inner += " WHERE " + where;
    inner += limit;
    for (size_t i = 0; i < names.size(); ++i) {
      sql += (i ? ", " : "") + names[i] + " = __q.__v" + std::to_string(i);
    }
    sql += " FROM (" + inner + ") AS __q WHERE __t.rowid = __q.__rid";
  } else {
    // The target keeps the name the statement's expressions use.
    sql = "UPDATE " + I.TableSql(*table) + " AS " + QuoteIdent(target_alias) + " SET ";
    for (size_t i = 0; i < names.size(); ++i) {
      sql += (i ? ", " : "") + names[i] + " = " + values[i];
    }
    // TOP picks rowids in a subquery with LIMIT, because SQLite accepts LIMIT on UPDATE only in
    // builds compiled with SQLITE_ENABLE_UPDATE_DELETE_LIMIT.
    if (!limit.empty()) {
      std::string inner =
          "SELECT rowid FROM " + I.TableSql(*table) + " AS " + QuoteIdent(target_alias);
      if (!where.empty()) inner += " WHERE " + where;
      where = "rowid IN (" + inner + limit + ")";
    }
    if (!where.empty()) sql += " WHERE " + where;
  }
  I.out.sql = sql;
  return std::move(I.out);
}

Translation Translator::Delete(const ast::Statement& s) {
  Impl& I = *impl_;
  Scope scope;
  std::shared_ptr<const TableInfo> table;
  std::string alias;
  std::string from_sql;
  if (!s.from.empty()) {
    // DELETE [alias] FROM t alias JOIN ...: delete the target's rows that
    // the FROM list finds.
    std::string want = LowerName(s.target.back());
    for (size_t i = 0; i < s.from.size(); ++i) {
      from_sql += (i ? ", " : "") + I.FromItem(*s.from[i], scope);
    }
    const Source* target = nullptr;
    for (const Source& src : scope.sources) {
      if (LowerName(src.alias) == want) target = &src;
    }
    if (!target) {
      for (const Source& src : scope.sources) {
        if (src.table && LowerName(src.table->name) == want) target = &src;
      }
    }
    // A target missing from the FROM list gives an invalid object error when no such table exists,
    // and is unsupported otherwise.
    if (!target) {
      table = I.env.Table(s.target);
      if (!table) throw InvalidObject(JoinParts(s.target));
      throw NotSupported("DELETE ... FROM without the target in the FROM list");
    }
    table = target->table;
    alias = target->sql_alias;
  } else {
    table = I.env.Table(s.target);
    if (!table) throw InvalidObject(JoinParts(s.target));
    Source src;
    src.table = table;
    src.alias = table->name;
    src.sql_alias = QuoteIdent(table->name);
    alias = src.sql_alias;
    scope.sources.push_back(src);
    from_sql = I.TableSql(*table) + " AS " + alias;
  }
  // Only user tables can be deleted from; views, system tables and derived tables are refused.
  if (!table || table->kind != 'U') throw NotSupported("DELETE from a view or system table");
  I.out.target = table;
  std::string where;
  if (s.where) where = I.Predicate(*s.where, scope);
  std::string sql = "DELETE FROM " + I.TableSql(*table);
  // A plain DELETE without FROM or TOP deletes through the alias directly.
  if (s.from.empty() && !s.top) {
    sql += " AS " + alias;
    if (!where.empty()) sql += " WHERE " + where;
  } else {
    // With FROM or TOP, the target's rowids are first selected from the FROM list (LIMIT applying
    // TOP), then deleted by rowid.
    std::string inner = "SELECT " + alias + ".rowid FROM " + from_sql;
    if (!where.empty()) inner += " WHERE " + where;
    if (s.top) {
      TExpr t = I.Expression(*s.top, scope);
      inner += " LIMIT " + I.Convert(t, sql::BigIntType()).sql;
    }
    sql += " WHERE rowid IN (" + inner + ")";
  }
  I.out.sql = sql;
  return std::move(I.out);
}

}  // namespace tillbase::engine::core
