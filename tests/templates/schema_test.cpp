// The objects of an account set's database as the server and the tills use
// them: procedure names and parameters, the views' columns and the export
// queries on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "templates/template_env.h"

namespace tillbase::templates::testing {
namespace {

// Folds case one byte at a time so that procedure and parameter names compare without regard to
// case. The cast to unsigned char keeps bytes above 127, such as those of UTF-8 text, out of the
// negative range that std::tolower does not accept.
std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// One row of kProcedures. Every name in outputs is looked up again and must also be declared with
// the input/output direction. An empty outputs list skips that direction check. An empty params
// list only requires that the procedure can be described.
struct ProcCase {
  const char* name;                  // as the server names it
  std::vector<const char*> params;   // the names it assigns, as it writes them
  std::vector<const char*> outputs;  // the names it reads back
};

// Every procedure the server calls, with the parameters it sets by name.
// Names are matched without regard to case, as the server does.
const std::vector<ProcCase> kProcedures = {
    {"proc_CheckPassword", {"@szOperatorID", "@szPassword"}, {}},
    {"p_Test;1", {"@Total"}, {}},
    {"GetSysValue;1", {"@szName", "@szReturn"}, {"@szReturn"}},
    {"SetSysValue;1", {"@szName", "@szValue"}, {}},
    {"p_gbl_CheckSysCon;1", {"@nSysCon", "@bStat"}, {"@bStat"}},
    {"p_gbl_GetAllButtonType;1", {"@Version"}, {}},
    {"p_gbl_GetAllDataType;1", {"@Version"}, {}},
    {"p_gbl_GetAllStrings;1", {"@Version"}, {}},
    {"p_gbl_GetStringsByID;1", {"@Version", "@stringno", "@strings"}, {"@strings"}},
    {"p_gbl_GetMessageByID;1", {"@Version", "@MessageNo", "@messages"}, {"@messages"}},
    {"p_base_getfullnamebyid;1",
     {"@szptypeid", "@szbtypeid", "@szktypeid", "@szetypeid", "@szatypeid"},
     {"@szptypeid", "@szbtypeid", "@szktypeid", "@szetypeid", "@szatypeid"}},
    {"p_cw_getatypeid;1", {"@atypeidno", "@atypeid"}, {"@atypeid"}},
    {"F_GetVchNumber;1",
     {"@nWork", "@nVchType", "@szDate", "@szNumberIn", "@szNumber"},
     {"@szNumber"}},
    {"P_GBL_GetColName", {"@FormName", "@Value"}, {"@Value"}},
    {"F_GetBasicFullName;1",
     {"@szatypeid", "@szptypeid", "@szbtypeid", "@szetypeid", "@szktypeid"},
     {}},
    {"F_Year_Close;1", {}, {}},
    {"Kp_AuditPosBill", {"@VCHCODE", "@SZCHECKMAN"}, {}},
    {"kp_RefreshPosPtypeSysCode", {}, {}},
    // The selection procedures.
    {"p_hh_GetBSAtypeTree;1", {"@subjecttype", "@szparid"}, {}},
    {"p_hh_GetBSBtypeTree;1",
     {"@usertype", "@szparid", "@bHaveTotal", "@cmode", "@operatorid"},
     {}},
    {"p_hh_GetBSBTypeTree;1",
     {"@usertype", "@szparid", "@bHaveTotal", "@cmode", "@operatorid"},
     {}},
    {"p_base_GetAreaTypeTree;1", {"@szparid", "@OperatorID"}, {}},
    {"p_hh_GetBSStockTree;1", {"@usertype", "@szparid", "@operatorid"}, {}},
    {"p_hh_GetBSEmployeeTree;1", {"@szparid", "@szHavingManager", "@LimitShopId"}, {}},
    {"p_base_GetZeroTypeTree;1", {"@szparid", "@OperatorID"}, {}},
    {"p_hh_GetBSDepartmentTree;1", {"@szparid"}, {}},
    {"p_base_GetJTypeTree;1", {"@szparid", "@OperatorID"}, {}},
    {"p_base_GetMTypeTree;1", {"@szparid", "@OperatorID"}, {}},
    {"p_hh_GetBSVchtypeTree;1", {"@szparid", "@ifchoose", "@OperatorID"}, {}},
    {"p_base_GetOTypeTree;1", {"@nvchtype"}, {}},
    {"p_base_GetGoodsPropTree;1", {"@szparid", "@OperatorID"}, {}},
    {"p_base_GetDWTypeTree;1", {"@szatypeid"}, {}},
    {"P_SC_CBDX_TO_JXC;1", {"@szATypeId"}, {}},
    {"F_B_GetPtypeAssistant;1",
     {"@cMode", "@Szid", "@ktypeid", "@ptypeid", "@commtype", "@bHaveQty", "@szid"},
     {}},
    {"F_B_GetPtypeAssistant1;1", {"@name", "@sizegroupid"}, {}},
    {"F_V_GetVipType;1", {"@Orderid", "@filter"}, {}},
    {"p_hh_GetPdKtypeList;1", {"@cMode", "@PdKtype"}, {}},
    {"p_hh_GetBSBtypeList;1", {"@custom1", "@custom2", "@OperatorID"}, {}},
    {"getSaletrait_A;1", {"@Fullname"}, {}},
    {"p_hh_GetBSGoodsList;1",
     {"@custom1", "@custom2", "@custom3", "@szKtypeid", "@Operatorid"},
     {}},
    {"p_base_GetFactGoodsTree;1", {"@szparid", "@szKTypeID", "@OperatorID", "@bHaveQty"}, {}},
    {"p_hh_GetBSCommGoodsTree;1",
     {"@szparid", "@szBTypeID", "@CommType", "@OperatorID", "@bHaveQty", "@bDisplayStop"},
     {}},
    {"p_hh_GetBSGoodsTree;1",
     {"@szparid", "@szKTypeID", "@bHaveQty", "@OperatorID", "@bDisplayStop"},
     {}},
};

// Gives every test a fresh connection to the demo account set. SetUp calls EnsureAccountSet before
// Connect each time, so no test relies on another test having created the set.
class TemplateSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    TemplateEnv::Get().EnsureAccountSet("demo", true);
    c_ = TemplateEnv::Get().Connect("demo");
  }
  // Owned by the fixture and released when gtest destroys the fixture after each test.
  std::unique_ptr<engine::Connection> c_;
};

// Uses its own account set, made with false as the second argument. Even with no goods rows, the
// set must still carry its fixed content: the numbering head of voucher type 305 and the admin
// login row.
TEST_F(TemplateSchema, EmptyAccountSetLoadsWithoutErrors) {
  // The failures of a script are reported by EnsureAccountSet itself.
  TemplateEnv::Get().EnsureAccountSet("empty", false);
  // A separate connection, since c_ points at demo.
  auto c = TemplateEnv::Get().Connect("empty");
  EXPECT_EQ(Value(*c, "SELECT COUNT(*) FROM ptype"), "0");
  EXPECT_EQ(Value(*c, "SELECT NumberHead FROM vchtype WHERE vchtype = 305"), "LS");
  EXPECT_EQ(Value(*c, "SELECT COUNT(*) FROM loginuser WHERE OperatorID = 'admin'"), "1");
}

TEST_F(TemplateSchema, ProceduresDeclareTheParametersTheServerSets) {
  for (const ProcCase& p : kProcedures) {
    SCOPED_TRACE(p.name);
    std::vector<engine::ProcParamInfo> declared;
    // ADD_FAILURE and continue record a procedure that cannot be described and move on to the next
    // one, so one missing procedure does not hide the rest.
    try {
      declared = c_->DescribeProcedure(p.name);
    } catch (const engine::EngineError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    // An ASSERT returns from the whole test, not just from this iteration, so the later entries go
    // unchecked once one description comes back empty.
    ASSERT_FALSE(declared.empty());
    // Entry 0 must be the return-value slot, so the named parameters follow it.
    EXPECT_EQ(declared[0].direction, engine::ParamDirection::kReturnValue);
    // A linear, case-insensitive search that returns a pointer into declared, valid only within
    // this iteration. Through it, '@Szid' and '@szid' in the F_B_GetPtypeAssistant entry both
    // resolve to the same declared parameter.
    auto find = [&](const char* name) -> const engine::ProcParamInfo* {
      for (const auto& d : declared) {
        if (Lower(d.name) == Lower(name)) return &d;
      }
      return nullptr;
    };
    // EXPECT rather than ASSERT, so every missing parameter of one procedure is reported.
    for (const char* name : p.params) EXPECT_NE(find(name), nullptr) << name << " is not declared";
    // An output must exist, checked with ASSERT because d is dereferenced next, and it must be
    // declared kInputOutput.
    for (const char* name : p.outputs) {
      const auto* d = find(name);
      ASSERT_NE(d, nullptr) << name;
      EXPECT_EQ(d->direction, engine::ParamDirection::kInputOutput) << name << " is no OUTPUT";
    }
  }
}

// ExecSQL must declare exactly two entries: the return value and one parameter. The argument is
// passed with an empty name, so it binds by position. The server evaluates 40 + 2, so the single
// result set's first cell must read 42 and the return status must be 0.
TEST_F(TemplateSchema, ExecSqlTakesTheTextAtPositionOne) {
  auto declared = c_->DescribeProcedure("ExecSQL");
  ASSERT_EQ(declared.size(), 2u);
  engine::CollectingSink sink;
  auto result =
      c_->CallProcedure("ExecSQL", {Arg("", std::string("SELECT 40 + 2 AS answer"))}, sink);
  ASSERT_FALSE(sink.result().HasError());
  EXPECT_EQ(result.return_status, 0);
  ASSERT_EQ(sink.result().result_sets.size(), 1u);
  // at() throws if the set has no row, and gtest reports that as a failure instead of reading past
  // the end.
  EXPECT_EQ(Text(sink.result().result_sets[0].rows.at(0).at(0)), "42");
}

// The expected columns, in their exact order and spelling, because the test compares whole
// vectors.
struct ViewCase {
  const char* name;
  std::vector<std::string> columns;
};

// SELECT * makes an added, dropped or reordered column fail the comparison. Each view must also
// hold at least one row in the demo set.
TEST_F(TemplateSchema, PosViewsHaveTheirColumns) {
  const std::vector<ViewCase> views = {
      {"PosPtypeView", {"ptypeid",   "parid",    "leveal",      "sonnum",      "usercode",
                        "fullname",  "name",     "pycode",      "standard",    "type",
                        "area",      "unit",     "barcode",     "retailprice", "vipprice",
                        "preprice3", "recprice", "disrecprice", "costmode",    "sizegroupid",
                        "seasonid",  "brandid",  "saletrait",   "isstop",      "deleted"}},
      {"PosBarCodeView",
       {"barcode", "ptypeid", "colorid", "sizeid", "usercode", "fullname", "retailprice"}},
      {"PosPtypeColorSizeView",
       {"ptypeid", "colorid", "colorcode", "colorname", "sizeid", "sizecode", "sizename",
        "sizeorder", "barcode"}},
      {"PosPtypePriceView",
       {"ptypeid", "ktypeid", "retailprice", "vipprice", "discount", "disrecprice"}},
      {"PosGoodsStocksView", {"ktypeid", "ptypeid", "qty", "total"}},
      {"PosGoodsStocksDetailView", {"ktypeid", "ptypeid", "colorid", "sizeid", "qty"}},
  };
  for (const ViewCase& v : views) {
    SCOPED_TRACE(v.name);
    engine::BatchResult r = c_->ExecuteBatch(std::string("SELECT * FROM ") + v.name);
    // The streamed message, and so FirstError()->text, is only evaluated when the assertion fails,
    // that is when HasError() is true.
    ASSERT_FALSE(r.HasError()) << r.FirstError()->text;
    ASSERT_EQ(r.result_sets.size(), 1u);
    std::vector<std::string> names;
    for (const auto& col : r.result_sets[0].columns) names.push_back(col.name);
    EXPECT_EQ(names, v.columns);
    EXPECT_FALSE(r.result_sets[0].rows.empty());
  }
}

// The queries of the base-data export, as its command lines write them,
// from another database.
TEST_F(TemplateSchema, ExportQueriesRunOnTheViews) {
  // The queries run from master and reach the account set through [demo].. three-part names. The
  // strings keep the export's spacing and trailing blanks.
  auto master = TemplateEnv::Get().Connect("master");
  struct ExportCase {
    const char* query;
    size_t rows;
  };
  // The expected row count of the colour/size view, taken from the base tables: colour/size rows
  // whose goods exist in ptype. std::stoul throws if the text holds no number.
  const size_t combinations = std::stoul(Value(*c_,
                                               "SELECT COUNT(*) FROM PtypeColorSize cs JOIN ptype "
                                               "p ON p.typeId = cs.ptypeid"));
  const std::vector<ExportCase> cases = {
      // 200 goods, one of them deleted.
      {"SELECT * FROM [demo]..PosPtypeView where  deleted =0 and sonnum = 0 order by ptypeid  ",
       199},
      {"SELECT * FROM [demo]..PosPtypeColorSizeView order by ptypeid  ", combinations},
  };
  for (const ExportCase& e : cases) {
    SCOPED_TRACE(e.query);
    EXPECT_EQ(Rows(*master, e.query).size(), e.rows);
  }
  // These views only have to return rows; their counts are not fixed here.
  for (const char* view :
       {"PosPtypePriceView order by ptypeid ", "PosGoodsStocksView order by ktypeid",
        "PosGoodsStocksDetailView order by ktypeid"}) {
    EXPECT_FALSE(Rows(*master, std::string("SELECT * FROM [demo]..") + view + " ").empty()) << view;
  }
  // Goods of the export are sorted by their ID, so classes never come first.
  auto ids = Column(*master,
                    "SELECT ptypeid FROM [demo]..PosPtypeView where  deleted =0 and "
                    "sonnum = 0 order by ptypeid  ");
  // std::is_sorted uses the element type's operator<, so the server's ORDER BY ptypeid is checked
  // against the client's ordering of the same values.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

// Works on its own account set, barcodes, so the inserts and updates below leave demo unchanged
// for the other tests.
TEST_F(TemplateSchema, BarCodeRefreshListsEveryCodeOnce) {
  TemplateEnv::Get().EnsureAccountSet("barcodes", true);
  auto c = TemplateEnv::Get().Connect("barcodes");
  // A further code that collides with a colour/size code, and goods whose
  // own code another goods already has: each code stays unique, first
  // meaning kept.
  Rows(*c,
       "INSERT INTO PtypeBarCode (BarCode, ptypeid) "
       "SELECT BarCode, '000040000200001' FROM PtypeColorSize "
       "WHERE ptypeid = '000010000100001' AND colorid = 2 AND sizeid = 1 "
       "UPDATE ptype SET BarCode = '6900000010000' WHERE typeId = '000010000100002' "
       "SELECT 1");
  // Codes that differ in letter case or trailing blanks only are one code
  // (the lookups by bar code go through indexes, which must compare as the
  // key of PosPtypeSysCode does): colour/size codes of one goods and of the
  // next, and two goods' own codes; the first in key order keeps the code.
  Rows(*c,
       "UPDATE PtypeColorSize SET BarCode = 'cs-dup' "
       "WHERE ptypeid = '000010000100001' AND colorid = 3 AND sizeid = 1 "
       "UPDATE PtypeColorSize SET BarCode = 'CS-DUP ' "
       "WHERE ptypeid = '000010000100001' AND colorid = 2 AND sizeid = 2 "
       "UPDATE PtypeColorSize SET BarCode = 'Cs-Dup' WHERE ptypeid = '000010000100002' "
       "AND BarCode = (SELECT MIN(BarCode) FROM PtypeColorSize "
       "WHERE ptypeid = '000010000100002') "
       "UPDATE ptype SET BarCode = 'own-x' WHERE typeId = '000010000100004' "
       "UPDATE ptype SET BarCode = 'OWN-X ' WHERE typeId = '000010000100003' "
       "SELECT 1");
  engine::CollectingSink sink;
  // The refresh's return status must equal the number of rows in PosBarCodeView. value_or(-1)
  // makes a missing status fail, because a count is never -1.
  auto result = c->CallProcedure("kp_RefreshPosPtypeSysCode", {}, sink);
  ASSERT_FALSE(sink.result().HasError()) << sink.result().FirstError()->text;
  const std::string count = Value(*c, "SELECT COUNT(*) FROM PosBarCodeView");
  EXPECT_EQ(std::to_string(result.return_status.value_or(-1)), count);
  // A distinct count equal to the total means that no code appears twice.
  EXPECT_EQ(Value(*c, "SELECT COUNT(DISTINCT barcode) FROM PosBarCodeView"), count);
  // The colour/size code that was also inserted for 000040000200001 must still belong to
  // 000010000100001.
  EXPECT_EQ(Value(*c,
                  "SELECT ptypeid FROM PosBarCodeView WHERE barcode = (SELECT BarCode FROM "
                  "PtypeColorSize WHERE ptypeid = '000010000100001' AND colorid = 2 AND "
                  "sizeid = 1)"),
            "000010000100001");
  // 6900000010000 keeps its first owner, 000010000100001, even though 000010000100002 was given it
  // too.
  EXPECT_EQ(Value(*c, "SELECT ptypeid FROM PosBarCodeView WHERE barcode = '6900000010000'"),
            "000010000100001");
  // Worked case: 'cs-dup' (colour 3, size 1) and 'CS-DUP ' (colour 2, size 2) on 000010000100001,
  // and 'Cs-Dup' on 000010000100002, all collide. Colour 2 sorts before colour 3 within the same
  // goods, so row 2/2 keeps the code, stored as written with its blank. The lookup by 'cs-dup'
  // still finds it, so that comparison ignores case and trailing blanks.
  EXPECT_EQ(Value(*c,
                  "SELECT barcode + '/' + ptypeid + '/' + CAST(colorid AS varchar(10)) + '/' + "
                  "CAST(sizeid AS varchar(10)) FROM PosBarCodeView WHERE barcode = 'cs-dup'"),
            "CS-DUP /000010000100001/2/2");
  // 000010000100003 sorts before 000010000100004, so its 'OWN-X ' wins over 'own-x'.
  EXPECT_EQ(Value(*c, "SELECT barcode + '/' + ptypeid FROM PosBarCodeView WHERE barcode = 'own-x'"),
            "OWN-X /000010000100003");
  // Deleted goods leave the view; a scanned colour/size code finds its row.
  EXPECT_EQ(Value(*c, "SELECT COUNT(*) FROM PosBarCodeView WHERE ptypeid = '000040000200024'"),
            "0");
  // The view's colorid must match the colour/size row whose code was scanned: colour 3, size 13 of
  // 000030000100001 gives 3.
  EXPECT_EQ(Value(*c,
                  "SELECT v.colorid FROM PosBarCodeView v JOIN PtypeColorSize cs ON "
                  "cs.BarCode = v.barcode WHERE cs.ptypeid = '000030000100001' AND "
                  "cs.sizeid = 13 AND cs.colorid = 3"),
            "3");
}

}  // namespace
}  // namespace tillbase::templates::testing
