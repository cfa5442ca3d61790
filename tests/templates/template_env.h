// One embedded engine for the template tests, in a data directory of its
// own, with account-set databases made from the scripts of templates/ as
// the tests ask for them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace tillbase::templates::testing {

// The scripts of an account set in the order they run (relative to the
// source tree); the demonstration data comes last.
const std::vector<std::string>& AccountSetScripts();
inline constexpr const char* kDemoScript = "templates/data/20_demo_data.sql";

std::string ReadSourceFile(const std::string& relative_path);

// Runs every batch of a script on the connection; each batch that reports
// an error is a test failure naming the file and line.
void RunScript(engine::Connection& c, const std::string& relative_path);

class TemplateEnv {
 public:
  static TemplateEnv& Get();
  ~TemplateEnv();

  // Creates database `name` once: the schema and base rows, and the
  // demonstration rows when `demo`. Later calls with the name do nothing.
  void EnsureAccountSet(const std::string& name, bool demo);

  std::unique_ptr<engine::Connection> Connect(const std::string& database);
  const std::string& data_dir() const { return dir_; }

 private:
  TemplateEnv();
  std::string dir_;
  std::shared_ptr<engine::Engine> engine_;
  std::mutex mutex_;
  std::set<std::string> made_;
};

// A procedure argument by name ("" for by position).
inline engine::ProcArgument Arg(std::string name, engine::Value value, bool output = false) {
  engine::ProcArgument a;
  a.name = std::move(name);
  a.value = std::move(value);
  a.output = output;
  return a;
}

// Values as text: numbers, decimals at their scale, NULL as "NULL".
std::string Text(const engine::Value& v);

// The rows of the last result set of a batch that must succeed, as text.
std::vector<std::vector<std::string>> Rows(engine::Connection& c, const std::string& sql);

// One column of those rows.
std::vector<std::string> Column(engine::Connection& c, const std::string& sql, size_t index = 0);

// The single value of a batch that must answer one row.
std::string Value(engine::Connection& c, const std::string& sql);

}  // namespace tillbase::templates::testing
