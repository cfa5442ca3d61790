// The base-data package of the demo store grown to many goods: the export of
// the six POS views through the data-access layer against SQLite itself
// reading the same rows from the same database file and writing them as
// text, and the ZIP of the text files against zlib deflating the same files
// at the same level, in one run. Prints both rates and their ratios
// (targets: export at least 0.5, ZIP at least 0.8 of the baseline's speed).
// Then times the bar-code refresh kp_RefreshPosPtypeSysCode (run before every
// export) on the grown store, and prints how many bar codes it kept and a
// digest of them, so that a change to the procedure can be checked to keep
// its result.
//
//   bench_package [goods]    (default 100000; the demo store has 200)
#include <sqlite3.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../demo_store.h"
#include "db/connection.h"
#include "plugin/transport_public.h"

namespace {
namespace fs = std::filesystem;
using namespace tillbase;
using namespace tillbase::plugin;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// SQLite's collation stand-in for the engine's TSQL (ASCII case only).
void AddTsqlCollation(sqlite3* db) {
  sqlite3_create_collation(
      db, "TSQL", SQLITE_UTF8, nullptr, [](void*, int n1, const void* a, int n2, const void* b) {
        const int c = sqlite3_strnicmp(static_cast<const char*>(a), static_cast<const char*>(b),
                                       std::min(n1, n2));
        return c != 0 ? c : n1 - n2;
      });
}

const std::vector<std::string> kViews = {"PosPtypeView",          "PosBarCodeView",
                                         "PosPtypeColorSizeView", "PosPtypePriceView",
                                         "PosGoodsStocksView",    "PosGoodsStocksDetailView"};

// The six views written as plain SQLite over the stored tables.
const std::vector<std::string> kBaselineQueries = {
    "SELECT typeId, ParId, leveal, sonnum, usercode, FullName, Name, PyCode, Standard, Type, Area, "
    "Unit1, BarCode, PrePrice1, PrePrice2, PrePrice3, RecPrice, DisRecPrice, CostMode, "
    "SizeGroupID, "
    "SeasonID, BrandID, SaleTrait, IsStop, deleted FROM ptype WHERE deleted = 0 AND sonnum = 0 "
    "ORDER BY typeId",
    "SELECT s.SysCode, s.ptypeid, s.colorid, s.sizeid, p.usercode, p.FullName, p.PrePrice1 "
    "FROM PosPtypeSysCode s JOIN ptype p ON p.typeId = s.ptypeid WHERE p.deleted = 0 "
    "ORDER BY s.ptypeid",
    "SELECT cs.ptypeid, cs.colorid, c.usercode, c.FullName, cs.sizeid, s.usercode, s.FullName, "
    "s.OrderNum, cs.BarCode FROM PtypeColorSize cs JOIN ColorType c ON c.ColorID = cs.colorid "
    "JOIN SizeType s ON s.SizeID = cs.sizeid ORDER BY cs.ptypeid",
    "SELECT p.typeId, k.typeId, CASE WHEN sp.ptypeid IS NULL THEN p.PrePrice1 ELSE sp.RetailPrice "
    "END, CASE WHEN sp.ptypeid IS NULL THEN p.PrePrice2 ELSE sp.VipPrice END, CASE WHEN "
    "sp.ptypeid IS NULL THEN 1 ELSE sp.Discount END, p.DisRecPrice FROM ptype p JOIN ktype k ON "
    "k.sonnum = 0 AND k.deleted = 0 AND (k.KType & 6) <> 0 LEFT JOIN ShopPrice sp ON sp.ptypeid = "
    "p.typeId AND sp.ktypeid = k.typeId WHERE p.sonnum = 0 AND p.deleted = 0 ORDER BY p.typeId",
    "SELECT ktypeid, ptypeid, SUM(qty), SUM(total) FROM goodsstocks GROUP BY ktypeid, ptypeid "
    "ORDER BY ktypeid",
    "SELECT ktypeid, ptypeid, colorid, sizeid, qty FROM goodsstocks ORDER BY ktypeid",
};

// SQLite's own export: every column as its text, the same separators.
size_t BaselineExport(const std::string& db_file, const std::string& out_dir) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot open " + db_file);
  }
  // The stored tables name the engine's collation; SQLite's own
  // case-insensitive comparison stands in for it.
  AddTsqlCollation(db);
  size_t rows = 0;
  for (size_t v = 0; v < kViews.size(); ++v) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kBaselineQueries[v].c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("baseline query: ") + sqlite3_errmsg(db));
    }
    std::ofstream out(out_dir + "/" + kViews[v] + ".txt", std::ios::binary | std::ios::trunc);
    std::string line;
    const int columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      line.clear();
      for (int c = 0; c < columns; ++c) {
        if (c > 0) line += "@~@~@";
        const unsigned char* text = sqlite3_column_text(stmt, c);
        if (text != nullptr) line.append(reinterpret_cast<const char*>(text));
      }
      line += "\r\n";
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
      ++rows;
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return rows;
}

// zlib at level 6 over the same files, raw deflate streams written to one
// output file.
void BaselineDeflate(const std::string& dir, const std::string& out_file) {
  std::ofstream out(out_file, std::ios::binary | std::ios::trunc);
  std::vector<unsigned char> in_buf(1 << 16), out_buf(1 << 16);
  for (const std::string& view : kViews) {
    std::ifstream in(dir + "/" + view + ".txt", std::ios::binary);
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    int flush = Z_NO_FLUSH;
    do {
      in.read(reinterpret_cast<char*>(in_buf.data()), static_cast<std::streamsize>(in_buf.size()));
      z.avail_in = static_cast<uInt>(in.gcount());
      z.next_in = in_buf.data();
      flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
      do {
        z.avail_out = static_cast<uInt>(out_buf.size());
        z.next_out = out_buf.data();
        deflate(&z, flush);
        out.write(reinterpret_cast<char*>(out_buf.data()),
                  static_cast<std::streamsize>(out_buf.size() - z.avail_out));
      } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
  }
}

size_t CountRows(const std::string& dir) {
  size_t rows = 0;
  for (const std::string& view : kViews) {
    std::ifstream in(dir + "/" + view + ".txt", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) ++rows;
  }
  return rows;
}

uintmax_t Bytes(const std::string& dir) {
  uintmax_t n = 0;
  for (const std::string& view : kViews) n += fs::file_size(dir + "/" + view + ".txt");
  return n;
}

// The rows of PosPtypeSysCode and an FNV-1a digest of them in bar-code order.
std::pair<size_t, uint64_t> SysCodeDigest(const std::string& db_file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot open " + db_file);
  }
  AddTsqlCollation(db);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT SysCode, ptypeid, colorid, sizeid, Source FROM PosPtypeSysCode "
                         "ORDER BY SysCode",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("digest query: ") + sqlite3_errmsg(db));
  }
  size_t rows = 0;
  uint64_t h = 1469598103934665603ull;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0; c < 5; ++c) {
      const unsigned char* text = sqlite3_column_text(stmt, c);
      for (const unsigned char* p = text; p != nullptr && *p != 0; ++p) {
        h = (h ^ *p) * 1099511628211ull;
      }
      h = (h ^ '|') * 1099511628211ull;
    }
    ++rows;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return {rows, h};
}

}  // namespace

int main(int argc, char** argv) {
  const int goods = argc > 1 ? std::max(200, std::atoi(argv[1])) : 100000;
  const int copies = goods / 200;  // the demo store's goods, copied
  std::string root = (fs::temp_directory_path() / "tillbase-bench-package-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return 1;
  const std::string data_dir = root + "/engine";
  const std::string db_file = root + "/shop.mdf";
  const std::string baseline_dir = root + "/baseline";
  fs::create_directories(baseline_dir);

  try {
    db::DriverSettings driver;
    driver.data_dir = data_dir;
    {
      db::Connection c(driver);
      c.SetProperty("Initial Catalog", "master");
      c.SetProperty("User Id", "sa");
      c.SetProperty("PASSWORD", "bench");
      c.SetCommandTimeout(0);
      c.Open();
      bench::RestoreDemoStore(c, root);
      const auto t = Clock::now();
      c.Execute(
          "USE shop "
          "CREATE TABLE BenchCopies (n int NOT NULL PRIMARY KEY) "
          "DECLARE @i int SET @i = 1 "
          "WHILE @i < " +
          std::to_string(copies) +
          " BEGIN INSERT INTO BenchCopies VALUES (@i) SET @i = @i + 1 END "
          "INSERT INTO ptype (typeId, ParId, leveal, sonnum, usercode, FullName, Name, PyCode, "
          "Standard, Type, Area, Unit1, BarCode, PrePrice1, PrePrice2, PrePrice3, RecPrice, "
          "DisRecPrice, CostMode, SizeGroupID, SeasonID, BrandID, SaleTrait, IsStop, deleted) "
          "SELECT p.typeId + '-' + CAST(c.n AS varchar(10)), p.ParId, p.leveal, p.sonnum, "
          "p.usercode + '-' + CAST(c.n AS varchar(10)), p.FullName, p.Name, p.PyCode, p.Standard, "
          "p.Type, p.Area, p.Unit1, p.BarCode, p.PrePrice1, p.PrePrice2, p.PrePrice3, p.RecPrice, "
          "p.DisRecPrice, p.CostMode, p.SizeGroupID, p.SeasonID, p.BrandID, p.SaleTrait, p.IsStop, "
          "p.deleted FROM ptype p CROSS JOIN BenchCopies c WHERE p.sonnum = 0 "
          "INSERT INTO PtypeColorSize (ptypeid, colorid, sizeid, BarCode) "
          "SELECT cs.ptypeid + '-' + CAST(c.n AS varchar(10)), cs.colorid, cs.sizeid, "
          "CASE WHEN cs.BarCode = '' THEN '' ELSE cs.BarCode + '-' + CAST(c.n AS varchar(10)) END "
          "FROM PtypeColorSize cs CROSS JOIN BenchCopies c "
          "INSERT INTO PosPtypeSysCode (SysCode, ptypeid, colorid, sizeid) "
          "SELECT s.SysCode + '-' + CAST(c.n AS varchar(10)), s.ptypeid + '-' + CAST(c.n AS "
          "varchar(10)), s.colorid, s.sizeid FROM PosPtypeSysCode s CROSS JOIN BenchCopies c "
          "INSERT INTO goodsstocks (ktypeid, ptypeid, colorid, sizeid, qty, total) "
          "SELECT g.ktypeid, g.ptypeid + '-' + CAST(c.n AS varchar(10)), g.colorid, g.sizeid, "
          "g.qty, g.total FROM goodsstocks g CROSS JOIN BenchCopies c");
      std::printf("demo store grown to %d goods in %.1f s\n", goods, Seconds(t));
    }

    // The commands as PreparePackage builds them. PreparePackage itself
    // would also run the bar-code refresh, which is not what is measured
    // here (its rows were grown with the others above).
    ExportOptions options;
    options.driver = driver;
    const std::string work = root + "/host/DATA/ZipDBDataTemp";
    std::vector<ExportCommand> commands;
    for (const std::string& v : kViews) {
      commands.push_back(
          BuildExportCommand(v, ViewTail(v), "shop", "(local)", "bench", work + "/"));
    }
    fs::create_directories(work);

    // Both sides three times, taking turns; the best time of each counts.
    double export_s = 1e300, baseline_export_s = 1e300, zip_s = 1e300, zlib_s = 1e300;
    size_t baseline_rows = 0;
    for (int round = 0; round < 3; ++round) {
      auto t = Clock::now();
      for (const ExportCommand& c : commands) {
        const auto one = Clock::now();
        RunAndWait(c, options);
        if (round == 0)
          std::printf("  %-26s %.3f s\n", fs::path(c.output_file).filename().c_str(), Seconds(one));
      }
      export_s = std::min(export_s, Seconds(t));
      t = Clock::now();
      baseline_rows = BaselineExport(db_file, baseline_dir);
      baseline_export_s = std::min(baseline_export_s, Seconds(t));
      t = Clock::now();
      if (!ZipFiles(kViews, work, root + "/package.zip")) {
        throw std::runtime_error("ZipFiles failed");
      }
      zip_s = std::min(zip_s, Seconds(t));
      t = Clock::now();
      BaselineDeflate(work, root + "/deflated.bin");
      zlib_s = std::min(zlib_s, Seconds(t));
    }
    const size_t rows = CountRows(work);
    const double mb = static_cast<double>(Bytes(work)) / 1e6;
    std::printf("rows: %zu exported, %zu by the baseline; %.1f MB of text\n", rows, baseline_rows,
                mb);
    std::printf("export: %.3f s (%.0f rows/s); sqlite3: %.3f s (%.0f rows/s)\n", export_s,
                static_cast<double>(rows) / export_s, baseline_export_s,
                static_cast<double>(baseline_rows) / baseline_export_s);
    std::printf("zip:    %.3f s (%.1f MB/s); zlib:    %.3f s (%.1f MB/s); package %.1f MB\n", zip_s,
                mb / zip_s, zlib_s, mb / zlib_s,
                static_cast<double>(fs::file_size(root + "/package.zip")) / 1e6);
    std::printf("ratio export/sqlite3 (speed) = %.2f   (target >= 0.5)\n",
                baseline_export_s / export_s);
    std::printf("ratio zip/zlib (speed)       = %.2f   (target >= 0.8)\n", zlib_s / zip_s);

    // The bar-code refresh that PreparePackage runs before the export, on
    // the grown store (no baseline: its time is reported as it is).
    {
      db::Connection c(driver);
      c.SetProperty("Initial Catalog", "shop");
      c.SetProperty("User Id", "sa");
      c.SetProperty("PASSWORD", "bench");
      c.SetCommandTimeout(0);
      c.Open();
      const auto t = Clock::now();
      c.Execute("EXEC kp_RefreshPosPtypeSysCode");
      const double refresh_s = Seconds(t);
      c.Close();
      const auto [codes, digest] = SysCodeDigest(db_file);
      std::printf(
          "refresh: %.3f s at %d goods (kp_RefreshPosPtypeSysCode; %zu bar codes, digest "
          "%016llx)\n",
          refresh_s, goods, codes, static_cast<unsigned long long>(digest));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_package: %s\n", e.what());
    fs::remove_all(root);
    return 1;
  }
  fs::remove_all(root);
  return 0;
}
