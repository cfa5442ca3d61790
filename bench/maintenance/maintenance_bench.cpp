// Backup and restore of the demonstration account set grown to about 100 MB,
// through the database helper as BackUpDataBase and RestoreDataBase use it
// (its own login, BACKUP ... WITH FORMAT; sp_who, KILL and RESTORE ... WITH
// REPLACE), against a plain copy of the backup file with its fsync, in the
// same run. Prints the times and the ratios backup/copy and restore/copy
// (no target; lower is better).
//
//   bench_maintenance [megabytes]    (default 100; quick runs take less)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "../demo_store.h"
#include "db/connection.h"
#include "server/maintenance/db_helper.h"

namespace {
namespace fs = std::filesystem;
using namespace tillbase;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The database file itself (what the write-ahead log holds beyond it is
// checkpointed into it as it grows).
uintmax_t DatabaseBytes(const std::string& file) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

void Check(bool ok, maintenance::IcpDbTools& tools, const char* what) {
  if (ok) return;
  std::string error;
  tools.GetLastErrorText(error);
  throw std::runtime_error(std::string(what) + ": " + error);
}

// The columns of ptype the growth copies; the goods identity gets a suffix.
constexpr const char* kGoodsColumns =
    "ParId, leveal, sonnum, usercode, FullName, Name, PyCode, Standard, Type, Area, Unit1, "
    "BarCode, PrePrice1, PrePrice2, PrePrice3, RecPrice, DisRecPrice, CostMode, SizeGroupID, "
    "SeasonID, BrandID, deleted";

}  // namespace

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  std::string root = (fs::temp_directory_path() / "tillbase-bench-maintenance-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return 1;
  const std::string db_file = root + "/shop.mdf";
  const std::string backup_file = root + "/shop.bak";
  db::DriverSettings driver;
  driver.data_dir = root + "/engine";

  try {
    {
      db::Connection c(driver);
      c.SetConnectionString(
          maintenance::HelperConnectionString("(local)", "master", "sa", "bench"));
      c.SetCommandTimeout(0);
      c.Open();
      bench::RestoreDemoStore(c, root);
      const auto t = Clock::now();
      c.Execute(
          "USE shop "
          "SELECT * INTO BenchSeed FROM ptype "
          "CREATE TABLE BenchCopies (n int NOT NULL PRIMARY KEY) "
          "DECLARE @i int SET @i = 1 "
          "WHILE @i <= 100 BEGIN INSERT INTO BenchCopies VALUES (@i) SET @i = @i + 1 END");
      // Rounds of 100 copies of every goods record until the file is big
      // enough.
      int round = 0;
      const uintmax_t target = static_cast<uintmax_t>(megabytes) * 1000000;
      while (DatabaseBytes(db_file) < target) {
        ++round;
        c.Execute(std::string("INSERT INTO ptype (typeId, ") + kGoodsColumns +
                  ") SELECT s.typeId + '-" + std::to_string(round) +
                  "-' + CAST(c.n AS varchar(10)), " + kGoodsColumns +
                  " FROM BenchSeed s CROSS JOIN BenchCopies c");
      }
      std::printf("demo account set grown to %.1f MB in %d rounds in %.1f s\n",
                  static_cast<double>(DatabaseBytes(db_file)) / 1e6, round, Seconds(t));
    }

    maintenance::DbTools tools;
    std::vector<double> backup_s, restore_s, copy_s;
    for (int pass = 0; pass < 3; ++pass) {
      {
        auto helper = tools.Get(driver);
        const auto t = Clock::now();
        Check(helper->Connect("(local)", "sa", "bench") && helper->Backup("shop", backup_file),
              *helper, "backup");
        backup_s.push_back(Seconds(t));
      }
      {
        auto helper = tools.Get(driver);
        const auto t = Clock::now();
        Check(
            helper->Connect("(local)", "sa", "bench") && helper->Restore("shop", backup_file, true),
            *helper, "restore");
        restore_s.push_back(Seconds(t));
      }
      {
        const auto t = Clock::now();
        const std::string to = root + "/copy.bin";
        fs::copy_file(backup_file, to, fs::copy_options::overwrite_existing);
        if (FILE* f = std::fopen(to.c_str(), "rb")) {  // on disk, as a backup is
          fsync(fileno(f));
          std::fclose(f);
        }
        copy_s.push_back(Seconds(t));
      }
    }
    const double mb = static_cast<double>(fs::file_size(backup_file)) / 1e6;
    const double backup = Median(backup_s), restore = Median(restore_s), copy = Median(copy_s);
    std::printf("backup file %.1f MB; medians of 3 passes\n", mb);
    std::printf("backup (helper):  %.3f s (%.0f MB/s)\n", backup, mb / backup);
    std::printf("restore (helper): %.3f s (%.0f MB/s)\n", restore, mb / restore);
    std::printf("copy+fsync:       %.3f s (%.0f MB/s)\n", copy, mb / copy);
    std::printf("ratio backup/copy (time)  = %.2f\n", backup / copy);
    std::printf("ratio restore/copy (time) = %.2f\n", restore / copy);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_maintenance: %s\n", e.what());
    fs::remove_all(root);
    return 1;
  }
  fs::remove_all(root);
  return 0;
}
