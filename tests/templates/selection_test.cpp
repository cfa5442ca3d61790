// The selection procedures on the demonstration store: a typical call of
// each, and the filters by mask, parent, pattern and operator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "templates/template_env.h"

namespace tillbase::templates::testing {
namespace {

// The ID of demonstration goods number i (1 to 200): 25 goods per kind,
// eight kinds in four classes.
std::string Goods(int i) {
  // Parent kind IDs in goods order: a five-digit class followed by a five-digit kind, two kinds
  // per class. i must be from 1 to 200, or (i - 1) / 25 indexes past the array.
  static const char* kinds[] = {"0000100001", "0000100002", "0000200001", "0000200002",
                                "0000300001", "0000300002", "0000400001", "0000400002"};
  // Worked case: i = 26 gives kinds[1] = 0000100002 and n = 1, padded to 00001, so the ID is
  // 000010000200001. i = 199 gives kinds[7] and n = 24, so the ID is 000040000200024, the deleted
  // goods checked in the barcode test.
  std::string n = std::to_string((i - 1) % 25 + 1);
  return std::string(kinds[(i - 1) / 25]) + std::string(5 - n.size(), '0') + n;
}

// Keeps the order of numbers, because Check compares the IDs as an ordered vector.
std::vector<std::string> GoodsList(std::initializer_list<int> numbers) {
  std::vector<std::string> out;
  for (int i : numbers) out.push_back(Goods(i));
  return out;
}

// call is appended to EXEC as it stands, so it carries the procedure name and its named arguments.
struct SelectCase {
  std::string call;
  std::vector<std::string> ids;  // column typeid, in order
};

class TemplateSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    TemplateEnv::Get().EnsureAccountSet("demo", true);
    c_ = TemplateEnv::Get().Connect("demo");
  }
  // Runs each call in its own batch and requires exactly one result set whose first five columns
  // have these names. The IDs in column 0 must then equal the expected list, row order included.
  // An empty expected list still needs the result set and its columns, only with no rows. An
  // ASSERT here returns from Check, so the cases after a failing one in the same list are not run.
  void Check(const std::vector<SelectCase>& cases) {
    for (const SelectCase& s : cases) {
      SCOPED_TRACE(s.call);
      engine::BatchResult r = c_->ExecuteBatch("EXEC " + s.call);
      // The message, with FirstError()->text, is only built when HasError() is true.
      ASSERT_FALSE(r.HasError()) << r.FirstError()->text;
      ASSERT_EQ(r.result_sets.size(), 1u);
      const auto& cols = r.result_sets[0].columns;
      // Checked before cols[0] to cols[4] are indexed.
      ASSERT_GE(cols.size(), 5u);
      EXPECT_EQ(cols[0].name, "typeid");
      EXPECT_EQ(cols[1].name, "parid");
      EXPECT_EQ(cols[2].name, "usercode");
      EXPECT_EQ(cols[3].name, "fullname");
      EXPECT_EQ(cols[4].name, "sonnum");
      std::vector<std::string> ids;
      // Text turns the typeid cell into the string compared with the expected IDs.
      for (const auto& row : r.result_sets[0].rows) ids.push_back(Text(row[0]));
      EXPECT_EQ(ids, s.ids);
    }
  }
  std::unique_ptr<engine::Connection> c_;
};

// An empty @szparid lists the top level, and a class ID lists its direct children: @subjecttype =
// 3 under 00001 gives 0000100001 and 0000100002. @subjecttype also narrows the top level: 0 gives
// five classes, 1 only 00001. Account 0000500001 maps to 00001 in P_SC_CBDX_TO_JXC, while
// 0000500002 maps to no row.
TEST_F(TemplateSelection, AccountsAndPlainTrees) {
  Check({
      {"p_hh_GetBSAtypeTree;1 @subjecttype = 0, @szparid = ''",
       {"00001", "00002", "00003", "00004", "00005"}},
      {"p_hh_GetBSAtypeTree;1 @subjecttype = 1, @szparid = ''", {"00001"}},
      {"p_hh_GetBSAtypeTree;1 @subjecttype = 3, @szparid = '00001'", {"0000100001", "0000100002"}},
      {"p_hh_GetBSAtypeTree;1 @subjecttype = 4, @szparid = '00005'",
       {"0000500002", "0000500003", "0000500004"}},
      {"p_hh_GetBSDepartmentTree;1 @szparid = ''", {"00001", "00002", "00003", "00004"}},
      {"p_base_GetAreaTypeTree;1 @szparid = '', @OperatorID = ''", {"00001", "00002", "00003"}},
      {"p_base_GetZeroTypeTree;1 @szparid = '', @OperatorID = ''", {"00001"}},
      {"p_base_GetJTypeTree;1 @szparid = '', @OperatorID = ''", {"00001", "00002", "00003"}},
      {"p_base_GetMTypeTree;1 @szparid = '', @OperatorID = ''",
       {"00001", "00002", "00003", "00004"}},
      {"p_base_GetGoodsPropTree;1 @szparid = '', @OperatorID = ''", {"00001", "00002", "00003"}},
      {"p_base_GetDWTypeTree;1 @szatypeid = '0000500002'", {"00001"}},
      {"p_base_GetDWTypeTree;1 @szatypeid = ''", {"00001", "00002"}},
      {"P_SC_CBDX_TO_JXC;1 @szATypeId = '0000500001'", {"00001"}},
      {"P_SC_CBDX_TO_JXC;1 @szATypeId = '0000500002'", {}},
  });
}

// The same top level comes back for @OperatorID = 'admin' and for ''. @ifchoose = 1 drops class
// 00004, whose children 0000400001 and 0000400002 the second case lists. @nvchtype changes which
// rows the OTypeTree returns: 305 gives 00001 and 00002, while 11 gives 00001 and 00003.
TEST_F(TemplateSelection, VoucherTypesAndSummaries) {
  Check({
      {"p_hh_GetBSVchtypeTree;1 @szparid = '', @ifchoose = 0, @OperatorID = 'admin'",
       {"00001", "00002", "00003", "00004", "00005"}},
      {"p_hh_GetBSVchtypeTree;1 @szparid = '00004', @ifchoose = 0, @OperatorID = ''",
       {"0000400001", "0000400002"}},
      // The till's voucher types cannot be picked by hand.
      {"p_hh_GetBSVchtypeTree;1 @szparid = '', @ifchoose = 1, @OperatorID = ''",
       {"00001", "00002", "00003", "00005"}},
      {"p_base_GetOTypeTree;1 @nvchtype = 305", {"00001", "00002"}},
      {"p_base_GetOTypeTree;1 @nvchtype = 11", {"00001", "00003"}},
  });
}

// @usertype is a bit mask: 31 = 1 + 2 + 4 + 8 + 16, and 127 = 31 + 32 + 64 adds "other" and own
// stores. With @bHaveTotal = 1 and @cmode = 'a', only ten-digit IDs come back, none of the
// five-digit classes. The List procedure takes the mask in @custom1 and a LIKE pattern in
// @custom2, where '%%' filters nothing.
TEST_F(TemplateSelection, PartnersByClassMask) {
  Check({
      // 31: every class but "other" (32) and own stores (64).
      {"p_hh_GetBSBtypeTree;1 @usertype = 31, @szparid = '', @bHaveTotal = 0, @cmode = 'n', "
       "@operatorid = ''",
       {"00001", "00002", "00003", "00004"}},
      {"p_hh_GetBSBtypeTree;1 @usertype = 127, @szparid = '00003', @bHaveTotal = 0, @cmode = 'n', "
       "@operatorid = ''",
       {"0000300001", "0000300002", "0000300003"}},
      // The agent that also supplies is a supplier too.
      {"p_hh_GetBSBtypeTree;1 @usertype = 1, @szparid = '00004', @bHaveTotal = 0, @cmode = 'n', "
       "@operatorid = ''",
       {"0000400002"}},
      {"p_hh_GetBSBTypeTree;1 @usertype = 8, @szparid = '', @bHaveTotal = 0, @cmode = 'a', "
       "@operatorid = ''",
       {"0000300002"}},
      {"p_hh_GetBSBTypeTree;1 @usertype = 76, @szparid = '', @bHaveTotal = 0, @cmode = 'a', "
       "@operatorid = ''",
       {"0000300001", "0000300002", "0000300003"}},
      // 200: the stores, own (64) and run by partners (4).
      {"p_hh_GetBSBTypeTree;1 @usertype = 200, @szparid = '', @bHaveTotal = 0, @cmode = 'a', "
       "@operatorid = ''",
       {"0000300001", "0000300003"}},
      {"p_hh_GetBSBtypeTree;1 @usertype = 127, @szparid = '', @bHaveTotal = 1, @cmode = 'a', "
       "@operatorid = ''",
       {"0000100001", "0000100003", "0000200001", "0000300002", "0000400001", "0000500001"}},
      // The cashier sees the stores' class only.
      {"p_hh_GetBSBtypeTree;1 @usertype = 127, @szparid = '', @bHaveTotal = 0, @cmode = 'n', "
       "@operatorid = 'cashier'",
       {"00003"}},
      {"p_hh_GetBSBtypeList;1 @custom1 = 200, @custom2 = '%%', @OperatorID = ''",
       {"0000300001", "0000300003"}},
      {"p_hh_GetBSBtypeList;1 @custom1 = 127, @custom2 = '%北海%', @OperatorID = ''",
       {"0000100002"}},
      {"p_hh_GetBSBtypeList;1 @custom1 = 2, @custom2 = '%138%', @OperatorID = ''", {"0000200001"}},
  });
}

// The stock mask combines its bits: 1 gives 00001, 6 = 2 + 4 gives 00002 and 00003, 8 gives none,
// so 15 gives all three. GetPdKtypeList orders by code, not by ID, hence 00003 comes before 00002;
// @cMode = 1 returns nothing. @LimitShopId = '00003' narrows employees to class 00002 and, under
// it, to 0000200004 and 0000200005.
TEST_F(TemplateSelection, WarehousesAndEmployees) {
  Check({
      {"p_hh_GetBSStockTree;1 @usertype = 15, @szparid = '', @operatorid = ''",
       {"00001", "00002", "00003"}},
      {"p_hh_GetBSStockTree;1 @usertype = 1, @szparid = '', @operatorid = ''", {"00001"}},
      {"p_hh_GetBSStockTree;1 @usertype = 6, @szparid = '', @operatorid = ''", {"00002", "00003"}},
      {"p_hh_GetBSStockTree;1 @usertype = 8, @szparid = '', @operatorid = ''", {}},
      {"p_hh_GetBSStockTree;1 @usertype = 15, @szparid = '', @operatorid = 'cashier'", {"00002"}},
      // By code: CK01, JM01, MD01.
      {"p_hh_GetPdKtypeList;1 @cMode = 0, @PdKtype = '%%'", {"00001", "00003", "00002"}},
      {"p_hh_GetPdKtypeList;1 @cMode = 0, @PdKtype = '%店%'", {"00003", "00002"}},
      {"p_hh_GetPdKtypeList;1 @cMode = 1, @PdKtype = '%%'", {}},
      {"p_hh_GetBSEmployeeTree;1 @szparid = '', @szHavingManager = 0, @LimitShopId = ''",
       {"00001", "00002"}},
      {"p_hh_GetBSEmployeeTree;1 @szparid = '00001', @szHavingManager = 1, @LimitShopId = ''",
       {"0000100001"}},
      {"p_hh_GetBSEmployeeTree;1 @szparid = '', @szHavingManager = 0, @LimitShopId = '00003'",
       {"00002"}},
      {"p_hh_GetBSEmployeeTree;1 @szparid = '00002', @szHavingManager = 0, @LimitShopId = '00003'",
       {"0000200004", "0000200005"}},
  });
}

// Goods 1 to 25 are the children of kind 0000100001, and goods 26 to 50 those of 0000100002. Goods
// 50 is left out unless @bDisplayStop = 1, and then it comes last because the IDs ascend.
TEST_F(TemplateSelection, GoodsTreesAndSearch) {
  std::vector<std::string> first_kind;
  for (int i = 1; i <= 25; ++i) first_kind.push_back(Goods(i));
  std::vector<std::string> second_kind_running;  // goods 50 is stopped
  for (int i = 26; i <= 49; ++i) second_kind_running.push_back(Goods(i));
  std::vector<std::string> second_kind = second_kind_running;
  second_kind.push_back(Goods(50));
  // With store 00003, the goods tree with @bHaveQty = 1 and the fact-goods tree with @bHaveQty = 0
  // give the same every-third list. In the list search, @custom3 = 1 admits goods 100, which is
  // hidden otherwise, while goods 199 stays out either way.
  Check({
      {"p_hh_GetBSGoodsTree;1 @szparid = '', @szKTypeID = '', @bHaveQty = 0, @OperatorID = '', "
       "@bDisplayStop = 0",
       {"00001", "00002", "00003", "00004"}},
      {"p_hh_GetBSGoodsTree;1 @szparid = '00001', @szKTypeID = '', @bHaveQty = 0, "
       "@OperatorID = '', @bDisplayStop = 0",
       {"0000100001", "0000100002"}},
      {"p_hh_GetBSGoodsTree;1 @szparid = '0000100001', @szKTypeID = '', @bHaveQty = 0, "
       "@OperatorID = '', @bDisplayStop = 0",
       first_kind},
      {"p_hh_GetBSGoodsTree;1 @szparid = '0000100002', @szKTypeID = '', @bHaveQty = 0, "
       "@OperatorID = '', @bDisplayStop = 0",
       second_kind_running},
      {"p_hh_GetBSGoodsTree;1 @szparid = '0000100002', @szKTypeID = '', @bHaveQty = 0, "
       "@OperatorID = '', @bDisplayStop = 1",
       second_kind},
      // The franchised store holds every third goods.
      {"p_hh_GetBSGoodsTree;1 @szparid = '0000100001', @szKTypeID = '00003', @bHaveQty = 1, "
       "@OperatorID = '', @bDisplayStop = 0",
       GoodsList({3, 6, 9, 12, 15, 18, 21, 24})},
      {"p_base_GetFactGoodsTree;1 @szparid = '0000100001', @szKTypeID = '00003', "
       "@OperatorID = '', @bHaveQty = 0",
       GoodsList({3, 6, 9, 12, 15, 18, 21, 24})},
      // The wholesale customer's price track holds every fifth goods.
      {"p_hh_GetBSCommGoodsTree;1 @szparid = '0000100001', @szBTypeID = '0000200001', "
       "@CommType = 2, @OperatorID = '', @bHaveQty = 0, @bDisplayStop = 0",
       GoodsList({5, 10, 15, 20, 25})},
      {"p_hh_GetBSCommGoodsTree;1 @szparid = '0000100001', @szBTypeID = '0000200001', "
       "@CommType = 1, @OperatorID = '', @bHaveQty = 0, @bDisplayStop = 0",
       {}},
      {"p_hh_GetBSCommGoodsTree;1 @szparid = '', @szBTypeID = '0000100002', @CommType = 0, "
       "@OperatorID = '', @bHaveQty = 0, @bDisplayStop = 0",
       {"00003"}},
      {"p_hh_GetBSGoodsList;1 @custom1 = '%P00%', @custom2 = 1, @custom3 = 0, @szKtypeid = '', "
       "@Operatorid = ''",
       GoodsList({1, 2, 3, 4, 5, 6, 7, 8, 9})},
      // Bar codes: the goods' own, a colour/size code, a supplier's code.
      {"p_hh_GetBSGoodsList;1 @custom1 = '%6900000010000%', @custom2 = 2, @custom3 = 0, "
       "@szKtypeid = '', @Operatorid = ''",
       GoodsList({1})},
      {"p_hh_GetBSGoodsList;1 @custom1 = '%69100102010%', @custom2 = 2, @custom3 = 0, "
       "@szKtypeid = '', @Operatorid = ''",
       GoodsList({1})},
      {"p_hh_GetBSGoodsList;1 @custom1 = '%SP021%', @custom2 = 2, @custom3 = 0, "
       "@szKtypeid = '', @Operatorid = ''",
       GoodsList({21})},
      {"p_hh_GetBSGoodsList;1 @custom1 = '%T恤1号%', @custom2 = 3, @custom3 = 0, "
       "@szKtypeid = '', @Operatorid = ''",
       GoodsList({1})},
      {"p_hh_GetBSGoodsList;1 @custom1 = '%YDX1%', @custom2 = 5, @custom3 = 0, "
       "@szKtypeid = '', @Operatorid = ''",
       GoodsList({101, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119})},
      // Stopped goods only on request; deleted goods never.
      {"p_hh_GetBSGoodsList;1 @custom1 = '%P100%', @custom2 = 0, @custom3 = 0, "
       "@szKtypeid = '', @Operatorid = ''",
       {}},
      {"p_hh_GetBSGoodsList;1 @custom1 = '%P100%', @custom2 = 0, @custom3 = 1, "
       "@szKtypeid = '', @Operatorid = ''",
       GoodsList({100})},
      {"p_hh_GetBSGoodsList;1 @custom1 = '%P199%', @custom2 = 0, @custom3 = 1, "
       "@szKtypeid = '', @Operatorid = ''",
       {}},
  });
}

// Here the typeid column carries attribute IDs, not goods IDs, and Goods(1) is spliced into the
// call text as a quoted literal. Calls that pass only @cMode and @Szid leave the other parameters
// to the procedure's defaults.
TEST_F(TemplateSelection, GoodsAttributes) {
  Check({
      {"F_B_GetPtypeAssistant;1 @cMode = 'C', @Szid = 0, @ktypeid = '', @ptypeid = '" + Goods(1) +
           "', @commtype = 0, @bHaveQty = 0",
       {"2", "3", "4"}},
      // In the own store goods 1 has colour 3 only.
      {"F_B_GetPtypeAssistant;1 @cMode = 'C', @Szid = 0, @ktypeid = '00002', @ptypeid = '" +
           Goods(1) + "', @commtype = 0, @bHaveQty = 1",
       {"3"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'C', @Szid = 2", {"6", "7", "8", "9", "10"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'S', @Szid = 1", {"1", "2", "3", "4", "5"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'SG', @Szid = 0", {"1", "2", "3"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'CG', @Szid = 0", {"1", "2"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'PS', @Szid = 0", {"11", "12", "13", "14"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'PC', @Szid = 0", {"21", "22", "23", "24"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'PM', @Szid = 0", {"31", "32", "33"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'PY', @Szid = 0", {"41", "42", "43"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'PA5', @Szid = 0", {"51", "52"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'PA6', @Szid = 0", {"61", "62"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'PA7', @Szid = 0", {"71"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'PA8', @Szid = 0", {"81"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'PMB', @szid = 0", {"91", "92"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'ZH', @Szid = 0", {"101"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'ZH', @Szid = 101", {"102", "103"}},
      {"F_B_GetPtypeAssistant1;1 @name = '', @sizegroupid = 2",
       {"11", "12", "13", "14", "15", "16", "17"}},
      {"F_B_GetPtypeAssistant1;1 @name = '4', @sizegroupid = 2", {"15", "16", "17"}},
      {"getSaletrait_A;1 @Fullname = ''", {"1", "2", "3", "4"}},
      {"getSaletrait_A;1 @Fullname = '清'", {"4"}},
      {"F_V_GetVipType;1 @Orderid = -1, @filter = ''", {"1", "2", "3"}},
      {"F_V_GetVipType;1 @Orderid = 2, @filter = ''", {"2"}},
      {"F_V_GetVipType;1 @Orderid = -1, @filter = '金'", {"2"}},
  });
}

// Parameters the server leaves without a value arrive as NULL; the
// procedures then act on their defaults.
TEST_F(TemplateSelection, NullParametersActAsDefaults) {
  // Each NULL call must match an unfiltered call. The stock tree gives the @usertype = 15 list,
  // and the goods tree gives the @szparid = '' list. The partner tree gives five classes, one more
  // than mask 31. For sizes, a NULL @Szid spans the groups: 1 to 5 as with @Szid = 1, 11 to 17 as
  // listed for size group 2, and 21, in ascending order.
  Check({
      {"p_hh_GetBSBtypeTree;1 @usertype = NULL, @szparid = NULL, @bHaveTotal = NULL, "
       "@cmode = NULL, @operatorid = NULL",
       {"00001", "00002", "00003", "00004", "00005"}},
      {"p_hh_GetBSStockTree;1 @usertype = NULL, @szparid = NULL, @operatorid = NULL",
       {"00001", "00002", "00003"}},
      {"p_hh_GetBSGoodsTree;1 @szparid = NULL, @szKTypeID = NULL, @bHaveQty = NULL, "
       "@OperatorID = NULL, @bDisplayStop = NULL",
       {"00001", "00002", "00003", "00004"}},
      {"F_B_GetPtypeAssistant;1 @cMode = 'S', @Szid = NULL, @ktypeid = NULL, @ptypeid = NULL, "
       "@commtype = NULL, @bHaveQty = NULL",
       {"1", "2", "3", "4", "5", "11", "12", "13", "14", "15", "16", "17", "21"}},
  });
}

}  // namespace
}  // namespace tillbase::templates::testing
