// The engine over TDS against the engine in-process, in one run: a small
// procedure called through StoredProc over ODBC (FreeTDS's tdsodbc) to the
// engine's TDS listener and through StoredProc on the embedded driver, and
// a SELECT of 100 000 rows read both ways. Prints rates and ratios.
//
//   bench_tds [calls] [rows]    (default 20000 and 100000)
//
// Needs tdsodbc; without it the benchmark says so and does nothing.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/embedded/embedded_driver.h"
#include "db/embedded/over_tds.h"
#include "db/query.h"
#include "db/stored_proc.h"
#include "engine/engine.h"
#include "engine/tds/listener.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPassword = "Bench#Tds1";

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

using tillbase::db::embedded::TdsOdbcLibrary;

void Login(tillbase::db::Connection& c) {
  c.SetProperty("Initial Catalog", "master");
  c.SetProperty("User Id", "sa");
  c.SetProperty("PASSWORD", kPassword);
  c.SetCommandTimeout(0);
  c.Open();
}

// Reads every row of the query; returns the rows read.
int64_t ReadAll(tillbase::db::Connection& c, const std::string& sql, int64_t* sum) {
  tillbase::db::Query q(&c);
  q.SetSql(sql);
  q.Open();
  int64_t rows = 0;
  for (; !q.Eof(); q.Next()) {
    *sum += q.Fields(0).AsInteger();
    ++rows;
  }
  q.Close();
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tillbase;
  const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rows = argc > 2 ? std::atoi(argv[2]) : 100000;
  const std::string library = TdsOdbcLibrary();
  if (library.empty()) {
    std::printf("bench_tds: FreeTDS's ODBC driver (tdsodbc) is not installed; nothing measured\n");
    return 0;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "tillbase-bench-tds-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  std::ofstream(dir + "/odbcinst.ini") << "[FreeTDS]\nDriver = " << library << "\n";
  std::ofstream(dir + "/freetds.conf") << "[global]\n\ttds version = 7.4\n";
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("FREETDSCONF", (dir + "/freetds.conf").c_str(), 1);
  const std::string data = dir + "/data";

  // One engine serves both paths: the embedded driver's shared engine for
  // the data directory, and the listener on it.
  std::shared_ptr<engine::Engine> eng = db::embedded::SharedEngine(data, kPassword);
  engine::tds::ListenerOptions listen;
  listen.port = 0;
  engine::tds::Listener listener(eng, listen);

  db::DriverSettings embedded_settings;
  embedded_settings.data_dir = data;
  db::Connection in_process(embedded_settings);
  Login(in_process);
  db::DriverSettings odbc_settings;
  odbc_settings.driver = "odbc";
  db::Connection over_tds(odbc_settings);
  over_tds.SetProperty("Data Source", "127.0.0.1," + std::to_string(listener.port()));
  Login(over_tds);

  in_process.Execute(
      "CREATE PROCEDURE p_bench @a int, @b int OUTPUT AS BEGIN SET @b = @a + 1 RETURN @a END");
  in_process.Execute(
      "CREATE TABLE bench_rows (id int PRIMARY KEY, name nvarchar(40), price money, at datetime)");
  in_process.Execute("BEGIN TRANSACTION");
  in_process.Execute(
      "DECLARE @i int SET @i = 0 WHILE @i < " + std::to_string(rows) +
      " BEGIN INSERT INTO bench_rows VALUES (@i, N'item ' + CAST(@i AS nvarchar(10)), @i * 0.25, "
      "'2024-01-01') SET @i = @i + 1 END");
  in_process.Execute("COMMIT TRANSACTION");

  db::StoredProc local(&in_process);
  db::StoredProc remote(&over_tds);
  for (db::StoredProc* sp : {&local, &remote}) {
    sp->SetCommandTimeout(0);
    sp->SetProcedureName("p_bench;1");
    sp->RefreshParameters();
    for (int i = 0; i < 500; ++i) {
      sp->ParamByName("@a").value = Variant(i);
      sp->ExecProc();
    }
  }

  // Turns in small blocks; the figure is the median of the blocks' ratios,
  // so that a shared machine's changing load does not bend it.
  constexpr int kBlock = 200;
  int64_t check_local = 0;
  int64_t check_remote = 0;
  double local_s = 0;
  double remote_s = 0;
  std::vector<double> ratios;
  for (int done = 0; done < calls; done += kBlock) {
    const int n = std::min(kBlock, calls - done);
    Clock::time_point start = Clock::now();
    for (int i = done; i < done + n; ++i) {
      local.ParamByName("@a").value = Variant(i);
      local.ExecProc();
      check_local += local.ParamByName("@b").value.ToInt64();
    }
    const double block_local = Seconds(start);
    start = Clock::now();
    for (int i = done; i < done + n; ++i) {
      remote.ParamByName("@a").value = Variant(i);
      remote.ExecProc();
      check_remote += remote.ParamByName("@b").value.ToInt64();
    }
    const double block_remote = Seconds(start);
    local_s += block_local;
    remote_s += block_remote;
    ratios.push_back(block_remote / block_local);
  }
  std::sort(ratios.begin(), ratios.end());

  const std::string select = "SELECT id, name, price, at FROM bench_rows ORDER BY id";
  int64_t sum_local = 0;
  int64_t sum_remote = 0;
  ReadAll(in_process, select, &sum_local);  // warm the pages
  Clock::time_point start = Clock::now();
  const int64_t read_local = ReadAll(in_process, select, &sum_local);
  const double select_local_s = Seconds(start);
  start = Clock::now();
  const int64_t read_remote = ReadAll(over_tds, select, &sum_remote);
  const double select_remote_s = Seconds(start);

  std::printf("procedure calls: %d\n", calls);
  std::printf("in-process:      %.0f calls/s\n", calls / local_s);
  std::printf("over TDS (ODBC): %.0f calls/s\n", calls / remote_s);
  std::printf("ratio TDS/in-process: %.3f (median of %zu blocks of %d)\n",
              ratios[ratios.size() / 2], ratios.size(), kBlock);
  std::printf("SELECT of %lld rows: in-process %.0f rows/s, over TDS %.0f rows/s (ratio %.3f)\n",
              static_cast<long long>(read_remote), read_local / select_local_s,
              read_remote / select_remote_s, select_remote_s / select_local_s);
  listener.Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return check_local == check_remote && read_local == read_remote && read_remote == rows ? 0 : 2;
}
