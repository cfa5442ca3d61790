// BaseSelect: the selection of base information (accounts, goods, partners,
// warehouses, employees, colours and sizes, ...). The kind picks one of the
// database's selection procedures; the arguments become its named
// parameters. The procedure is only prepared on sp_BaseSelect: its rows come
// with the client's record request on pv_sp_BaseSelect.
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "server/session/co_tillbase_server.h"
#include "shared/value_format.h"

namespace tillbase::session {
namespace {

// How a kind's arguments become the procedure's parameters.
enum class Shape {
  kNothing,           // no procedure: the previous preparation stays
  kAccountTree,       // @subjecttype, @szparid
  kGoods,             // one of four goods procedures, see PlanGoods
  kPartnerTree,       // the partner tree with the row's fixed class mask
  kPartnerByText,     // the partner tree, class mask from szAssistant1
  kPartnerByFlags,    // the partner tree, class mask from BusinessType
  kWarehouseTree,     // the warehouse tree with the row's fixed class mask
  kWarehouseByFlags,  // the warehouse tree, class mask from StockType
  kPlainTree,         // @szparid, @OperatorID
  kEmployeeTree,
  kDepartmentTree,
  kVchtypeTree,
  kOType,
  kDWType,
  kCBObject,
  kColor,
  kAssistant,  // auxiliary attribute of goods with the row's code
  kPMType,     // one of two procedures, see PlanPMType
  kCardType,
  kPtypeGroup,
  kPdKtype,
  kSite,
  kSaleTrait,
};

struct KindRow {
  const char* procedure;
  Shape shape;
  int32_t mask = 0;       // partner or warehouse class mask
  const char* code = "";  // auxiliary attribute code
};

constexpr const char* kPartnerTree = "p_hh_GetBSBtypeTree;1";
// The same procedure under the spelling the later partner kinds use; both
// are passed on as written.
constexpr const char* kPartnerTreeB = "p_hh_GetBSBTypeTree;1";
constexpr const char* kStockTree = "p_hh_GetBSStockTree;1";
constexpr const char* kAssistantProc = "F_B_GetPtypeAssistant;1";
constexpr const char* kEmployeeTree = "p_hh_GetBSEmployeeTree;1";

// Indexed by enSelectBaseType.
constexpr KindRow kKinds[] = {
    /* 0 sbtAType */ {"p_hh_GetBSAtypeTree;1", Shape::kAccountTree},
    /* 1 sbtPType */ {"", Shape::kGoods},
    /* 2 sbtBType */ {kPartnerTree, Shape::kPartnerByText},
    /* 3 sbtCBType */ {kPartnerTree, Shape::kPartnerTree, 30},
    /* 4 sbtSBType */ {kPartnerTree, Shape::kPartnerTree, 1},
    /* 5 sbtOBType */ {kPartnerTree, Shape::kPartnerTree, 95},
    /* 6 sbtOARBType */ {kPartnerTree, Shape::kPartnerTree, 127},
    /* 7 sbtOAPBType */ {kPartnerTree, Shape::kPartnerTree, 127},
    /* 8 sbtFBType */ {kPartnerTreeB, Shape::kPartnerByFlags},
    /* 9 sbtArea */ {"p_base_GetAreaTypeTree;1", Shape::kPlainTree},
    /* 10 sbtKType */ {kStockTree, Shape::kWarehouseByFlags},
    /* 11 sbtEType */ {kEmployeeTree, Shape::kEmployeeTree},
    /* 12 sbtZType */ {"p_base_GetZeroTypeTree;1", Shape::kPlainTree},
    /* 13 sbtDType */ {"p_hh_GetBSDepartmentTree;1", Shape::kDepartmentTree},
    /* 14 sbtJType */ {"p_base_GetJTypeTree;1", Shape::kPlainTree},
    /* 15 sbtMType */ {"p_base_GetMTypeTree;1", Shape::kPlainTree},
    /* 16 sbtVchtype */ {"p_hh_GetBSVchtypeTree;1", Shape::kVchtypeTree},
    /* 17 sbtOType */ {"p_base_GetOTypeTree;1", Shape::kOType},
    /* 18 sbtGPType */ {"p_base_GetGoodsPropTree;1", Shape::kPlainTree},
    /* 19 sbtDWType */ {"p_base_GetDWTypeTree;1", Shape::kDWType},
    /* 20 sbtCBObject */ {"P_SC_CBDX_TO_JXC;1", Shape::kCBObject},
    /* 21 sbtATypeCW */ {"", Shape::kNothing},
    /* 22 sbtColor */ {kAssistantProc, Shape::kColor},
    /* 23 sbtSize */ {kAssistantProc, Shape::kAssistant, 0, "S"},
    /* 24 sbtSizeGroup */ {kAssistantProc, Shape::kAssistant, 0, "SG"},
    /* 25 sbtBTypeAndAgent */ {kPartnerTreeB, Shape::kPartnerTree, 18},
    /* 26 sbtJoin */ {kPartnerTreeB, Shape::kPartnerTree, 8},
    /* 27 sbtAgent */ {kPartnerTreeB, Shape::kPartnerTree, 16},
    /* 28 sbtSShop */ {kStockTree, Shape::kWarehouseTree, 4},
    /* 29 sbtBTypeAndShop */ {kPartnerTreeB, Shape::kPartnerTree, 6},
    /* 30 sbtSelf */ {kStockTree, Shape::kWarehouseTree, 2},
    /* 31 sbtShop */ {kPartnerTreeB, Shape::kPartnerTree, 4},
    /* 32 sbtNoOnWay */ {kStockTree, Shape::kWarehouseTree, 7},
    /* 33 sbtSeason */ {kAssistantProc, Shape::kAssistant, 0, "PS"},
    /* 34 sbtPinPai */ {kAssistantProc, Shape::kAssistant, 0, "PC"},
    /* 35 sbtAssThree */ {kAssistantProc, Shape::kAssistant, 0, "PM"},
    /* 36 sbtAssFour */ {kAssistantProc, Shape::kAssistant, 0, "PY"},
    /* 37 sbtEType1 */ {kEmployeeTree, Shape::kEmployeeTree},
    /* 38 sbtColorGroup */ {kAssistantProc, Shape::kAssistant, 0, "CG"},
    /* 39 sbtPMtype */ {"", Shape::kPMType},
    /* 40 sbtStockAndSelf */ {kStockTree, Shape::kWarehouseTree, 3},
    /* 41 sbtJoinCust */ {"", Shape::kNothing},
    /* 42 sbtjoinselfAndShop */ {kPartnerTreeB, Shape::kPartnerTree, 76},
    /* 43 sbtStypeJoinAndAgent */ {kPartnerTreeB, Shape::kPartnerTree, 25},
    /* 44 sbtYsFztype */ {"", Shape::kNothing},
    /* 45 sbtStock */ {kStockTree, Shape::kWarehouseTree, 1},
    /* 46 sbtStockAndJoin */ {kStockTree, Shape::kWarehouseByFlags},
    /* 47 sbtNOShop */ {kPartnerTreeB, Shape::kPartnerTree, 27},
    /* 48 sbtStypeAndShop */ {kPartnerTreeB, Shape::kPartnerTree, 5},
    /* 49 sbtKtypeAndJoin */ {kStockTree, Shape::kWarehouseTree, 7},
    /* 50 sbtSelfAndShop */ {kStockTree, Shape::kWarehouseTree, 6},
    /* 51 sbtCardType */ {"F_V_GetVipType;1", Shape::kCardType},
    /* 52 sbtStockReceive */ {kStockTree, Shape::kWarehouseTree, 1},
    /* 53 sbtSPType */ {"", Shape::kGoods},
    /* 54 sbtPtypeGroup */ {kAssistantProc, Shape::kPtypeGroup},
    /* 55 sbtShopReceive */ {kPartnerTreeB, Shape::kPartnerTree, 4},
    /* 56 sbtCtypeGroup */ {kPartnerTreeB, Shape::kPartnerTree, 26},
    /* 57 sbtZone */ {"", Shape::kNothing},
    /* 58 sbtPdKtype */ {"p_hh_GetPdKtypeList;1", Shape::kPdKtype},
    /* 59 sbtSite */ {"p_hh_GetBSBtypeList;1", Shape::kSite},
    /* 60 sbtAssFive */ {kAssistantProc, Shape::kAssistant, 0, "PA5"},
    /* 61 sbtAssSix */ {kAssistantProc, Shape::kAssistant, 0, "PA6"},
    /* 62 sbtAssSeven */ {kAssistantProc, Shape::kAssistant, 0, "PA7"},
    /* 63 sbtAssEight */ {kAssistantProc, Shape::kAssistant, 0, "PA8"},
    /* 64 sbtsaleTrait */ {"getSaletrait_A;1", Shape::kSaleTrait},
};
static_assert(std::size(kKinds) == 65, "one row per kind of enSelectBaseType");

// The class mask that means every partner class, and the special value a
// franchise selection passes instead of a mask.
constexpr int32_t kAllPartners = 127;
constexpr int32_t kFranchiseMask = 200;
constexpr int32_t kAllWarehouses = 15;

struct Arguments {
  const std::string& search;
  const std::string& par_id;
  const std::string& ktype_id;
  const std::string& assistant1;
  const std::string& assistant2;
  int32_t subject_type;
  const Variant& select_options;
  const Variant& business_type;
  const Variant& stock_type;
  const std::string& operator_id;
};

// An element of an option array, addressed by its index whatever the
// array's lower bound; a non-array raises "Invalid argument", a missing
// element the array's index error.
Variant Element(const Variant& options, int32_t index) { return options.Get(index); }

// An element as a Boolean by the variant rules (Empty false, numbers true
// when not 0); Null or other text raises the conversion error.
bool Flag(const Variant& options, int32_t index) { return Element(options, index).ToBool(); }

// The procedure and the named values one BaseSelect prepares.
struct Preparation {
  std::string procedure;
  std::vector<std::pair<std::string, Variant>> params;

  Preparation& Set(std::string name, Variant value) {
    params.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

Variant Text(const std::string& text) { return Variant(text); }
Variant Int(int32_t value) { return Variant(value); }

// Kind 2: the class the client names in szAssistant1; all but the
// unnamed classes otherwise.
int32_t PartnerMaskFromText(const std::string& assistant1) {
  switch (IntOf(assistant1)) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 4;
    case 4:
      return 8;
    case 5:
      return 16;
    case 6:
      return 30;
    case 7:
      return 95;
    default:
      return 31;
  }
}

// Kind 8: one class bit per BusinessType flag; no flag means every class.
// "men" (exactly) with the shop flag asks for the special franchise value.
int32_t PartnerMaskFromFlags(const Arguments& a) {
  int32_t mask = 0;
  for (int32_t i = 0; i <= 6; ++i) {
    if (Flag(a.business_type, i)) mask += 1 << i;
  }
  if (mask == 0) mask = kAllPartners;
  if (a.assistant1 == "men" && Flag(a.business_type, 2)) mask = kFranchiseMask;
  return mask;
}

// Kinds 10 and 46: one class bit per StockType flag; none means all.
int32_t WarehouseMaskFromFlags(const Arguments& a) {
  int32_t mask = 0;
  for (int32_t i = 0; i <= 3; ++i) {
    if (Flag(a.stock_type, i)) mask += 1 << i;
  }
  return mask == 0 ? kAllWarehouses : mask;
}

Preparation PartnerTree(const char* procedure, int32_t mask, const Arguments& a) {
  Preparation p{procedure, {}};
  p.Set("@usertype", Int(mask))
      .Set("@szparid", Text(a.par_id))
      .Set("@bHaveTotal", Element(a.select_options, 1))
      .Set("@cmode", Text("n"))
      .Set("@operatorid", Text(a.operator_id));
  return p;
}

Preparation WarehouseTree(const char* procedure, int32_t mask, const Arguments& a) {
  Preparation p{procedure, {}};
  p.Set("@usertype", Int(mask))
      .Set("@szparid", Text(a.par_id))
      .Set("@operatorid", Text(a.operator_id));
  return p;
}

// The search field a goods search looks in, by the client's field number.
int32_t SearchFieldCode(int32_t field) {
  switch (field) {
    case 0:
      return 1;
    case 1:
      return 3;
    case 5:
      return 4;
    case 7:
      return 2;
    case 8:
      return 5;
    default:
      return 0;
  }
}

// Kinds 1 and 53: a search list when there is search text, else one of the
// three goods trees by the options; the first case that applies wins.
Preparation PlanGoods(const Arguments& a) {
  if (!a.search.empty()) {
    // Read before anything else, so that an unreadable field number leaves
    // the previous preparation untouched.
    const int32_t field = StrictIntOf(a.assistant1);
    Preparation p{"p_hh_GetBSGoodsList;1", {}};
    p.Set("@custom1", Text(PatternOf(a.search)))
        .Set("@custom2", Int(SearchFieldCode(field)))
        .Set("@custom3", Int(IntOf(a.assistant2)))
        .Set("@szKtypeid", Text(a.ktype_id))
        .Set("@Operatorid", Text(a.operator_id));
    return p;
  }
  if (Flag(a.select_options, 9)) {
    Preparation p{"p_base_GetFactGoodsTree;1", {}};
    p.Set("@szparid", Text(a.par_id))
        .Set("@szKTypeID", Text(a.ktype_id))
        .Set("@OperatorID", Text(a.operator_id))
        .Set("@bHaveQty", Element(a.select_options, 1));
    return p;
  }
  // Elements are read only as far as needed: the first true one decides.
  bool commodity = false;
  for (int32_t i = 10; i <= 13 && !commodity; ++i) commodity = Flag(a.select_options, i);
  if (commodity) {
    // The partner whose goods are listed comes in the warehouse argument.
    Preparation p{"p_hh_GetBSCommGoodsTree;1", {}};
    p.Set("@szparid", Text(a.par_id))
        .Set("@szBTypeID", Text(a.ktype_id))
        .Set("@CommType", Int(IntOf(a.assistant1)))
        .Set("@OperatorID", Text(a.operator_id))
        .Set("@bHaveQty", Element(a.select_options, 1))
        .Set("@bDisplayStop", Int(IntOf(a.assistant2)));
    return p;
  }
  Preparation p{"p_hh_GetBSGoodsTree;1", {}};
  p.Set("@szparid", Text(a.par_id))
      .Set("@szKTypeID", Text(a.ktype_id))
      .Set("@bHaveQty", Element(a.select_options, 1))
      .Set("@OperatorID", Text(a.operator_id))
      .Set("@bDisplayStop", Int(IntOf(a.assistant2)));
  return p;
}

// Kind 39: sizes of a size group by name when a group is given, else the
// goods' "PMB" attribute.
Preparation PlanPMType(const Arguments& a) {
  if (!a.assistant2.empty()) {
    Preparation p{"F_B_GetPtypeAssistant1;1", {}};
    p.Set("@name", Text(a.assistant1)).Set("@sizegroupid", Int(IntOf(a.assistant2)));
    return p;
  }
  Preparation p{kAssistantProc, {}};
  p.Set("@cMode", Text("PMB")).Set("@szid", Int(IntOf(a.assistant1)));
  return p;
}

// What the kind prepares; nullopt for the kinds that prepare nothing and
// for values outside the enumeration. Every value is worked out here,
// before sp_BaseSelect is touched, so that an argument the kind cannot read
// fails the call without disturbing the previous preparation.
std::optional<Preparation> Plan(int32_t kind, const Arguments& a) {
  if (kind < 0 || kind >= static_cast<int32_t>(std::size(kKinds))) return std::nullopt;
  const KindRow& row = kKinds[kind];
  Preparation p{row.procedure, {}};
  switch (row.shape) {
    case Shape::kNothing:
      return std::nullopt;
    case Shape::kAccountTree:
      p.Set("@subjecttype", Int(a.subject_type)).Set("@szparid", Text(a.par_id));
      return p;
    case Shape::kGoods:
      return PlanGoods(a);
    case Shape::kPartnerTree:
      return PartnerTree(row.procedure, row.mask, a);
    case Shape::kPartnerByText:
      return PartnerTree(row.procedure, PartnerMaskFromText(a.assistant1), a);
    case Shape::kPartnerByFlags: {
      const int32_t mask = PartnerMaskFromFlags(a);
      return PartnerTree(row.procedure, mask, a);
    }
    case Shape::kWarehouseTree:
      return WarehouseTree(row.procedure, row.mask, a);
    case Shape::kWarehouseByFlags: {
      const int32_t mask = WarehouseMaskFromFlags(a);
      return WarehouseTree(row.procedure, mask, a);
    }
    case Shape::kPlainTree:
      p.Set("@szparid", Text(a.par_id)).Set("@OperatorID", Text(a.operator_id));
      return p;
    case Shape::kEmployeeTree:
      p.Set("@szparid", Text(a.par_id))
          .Set("@szHavingManager", Variant(FlagOf(a.assistant1)))
          .Set("@LimitShopId", Text(a.assistant2));
      return p;
    case Shape::kDepartmentTree:
      p.Set("@szparid", Text(a.par_id));
      return p;
    case Shape::kVchtypeTree:
      p.Set("@szparid", Text(a.par_id))
          .Set("@ifchoose", Int(IntOf(a.assistant1)))
          .Set("@OperatorID", Text(a.operator_id));
      return p;
    case Shape::kOType:
      p.Set("@nvchtype", Int(IntOf(a.assistant1)));
      return p;
    case Shape::kDWType:
      p.Set("@szatypeid", Text(a.par_id));
      return p;
    case Shape::kCBObject:
      p.Set("@szATypeId", Text(a.assistant1));
      return p;
    case Shape::kColor:
      p.Set("@cMode", Text("C"))
          .Set("@Szid", Int(IntOf(a.assistant1)))
          .Set("@ktypeid", Text(a.ktype_id))
          .Set("@ptypeid", Text(a.search))
          .Set("@commtype", Int(IntOf(a.assistant2)))
          .Set("@bHaveQty", Element(a.select_options, 1));
      return p;
    case Shape::kAssistant:
      p.Set("@cMode", Text(row.code)).Set("@Szid", Int(IntOf(a.assistant1)));
      return p;
    case Shape::kPMType:
      return PlanPMType(a);
    case Shape::kCardType:
      p.Set("@Orderid", Int(-1)).Set("@filter", Text(""));
      return p;
    case Shape::kPtypeGroup:
      p.Set("@cMode", Text("ZH")).Set("@Szid", Int(0));
      return p;
    case Shape::kPdKtype:
      p.Set("@cMode", Int(Flag(a.business_type, 3) ? 1 : 0))
          .Set("@PdKtype", Text(PatternOf(a.search)));
      return p;
    case Shape::kSite:
      p.Set("@custom1", Int(kFranchiseMask))
          .Set("@custom2", Text(PatternOf(a.search)))
          .Set("@OperatorID", Text(a.operator_id));
      return p;
    case Shape::kSaleTrait:
      p.Set("@Fullname", Text(a.search));
      return p;
  }
  return std::nullopt;
}

}  // namespace

bool TCoTillbaseServer::BaseSelect(int32_t enBaseType, const std::string& szSearchType,
                                   const std::string& szSearchString, const std::string& szParID,
                                   const std::string& szKTypeID, const std::string& szAssistant1,
                                   const std::string& szAssistant2, int32_t enSubjectType,
                                   const Variant& SelectOptions, const Variant& BusinessType,
                                   const Variant& StockType, const std::string& szOperatorID) {
  (void)szSearchType;  // part of the interface; no kind reads it
  const Arguments args{szSearchString, szParID,       szKTypeID,    szAssistant1, szAssistant2,
                       enSubjectType,  SelectOptions, BusinessType, StockType,    szOperatorID};
  std::optional<Preparation> plan = Plan(enBaseType, args);
  if (!plan) return true;
  sp_BaseSelect.Close();
  sp_BaseSelect.SetProcedureName(plan->procedure);
  // Asked anew every time: the procedure may have changed in the database.
  sp_BaseSelect.RefreshParameters();
  for (auto& [name, value] : plan->params) sp_BaseSelect.ParamByName(name).value = value;
  return true;
}

}  // namespace tillbase::session
