// The system and dictionary lookups: small fixed questions that clients ask
// all the time (password check, system values, message texts, voucher
// numbers and prefixes, full names, price history, column layouts, the
// clocks, the connection values). Each runs one fixed procedure or SQL text
// on a session dataset, parameters set by name after a refresh.
#include "db/text_util.h"
#include "server/session/co_tillbase_server.h"
#include "shared/value_format.h"

namespace tillbase::session {
namespace {

// Sets the procedure on a dataset that is not closed first (sp_Execute:
// while a record request keeps it open only the same procedure may run)
// and reads its parameter list anew.
void PrepareProc(db::StoredProc& proc, const std::string& name) {
  proc.SetProcedureName(name);
  proc.RefreshParameters();
}

void SetParam(db::StoredProc& proc, std::string_view name, Variant value) {
  proc.ParamByName(name).value = std::move(value);
}

// A text output; one the procedure leaves Null fails with the variant
// conversion error rather than passing for an empty answer.
std::string TextParam(db::StoredProc& proc, std::string_view name) {
  return proc.ParamByName(name).value.ToString();
}

// Whether a value the procedure wrote equals `expected` (Null never does).
bool ValueIs(const Variant& value, int32_t expected) { return VarEquals(value, Variant(expected)); }

bool ReturnValueIs(db::StoredProc& proc, int32_t expected) {
  return ValueIs(proc.Params().Items(0).value, expected);
}

// The elements of the price record, filled from the three price queries.
struct TProductPrice {
  std::string ptype_id;
  std::string user_code;
  std::string full_name;
  double stock_price = 0;
  double pre_price[6] = {0, 0, 0, 0, 0, 0};
  double cost_price = 0;
  double sale_price = 0;
  double discount = 0;
  double rec_price = 0;
  double dis_rec_price = 0;

  Variant ToVariant() const {
    return VarArrayOf(
        {Variant(ptype_id), Variant(user_code), Variant(full_name), Variant(stock_price),
         Variant(pre_price[0]), Variant(pre_price[1]), Variant(pre_price[2]), Variant(pre_price[3]),
         Variant(pre_price[4]), Variant(pre_price[5]), Variant(cost_price), Variant(sale_price),
         Variant(discount), Variant(discount), Variant(rec_price), Variant(dis_rec_price)});
  }
};

}  // namespace

void TCoTillbaseServer::PrepareOpenProc(const std::string& name) {
  sp_Open.Close();
  sp_Open.SetProcedureName(name);
  sp_Open.RefreshParameters();
}

void TCoTillbaseServer::ReadFirstRow(const std::string& sql,
                                     const std::function<void(db::Query&)>& read) {
  qry_Open.Close();
  qry_Open.SetSql(sql);
  qry_Open.Open();
  if (!qry_Open.Eof()) read(qry_Open);
  qry_Open.Close();
}

bool TCoTillbaseServer::Login(const std::string& szLogin, const std::string& szPassword) {
  if (!cnnAdo.Connected()) return false;
  PrepareProc(sp_Execute, "proc_CheckPassword");
  SetParam(sp_Execute, "@szOperatorID", Variant(szLogin));
  SetParam(sp_Execute, "@szPassword", Variant(szPassword));
  sp_Execute.ExecProc();
  return ReturnValueIs(sp_Execute, 1);
}

void TCoTillbaseServer::TestParams() {
  PrepareOpenProc("p_Test;1");
  db::Parameter& total = sp_Open.ParamByName("@Total");
  total.data_type = ftFloat;
  total.value = Variant(Currency::FromDouble(0.01));
}

std::string TCoTillbaseServer::GetSysValue(const std::string& szName) {
  if (!cnnAdo.Connected()) return std::string();
  PrepareProc(sp_Execute, "GetSysValue;1");
  SetParam(sp_Execute, "@szName", Variant(szName));
  SetParam(sp_Execute, "@szReturn", Variant(""));
  sp_Execute.ExecProc();
  return TextParam(sp_Execute, "@szReturn");
}

void TCoTillbaseServer::SetSysValue(const std::string& szName, const std::string& szValue) {
  if (!cnnAdo.Connected()) return;
  PrepareProc(sp_Execute, "SetSysValue;1");
  SetParam(sp_Execute, "@szName", Variant(szName));
  SetParam(sp_Execute, "@szValue", Variant(szValue));
  sp_Execute.ExecProc();
}

bool TCoTillbaseServer::CheckSysCon(int32_t nSysCon) {
  if (!cnnAdo.Connected()) return false;
  PrepareProc(sp_Execute, "p_gbl_CheckSysCon;1");
  SetParam(sp_Execute, "@nSysCon", Variant(nSysCon));
  SetParam(sp_Execute, "@bStat", Variant(int32_t(0)));
  sp_Execute.ExecProc();
  return ValueIs(sp_Execute.ParamByName("@bStat").value, 1);
}

double TCoTillbaseServer::GetServerDate() { return Now(server_.clock()); }

double TCoTillbaseServer::GetDatabaseDate() {
  if (!cnnAdo.Connected()) return Now(server_.clock());
  // Without a row the field reads as Null, which fails the conversion.
  Variant now = Variant::Null();
  ReadFirstRow("select getdate() as nowdate",
               [&](db::Query& q) { now = q.FieldByName("nowdate").Value(); });
  return now.ToDate();
}

namespace {

// The three dictionary lists that only prepare sp_Open.
constexpr const char* kAllButtonTypes = "p_gbl_GetAllButtonType;1";
constexpr const char* kAllDataTypes = "p_gbl_GetAllDataType;1";
constexpr const char* kAllStrings = "p_gbl_GetAllStrings;1";

}  // namespace

void TCoTillbaseServer::GetAllButtonType(int32_t nVersion) {
  if (!cnnAdo.Connected()) return;
  PrepareOpenProc(kAllButtonTypes);
  sp_Open.ParamByName("@Version").value = Variant(nVersion);
}

void TCoTillbaseServer::GetAllDataType(int32_t nVersion) {
  if (!cnnAdo.Connected()) return;
  PrepareOpenProc(kAllDataTypes);
  sp_Open.ParamByName("@Version").value = Variant(nVersion);
}

void TCoTillbaseServer::GetAllStrings(int32_t nVersion) {
  if (!cnnAdo.Connected()) return;
  PrepareOpenProc(kAllStrings);
  sp_Open.ParamByName("@Version").value = Variant(nVersion);
}

std::string TCoTillbaseServer::GetStrings(int32_t nVersion, int32_t nStringNo) {
  if (!cnnAdo.Connected()) return std::string();
  PrepareProc(sp_Execute, "p_gbl_GetStringsByID;1");
  SetParam(sp_Execute, "@Version", Variant(nVersion));
  SetParam(sp_Execute, "@stringno", Variant(nStringNo));
  SetParam(sp_Execute, "@strings", Variant(""));
  sp_Execute.ExecProc();
  return TextParam(sp_Execute, "@strings");
}

std::string TCoTillbaseServer::GetMessages(int32_t nVersion, int32_t nMessageNo) {
  if (!cnnAdo.Connected()) return std::string();
  PrepareProc(sp_Execute, "p_gbl_GetMessageByID;1");
  SetParam(sp_Execute, "@Version", Variant(nVersion));
  SetParam(sp_Execute, "@MessageNo", Variant(nMessageNo));
  SetParam(sp_Execute, "@messages", Variant(""));
  sp_Execute.ExecProc();
  return TextParam(sp_Execute, "@messages");
}

std::string TCoTillbaseServer::GetFullNameByID(const std::string& szParamName,
                                               const std::string& szTypeID) {
  if (!cnnAdo.Connected()) return std::string();
  PrepareProc(sp_Execute, "p_base_getfullnamebyid;1");
  // The parameter the client names carries the ID in and the full name
  // out; every other one is blank.
  db::Parameters& params = sp_Execute.Params();
  for (int i = 1; i < params.Count(); ++i) {
    db::Parameter& p = params.Items(i);
    p.value = Variant(db::EqualsNoCase(p.name, szParamName) ? szTypeID : std::string());
  }
  sp_Execute.ExecProc();
  return TextParam(sp_Execute, szParamName);
}

std::string TCoTillbaseServer::GetATypeID(int32_t nATypeIDNo) {
  if (!cnnAdo.Connected()) return std::string();
  PrepareProc(sp_Execute, "p_cw_getatypeid;1");
  SetParam(sp_Execute, "@atypeidno", Variant(nATypeIDNo));
  SetParam(sp_Execute, "@atypeid", Variant(""));
  sp_Execute.ExecProc();
  return TextParam(sp_Execute, "@atypeid");
}

bool TCoTillbaseServer::GetVchNumber(int32_t nWork, int32_t nVchType, const std::string& szDate,
                                     const std::string& szNumberIn, std::string& szNumber) {
  szNumber.clear();
  if (!cnnAdo.Connected()) return false;
  PrepareProc(sp_Execute, "F_GetVchNumber;1");
  SetParam(sp_Execute, "@nWork", Variant(nWork));
  SetParam(sp_Execute, "@nVchType", Variant(nVchType));
  SetParam(sp_Execute, "@szDate", Variant(szDate));
  SetParam(sp_Execute, "@szNumberIn", Variant(szNumberIn));
  SetParam(sp_Execute, "@szNumber", Variant(""));
  sp_Execute.ExecProc();
  szNumber = TextParam(sp_Execute, "@szNumber");
  return ReturnValueIs(sp_Execute, 0);
}

std::string TCoTillbaseServer::GetVchPrefix(int32_t nVchType) {
  if (!cnnAdo.Connected()) return std::string();
  std::string prefix;
  ReadFirstRow("SELECT NumberHead FROM vchtype WHERE vchtype = " + FormatD(nVchType),
               [&](db::Query& q) { prefix = q.FieldByName("NumberHead").AsString(); });
  return prefix;
}

bool TCoTillbaseServer::GetPriceTrack(const std::string& szBTypeID, const std::string& szPTypeID,
                                      Variant& vPrice) {
  vPrice = Variant();
  if (!cnnAdo.Connected()) return false;
  // The IDs go into the texts as literals with their quotes doubled, so an
  // ID holding an apostrophe is looked up rather than ending the literal.
  TProductPrice price;
  ReadFirstRow(Format(db::CrLfLines({"select costprice, saleprice, discount", "  from Price ",
                                     " where ptypeId = '%s' and btypeid = '%s'"}),
                      {Variant(szPTypeID), Variant(szBTypeID)}),
               [&](db::Query& q) {
                 price.cost_price = q.FieldByName("costprice").AsFloat();
                 price.sale_price = q.FieldByName("saleprice").AsFloat();
                 price.discount = q.FieldByName("discount").AsFloat();
               });
  ReadFirstRow(Format(db::CrLfLines({"select top 1 (total / qty) as price ",
                                     "  from goodsstocks where ptypeid = '%s'",
                                     "   and qty <> 0 and total <> 0"}),
                      {Variant(szPTypeID)}),
               [&](db::Query& q) { price.stock_price = q.FieldByName("price").AsFloat(); });
  ReadFirstRow(
      Format(
          db::CrLfLines({"select usercode, fullname, PrePrice1, PrePrice2, ",
                         "       PrePrice3, PrePrice4, PrePrice5, PrePrice6, RecPrice, DisRecPrice",
                         "  from ptype ", " where typeId = '%s'"}),
          {Variant(szPTypeID)}),
      [&](db::Query& q) {
        price.ptype_id = szPTypeID;
        price.user_code = q.FieldByName("usercode").AsString();
        price.full_name = q.FieldByName("fullname").AsString();
        for (int i = 0; i < 6; ++i) {
          price.pre_price[i] = q.FieldByName("PrePrice" + std::to_string(i + 1)).AsFloat();
        }
        price.rec_price = q.FieldByName("RecPrice").AsFloat();
        price.dis_rec_price = q.FieldByName("DisRecPrice").AsFloat();
      });
  vPrice = price.ToVariant();
  return true;
}

std::string TCoTillbaseServer::GetColNames(const std::string& AFormName) {
  // A procedure object of its own, made and released within the call.
  db::StoredProc proc(&cnnAdo);
  PrepareProc(proc, "P_GBL_GetColName");
  SetParam(proc, "@FormName", Variant(AFormName));
  SetParam(proc, "@Value", Variant(""));
  proc.ExecProc();
  return TextParam(proc, "@Value");
}

void TCoTillbaseServer::GetUserPass(std::string& nRet1, std::string& nRet2, std::string& nRet3,
                                    std::string& nRet4, std::string& nRet5) {
  const ConnectSettings settings = server_.LoadSettings();
  nRet1 = ResolveServerName(settings.server_name);
  nRet2 = settings.login_name;
  nRet3 = settings.password;
  // The database the session is in now, not the configured one.
  nRet4 = cnnAdo.Connected() ? cnnAdo.CurrentDatabase() : cnnAdo.DefaultDatabase();
  nRet5 = settings.windows_security;
}

int32_t TCoTillbaseServer::GetBasicFullname(const Variant& Param1, const Variant& Param2,
                                            const Variant& Param3, const Variant& Param4,
                                            const Variant& Param5) {
  sp_Open.Close();
  sp_Open.Params().Clear();
  sp_Open.SetProcedureName("F_GetBasicFullName;1");
  sp_Open.RefreshParameters();
  sp_Open.ParamByName("@szatypeid").value = Param1;
  sp_Open.ParamByName("@szptypeid").value = Param2;
  sp_Open.ParamByName("@szbtypeid").value = Param3;
  sp_Open.ParamByName("@szetypeid").value = Param4;
  sp_Open.ParamByName("@szktypeid").value = Param5;
  sp_Open.ExecProc();
  return sp_Open.Params().Items(0).value.ToInt32();
}

}  // namespace tillbase::session
