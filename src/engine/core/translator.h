// Translation of T-SQL queries, DML and expressions (the parser's tree) to
// SQLite SQL over the engine's storage forms. Variables become numbered
// parameters; every expression carries its T-SQL type so that results
// come back typed as SQL Server types them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/catalog.h"
#include "engine/engine.h"
#include "engine/parser/ast.h"

namespace tillbase::engine::core {

// What translation needs from the session running the statement.
class TranslateEnv {
 public:
  virtual ~TranslateEnv() = default;
  // The declared type of "@x", or of a global such as "@@identity";
  // nothing when undeclared.
  virtual std::optional<TypeInfo> VariableType(std::string_view name) = 0;
  // A table or view by its (db, schema, name) parts; null when missing.
  virtual std::shared_ptr<const TableInfo> Table(const std::vector<std::string>& parts) = 0;
  // Whether SET IDENTITY_INSERT is ON for the table.
  virtual bool IdentityInsert(const TableInfo& table) { return false; }
  // The SQLite schema, as SQL, holding the objects of `database` (attached
  // when needed); an empty name means the database unqualified names
  // resolve in.
  virtual std::string DatabaseSchema(std::string_view database) { return "main"; }
};

// One variable of a SELECT that assigns row by row (see
// Translation::row_assignments): where each row's value comes from.
struct RowAssignment {
  int column = -1;                    // the query's column holding the value; -1: `sql` computes it
  std::string sql;                    // SELECT of the value, in the variable's type
  std::vector<std::string> params;    // ?1..?n: variables, or the query's columns
  std::vector<int> param_columns;     // per parameter: the query's column, -1 for a variable
  std::vector<TypeInfo> param_types;  // their types when translated
  TypeInfo type;                      // the variable's
};

struct Translation {
  std::string sql;
  std::vector<std::string> params;       // variable names bound to ?1..?n, lower case
  std::vector<TypeInfo> param_types;     // their types when translated
  std::vector<Column> columns;           // result columns of a query
  std::vector<std::string> assign_vars;  // SELECT @v = ...: one per assignment
  std::vector<std::string> assign_ops;
  // Set, one per assignment, when a value of SELECT @v = ... reads what the
  // same SELECT assigns before it (in an earlier row, or to its left): each
  // row then assigns its variables left to right, every value reading what
  // the assignments before it left. The query's columns are then what the
  // values need from each row.
  std::vector<RowAssignment> row_assignments;
  bool is_query = false;
  std::shared_ptr<const TableInfo> target;  // the table DML writes
  // An INSERT translated with its literals as parameters (params entries
  // with an empty name): per such parameter, its number and the position
  // of its literal among the statement's values, row by row.
  std::vector<std::pair<int, int>> literals;
};

// The value a literal's parameter takes: exactly what the literal's SQL
// would have been.
struct LiteralValue {
  enum class Kind { kNull, kInteger, kText, kBlob } kind = Kind::kNull;
  int64_t integer = 0;
  std::string_view text;  // into the literal's node
  std::string blob;
};

class Translator {
 public:
  explicit Translator(TranslateEnv& env);
  // Translates the body of a view stored in `view_schema`: its tables are
  // named unqualified, so that the view resolves in its own file wherever
  // that file is attached; tables elsewhere are refused.
  Translator(TranslateEnv& env, std::string view_schema);
  ~Translator();

  Translation Query(const ast::Select& select);
  // With `literals_as_params`, every value of VALUES must be a variable or
  // a literal for which LiteralParameter answers true; the SQL then depends on the
  // statement's shape only (see LiteralParameter).
  Translation Insert(const ast::Statement& s, bool literals_as_params = false);
  Translation Update(const ast::Statement& s);
  Translation Delete(const ast::Statement& s);
  // SELECT of one expression, converted to `target` when given.
  Translation Scalar(const ast::Expr& e, const TypeInfo* target);
  // SELECT of the value `var op= e` takes, in the variable's type.
  Translation Assignment(const std::string& var, const std::string& op, const ast::Expr& e);
  // SELECT of a condition: 1 when true, 0 otherwise.
  Translation Condition(const ast::Expr& e);
  // The SQLite expression of a column default, in the column's storage.
  std::string DefaultSql(const ast::Expr& e, const TypeInfo& type);
  // Appends to `shape` what a literal's translation depends on (its kind,
  // its type as typed from the text, its length as fits read it) and sets
  // `value` to what its parameter is bound to. False for literals that stay
  // inline (their text read as SQLite reads it, or an error).
  static bool LiteralParameter(const ast::Expr& e, std::string& shape, LiteralValue& value);
  // Text literals, nodes of the statement about to be translated, that
  // become parameters instead of inline text: the translation then serves
  // every statement of the same shape (Translation::literals gives each
  // parameter's position in `nodes`). The literals' types and lengths
  // still shape the SQL; their texts do not.
  void SetTextLiteralParams(const std::vector<const ast::Expr*>* nodes);
  // The SQLite DDL type of a column ("INT", "TEXT COLLATE TSQL", ...).
  static std::string StorageDecl(const TypeInfo& type);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tillbase::engine::core
