/*
 * Opens one shared embedded engine for the template tests and serves databases and query results
 * from it. The singleton opens the engine in a fresh temporary directory. EnsureAccountSet creates
 * each named database once, under a mutex, and runs the schema and data scripts into it. The other
 * helpers turn result values into text for assertions, and errors become non-fatal test failures
 * so the run goes on.
 */
#include "templates/template_env.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/tools/batch_splitter.h"

namespace tillbase::templates::testing {

namespace fs = std::filesystem;

const std::vector<std::string>& AccountSetScripts() {
  static const std::vector<std::string> scripts = {
      "templates/schema/01_tables.sql",       "templates/schema/02_views.sql",
      "templates/schema/03_system_procs.sql", "templates/schema/04_select_procs.sql",
      "templates/schema/05_bill_procs.sql",   "templates/data/10_base_data.sql",
  };
  return scripts;
}

std::string ReadSourceFile(const std::string& relative_path) {
  std::ifstream in(std::string(TILLBASE_SOURCE_DIR) + "/" + relative_path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << relative_path;
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void RunScript(engine::Connection& c, const std::string& relative_path) {
  for (const auto& batch : engine::tools::SplitBatches(ReadSourceFile(relative_path))) {
    engine::BatchResult r = c.ExecuteBatch(batch.sql);
    if (const engine::Message* e = r.FirstError()) {
      ADD_FAILURE() << relative_path << ":" << batch.first_line + e->line - 1 << ": error "
                    << e->number << ": " << e->text;
    }
  }
}

TemplateEnv& TemplateEnv::Get() {
  // A function-local static is built on the first call only and destroyed at program exit.
  static TemplateEnv env;
  return env;
}

TemplateEnv::TemplateEnv() {
  std::string tmpl = (fs::temp_directory_path() / "tillbase-templates-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of tmpl.
  dir_ = mkdtemp(tmpl.data());
  engine::EngineOptions options;
  options.data_dir = dir_ + "/engine";
  options.server_name = "tillbase";
  engine_ = engine::Engine::Open(options);
}

TemplateEnv::~TemplateEnv() {
  // Drops this object's engine reference before the data directory is deleted; remove_all reports
  // errors through ec instead of throwing.
  engine_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void TemplateEnv::EnsureAccountSet(const std::string& name, bool demo) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The name is recorded before the database is created, so a creation that fails is not retried
  // by later calls.
  if (!made_.insert(name).second) return;
  auto master = Connect("master");
  engine::BatchResult r = master->ExecuteBatch("CREATE DATABASE [" + name + "]");
  // In a void function, a failed ASSERT returns at once, leaving the scripts unrun.
  ASSERT_FALSE(r.HasError()) << r.FirstError()->text;
  auto c = Connect(name);
  for (const std::string& script : AccountSetScripts()) RunScript(*c, script);
  if (demo) RunScript(*c, kDemoScript);
}

std::unique_ptr<engine::Connection> TemplateEnv::Connect(const std::string& database) {
  engine::ConnectOptions options;
  options.database = database;
  options.host_name = "templates-test";
  auto c = engine_->Connect(options);
  c->SetCommandTimeout(120);
  return c;
}

std::string Text(const engine::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  if (const auto* d = std::get_if<engine::Decimal>(&v)) return d->ToString();
  if (const auto* f = std::get_if<double>(&v)) {
    std::ostringstream out;
    out << *f;
    return out.str();
  }
  // Any other alternative becomes "NULL" when null, otherwise "?".
  return engine::IsNull(v) ? "NULL" : "?";
}

std::vector<std::vector<std::string>> Rows(engine::Connection& c, const std::string& sql) {
  engine::BatchResult r = c.ExecuteBatch(sql);
  if (const engine::Message* e = r.FirstError()) {
    ADD_FAILURE() << sql << "\n-> " << e->number << " " << e->text;
    return {};
  }
  if (r.result_sets.empty()) {
    ADD_FAILURE() << "no result set from " << sql;
    return {};
  }
  std::vector<std::vector<std::string>> rows;
  // Only the last result set is read, so earlier result sets in the batch are ignored.
  for (const auto& row : r.result_sets.back().rows) {
    std::vector<std::string> texts;
    for (const auto& v : row) texts.push_back(Text(v));
    rows.push_back(std::move(texts));
  }
  return rows;
}

std::vector<std::string> Column(engine::Connection& c, const std::string& sql, size_t index) {
  std::vector<std::string> out;
  // A row shorter than index gives "?" instead of an out-of-range read.
  for (const auto& row : Rows(c, sql)) out.push_back(index < row.size() ? row[index] : "?");
  return out;
}

std::string Value(engine::Connection& c, const std::string& sql) {
  auto rows = Rows(c, sql);
  // A failed Rows also returns no rows, so one bad query reports two failures.
  if (rows.size() != 1 || rows[0].empty()) {
    ADD_FAILURE() << "expected one row from " << sql << ", got " << rows.size();
    return {};
  }
  return rows[0][0];
}

}  // namespace tillbase::templates::testing
