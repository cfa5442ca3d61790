// The lookup, numbering, audit and year-end procedures of an account set.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "templates/template_env.h"

namespace tillbase::templates::testing {
namespace {

class TemplateProcedures : public ::testing::Test {
 protected:
  void SetUp() override {
    TemplateEnv::Get().EnsureAccountSet("demo", true);
    c_ = TemplateEnv::Get().Connect("demo");
  }
  std::unique_ptr<engine::Connection> c_;
};

TEST_F(TemplateProcedures, CheckPasswordIsExact) {
  struct Case {
    const char* operator_id;
    const char* password;
    const char* result;
  };
  // The operator id is matched regardless of case, but the password is not: a changed letter or a
  // trailing space fails. An unknown operator returns -1, which is distinct from a wrong
  // password's 0.
  const Case cases[] = {
      {"manager", "Demo2026", "1"}, {"MANAGER", "Demo2026", "1"},
      {"manager", "demo2026", "0"}, {"manager", "Demo2026 ", "0"},
      {"manager", "", "0"},         {"cashier", "1234", "1"},
      {"admin", "", "1"},           {"admin", "x", "0"},
      {"nobody", "", "-1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.operator_id) + "/" + k.password);
    // Both values are spliced between quotes, so a case must not contain a quote itself.
    EXPECT_EQ(Value(*c_, std::string("DECLARE @r int EXEC @r = proc_CheckPassword '") +
                             k.operator_id + "', '" + k.password + "' SELECT @r"),
              k.result);
  }
}

TEST_F(TemplateProcedures, SystemValuesDictionariesAndNames) {
  struct Case {
    const char* batch;
    const char* result;
  };
  // Each batch ends with a SELECT of the output, so Value reads that one result. An unknown key or
  // id gives an empty text. A second SetSysValue overwrites the first.
  const Case cases[] = {
      {"DECLARE @v varchar(255) EXEC GetSysValue 'CompanyName', @v OUTPUT SELECT @v",
       "演示服饰有限公司"},
      {"DECLARE @v varchar(255) EXEC GetSysValue 'NoSuchValue', @v OUTPUT SELECT @v", ""},
      {"DECLARE @v varchar(255) EXEC SetSysValue 'TestValue', 'a' EXEC SetSysValue 'TestValue', "
       "'b' EXEC GetSysValue 'TestValue', @v OUTPUT SELECT @v",
       "b"},
      {"DECLARE @b int EXEC p_gbl_CheckSysCon 1, @b OUTPUT SELECT @b", "1"},
      {"DECLARE @b int EXEC p_gbl_CheckSysCon 5, @b OUTPUT SELECT @b", "0"},
      {"DECLARE @b int EXEC p_gbl_CheckSysCon 99, @b OUTPUT SELECT @b", "0"},
      // A version without texts of its own reads the shared ones.
      {"DECLARE @s varchar(1000) EXEC p_gbl_GetStringsByID 3, 1, @s OUTPUT SELECT @s", "确定"},
      {"DECLARE @s varchar(1000) EXEC p_gbl_GetStringsByID 0, 999, @s OUTPUT SELECT @s", ""},
      {"DECLARE @s varchar(1000) EXEC p_gbl_GetMessageByID 0, 4, @s OUTPUT SELECT @s",
       "库存不足！"},
      {"DECLARE @v varchar(8000) EXEC P_GBL_GetColName 'frmSelectBtype', @v OUTPUT SELECT @v",
       "usercode=编号,80,1;fullname=全名,160,1;tel=电话,100,1;artotal=应收,80,0;"},
      {"DECLARE @v varchar(8000) EXEC P_GBL_GetColName 'frmNone', @v OUTPUT SELECT @v", ""},
      {"DECLARE @a varchar(50) EXEC p_cw_getatypeid 1, @a OUTPUT SELECT @a", "0000100001"},
      {"DECLARE @a varchar(50) EXEC p_cw_getatypeid 77, @a OUTPUT SELECT @a", ""},
      {"DECLARE @p varchar(100), @b varchar(100), @k varchar(100), @e varchar(100), "
       "@a varchar(100) SELECT @p = '000010000100001', @b = '', @k = '', @e = '', @a = '' "
       "EXEC p_base_getfullnamebyid @p OUTPUT, @b OUTPUT, @k OUTPUT, @e OUTPUT, @a OUTPUT "
       "SELECT @p + '|' + @b + '|' + @k + '|' + @e + '|' + @a",
       "雨林T恤1号||||"},
      {"DECLARE @k varchar(100) SET @k = '00002' EXEC p_base_getfullnamebyid @szktypeid = @k "
       "OUTPUT SELECT @k",
       "旗舰店"},
      {"DECLARE @k varchar(100) SET @k = 'nothing' EXEC p_base_getfullnamebyid @szktypeid = @k "
       "OUTPUT SELECT @k",
       ""},
      {"DECLARE @r int EXEC @r = F_GetBasicFullName '0000100001', '000010000100001', '', "
       "'0000200002', '00001' SELECT @r",
       "0"},
      {"DECLARE @r int EXEC @r = F_GetBasicFullName '', 'nothing', '', '', '' SELECT @r", "-1"},
      {"EXEC p_Test 0.01", "0.0100"},
      {"SELECT NumberHead FROM vchtype WHERE vchtype = 305", "LS"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.batch);
    EXPECT_EQ(Value(*c_, k.batch), k.result);
  }
  // Without output variables, F_GetBasicFullName returns one row of five names in argument order;
  // an empty id gives an empty name.
  EXPECT_EQ(Rows(*c_,
                 "EXEC F_GetBasicFullName '0000100001', '000010000100001', '', "
                 "'0000200002', '00001'"),
            (std::vector<std::vector<std::string>>{{"现金", "雨林T恤1号", "", "刘小敏", "总仓"}}));
  // Each list returns five rows for version 0.
  EXPECT_EQ(Column(*c_, "EXEC p_gbl_GetAllStrings 0").size(), 5u);
  EXPECT_EQ(Column(*c_, "EXEC p_gbl_GetAllButtonType 0").size(), 5u);
  EXPECT_EQ(Column(*c_, "EXEC p_gbl_GetAllDataType 0").size(), 5u);
}

// The three price queries of the server's price track, as it sends them.
TEST_F(TemplateProcedures, PriceTrackQueriesFindTheGoods) {
  // The queries keep their newlines and spacing as sent. The cost price matches RecPrice in the
  // ptype row and the stock's total divided by qty.
  EXPECT_EQ(Rows(*c_,
                 "select costprice, saleprice, discount\n  from Price \n where ptypeId = "
                 "'000010000100001' and btypeid = '0000100001'"),
            (std::vector<std::vector<std::string>>{{"31.0500", "0.0000", "1.0000"}}));
  EXPECT_EQ(Value(*c_,
                  "select top 1 (total / qty) as price \n  from goodsstocks where ptypeid "
                  "= '000010000100001'\n   and qty <> 0 and total <> 0"),
            "31.050000");
  EXPECT_EQ(Rows(*c_,
                 "select usercode, fullname, PrePrice1, PrePrice2, \n       PrePrice3, "
                 "PrePrice4, PrePrice5, PrePrice6, RecPrice, DisRecPrice\n  from ptype \n "
                 "where typeId = '000010000100001'"),
            (std::vector<std::vector<std::string>>{{"P001", "雨林T恤1号", "69.0000", "62.0000",
                                                    "48.0000", "45.0000", "41.0000", "38.0000",
                                                    "31.0500", "35.0000"}}));
}

// ---------------------------------------------------------------- numbers

std::string NextNumber(engine::Connection& c, int work, int vchtype, const std::string& date,
                       const std::string& number_in, std::string* number) {
  // Runs F_GetVchNumber and selects its status and number together. The status comes back as text
  // and the number through the pointer.
  auto rows = Rows(c, "DECLARE @r int, @n varchar(50) EXEC @r = F_GetVchNumber " +
                          std::to_string(work) + ", " + std::to_string(vchtype) + ", '" + date +
                          "', '" + number_in + "', @n OUTPUT SELECT @r, @n");
  // "?" means the batch gave no single row; *number is then left untouched.
  if (rows.size() != 1) return "?";
  *number = rows[0][1];
  return rows[0][0];
}

TEST_F(TemplateProcedures, VoucherNumbers) {
  TemplateEnv::Get().EnsureAccountSet("numbers", false);
  auto c = TemplateEnv::Get().Connect("numbers");
  std::string n;
  // Numbers count up per type and per date. A new type or date starts again at 0001.
  EXPECT_EQ(NextNumber(*c, 0, 305, "2026-05-01", "", &n), "0");
  EXPECT_EQ(n, "LS-20260501-0001");
  EXPECT_EQ(NextNumber(*c, 0, 305, "2026-05-01", "", &n), "0");
  EXPECT_EQ(n, "LS-20260501-0002");
  // Counted per type and per date.
  EXPECT_EQ(NextNumber(*c, 0, 11, "2026-05-01", "", &n), "0");
  EXPECT_EQ(n, "XS-20260501-0001");
  EXPECT_EQ(NextNumber(*c, 0, 305, "2026-05-02", "", &n), "0");
  EXPECT_EQ(n, "LS-20260502-0001");
  // An unknown voucher type gets no number.
  EXPECT_EQ(NextNumber(*c, 0, 999, "2026-05-01", "", &n), "-1");
  EXPECT_EQ(n, "");
  // A number a voucher already carries is skipped.
  Rows(*c,
       "INSERT INTO dlyndx (Date, Number, VchType) VALUES ('2026-05-01', 'LS-20260501-0003', "
       "305) SELECT 1");
  EXPECT_EQ(NextNumber(*c, 0, 305, "2026-05-01", "", &n), "0");
  EXPECT_EQ(n, "LS-20260501-0004");
  // The caller's own number: kept when free, replaced (result 1) when taken.
  EXPECT_EQ(NextNumber(*c, 1, 305, "2026-05-01", "MY-7", &n), "0");
  EXPECT_EQ(n, "MY-7");
  EXPECT_EQ(NextNumber(*c, 1, 305, "2026-05-01", "LS-20260501-0003", &n), "1");
  EXPECT_EQ(n, "LS-20260501-0005");
  // Past 9999 the count grows a digit instead of wrapping around.
  Rows(*c, "UPDATE VchNumber SET LastNo = 9999 WHERE vchtype = 11 SELECT 1");
  EXPECT_EQ(NextNumber(*c, 0, 11, "2026-05-01", "", &n), "0");
  EXPECT_EQ(n, "XS-20260501-10000");
  // No date: today's.
  const std::string today =
      Value(*c, "SELECT REPLACE(CONVERT(varchar(10), GETDATE(), 120), '-', '')");
  EXPECT_EQ(NextNumber(*c, 0, 34, "", "", &n), "0");
  EXPECT_EQ(n, "JH-" + today + "-0001");
}

TEST(TemplateProceduresConcurrency, VoucherNumbersNeverRepeat) {
  TemplateEnv::Get().EnsureAccountSet("numbers_concurrent", false);
  // Six threads, each with its own connection, take 25 numbers for the same type and date.
  constexpr int kThreads = 6;
  constexpr int kEach = 25;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &got] {
      auto c = TemplateEnv::Get().Connect("numbers_concurrent");
      for (int i = 0; i < kEach; ++i) {
        engine::CollectingSink sink;
        // The trailing true on @szNumber goes with reading its value back from outputs at position
        // 4, the argument's place in the list.
        auto result = c->CallProcedure(
            "F_GetVchNumber;1",
            {Arg("@nWork", int64_t{0}), Arg("@nVchType", int64_t{305}),
             Arg("@szDate", std::string("2026-06-01")), Arg("@szNumberIn", std::string("")),
             Arg("@szNumber", std::string(""), true)},
            sink);
        // A failed call is stored as "failed" so it is caught below instead of silently shortening
        // the list.
        if (sink.result().HasError() || result.return_status != 0) {
          got[t].push_back("failed");
          continue;
        }
        got[t].push_back(Text(result.outputs.at(4)));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& list : got) {
    for (const auto& n : list) {
      EXPECT_NE(n, "failed");
      // insert returns false in .second for a number already in the set.
      EXPECT_TRUE(all.insert(n).second) << n << " handed out twice";
    }
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  // All 150 numbers are distinct and use four-digit counts that sort as text. The lowest being
  // 0001 and the highest 0150 therefore means they are exactly 0001 to 0150, with no gaps.
  EXPECT_EQ(*all.begin(), "LS-20260601-0001");
  EXPECT_EQ(*all.rbegin(), "LS-20260601-0150");
}

// ------------------------------------------------------------------ audit

// Writes a bill the way the server's upload batch does and answers its
// identity.
std::string WriteBill(engine::Connection& c, const std::string& date, int vip_card,
                      const std::vector<std::string>& lines, int draft = 0) {
  // One batch inserts the index row and keeps @@identity in @tmpDlyOrder. It then inserts each
  // line with that id as PosVchcode. Each line string supplies the ten columns from PtypeID to
  // IsPresent. The header always names store 00002 and total 100.
  std::string batch =
      "declare @tmpDlyOrder int "
      "insert into [dbo].[TillbaseSaleIndex] ([BillCode], [Btypeid], [Ktypeid], [Cashier], "
      "[SalesMan], [VipCardid], [Total], [BillDiscount], [Efface], [FinallyTotal], [PosID], "
      "[SaleDate], [SaleTime], [Draft], [DraftVchcode], [CashSum], [CreditSum], "
      "[ReplaceCashSum], [SaveAccountSum], [ChangeSum], [VipIntegral], [BackGoodsVchCode], "
      "[SGCXBillID], [RetReplaceCashSum], [IsUpSend], [UpLoadPosVchCode]) values ('T-1', "
      "'0000300002', '00002', 'cashier', '0000200003', " +
      std::to_string(vip_card) + ", 100, 0, 0, 100, 'POS09', '" + date + "', '12:00:00', " +
      std::to_string(draft) +
      ", 0, 80, 20, 0, 0, 0, 100, 0, 0, 0, 0, 501) set @tmpDlyOrder = @@identity ";
  for (const std::string& line : lines) {
    batch +=
        " insert into [dbo].[TillbaseSaleList] ([PosVchcode], [PtypeID], [ColorID], [SizeID], "
        "[Qty], [RetailPrice], [DisCount], [DisCountRate], [Price], [Sum], [IsPresent], "
        "[CXBillID], [CXJFXS], [IsUpSend], [UpLoadPosVchCode]) values (@tmpDlyOrder, " +
        line + ", '', 0, 0, 501) ";
  }
  // The final SELECT is the batch's only result, so Value returns the new bill's id as text.
  batch += " select @tmpDlyOrder";
  return Value(c, batch);
}

std::string Stock(engine::Connection& c, const std::string& ktype, const std::string& ptype,
                  int color, int size) {
  auto rows = Rows(c, "SELECT qty FROM goodsstocks WHERE ktypeid = '" + ktype +
                          "' AND ptypeid = '" + ptype + "' AND colorid = " + std::to_string(color) +
                          " AND sizeid = " + std::to_string(size));
  // "none" means no stock row exists, which is different from a row holding 0.0000.
  return rows.empty() ? "none" : rows[0][0];
}

TEST_F(TemplateProcedures, AuditPosBillMakesAVoucherAndMovesStock) {
  TemplateEnv::Get().EnsureAccountSet("audit", true);
  auto c = TemplateEnv::Get().Connect("audit");
  const std::string p1 = "000010000100001", p2 = "000010000100002", p3 = "000010000100003";
  // In the own store: goods 1 colour 3 size 1 holds 3, size 2 holds 4;
  // goods 2 colour 4 size 2 holds 1; goods 3 has no colour 4 there.
  ASSERT_EQ(Stock(*c, "00002", p1, 3, 1), "3.0000");
  ASSERT_EQ(Stock(*c, "00002", p1, 3, 2), "4.0000");
  ASSERT_EQ(Stock(*c, "00002", p2, 4, 2), "1.0000");
  ASSERT_EQ(Stock(*c, "00002", p3, 4, 3), "none");
  // The till may send the date with its time.
  const std::string bill = WriteBill(
      *c, "2026-06-01 12:00:00", 2,
      {"'" + p1 + "', 3, 1, 2, 69, 0, 1, 69, 138, 0", "'" + p2 + "', 4, 2, 1, 79, 0, 1, 79, 79, 0",
       "'" + p1 + "', 3, 2, -1, 69, 0, 1, 69, -69, 0",
       "'" + p3 + "', 4, 3, 1, 89, 0, 1, 89, 89, 0"});

  EXPECT_EQ(Value(*c, "DECLARE @r int EXEC @r = Kp_AuditPosBill " + bill + ", 'tester' SELECT @r"),
            "0");
  auto vch = Rows(*c,
                  "SELECT VchCode, Number, VchType, Date, ktypeid, CheckE, Total FROM dlyndx "
                  "WHERE PosVchcode = " +
                      bill);
  ASSERT_EQ(vch.size(), 1u);
  EXPECT_EQ(vch[0][1].substr(0, 12), "LS-20260601-");
  EXPECT_EQ(vch[0][2], "305");
  EXPECT_EQ(vch[0][3], "2026-06-01");
  EXPECT_EQ(vch[0][4], "00002");
  EXPECT_EQ(vch[0][5], "tester");
  EXPECT_EQ(vch[0][6], "100.0000");
  // One sale line per bill line, in order, each costed at its goods' cost price: 2 × 31.05 =
  // 62.10, and the returned unit gives -31.05.
  EXPECT_EQ(Rows(*c, "SELECT ptypeid, qty, costprice, costtotal FROM dlysale WHERE VchCode = " +
                         vch[0][0] + " ORDER BY DlyOrder"),
            (std::vector<std::vector<std::string>>{{p1, "2.0000", "31.0500", "62.1000"},
                                                   {p2, "1.0000", "35.5500", "35.5500"},
                                                   {p1, "-1.0000", "31.0500", "-31.0500"},
                                                   {p3, "1.0000", "40.0500", "40.0500"}}));
  // Quantities go 3-2 = 1, 4-(-1) = 5, 1-1 = 0. Goods 3 gets a new row at -1, so the audit creates
  // missing stock rows and lets them go negative.
  EXPECT_EQ(Stock(*c, "00002", p1, 3, 1), "1.0000");
  EXPECT_EQ(Stock(*c, "00002", p1, 3, 2), "5.0000");  // returned
  EXPECT_EQ(Stock(*c, "00002", p2, 4, 2), "0.0000");
  EXPECT_EQ(Stock(*c, "00002", p3, 4, 3), "-1.0000");
  EXPECT_EQ(Value(*c, "SELECT total FROM goodsstocks WHERE ktypeid = '00002' AND ptypeid = '" + p1 +
                          "' AND colorid = 3 AND sizeid = 1"),
            "31.0500");
  EXPECT_EQ(Rows(*c,
                 "SELECT AuditFlag, AuditVchCode, AuditMan FROM TillbaseSaleIndex WHERE "
                 "Vchcode = " +
                     bill),
            (std::vector<std::vector<std::string>>{{"1", vch[0][0], "tester"}}));
  // Card 2, named in the bill header, has its totals, use count and last date updated by the
  // audit.
  EXPECT_EQ(
      Rows(*c, "SELECT NowTotal, NowRate, UsedCount, LastDate FROM VIPCards WHERE CardID = 2"),
      (std::vector<std::vector<std::string>>{{"300.0000000000", "120", "1", "2026-06-01"}}));

  // A second audit of the bill changes nothing.
  EXPECT_EQ(Value(*c, "DECLARE @r int EXEC @r = Kp_AuditPosBill " + bill + ", 'tester' SELECT @r"),
            "1");
  EXPECT_EQ(Stock(*c, "00002", p1, 3, 1), "1.0000");
  EXPECT_EQ(Value(*c, "SELECT COUNT(*) FROM dlyndx WHERE PosVchcode = " + bill), "1");

  // A bill the till keeps as a draft is not audited.
  const std::string draft =
      WriteBill(*c, "2026-06-02", 0, {"'" + p1 + "', 3, 1, 1, 69, 0, 1, 69, 69, 0"}, 1);
  // A draft returns 2 and makes no voucher.
  EXPECT_EQ(Value(*c, "DECLARE @r int EXEC @r = Kp_AuditPosBill " + draft + ", 'tester' SELECT @r"),
            "2");
  EXPECT_EQ(Stock(*c, "00002", p1, 3, 1), "1.0000");
  EXPECT_EQ(Value(*c, "SELECT COUNT(*) FROM dlyndx WHERE PosVchcode = " + draft), "0");

  // An unknown bill fails.
  engine::BatchResult r =
      c->ExecuteBatch("DECLARE @r int EXEC @r = Kp_AuditPosBill 987654, 'tester' SELECT @r");
  ASSERT_TRUE(r.HasError());
  EXPECT_EQ(r.FirstError()->text, "The till bill to audit does not exist.");
  ASSERT_EQ(r.result_sets.size(), 1u);
  EXPECT_EQ(Text(r.result_sets[0].rows.at(0).at(0)), "-1");
}

TEST_F(TemplateProcedures, YearCloseCarriesStockAndLocksTheYear) {
  TemplateEnv::Get().EnsureAccountSet("yearclose", true);
  auto c = TemplateEnv::Get().Connect("yearclose");
  // Returns the status and message of F_Year_Close, or "?" twice when no row came back.
  auto close = [&](int year) {
    auto rows = Rows(*c, "DECLARE @r int, @m varchar(255) EXEC @r = F_Year_Close " +
                             std::to_string(year) + ", 'manager', @m OUTPUT SELECT @r, @m");
    return rows.empty() ? std::vector<std::string>{"?", "?"} : rows[0];
  };
  const std::string bill =
      WriteBill(*c, "2025-12-30", 0, {"'000010000100001', 3, 1, 1, 69, 0, 1, 69, 69, 0"});
  // An unaudited till bill in the year blocks the close with -3. Once it is audited, a draft
  // voucher in the year blocks it with -2. After the draft is deleted, the close succeeds.
  EXPECT_EQ(close(2025), (std::vector<std::string>{
                             "-3", "Year 2025 still has till bills that are not audited."}));
  EXPECT_EQ(Value(*c, "DECLARE @r int EXEC @r = Kp_AuditPosBill " + bill + ", 'x' SELECT @r"), "0");
  Rows(*c, "INSERT INTO dlyndx (Date, VchType, Draft) VALUES ('2025-11-11', 11, 1) SELECT 1");
  EXPECT_EQ(close(2025)[0], "-2");
  Rows(*c, "DELETE FROM dlyndx WHERE Draft = 1 SELECT 1");

  EXPECT_EQ(close(2025), (std::vector<std::string>{"0", "Year 2025 closed."}));
  EXPECT_EQ(Value(*c,
                  "SELECT COUNT(*) FROM YearClose WHERE CloseYear = 2025 AND OperatorID = "
                  "'manager'"),
            "1");
  // The next year's opening stock has one row for each stock row with a non-zero qty or total, and
  // the same quantity sum.
  EXPECT_EQ(Value(*c, "SELECT COUNT(*) FROM IniGoodsStocks WHERE StockYear = 2026"),
            Value(*c, "SELECT COUNT(*) FROM goodsstocks WHERE qty <> 0 OR total <> 0"));
  EXPECT_EQ(Value(*c, "SELECT SUM(qty) FROM IniGoodsStocks WHERE StockYear = 2026"),
            Value(*c, "SELECT SUM(qty) FROM goodsstocks"));
  // Partner opening balances are set equal to the current ones.
  EXPECT_EQ(Value(*c,
                  "SELECT COUNT(*) FROM btype WHERE IniARTotal <> ARTotal OR IniAPTotal <> "
                  "APTotal"),
            "0");
  // After the close, CurrentYear is the next year and LockDate is the last day of the closed year.
  EXPECT_EQ(
      Value(*c, "DECLARE @v varchar(255) EXEC GetSysValue 'CurrentYear', @v OUTPUT SELECT @v"),
      "2026");
  EXPECT_EQ(Value(*c, "DECLARE @v varchar(255) EXEC GetSysValue 'LockDate', @v OUTPUT SELECT @v"),
            "2025-12-31");

  // Closed, or older than a closed year: refused.
  EXPECT_EQ(close(2025)[0], "-1");
  EXPECT_EQ(close(2024)[0], "-1");
  // A bill of the closed year is no longer audited.
  const std::string late =
      WriteBill(*c, "2025-06-01", 0, {"'000010000100001', 3, 1, 1, 69, 0, 1, 69, 69, 0"});
  engine::BatchResult r =
      c->ExecuteBatch("DECLARE @r int EXEC @r = Kp_AuditPosBill " + late + ", 'x' SELECT @r");
  ASSERT_TRUE(r.HasError());
  EXPECT_EQ(r.FirstError()->text, "The till bill is dated in a closed year.");
  // The refused audit leaves the bill's AuditFlag at 0. Afterwards, year 0 closes the year in
  // CurrentYear.
  EXPECT_EQ(Value(*c, "SELECT AuditFlag FROM TillbaseSaleIndex WHERE Vchcode = " + late), "0");
  // Without a year: the current one.
  EXPECT_EQ(close(0), (std::vector<std::string>{"0", "Year 2026 closed."}));
}

}  // namespace
}  // namespace tillbase::templates::testing
