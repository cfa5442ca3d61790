// BaseSelect on a session bound to an account set of the embedded database:
// which procedure each kind prepares on sp_BaseSelect with which values, and
// the rows a record request on pv_sp_BaseSelect then brings.
#include <map>
#include <optional>

#include "server/session/account_set_fixture.h"

namespace tillbase::session {
namespace {

// An option array [low .. high] with the given elements true, the others
// false.
Variant Flags(std::initializer_list<int32_t> set, int32_t high, int32_t low = 0) {
  // Bounds low..high are inclusive; every element is set false first so none stays Empty, then the
  // listed indexes turn true. For example Flags({0, 3}, 6) is seven elements with indexes 0 and 3
  // true.
  Variant flags = VarArrayCreate(low, high);
  for (int32_t i = low; i <= high; ++i) flags.Set(i, Variant(false));
  for (int32_t i : set) flags.Set(i, Variant(true));
  return flags;
}

// The arguments of one BaseSelect; the defaults are what the table of all
// kinds passes.
struct Select {
  int32_t kind = 0;
  std::string search;
  std::string par_id = "00000";
  std::string ktype_id = "K01";
  std::string assistant1;
  std::string assistant2;
  int32_t subject = 4;
  // Under these defaults, business flags 0 and 3 give kind 8 its mask 9 (1 + 8), and stock flags 1
  // and 2 give kind 10 its mask 6.
  Variant select_options = Flags({1}, 13);
  Variant business_type = Flags({0, 3}, 6);
  Variant stock_type = Flags({1, 2}, 3);
  std::string operator_id = "00000";
};

using Values = std::map<std::string, Variant>;
using Table = std::vector<std::vector<std::string>>;

class BaseSelectTest : public fixture::AccountSetTest {
 protected:
  // Arguments go in BaseSelect's order with the same fixed text second, and the option arrays go
  // as they are, so a test can pass Empty, Null or short arrays.
  rpc::InvokeResult Run(const Select& s) {
    return Call("BaseSelect", {Variant(s.kind), Variant("never read"), Variant(s.search),
                               Variant(s.par_id), Variant(s.ktype_id), Variant(s.assistant1),
                               Variant(s.assistant2), Variant(s.subject), s.select_options,
                               s.business_type, s.stock_type, Variant(s.operator_id)});
  }
  // A BaseSelect that must succeed (and so answers true).
  void Prepare(const Select& s) {
    rpc::InvokeResult r = Run(s);
    // r.error is read only on failure, where its description tells why the kind could not prepare.
    ASSERT_TRUE(r.Succeeded()) << "kind " << s.kind << ": " << r.error->description;
    EXPECT_EQ(r.retval, Variant(true)) << "kind " << s.kind;
  }
  std::string ErrorOf(const Select& s) {
    rpc::InvokeResult r = Run(s);
    // Either the error description or a marker for success, so one EXPECT_EQ shows both outcomes.
    return r.error ? r.error->description : "(succeeded)";
  }

  db::StoredProc& sp() { return session().sp_BaseSelect; }
  // The values of the declared parameters that were given one.
  Values Given() {
    Values given;
    // Starts at index 1, so the parameter at index 0 never takes part, and skips Empty values,
    // leaving only what BaseSelect assigned.
    for (int i = 1; i < sp().Params().Count(); ++i) {
      const db::Parameter& p = sp().Params().Items(i);
      if (!p.value.IsEmpty()) given[p.name] = p.value;
    }
    return given;
  }
  Variant Param(const std::string& name) { return sp().ParamByName(name).value; }
};

const Variant T(true);
Variant I(int32_t v) { return Variant(v); }
Variant S(const char* v) { return Variant(v); }

// Expected preparations under the default arguments. Names as the
// database's procedures declare them.
Values PartnerTree(int32_t mask) {
  return {{"@usertype", I(mask)},
          {"@szparid", S("00000")},
          {"@bHaveTotal", T},
          {"@cmode", S("n")},
          {"@operatorid", S("00000")}};
}
Values WarehouseTree(int32_t mask) {
  return {{"@usertype", I(mask)}, {"@szparid", S("00000")}, {"@operatorid", S("00000")}};
}
// Names are compared exactly, so @OperatorID here and @operatorid in the partner and warehouse
// trees must each match their procedure.
Values PlainTree() { return {{"@szparid", S("00000")}, {"@OperatorID", S("00000")}}; }
Values Assistant(const char* code) { return {{"@cMode", S(code)}, {"@Szid", I(0)}}; }
Values Employee() {
  return {{"@szparid", S("00000")}, {"@szHavingManager", Variant(false)}, {"@LimitShopId", S("")}};
}
Values GoodsTree() {
  return {{"@szparid", S("00000")},
          {"@szKTypeID", S("K01")},
          {"@bHaveQty", T},
          {"@OperatorID", S("00000")},
          {"@bDisplayStop", I(0)}};
}

// par_id is the parent argument the test passes; only kind 19 changes it.
struct KindCase {
  int32_t kind;
  const char* procedure;  // nullptr: the kind prepares nothing
  Values values;
  std::string par_id = "00000";
};

std::vector<KindCase> AllKinds() {
  // These two names differ only in the case of one letter; ProcedureName is compared exactly, so
  // each kind expects its own spelling.
  const char* b_lower = "p_hh_GetBSBtypeTree;1";
  const char* b_upper = "p_hh_GetBSBTypeTree;1";
  const char* stock = "p_hh_GetBSStockTree;1";
  const char* assistant = "F_B_GetPtypeAssistant;1";
  return {
      {0, "p_hh_GetBSAtypeTree;1", {{"@subjecttype", I(4)}, {"@szparid", S("00000")}}},
      {1, "p_hh_GetBSGoodsTree;1", GoodsTree()},
      {2, b_lower, PartnerTree(31)},
      {3, b_lower, PartnerTree(30)},
      {4, b_lower, PartnerTree(1)},
      {5, b_lower, PartnerTree(95)},
      {6, b_lower, PartnerTree(127)},
      {7, b_lower, PartnerTree(127)},
      {8, b_upper, PartnerTree(9)},
      {9, "p_base_GetAreaTypeTree;1", PlainTree()},
      {10, stock, WarehouseTree(6)},
      {11, "p_hh_GetBSEmployeeTree;1", Employee()},
      {12, "p_base_GetZeroTypeTree;1", PlainTree()},
      {13, "p_hh_GetBSDepartmentTree;1", {{"@szparid", S("00000")}}},
      {14, "p_base_GetJTypeTree;1", PlainTree()},
      {15, "p_base_GetMTypeTree;1", PlainTree()},
      {16,
       "p_hh_GetBSVchtypeTree;1",
       {{"@szparid", S("00000")}, {"@ifchoose", I(0)}, {"@OperatorID", S("00000")}}},
      {17, "p_base_GetOTypeTree;1", {{"@nvchtype", I(0)}}},
      {18, "p_base_GetGoodsPropTree;1", PlainTree()},
      // The parent argument carries the account here.
      {19, "p_base_GetDWTypeTree;1", {{"@szatypeid", S("0000500002")}}, "0000500002"},
      {20, "P_SC_CBDX_TO_JXC;1", {{"@szATypeId", S("")}}},
      {21, nullptr, {}},
      {22,
       assistant,
       {{"@cMode", S("C")},
        {"@Szid", I(0)},
        {"@ktypeid", S("K01")},
        {"@ptypeid", S("")},
        {"@commtype", I(0)},
        {"@bHaveQty", T}}},
      {23, assistant, Assistant("S")},
      {24, assistant, Assistant("SG")},
      {25, b_upper, PartnerTree(18)},
      {26, b_upper, PartnerTree(8)},
      {27, b_upper, PartnerTree(16)},
      {28, stock, WarehouseTree(4)},
      {29, b_upper, PartnerTree(6)},
      {30, stock, WarehouseTree(2)},
      {31, b_upper, PartnerTree(4)},
      {32, stock, WarehouseTree(7)},
      {33, assistant, Assistant("PS")},
      {34, assistant, Assistant("PC")},
      {35, assistant, Assistant("PM")},
      {36, assistant, Assistant("PY")},
      {37, "p_hh_GetBSEmployeeTree;1", Employee()},
      {38, assistant, Assistant("CG")},
      {39, assistant, Assistant("PMB")},
      {40, stock, WarehouseTree(3)},
      {41, nullptr, {}},
      {42, b_upper, PartnerTree(76)},
      {43, b_upper, PartnerTree(25)},
      {44, nullptr, {}},
      {45, stock, WarehouseTree(1)},
      {46, stock, WarehouseTree(6)},
      {47, b_upper, PartnerTree(27)},
      {48, b_upper, PartnerTree(5)},
      {49, stock, WarehouseTree(7)},
      {50, stock, WarehouseTree(6)},
      {51, "F_V_GetVipType;1", {{"@Orderid", I(-1)}, {"@filter", S("")}}},
      {52, stock, WarehouseTree(1)},
      {53, "p_hh_GetBSGoodsTree;1", GoodsTree()},
      {54, assistant, Assistant("ZH")},
      {55, b_upper, PartnerTree(4)},
      {56, b_upper, PartnerTree(26)},
      {57, nullptr, {}},
      {58, "p_hh_GetPdKtypeList;1", {{"@cMode", I(1)}, {"@PdKtype", S("%%")}}},
      {59,
       "p_hh_GetBSBtypeList;1",
       {{"@custom1", I(200)}, {"@custom2", S("%%")}, {"@OperatorID", S("00000")}}},
      {60, assistant, Assistant("PA5")},
      {61, assistant, Assistant("PA6")},
      {62, assistant, Assistant("PA7")},
      {63, assistant, Assistant("PA8")},
      {64, "getSaletrait_A;1", {{"@Fullname", S("")}}},
  };
}

TEST_F(BaseSelectTest, EveryKindPreparesItsProcedureAndItsRowsFollow) {
  const std::vector<KindCase> kinds = AllKinds();
  // One entry for each kind from 0 to 64.
  ASSERT_EQ(kinds.size(), 65u);
  std::string last_procedure;
  Values last_values;
  for (const KindCase& k : kinds) {
    SCOPED_TRACE("kind " + std::to_string(k.kind));
    Select s;
    s.kind = k.kind;
    s.par_id = k.par_id;
    ASSERT_NO_FATAL_FAILURE(Prepare(s));
    // Preparing leaves sp_BaseSelect closed; rows come only with the record request.
    EXPECT_FALSE(sp().Active());
    // A kind without a procedure leaves the previous preparation.
    const std::string procedure = k.procedure != nullptr ? k.procedure : last_procedure;
    const Values& values = k.procedure != nullptr ? k.values : last_values;
    EXPECT_EQ(sp().ProcedureName(), procedure);
    EXPECT_EQ(Given(), values);
    // Every row begins with the record's ID and its parent's.
    Table rows = Rows("pv_sp_BaseSelect");
    // The account set's rows must give every kind at least one row.
    EXPECT_FALSE(rows.empty());
    for (const auto& row : rows) EXPECT_GE(row.size(), 5u);
    // Kept so a following kind without a procedure is compared with this preparation.
    last_procedure = procedure;
    last_values = values;
  }
}

TEST_F(BaseSelectTest, KindsWithoutProcedureKeepThePreviousPreparationAsItWas) {
  // Two rows, so that a request for one leaves the procedure open.
  ReplaceProc("p_hh_GetBSDepartmentTree",
              "CREATE PROCEDURE p_hh_GetBSDepartmentTree;1 @szparid varchar(25) AS "
              "SELECT @szparid + '.1' AS id UNION ALL SELECT @szparid + '.2'");
  Select department;
  department.kind = 13;
  Prepare(department);
  // A count of 1 takes one record, leaving the second row unread and the procedure open.
  rpc::InvokeResult first =
      Ok("AS_GetRecords", {Variant("pv_sp_BaseSelect"), Variant(int32_t(1)), Variant(),
                           Variant(int32_t(0)), Variant(""), Variant(), Variant()});
  ASSERT_EQ(DataPacket::FromVariant(first.retval).rows.size(), 1u);
  ASSERT_TRUE(sp().Active());
  // Unassigned option arrays are fine where nothing is read.
  for (int32_t kind : {21, 41, 44, 57, 65, 1000, -1}) {
    Select s;
    s.kind = kind;
    s.select_options = s.business_type = s.stock_type = Variant();
    Prepare(s);
    EXPECT_TRUE(sp().Active()) << kind;
    EXPECT_EQ(sp().ProcedureName(), "p_hh_GetBSDepartmentTree;1") << kind;
  }
  // The open procedure goes on where it stopped.
  EXPECT_EQ(Rows("pv_sp_BaseSelect"), (Table{{"00000.2"}}));
}

TEST_F(BaseSelectTest, PartnerMaskFromTheAssistantText) {
  // Kind 2 maps the assistant text 1 to 5 to the single bits 1, 2, 4, 8 and 16, 6 to 30 and 7 to
  // 95; empty text, 0, 9 and non-numbers all give 31, and a leading space still reads 6.
  const std::pair<const char*, int32_t> cases[] = {{"", 31},  {"0", 31}, {"9", 31}, {"abc", 31},
                                                   {"1", 1},  {"2", 2},  {"3", 4},  {"4", 8},
                                                   {"5", 16}, {"6", 30}, {"7", 95}, {" 6", 30}};
  for (const auto& [text, mask] : cases) {
    Select s;
    s.kind = 2;
    s.assistant1 = text;
    Prepare(s);
    EXPECT_EQ(Param("@usertype"), I(mask)) << "'" << text << "'";
  }
}

TEST_F(BaseSelectTest, PartnerMaskFromBusinessFlags) {
  struct Case {
    const char* assistant1;
    Variant flags;
    int32_t mask;
  };
  // Each true business flag i adds 1 << i, and no flag gives 127, as all seven do; flags 0 and 3
  // give 1 + 8 = 9. In the mixed array, element 0 (the integer 2) and element 4 (the text 1) are
  // true, so the mask is 1 + 16 = 17.
  const Case cases[] = {
      {"", Flags({}, 6), 127},
      {"", Flags({0, 3}, 6), 9},
      {"", Flags({0, 1, 2, 3, 4, 5, 6}, 6), 127},
      {"", Flags({5}, 6), 32},
      {"men", Flags({2}, 6), 200},
      {"men", Flags({0, 1, 2, 3, 4, 5, 6}, 6), 200},
      {"men", Flags({0, 3}, 6), 9},
      {"Men", Flags({2}, 6), 4},
      // Numbers count as flags when not 0; Empty elements are false.
      {"",
       VarArrayOf({Variant(int32_t(2)), Variant(), Variant(0.0), Variant(int32_t(0)), Variant("1"),
                   Variant(false), Variant("False")}),
       17},
  };
  // With the assistant text men, flag 2 yields 200 instead of 4; the comparison is case-sensitive,
  // as Men shows.
  for (const Case& c : cases) {
    Select s;
    s.kind = 8;
    s.assistant1 = c.assistant1;
    s.business_type = c.flags;
    Prepare(s);
    EXPECT_EQ(Param("@usertype"), I(c.mask)) << c.assistant1 << " " << c.flags;
  }
}

TEST_F(BaseSelectTest, WarehouseMaskFromStockFlags) {
  // Stock flags 0 to 3 set bits 1, 2, 4 and 8, and none gives 15; kinds 10 and 46 read them alike.
  const std::pair<Variant, int32_t> cases[] = {{Flags({}, 3), 15},
                                               {Flags({1, 2}, 3), 6},
                                               {Flags({0}, 3), 1},
                                               {Flags({3}, 3), 8},
                                               {Flags({0, 1, 2, 3}, 3), 15}};
  for (int32_t kind : {10, 46}) {
    for (const auto& [flags, mask] : cases) {
      Select s;
      s.kind = kind;
      s.stock_type = flags;
      Prepare(s);
      EXPECT_EQ(Param("@usertype"), I(mask)) << kind << " " << flags;
    }
  }
}

TEST_F(BaseSelectTest, GoodsSearchFieldCodes) {
  // With search text the goods list is prepared, and the field text picks the code: empty or 0
  // give 1, 1 gives 3, 5 gives 4, 7 gives 2, 8 gives 5, and other numbers such as 3 or -1 give 0.
  // The search text is wrapped in % on both sides.
  const std::pair<const char*, int32_t> cases[] = {{"", 1},  {"0", 1}, {"1", 3}, {"5", 4},
                                                   {"7", 2}, {"8", 5}, {"3", 0}, {"-1", 0}};
  for (int32_t kind : {1, 53}) {
    for (const auto& [field, code] : cases) {
      Select s;
      s.kind = kind;
      s.search = "red";
      s.assistant1 = field;
      // Search text decides before any option is read.
      s.select_options = Variant();
      Prepare(s);
      EXPECT_EQ(sp().ProcedureName(), "p_hh_GetBSGoodsList;1");
      EXPECT_EQ(Param("@custom1"), S("%red%"));
      EXPECT_EQ(Param("@custom2"), I(code)) << kind << " '" << field << "'";
    }
  }
}

TEST_F(BaseSelectTest, GoodsSearchWithAnUnreadableFieldFailsAndChangesNothing) {
  Select before;
  before.kind = 13;
  Prepare(before);
  Select s;
  s.kind = 1;
  s.search = "red";
  s.assistant1 = "x";
  // A field text that is not an integer fails the call, and the department preparation stays.
  EXPECT_EQ(ErrorOf(s), "'x' is not a valid integer value");
  EXPECT_EQ(sp().ProcedureName(), "p_hh_GetBSDepartmentTree;1");
  EXPECT_EQ(Given(), (Values{{"@szparid", S("00000")}}));
}

TEST_F(BaseSelectTest, GoodsTreesByOptions) {
  struct Case {
    Variant options;
    const char* ktype_id;
    const char* procedure;
    Values values;
  };
  const Values fact = {{"@szparid", S("00000")},
                       {"@szKTypeID", S("K01")},
                       {"@OperatorID", S("00000")},
                       {"@bHaveQty", T}};
  // The partner whose goods are listed comes in the warehouse argument.
  const Values comm = {{"@szparid", S("00000")},      {"@szBTypeID", S("B01")},
                       {"@CommType", I(2)},           {"@OperatorID", S("00000")},
                       {"@bHaveQty", Variant(false)}, {"@bDisplayStop", I(1)}};
  const Values tree = {{"@szparid", S("00000")},
                       {"@szKTypeID", S("K01")},
                       {"@bHaveQty", T},
                       {"@OperatorID", S("00000")},
                       {"@bDisplayStop", I(1)}};
  // The FactGoods tree wins over the CommGoods flags; once a CommGoods flag
  // is true the later elements are not needed.
  const char* fact_proc = "p_base_GetFactGoodsTree;1";
  const char* comm_proc = "p_hh_GetBSCommGoodsTree;1";
  // Going by these cases, option 9 picks the FactGoods tree, any of options 10 to 13 the CommGoods
  // tree, and none the plain tree; arrays ending at 9 or 10 suffice once the deciding flag is
  // found. assistant1 2 becomes @CommType, option 1 gives @bHaveQty, and assistant2 1 sets
  // @bDisplayStop.
  const Case cases[] = {
      {Flags({1, 9}, 13), "K01", fact_proc, fact},
      {Flags({1, 9, 10, 11, 12, 13}, 13), "K01", fact_proc, fact},
      {Flags({1, 9}, 9), "K01", fact_proc, fact},
      {Flags({10}, 13), "B01", comm_proc, comm},
      {Flags({13}, 13), "B01", comm_proc, comm},
      {Flags({10}, 10), "B01", comm_proc, comm},
      {Flags({1}, 13), "K01", "p_hh_GetBSGoodsTree;1", tree},
  };
  for (int32_t kind : {1, 53}) {
    for (const Case& c : cases) {
      Select s;
      s.kind = kind;
      s.ktype_id = c.ktype_id;
      s.assistant1 = "2";
      s.assistant2 = "1";
      s.select_options = c.options;
      Prepare(s);
      EXPECT_EQ(sp().ProcedureName(), c.procedure) << c.options;
      EXPECT_EQ(Given(), c.values) << c.options;
      // The goods class at the top.
      Table rows = Rows("pv_sp_BaseSelect");
      ASSERT_EQ(rows.size(), 1u) << c.options;
      // Each tree starts at the goods class 00001.
      EXPECT_EQ(rows[0][0], "00001");
    }
  }
  // With search text, the list of the goods found.
  Select s;
  s.kind = 1;
  s.search = "绿";
  s.assistant1 = "0";
  Prepare(s);
  EXPECT_EQ(sp().ProcedureName(), "p_hh_GetBSGoodsList;1");
  // The list also takes @custom3 0, the warehouse and the operator, with capitalisation unlike the
  // trees'.
  EXPECT_EQ(Given(), (Values{{"@custom1", S("%绿%")},
                             {"@custom2", I(1)},
                             {"@custom3", I(0)},
                             {"@szKtypeid", S("K01")},
                             {"@Operatorid", S("00000")}}));
  Table rows = Rows("pv_sp_BaseSelect");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "0000100001");
}

TEST_F(BaseSelectTest, OptionElementsAreAddressedByTheirIndex) {
  // Lower bound 1: element 9 is still the one at index 9.
  Select s;
  s.kind = 1;
  s.search = "";
  // With lower bound 1, option 9 is still element 9, and element 1 being false gives @bHaveQty
  // false.
  s.select_options = Flags({9}, 13, 1);
  Prepare(s);
  EXPECT_EQ(sp().ProcedureName(), "p_base_GetFactGoodsTree;1");
  EXPECT_EQ(Param("@bHaveQty"), Variant(false));
  // A flag passed on goes unchanged, whatever its kind.
  s.kind = 4;
  // Kind 4 passes element 1 on as @bHaveTotal without converting it, integer or Null alike.
  s.select_options = VarArrayOf({Variant(), Variant(int32_t(5))});
  Prepare(s);
  EXPECT_EQ(Param("@bHaveTotal"), I(5));
  s.select_options = VarArrayOf({Variant(), Variant::Null()});
  Prepare(s);
  EXPECT_TRUE(Param("@bHaveTotal").IsNull());
}

TEST_F(BaseSelectTest, AssistantValues) {
  struct Case {
    int32_t kind;
    const char* assistant1;
    const char* assistant2;
    const char* parameter;
    Variant value;
  };
  // Kind 11 turns 256 into false but 1 and 257 into true, and kind 37 turns the unreadable x into
  // false rather than an error. Unreadable numbers give 0 for kinds 17 and 23, and kind 54 sends 0
  // even for 9.
  const Case cases[] = {
      {11, "256", "", "@szHavingManager", Variant(false)},
      {11, "1", "", "@szHavingManager", Variant(true)},
      {11, "257", "", "@szHavingManager", Variant(true)},
      {37, "x", "", "@szHavingManager", Variant(false)},
      {11, "1", "S01", "@LimitShopId", S("S01")},
      {54, "9", "", "@Szid", I(0)},
      {54, "abc", "", "@Szid", I(0)},
      {23, "abc", "", "@Szid", I(0)},
      {23, "12", "", "@Szid", I(12)},
      {17, "x", "", "@nvchtype", I(0)},
      {16, "1", "", "@ifchoose", I(1)},
      {20, "1002", "", "@szATypeId", S("1002")},
      {22, "4", "y", "@commtype", I(0)},
  };
  for (const Case& c : cases) {
    Select s;
    s.kind = c.kind;
    s.assistant1 = c.assistant1;
    s.assistant2 = c.assistant2;
    Prepare(s);
    EXPECT_EQ(Param(c.parameter), c.value) << c.kind << " " << c.assistant1;
  }
}

TEST_F(BaseSelectTest, SizeKindTakesOneOfTwoProcedures) {
  Select s;
  // With a second assistant text, kind 39 takes the size procedure, passing the first text as
  // @name and the second as the group.
  s.kind = 39;
  s.assistant1 = "M";
  s.assistant2 = "1";
  Prepare(s);
  EXPECT_EQ(sp().ProcedureName(), "F_B_GetPtypeAssistant1;1");
  EXPECT_EQ(Given(), (Values{{"@name", S("M")}, {"@sizegroupid", I(1)}}));
  Table rows = Rows("pv_sp_BaseSelect");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][3], "M");
  // A group is given even when it reads as 0.
  s.assistant2 = "x";
  Prepare(s);
  // An unreadable group is still given, as 0.
  EXPECT_EQ(Given(), (Values{{"@name", S("M")}, {"@sizegroupid", I(0)}}));
  s.assistant1 = "12";
  s.assistant2 = "";
  Prepare(s);
  // Without a group, kind 39 uses the assistant procedure in PMB mode, reading the first text as
  // @Szid.
  EXPECT_EQ(sp().ProcedureName(), "F_B_GetPtypeAssistant;1");
  EXPECT_EQ(Given(), (Values{{"@cMode", S("PMB")}, {"@Szid", I(12)}}));
  s.assistant1 = "";
  Prepare(s);
  rows = Rows("pv_sp_BaseSelect");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][3], "促销");
}

TEST_F(BaseSelectTest, StockCountWarehousesByTheBusinessFlag) {
  Select s;
  s.kind = 58;
  s.search = "";
  s.business_type = Flags({}, 6);
  Prepare(s);
  EXPECT_EQ(Given(), (Values{{"@cMode", I(0)}, {"@PdKtype", S("%%")}}));
  // Business flag 3 sets @cMode to 1; an array ending at 3 suffices since that element is the one
  // read.
  s.business_type = Flags({3}, 3);
  Prepare(s);
  EXPECT_EQ(Param("@cMode"), I(1));
}

TEST_F(BaseSelectTest, OptionArgumentsThatCannotBeRead) {
  struct Case {
    int32_t kind;
    Variant select_options;
    Variant business_type;
    Variant stock_type;
    std::string error;
  };
  // Reading fails before sp_BaseSelect changes: a non-array gives Invalid argument, an array too
  // short for the element a kind needs gives the index error, and an element that cannot become a
  // boolean, such as Null or the text yes, a conversion error. Kind 1 without search and no true
  // flag reads up to option 13, so arrays ending at 8 or 12 fail.
  const std::string bad_index = "Variant or safe array index out of bounds";
  const Case cases[] = {
      {22, Variant(), Flags({}, 6), Flags({}, 3), "Invalid argument"},
      {22, Variant(int32_t(1)), Flags({}, 6), Flags({}, 3), "Invalid argument"},
      {22, Flags({}, 0), Flags({}, 6), Flags({}, 3), bad_index},
      {3, Variant::Null(), Flags({}, 6), Flags({}, 3), "Invalid argument"},
      {8, Flags({1}, 1), Flags({}, 5), Flags({}, 3), bad_index},
      {8, Flags({1}, 1), VarArrayOf({Variant::Null()}), Flags({}, 3),
       "Could not convert variant of type (Null) into type (Boolean)"},
      {10, Flags({}, 1), Flags({}, 6), VarArrayOf({Variant("yes")}),
       "Could not convert variant of type (OleStr) into type (Boolean)"},
      {58, Flags({}, 1), Flags({}, 2), Flags({}, 3), bad_index},
      {1, Flags({}, 8), Flags({}, 6), Flags({}, 3), bad_index},
      {1, Flags({}, 12), Flags({}, 6), Flags({}, 3), bad_index},
  };
  for (const Case& c : cases) {
    Select before;
    before.kind = 13;
    Prepare(before);
    Select s;
    s.kind = c.kind;
    s.search = "";
    s.select_options = c.select_options;
    s.business_type = c.business_type;
    s.stock_type = c.stock_type;
    EXPECT_EQ(ErrorOf(s), c.error) << "kind " << c.kind;
    // The values are read before sp_BaseSelect is touched.
    EXPECT_EQ(sp().ProcedureName(), "p_hh_GetBSDepartmentTree;1") << "kind " << c.kind;
  }
  // Kinds that read no option take anything.
  Select account;
  account.select_options = account.business_type = account.stock_type = Variant();
  Prepare(account);
  // The default kind 0 prepares the account tree with all three option arguments Empty.
  EXPECT_EQ(sp().ProcedureName(), "p_hh_GetBSAtypeTree;1");
}

TEST_F(BaseSelectTest, ProceduresTheDatabaseLacksOrDeclaresDifferently) {
  Sql("DROP PROCEDURE p_base_GetJTypeTree");
  Select s;
  s.kind = 14;
  // The error names the procedure with the ;1 group number BaseSelect asked for.
  EXPECT_EQ(ErrorOf(s), "Could not find stored procedure 'p_base_GetJTypeTree;1'.");
  ReplaceProc("p_hh_GetBSStockTree",
              "CREATE PROCEDURE p_hh_GetBSStockTree;1 @usertype int, @szparid varchar(25) AS "
              "SELECT 1 AS x");
  s.kind = 45;
  // A parameter BaseSelect assigns but the procedure lacks fails the call by name, and the
  // procedure stays closed.
  EXPECT_EQ(ErrorOf(s), "Parameter '@operatorid' not found");
  EXPECT_FALSE(sp().Active());
}

}  // namespace
}  // namespace tillbase::session
