// The sales upload (ProcessBillDetail, ProcessBill, ForceCloseExpireAr) and
// the stock-count upload (SaveDlyChecked) against an account set of the
// embedded engine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "server/session/account_set_fixture.h"
#include "server/session/bill_fields.h"

namespace tillbase::session {
namespace {

// A bill header as a till sends it; the fields the tests do not vary keep
// plain values.
struct Header {
  // PosID and the till's own bill number in UpLoadPosVchCode (code here) are what the repeat check
  // keys on. Another till may reuse a code.
  std::string pos_id = "POS01";
  int32_t code = 0;
  std::string bill_code = "XS";
  double total = 10;
  double vip_integral = 0;
  double sgcx = 0;
};

struct Line {
  int32_t code = 0;
  std::string ptype = "P001";
  // A line is tied to its bill only through code, which fills UpLoadPosVchCode.
  double qty = 1;
};

PacketField Field(const char* name, int type, int size = 0) {
  PacketField f;
  f.name = name;
  f.data_type = type;
  f.size = size;
  return f;
}

// The row carries only its values in field order.
PacketRow Unchanged(std::vector<Variant> values) {
  PacketRow row;
  row.values = std::move(values);
  return row;
}

// The fields and each row's values must line up position by position: 26 fields, 26 values. Total
// is used for FinallyTotal and CashSum too, and the last value is the bill's code in
// UpLoadPosVchCode.
Variant HeaderPacket(const std::vector<Header>& headers) {
  DataPacket p;
  for (const char* text : {"BillCode", "Btypeid", "Ktypeid", "Cashier", "SalesMan"}) {
    p.fields.push_back(Field(text, ftString, 50));
  }
  p.fields.push_back(Field("VipCardid", ftInteger));
  for (const char* f : {"Total", "BillDiscount", "Efface", "FinallyTotal"}) {
    p.fields.push_back(Field(f, ftFloat));
  }
  for (const char* text : {"PosID", "SaleDate", "SaleTime"}) {
    p.fields.push_back(Field(text, ftString, 20));
  }
  for (const char* i : {"Draft", "DraftVchcode"}) p.fields.push_back(Field(i, ftInteger));
  for (const char* f :
       {"CashSum", "CreditSum", "ReplaceCashSum", "SaveAccountSum", "ChangeSum", "VipIntegral"}) {
    p.fields.push_back(Field(f, ftFloat));
  }
  p.fields.push_back(Field("BackGoodsVchCode", ftInteger));
  p.fields.push_back(Field("SGCXBillID", ftFloat));
  p.fields.push_back(Field("RetReplaceCashSum", ftFloat));
  p.fields.push_back(Field("IsUpSend", ftInteger));
  p.fields.push_back(Field("UpLoadPosVchCode", ftInteger));
  for (const Header& h : headers) {
    PacketRow row;
    row.values = {Variant(h.bill_code), Variant("00001"),    Variant("00001"),
                  Variant("张三"),      Variant("00001"),    Variant(int32_t(0)),
                  Variant(h.total),     Variant(0.0),        Variant(0.0),
                  Variant(h.total),     Variant(h.pos_id),   Variant("2024-03-05"),
                  Variant("14:07:09"),  Variant(int32_t(0)), Variant(int32_t(0)),
                  Variant(h.total),     Variant(0.0),        Variant(0.0),
                  Variant(0.0),         Variant(0.0),        Variant(h.vip_integral),
                  Variant(int32_t(0)),  Variant(h.sgcx),     Variant(0.0),
                  Variant(int32_t(0)),  Variant(h.code)};
    p.rows.push_back(std::move(row));
  }
  return p.ToVariant();
}

Variant LinePacket(const std::vector<Line>& lines) {
  DataPacket p;
  p.fields = {Field("PtypeID", ftString, 50),  Field("ColorID", ftInteger),
              Field("SizeID", ftInteger),      Field("Qty", ftFloat),
              Field("RetailPrice", ftFloat),   Field("DisCount", ftFloat),
              Field("DisCountRate", ftFloat),  Field("Price", ftFloat),
              Field("Sum", ftFloat),           Field("IsPresent", ftInteger),
              Field("CXBillID", ftString, 50), Field("CXJFXS", ftFloat),
              Field("IsUpSend", ftInteger),    Field("UpLoadPosVchCode", ftInteger)};
  for (const Line& l : lines) {
    PacketRow row;
    // The 14 values follow the field order above. Sum is 10 × qty, so a line with qty 3 carries
    // 30.
    row.values = {Variant(l.ptype),      Variant(int32_t(0)), Variant(int32_t(0)), Variant(l.qty),
                  Variant(10.0),         Variant(0.0),        Variant(1.0),        Variant(10.0),
                  Variant(10.0 * l.qty), Variant(int32_t(0)), Variant(""),         Variant(0.0),
                  Variant(int32_t(0)),   Variant(l.code)};
    p.rows.push_back(std::move(row));
  }
  return p.ToVariant();
}

// The options record; without `with_record` the packet has its fields only.
Variant OptionsPacket(int32_t can_repeat, const std::string& check_man = "admin",
                      bool with_record = true) {
  DataPacket p;
  p.fields = {Field("SZCHECKMAN", ftString, 50), Field("CanRepeat", ftInteger)};
  if (with_record) p.rows.push_back(Unchanged({Variant(check_man), Variant(can_repeat)}));
  return p.ToVariant();
}

Variant Upload(const std::vector<Header>& headers, const std::vector<Line>& lines,
               const Variant& options) {
  // ProcessBillDetail expects headers, lines and options as a three-element array in this order.
  return VarArrayOf({HeaderPacket(headers), LinePacket(lines), options});
}

// A bill per code, each with one line.
std::vector<Header> Bills(std::initializer_list<int32_t> codes) {
  std::vector<Header> headers;
  // Each header keeps the default till POS01 and differs only in its code.
  for (int32_t code : codes) headers.push_back({.code = code});
  return headers;
}
std::vector<Line> OneLineEach(const std::vector<Header>& headers) {
  std::vector<Line> lines;
  for (const Header& h : headers) lines.push_back({.code = h.code});
  return lines;
}

class UploadTest : public fixture::AccountSetTest {
 protected:
  struct Result {
    // Both lists end every code with a comma, as in "12,15,", and are empty when they hold no
    // code.
    std::string value;    // the codes skipped as repeats
    std::string written;  // vOutParams: the codes written
  };
  Result Process(const Variant& owner_data) {
    rpc::InvokeResult r =
        Ok("ProcessBillDetail", {Variant(int32_t(0)), Variant(false), owner_data});
    return {VarToStr(r.retval), VarToStr(Out(r, "vOutParams"))};
  }
  std::string Error(const Variant& owner_data) {
    return ErrorOf("ProcessBillDetail", {Variant(int32_t(0)), Variant(false), owner_data});
  }
  std::vector<std::vector<std::string>> Query(const std::string& sql) {
    Ok("OpenSQL", {Variant(sql)});
    return Rows("pv_qry_Open");
  }
  std::string Scalar(const std::string& sql) {
    auto rows = Query(sql);
    // "(none)" tells an empty result apart from a row whose first column reads as empty text.
    return rows.empty() || rows[0].empty() ? "(none)" : rows[0][0];
  }
  // Replaces the audit by one that logs its calls and refuses call `fail_at`.
  void LoggingAudit(int fail_at = 0) {
    // The table is created only when absent, so calling LoggingAudit again keeps the earlier log.
    Sql("IF OBJECT_ID('audit_log') IS NULL CREATE TABLE audit_log (n int IDENTITY(1,1), vch int, "
        "man varchar(50))");
    // The check runs after the insert, so the count is at least 1 there. fail_at 0 never refuses,
    // and fail_at 2 refuses the second audit call.
    ReplaceProc("Kp_AuditPosBill",
                "CREATE PROCEDURE Kp_AuditPosBill @VCHCODE int, @SZCHECKMAN varchar(50) = '' AS "
                "BEGIN INSERT INTO audit_log (vch, man) VALUES (@VCHCODE, @SZCHECKMAN) "
                "IF (SELECT COUNT(*) FROM audit_log) = " +
                    std::to_string(fail_at) + " RAISERROR('audit refused', 16, 1) RETURN 0 END");
  }
};

TEST_F(UploadTest, RepeatsAreSkippedUnlessTheOptionsAllowThem) {
  LoggingAudit();
  EXPECT_EQ(Process(Upload(Bills({13}), OneLineEach(Bills({13})), OptionsPacket(0))).written,
            "13,");
  const auto bills = Bills({12, 13, 15});
  Result r = Process(Upload(bills, OneLineEach(bills), OptionsPacket(0)));
  EXPECT_EQ(r.written, "12,15,");
  // Bill 13 from POS01 was already written by the first call, so it lands in the skipped list
  // while 12 and 15 are written.
  EXPECT_EQ(r.value, "13,");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TillbaseSaleIndex WHERE UpLoadPosVchCode = 13"), "1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TillbaseSaleList WHERE UpLoadPosVchCode = 13"), "1");
  // Another till's bill 13 is no repeat.
  std::vector<Header> other = {{.pos_id = "POS02", .code = 13}};
  EXPECT_EQ(Process(Upload(other, {}, OptionsPacket(0))).written, "13,");
  // CanRepeat 1 writes the same bill again.
  r = Process(Upload(Bills({13}), OneLineEach(Bills({13})), OptionsPacket(1)));
  EXPECT_EQ(r.written, "13,");
  EXPECT_EQ(r.value, "");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TillbaseSaleIndex WHERE PosID = 'POS01' AND "
                   "UpLoadPosVchCode = 13"),
            "2");
  // Every written bill was audited, by the checker of the options.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM audit_log WHERE man = 'admin'"), "5");
}

TEST_F(UploadTest, TwoHeadersWithOneCodeAreBothWrittenWithEveryLineOfThatCode) {
  std::vector<Header> headers = {{.code = 20, .bill_code = "A"}, {.code = 20, .bill_code = "B"}};
  std::vector<Line> lines = {
      {.code = 20, .ptype = "P001"}, {.code = 21}, {.code = 20, .ptype = "P002"}};
  Result r = Process(Upload(headers, lines, OptionsPacket(0)));
  // Both headers with code 20 are written. Each gets both lines of code 20, while the line with
  // code 21 has no header and shows in no joined row.
  EXPECT_EQ(r.written, "20,20,");
  EXPECT_EQ(r.value, "");
  auto rows = Query(
      "SELECT i.BillCode, l.PtypeID FROM TillbaseSaleIndex i JOIN TillbaseSaleList l ON "
      "l.PosVchcode = i.Vchcode ORDER BY i.Vchcode, l.ID");
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                      {"A", "P001"}, {"A", "P002"}, {"B", "P001"}, {"B", "P002"}}));
}

TEST_F(UploadTest, ValuesAreWrittenInTheirTemplateForms) {
  struct Case {
    double value;
    std::string total;     // numeric(18,4) column
    std::string integral;  // numeric(18,6) column
  };
  const Case cases[] = {{12.5, "12.5", "12.5"},
                        {100, "100", "100"},
                        {0.000001, "0", "1E-6"},
                        {-0.25, "-0.25", "-0.25"}};
  int32_t code = 100;
  for (const Case& c : cases) {
    ++code;
    // The bill code holds a quote, and SGCXBillID carries 1.5e20, which must come back as 1.5E20.
    std::vector<Header> h = {{.code = code,
                              .bill_code = "O'Brien",
                              .total = c.value,
                              .vip_integral = c.value,
                              .sgcx = 1.5e20}};
    ASSERT_EQ(Process(Upload(h, {}, OptionsPacket(1))).written, std::to_string(code) + ",");
    auto rows = Query(
        "SELECT BillCode, Total, VipIntegral, SGCXBillID FROM TillbaseSaleIndex "
        "WHERE UpLoadPosVchCode = " +
        std::to_string(code));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "O'Brien") << c.value;
    EXPECT_EQ(rows[0][1], c.total) << c.value;
    EXPECT_EQ(rows[0][2], c.integral) << c.value;
    EXPECT_EQ(rows[0][3], "1.5E20") << c.value;
  }
  // A header without lines writes its header row only.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TillbaseSaleList"), "0");
}

TEST_F(UploadTest, EmptyPacketsWriteNothingAndOptionsWithoutRecordCheckRepeats) {
  // With no header or line rows the call still succeeds and both lists are empty.
  Result r = Process(Upload({}, {}, OptionsPacket(1)));
  EXPECT_EQ(r.value, "");
  EXPECT_EQ(r.written, "");
  LoggingAudit();
  // Bill 7 is written here with CanRepeat 1, which makes it a repeat for the next call.
  Process(Upload(Bills({7}), {}, OptionsPacket(1)));
  // No options record: CanRepeat reads 0 and the checker the empty text.
  r = Process(Upload(Bills({7, 8}), {}, OptionsPacket(1, "x", false)));
  EXPECT_EQ(r.value, "7,");
  EXPECT_EQ(r.written, "8,");
  // Audit row 1 belongs to bill 7. Row 2 is bill 8's audit, which got the empty checker because
  // the options had no record.
  EXPECT_EQ(Scalar("SELECT man FROM audit_log WHERE n = 2"), "");
}

TEST_F(UploadTest, AFailingAuditEndsTheAuditsButNotTheUpload) {
  LoggingAudit(2);
  const auto bills = Bills({1, 2, 3});
  // The second audit raises an error. No third audit is logged, yet all three bills are written
  // and reported.
  Result r = Process(Upload(bills, OneLineEach(bills), OptionsPacket(0)));
  EXPECT_EQ(r.written, "1,2,3,");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TillbaseSaleIndex"), "3");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM audit_log"), "2");
}

TEST_F(UploadTest, TheRealAuditTurnsEachBillIntoAVoucherOnce) {
  const auto bills = Bills({41, 42});
  Process(Upload(bills, OneLineEach(bills), OptionsPacket(0)));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TillbaseSaleIndex WHERE AuditFlag = 1 AND AuditMan = "
                   "'admin'"),
            "2");
  // The real procedure marks both bills audited by the options' checker and adds one dlyndx row of
  // VchType 305 per bill.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM dlyndx WHERE VchType = 305"), "2");
}

TEST_F(UploadTest, AFailingBatchLeavesNothingOfTheUpload) {
  LoggingAudit();
  // The second bill's 60-character code exceeds the 50-character field. The error undoes the first
  // bill, its lines and its audit as well.
  std::vector<Header> headers = {{.code = 1}, {.code = 2, .bill_code = std::string(60, 'X')}};
  EXPECT_EQ(Error(Upload(headers, OneLineEach(headers), OptionsPacket(0))),
            "String or binary data would be truncated.");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TillbaseSaleIndex"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TillbaseSaleList"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM audit_log"), "0");
  // A field the packet lacks fails before anything runs.
  DataPacket lines;
  // A line packet with UpLoadPosVchCode only is rejected for the first field it lacks, before any
  // write.
  lines.fields = {Field("UpLoadPosVchCode", ftInteger)};
  lines.rows.push_back(Unchanged({Variant(int32_t(1))}));
  EXPECT_EQ(Error(VarArrayOf({HeaderPacket(Bills({1})), lines.ToVariant(), OptionsPacket(0)})),
            "Field 'PtypeID' not found");
}

TEST_F(UploadTest, ListsBeyondEightThousandCharactersAreWrittenAndReportedWhole) {
  LoggingAudit();
  std::vector<Header> headers;
  std::string expected;
  for (int32_t i = 0; i < 800; ++i) {
    // Each code has ten digits plus its comma, 11 characters, so 800 codes make 8800.
    headers.push_back({.code = 1000000000 + i});
    expected += std::to_string(1000000000 + i) + ",";
  }
  Result r = Process(Upload(headers, {}, OptionsPacket(0)));
  EXPECT_EQ(r.written.size(), 8800u);
  EXPECT_EQ(r.written, expected);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TillbaseSaleIndex"), "800");
  // Every new bill was audited: the identity list was not cut either.
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT vch) FROM audit_log"), "800");
  // The same 800 bills a second time are all repeats: the skipped list is the whole list, and
  // nothing is written.
  r = Process(Upload(headers, {}, OptionsPacket(0)));
  EXPECT_EQ(r.value, expected);
  EXPECT_EQ(r.written, "");
}

TEST_F(UploadTest, ProcessBillAcceptsAnythingAndForceCloseClearsTheGatheringDate) {
  rpc::InvokeResult r = Ok("ProcessBill", {Variant(int32_t(3)), Variant(true), Variant("x")});
  // ProcessBill leaves vOutParams empty whatever arguments it gets.
  EXPECT_TRUE(Out(r, "vOutParams").IsEmpty());
  Sql("INSERT INTO dlyndx (Date, VchType, GatheringDate) VALUES ('2024-03-05', 11, "
      "'2024-04-05')");
  const std::string vch = Scalar("SELECT MAX(VchCode) FROM dlyndx");
  EXPECT_EQ(Ok("ForceCloseExpireAr", {Variant(int32_t(std::stoi(vch)))}).retval, Variant(true));
  EXPECT_EQ(Scalar("SELECT GatheringDate FROM dlyndx WHERE VchCode = " + vch), "");
  // An unknown VchCode gives false.
  EXPECT_EQ(Ok("ForceCloseExpireAr", {Variant(int32_t(999999))}).retval, Variant(false));
}

// Stock-count lines in the layout of DlyCheckedFieldDefs.
Variant StockCountPacket(const std::vector<std::vector<Variant>>& rows, size_t fields = 18) {
  DataPacket p;
  for (size_t i = 0; i < fields; ++i) {
    const TBillFieldDef& def = DlyCheckedFieldDefs[i];
    p.fields.push_back(Field(std::string(def.FieldName).c_str(), def.DataType, def.Size));
  }
  for (const auto& values : rows) p.rows.push_back(Unchanged(values));
  return p.ToVariant();
}

std::vector<Variant> CountLine(int32_t vchcode, const std::string& ptype, double checked,
                               size_t fields = 18) {
  // The values follow DlyCheckedFieldDefs by position: CheckedNumber is at position 8, 10 ×
  // checked goes at 15 and OrderId is 3 at 17. resize cuts the line to the packet's field count.
  std::vector<Variant> v = {
      Variant(int32_t(0)), Variant(vchcode),      Variant("00001"),    Variant(ptype),
      Variant(int32_t(0)), Variant(""),           Variant(int32_t(0)), Variant(""),
      Variant(checked),    Variant(int32_t(0)),   Variant(int32_t(0)), Variant(int32_t(0)),
      Variant(5.0),        Variant("2024-03-05"), Variant(10.0),       Variant(10.0 * checked),
      Variant(8.0),        Variant(int32_t(3))};
  v.resize(fields);
  return v;
}

// The prefix SaveDlyChecked puts before the database's own message when a write fails.
constexpr const char* kCountFailed = "写入盘点单明细数据时发生错误，错误信息如下：\r   ";

TEST_F(UploadTest, StockCountLinesAreWrittenByPosition) {
  Sql("DELETE FROM DlyChecked");
  Variant packet = StockCountPacket(
      {CountLine(1001, "P'1", 2.5), CountLine(1001, "P2", 0.00002), CountLine(1002, "P3", 7)});
  EXPECT_EQ(Ok("SaveDlyChecked", {Variant(int32_t(0)), packet}).retval, Variant(true));
  EXPECT_EQ(Query("SELECT vchcode, PTypeID, CheckedNumber, OrderId FROM DlyChecked ORDER BY ID"),
            (std::vector<std::vector<std::string>>{
                {"1001", "P'1", "2.5", "3"}, {"1001", "P2", "0", "3"}, {"1002", "P3", "7", "3"}}));
}

TEST_F(UploadTest, StockCountFailuresLeaveNothing) {
  Sql("DELETE FROM DlyChecked");
  // A packet with no rows has no command to run, and the error carries the prefix.
  EXPECT_EQ(ErrorOf("SaveDlyChecked", {Variant(int32_t(0)), StockCountPacket({})}),
            std::string(kCountFailed) + "Command text was not set for the command object.");
  Variant packet = StockCountPacket(
      {CountLine(1, "P1", 1), CountLine(1, std::string(60, 'P'), 1), CountLine(1, "P3", 1)});
  EXPECT_EQ(ErrorOf("SaveDlyChecked", {Variant(int32_t(0)), packet}),
            std::string(kCountFailed) + "String or binary data would be truncated.");
  // The first line was valid, yet nothing of the failed call is kept.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DlyChecked"), "0");
  // A ten-field packet fails on definition index 10, the first one it lacks. This message has no
  // prefix.
  EXPECT_EQ(ErrorOf("SaveDlyChecked",
                    {Variant(int32_t(0)), StockCountPacket({CountLine(1, "P1", 1, 10)}, 10)}),
            "List index out of bounds (10)");
}

// The child side of the crash test below: one upload into the account set
// of the directory the parent names, announced on the parent's pipe just
// before it starts. Skipped when not started by the parent.
TEST(UploadCrashChild, UploadsOnce) {
  const char* dir = std::getenv("TILLBASE_UPLOAD_CRASH_DIR");
  // Only RunUploadChild sets these variables, so a normal test run skips this test.
  if (dir == nullptr) GTEST_SKIP() << "started by UploadTest.AnUploadKilledAnywhere...";
  const int ready_fd = std::atoi(std::getenv("TILLBASE_UPLOAD_CRASH_FD"));
  const std::string pos = std::getenv("TILLBASE_UPLOAD_CRASH_POS");
  ConnectSettings settings;
  settings.server_name = "(local)";
  settings.login_name = "sa";
  settings.windows_security = "False";
  settings.driver.data_dir = dir;
  SessionServer::Options o;
  o.home = dir;
  // The companion names no real program, and the no-op pause keeps the child from waiting on it.
  o.companion.program = "no-companion-in-this-test";
  o.companion.pause = [](std::chrono::milliseconds) {};
  o.load_settings = [settings] { return settings; };
  SessionServer server(o);
  SessionObject object(server);
  ASSERT_TRUE(InvokeByName(object, "ConnectDB", {Variant("C"), Variant("10.0.0.3")}).Succeeded());
  ASSERT_TRUE(InvokeByName(object, "ChangeDB", {Variant(fixture::kAccountSetDb)}).Succeeded());
  std::vector<Header> headers;
  // Twenty bills for the parent's till name, each with five lines: 100 lines in all.
  for (int32_t code = 1; code <= 20; ++code) headers.push_back({.pos_id = pos, .code = code});
  std::vector<Line> lines;
  for (const Header& h : headers) {
    for (int i = 0; i < 5; ++i) lines.push_back({.code = h.code});
  }
  const Variant data = Upload(headers, lines, OptionsPacket(0));
  // The byte is written once the packet is built and just before the upload starts, so the
  // parent's timing starts from there.
  ASSERT_EQ(::write(ready_fd, "R", 1), 1);
  rpc::InvokeResult r =
      InvokeByName(object, "ProcessBillDetail", {Variant(int32_t(0)), Variant(false), data});
  ASSERT_TRUE(r.Succeeded());
}

// Runs the child for till `pos`; kills it `kill_after` after it announced
// the upload (never when negative). The seconds from the announcement to
// the child's end.
double RunUploadChild(const std::string& dir, const std::string& pos,
                      std::chrono::microseconds kill_after) {
  int fds[2];
  // The pipe is created without close-on-exec, so the child inherits the write end whose number it
  // gets in TILLBASE_UPLOAD_CRASH_FD.
  EXPECT_EQ(::pipe(fds), 0);
  std::vector<std::string> env_text = {"TILLBASE_UPLOAD_CRASH_DIR=" + dir,
                                       "TILLBASE_UPLOAD_CRASH_FD=" + std::to_string(fds[1]),
                                       "TILLBASE_UPLOAD_CRASH_POS=" + pos};
  std::vector<char*> env;
  // The child gets the parent's environment plus the three crash variables.
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=UploadCrashChild.*";
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to /dev/null so its test report does not mix with the
  // parent's.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  EXPECT_EQ(rc, 0);
  char ready = 0;
  const bool announced = ::read(fds[0], &ready, 1) == 1;
  ::close(fds[0]);
  const auto start = std::chrono::steady_clock::now();
  // A negative delay lets the upload run to its end without a kill.
  if (announced && kill_after.count() >= 0) {
    std::this_thread::sleep_for(kill_after);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(announced) << pos;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(UploadTest, AnUploadKilledAnywhereLeavesAllOrNothing) {
  LoggingAudit();
  // A whole upload first, to know how long one takes.
  const double whole = RunUploadChild(data_dir_.string(), "T-whole", std::chrono::microseconds(-1));
  ASSERT_EQ(Scalar("SELECT COUNT(*) FROM TillbaseSaleIndex WHERE PosID = 'T-whole'"), "20");
  std::mt19937 random(20261213);
  // Kill points fall between 0 and 1.2 × the whole duration, in microseconds. For a 0.5 s upload
  // that is up to 600000 µs, so some kills come after the upload has finished. The fixed seed
  // repeats the same points on every run.
  std::uniform_int_distribution<int64_t> point(0, static_cast<int64_t>(whole * 1.2e6));
  int whole_uploads = 0;
  for (int trial = 0; trial < 100; ++trial) {
    // Each trial uploads under its own till name, so its bills can be counted apart from every
    // other trial's.
    const std::string pos = "T" + std::to_string(trial);
    RunUploadChild(data_dir_.string(), pos, std::chrono::microseconds(point(random)));
    const std::string bills =
        Scalar("SELECT COUNT(*) FROM TillbaseSaleIndex WHERE PosID = '" + pos + "'");
    const std::string lines = Scalar(
        "SELECT COUNT(*) FROM TillbaseSaleList l JOIN TillbaseSaleIndex i ON i.Vchcode = "
        "l.PosVchcode WHERE i.PosID = '" +
        pos + "'");
    // Either the whole upload of 20 bills and 100 lines is there or none of it.
    EXPECT_TRUE((bills == "0" && lines == "0") || (bills == "20" && lines == "100"))
        << pos << ": " << bills << " bills, " << lines << " lines";
    if (bills == "20") ++whole_uploads;
  }
  // Lines whose bill is missing would be a half-written upload too.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TillbaseSaleList l WHERE NOT EXISTS (SELECT 1 FROM "
                   "TillbaseSaleIndex i WHERE i.Vchcode = l.PosVchcode)"),
            "0");
  // How many kills came after the commit (the rest came before it).
  RecordProperty("whole_uploads", whole_uploads);
}

class UploadConcurrency : public UploadTest {};

TEST_F(UploadConcurrency, TwoSessionsUploadingTheSameBillsWriteEachOnce) {
  LoggingAudit();
  // The second session connects under a different name and address, but its headers still carry
  // the default till POS01, so both sessions send the very same bills.
  SessionObject second(server_);
  ASSERT_TRUE(
      InvokeByName(second, "ConnectDB", {Variant("POS2"), Variant("10.0.0.2")}).Succeeded());
  ASSERT_TRUE(InvokeByName(second, "ChangeDB", {Variant(fixture::kAccountSetDb)}).Succeeded());
  std::vector<Header> headers;
  for (int32_t i = 1; i <= 100; ++i) headers.push_back({.code = i});
  const Variant owner_data = Upload(headers, OneLineEach(headers), OptionsPacket(0));
  const std::vector<Variant> args = {Variant(int32_t(0)), Variant(false), owner_data};
  rpc::InvokeResult a, b;
  // Both calls run at once on separate threads with identical arguments.
  std::thread other([&] { b = InvokeByName(second, "ProcessBillDetail", args); });
  a = InvokeByName(object_, "ProcessBillDetail", args);
  other.join();
  ASSERT_TRUE(a.Succeeded()) << a.error->description;
  ASSERT_TRUE(b.Succeeded()) << b.error->description;
  // Between them the two wrote every bill once and skipped it once.
  const std::string written = VarToStr(Out(a, "vOutParams")) + VarToStr(Out(b, "vOutParams"));
  const std::string skipped = VarToStr(a.retval) + VarToStr(b.retval);
  // Across both sessions each of the 100 codes is reported as written once and as skipped once.
  EXPECT_EQ(std::count(written.begin(), written.end(), ','), 100);
  EXPECT_EQ(std::count(skipped.begin(), skipped.end(), ','), 100);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TillbaseSaleIndex"), "100");
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT UpLoadPosVchCode) FROM TillbaseSaleIndex"), "100");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TillbaseSaleList"), "100");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM audit_log"), "100");
}

}  // namespace
}  // namespace tillbase::session
