// The sales upload under load: `bills` bills of `lines` lines each through
// ProcessBillDetail over loopback (HTTP server and client in this process),
// on the demonstration account set restored from its template backup:
//   - without the audit (the account set without Kp_AuditPosBill: the first
//     audit fails and ends the audits), CanRepeat 1 and CanRepeat 0 (with
//     the repeat check of every bill);
//   - with the audit of every bill.
// The baseline, measured in the same run: the same rows inserted with raw
// SQLite into tables of the same columns, prepared statements in one
// transaction, in a WAL file like the engine's. Prints seconds per upload
// and the ratio against the baseline (target for the batch without the
// audit: at most 2). Every upload is checked: all bills written once.
//
//   bench_upload [bills] [lines per bill] [passes]    (defaults 1000, 5, 3)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../demo_store.h"
#include "../session_bench_support.h"
#include "engine/engine.h"
#include "rpc/client.h"
#include "rpc/http_server.h"
#include "server/session/session_object.h"
#include "server/session/session_server.h"
#include "shared/data_packet.h"

namespace {

using namespace tillbase;
namespace fs = std::filesystem;
using bench::BenchClock;
using bench::Median;
using bench::Seconds;

// Every check in this program ends here: the message goes to stderr and the process exits with
// status 1.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_upload: %s\n", what.c_str());
  std::exit(1);
}

// Text fields get size 50; all other types get size 0.
PacketField Field(const char* name, int type) {
  PacketField f;
  f.name = name;
  f.data_type = type;
  f.size = type == 1 ? 50 : 0;
  return f;
}

constexpr int kText = 1, kInt = 3, kFloat = 6;

// One upload: headers of till `pos`, codes 1..bills, each with `lines` lines.
Variant OwnerData(const std::string& pos, int bills, int lines, int can_repeat) {
  // The fields are added in the same order as each row's values below, so their positions must
  // stay in step.
  DataPacket headers;
  const std::pair<const char*, int> header_fields[] = {
      {"BillCode", kText},        {"Btypeid", kText},        {"Ktypeid", kText},
      {"Cashier", kText},         {"SalesMan", kText},       {"VipCardid", kInt},
      {"Total", kFloat},          {"BillDiscount", kFloat},  {"Efface", kFloat},
      {"FinallyTotal", kFloat},   {"PosID", kText},          {"SaleDate", kText},
      {"SaleTime", kText},        {"Draft", kInt},           {"DraftVchcode", kInt},
      {"CashSum", kFloat},        {"CreditSum", kFloat},     {"ReplaceCashSum", kFloat},
      {"SaveAccountSum", kFloat}, {"ChangeSum", kFloat},     {"VipIntegral", kFloat},
      {"BackGoodsVchCode", kInt}, {"SGCXBillID", kFloat},    {"RetReplaceCashSum", kFloat},
      {"IsUpSend", kInt},         {"UpLoadPosVchCode", kInt}};
  for (const auto& [name, type] : header_fields) headers.fields.push_back(Field(name, type));
  DataPacket rows;
  const std::pair<const char*, int> line_fields[] = {
      {"PtypeID", kText},       {"ColorID", kInt},         {"SizeID", kInt},
      {"Qty", kFloat},          {"RetailPrice", kFloat},   {"DisCount", kFloat},
      {"DisCountRate", kFloat}, {"Price", kFloat},         {"Sum", kFloat},
      {"IsPresent", kInt},      {"CXBillID", kText},       {"CXJFXS", kFloat},
      {"IsUpSend", kInt},       {"UpLoadPosVchCode", kInt}};
  for (const auto& [name, type] : line_fields) rows.fields.push_back(Field(name, type));
  // With the default 5 lines, total = 12.5 × 5 = 62.5, the sum of five lines at 12.5 each.
  for (int32_t code = 1; code <= bills; ++code) {
    PacketRow h;
    const double total = 12.5 * lines;
    // Values follow header_fields in order; the last one, UpLoadPosVchCode, is the bill's code.
    h.values = {Variant("XS-" + std::to_string(code)),
                Variant("00001"),
                Variant("K01"),
                Variant("00000"),
                Variant("00000"),
                Variant(int32_t(0)),
                Variant(total),
                Variant(0.0),
                Variant(0.0),
                Variant(total),
                Variant(pos),
                Variant("2026-12-13"),
                Variant("10:00:00"),
                Variant(int32_t(0)),
                Variant(int32_t(0)),
                Variant(total),
                Variant(0.0),
                Variant(0.0),
                Variant(0.0),
                Variant(0.0),
                Variant(0.0),
                Variant(int32_t(0)),
                Variant(0.0),
                Variant(0.0),
                Variant(int32_t(0)),
                Variant(code)};
    headers.rows.push_back(std::move(h));
    for (int l = 0; l < lines; ++l) {
      PacketRow r;
      // The last value is the bill's code, the same value as its header's UpLoadPosVchCode.
      r.values = {Variant("P" + std::to_string(l)),
                  Variant(int32_t(0)),
                  Variant(int32_t(0)),
                  Variant(1.0),
                  Variant(12.5),
                  Variant(0.0),
                  Variant(1.0),
                  Variant(12.5),
                  Variant(12.5),
                  Variant(int32_t(0)),
                  Variant(""),
                  Variant(0.0),
                  Variant(int32_t(0)),
                  Variant(code)};
      rows.rows.push_back(std::move(r));
    }
  }
  // Options are a single row: the checker's name and CanRepeat.
  DataPacket options;
  options.fields = {Field("SZCHECKMAN", kText), Field("CanRepeat", kInt)};
  PacketRow o;
  o.values = {Variant("bench"), Variant(int32_t(can_repeat))};
  options.rows.push_back(std::move(o));
  // The packets go in a fixed order: headers, then lines, then options.
  return VarArrayOf({headers.ToVariant(), rows.ToVariant(), options.ToVariant()});
}

// The same rows with raw SQLite; seconds.
double RawSqlite(sqlite3* db, int bills, int lines) {
  auto start = BenchClock::now();
  // BEGIN IMMEDIATE takes the write lock at the start, and all bills share one transaction.
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_stmt* header = nullptr;
  sqlite3_stmt* line = nullptr;
  // ?2 is bound once and used for Total, FinallyTotal and CashSum.
  sqlite3_prepare_v2(db,
                     "INSERT INTO SaleIndex (BillCode, Btypeid, Ktypeid, Cashier, SalesMan, "
                     "VipCardid, Total, BillDiscount, Efface, FinallyTotal, PosID, SaleDate, "
                     "SaleTime, Draft, DraftVchcode, CashSum, CreditSum, ReplaceCashSum, "
                     "SaveAccountSum, ChangeSum, VipIntegral, BackGoodsVchCode, SGCXBillID, "
                     "RetReplaceCashSum, IsUpSend, UpLoadPosVchCode) VALUES (?1, '00001', 'K01', "
                     "'00000', '00000', 0, ?2, 0, 0, ?2, 'RAW', '2026-12-13', '10:00:00', 0, 0, "
                     "?2, 0, 0, 0, 0, 0, 0, 0, 0, 0, ?3)",
                     -1, &header, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO SaleList (PosVchcode, PtypeID, ColorID, SizeID, Qty, "
                     "RetailPrice, DisCount, DisCountRate, Price, Sum, IsPresent, CXBillID, "
                     "CXJFXS, IsUpSend, UpLoadPosVchCode) VALUES (?1, ?2, 0, 0, 1, 12.5, 0, 1, "
                     "12.5, 12.5, 0, '', 0, 0, ?3)",
                     -1, &line, nullptr);
  for (int code = 1; code <= bills; ++code) {
    const std::string bill_code = "XS-" + std::to_string(code);
    // SQLITE_TRANSIENT makes SQLite copy the text, since bill_code is destroyed at the end of the
    // iteration.
    sqlite3_bind_text(header, 1, bill_code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(header, 2, 12.5 * lines);
    sqlite3_bind_int(header, 3, code);
    if (sqlite3_step(header) != SQLITE_DONE) Fail(sqlite3_errmsg(db));
    // reset lets the statement run again. Its bindings stay, but all of them are bound again on
    // each use.
    sqlite3_reset(header);
    // This is the header's Vchcode (INTEGER PRIMARY KEY), read after the step; it links the bill's
    // lines through PosVchcode.
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
    for (int l = 0; l < lines; ++l) {
      const std::string ptype = "P" + std::to_string(l);
      sqlite3_bind_int64(line, 1, id);
      sqlite3_bind_text(line, 2, ptype.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(line, 3, code);
      if (sqlite3_step(line) != SQLITE_DONE) Fail(sqlite3_errmsg(db));
      sqlite3_reset(line);
    }
  }
  sqlite3_finalize(header);
  sqlite3_finalize(line);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int bills = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int lines = argc > 2 ? std::atoi(argv[2]) : 5;
  // passes is at least 1. Zero lines are allowed, and then only headers are sent.
  const int passes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  if (bills <= 0 || lines < 0) Fail("usage: bench_upload [bills] [lines per bill] [passes]");

  // The directory is named after the process id; anything left there is removed first.
  const fs::path dir = fs::temp_directory_path() / ("bench_upload_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    engine::EngineOptions engine_options;
    engine_options.data_dir = dir.string();
    auto engine = engine::Engine::Open(engine_options);
    auto master = engine->Connect({});
    for (const char* db : {"UploadAudit", "UploadPlain"}) {
      engine::BatchResult r = master->ExecuteBatch(bench::RestoreDemoStatement(db, dir.string()));
      if (r.HasError()) Fail("restore: " + r.FirstError()->text);
    }
    // Only UploadPlain loses the procedure; UploadAudit keeps it.
    engine::BatchResult r = master->ExecuteBatch("USE UploadPlain DROP PROCEDURE Kp_AuditPosBill");
    if (r.HasError()) Fail("drop: " + r.FirstError()->text);
  }

  sqlite3* raw = nullptr;
  if (sqlite3_open((dir / "raw.sqlite").c_str(), &raw) != SQLITE_OK) Fail("raw database");
  // The tables are made once, and every RawSqlite call adds to them: bills × (1 + lines) rows,
  // e.g. 6000 with the defaults, so they grow from pass to pass.
  sqlite3_exec(raw,
               "PRAGMA journal_mode=WAL;"
               "CREATE TABLE SaleIndex (Vchcode INTEGER PRIMARY KEY, BillCode TEXT, Btypeid TEXT, "
               "Ktypeid TEXT, Cashier TEXT, SalesMan TEXT, VipCardid INT, Total NUMERIC, "
               "BillDiscount NUMERIC, Efface NUMERIC, FinallyTotal NUMERIC, PosID TEXT, SaleDate "
               "TEXT, SaleTime TEXT, Draft INT, DraftVchcode INT, CashSum NUMERIC, CreditSum "
               "NUMERIC, ReplaceCashSum NUMERIC, SaveAccountSum NUMERIC, ChangeSum NUMERIC, "
               "VipIntegral NUMERIC, BackGoodsVchCode INT, SGCXBillID REAL, RetReplaceCashSum "
               "NUMERIC, IsUpSend INT, UpLoadPosVchCode INT);"
               "CREATE INDEX ix_pos ON SaleIndex (PosID, UpLoadPosVchCode);"
               "CREATE TABLE SaleList (ID INTEGER PRIMARY KEY, PosVchcode INT, PtypeID TEXT, "
               "ColorID INT, SizeID INT, Qty NUMERIC, RetailPrice NUMERIC, DisCount NUMERIC, "
               "DisCountRate NUMERIC, Price NUMERIC, Sum NUMERIC, IsPresent INT, CXBillID TEXT, "
               "CXJFXS NUMERIC, IsUpSend INT, UpLoadPosVchCode INT);"
               "CREATE INDEX ix_vch ON SaleList (PosVchcode);",
               nullptr, nullptr, nullptr);

  int status = 0;
  {
    bench::LoopbackServer server(bench::EmbeddedServerOptions(dir));
    rpc::Client client(server.ClientOptions());
    rpc::RemoteObject object(client);
    // ConnectDB comes before any ChangeDB the run lambda makes.
    object.Invoke("ConnectDB", {Variant("BENCH"), Variant("127.0.0.1")});

    // Each upload uses a new till id ("B0", "B1", …), so codes 1..bills never come twice from the
    // same till.
    int upload = 0;
    // One upload into `db`; seconds. Fails the run unless every bill was
    // written.
    auto run = [&](const char* db, int can_repeat) {
      object.Invoke("ChangeDB", {Variant(db)});
      // The packet is built before the clock starts; only the call is timed.
      const Variant data = OwnerData("B" + std::to_string(upload++), bills, lines, can_repeat);
      auto start = BenchClock::now();
      rpc::InvokeResult r =
          object.Invoke("ProcessBillDetail", {Variant(int32_t(0)), Variant(false), data});
      const double s = Seconds(start);
      if (!r.Succeeded()) Fail("ProcessBillDetail: " + (r.error ? r.error->description : ""));
      std::string written;
      for (const auto& [name, value] : r.out_values) {
        if (name == "vOutParams") written = VarToStr(value);
      }
      // vOutParams must hold exactly one comma per bill, e.g. 1000 for 1000 bills.
      if (std::count(written.begin(), written.end(), ',') != bills) Fail("bills missing");
      return s;
    };

    // One upload and one raw insert warm up first and are not recorded.
    run("UploadPlain", 1);  // warm
    RawSqlite(raw, bills, lines);
    std::vector<double> base, plain, checked, audited;
    // The four measurements alternate within each pass, so a change in load reaches all of them
    // alike.
    for (int pass = 0; pass < passes; ++pass) {
      base.push_back(RawSqlite(raw, bills, lines));
      plain.push_back(run("UploadPlain", 1));
      checked.push_back(run("UploadPlain", 0));
      audited.push_back(run("UploadAudit", 0));
    }
    // Each ratio divides a median by the raw SQLite median.
    const double b = Median(base);
    std::printf("upload of %d bills x %d lines, median of %d passes\n", bills, lines, passes);
    std::printf("  raw SQLite, one transaction     %8.3f s\n", b);
    std::printf("  ProcessBillDetail, no audit     %8.3f s   ratio %.2f (target <= 2)\n",
                Median(plain), Median(plain) / b);
    std::printf("    with the repeat check         %8.3f s   ratio %.2f\n", Median(checked),
                Median(checked) / b);
    std::printf("  ProcessBillDetail with audit    %8.3f s   ratio %.2f\n", Median(audited),
                Median(audited) / b);
  }
  // The raw database is closed after the server's scope ends; remove_all passes in ec, so an error
  // while cleaning up does not throw.
  sqlite3_close(raw);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
