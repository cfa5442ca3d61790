// ProcessBillDetail, ProcessBill and ForceCloseExpireAr: the tills' sales
// bills written into TillbaseSaleIndex and TillbaseSaleList in one
// transaction, repeats skipped, the new bills audited afterwards.
#include <algorithm>
#include <climits>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "db/errors.h"
#include "db/record_set.h"
#include "server/session/co_tillbase_server.h"
#include "server/session/upload_records.h"
#include "shared/value_format.h"

namespace tillbase::session {
namespace {

// The batch's result lists are varchar(8000): a batch never takes more
// bills than its lists can hold, so no list is ever cut short.
constexpr size_t kListCapacity = 8000;
// An identity is a positive int: at most 10 digits and the comma.
constexpr size_t kIdentityEntry = 11;

const char* const kPrologue[] = {
    "declare @tmpDlyOrder int ", "declare @RetStr varchar(8000) ",
    "set @RetStr = ''  ",        "declare @ErrorRetStr varchar(8000) ",
    "set @ErrorRetStr = ''  ",   "declare @PosVchCodeStr varchar(8000) ",
    "set @PosVchCodeStr = ''  ", "declare @RepeatStr varchar(8000) ",
    "set @RepeatStr = ''  ",
};

constexpr const char* kHeaderInsert =
    "insert into [dbo].[TillbaseSaleIndex] (  [BillCode],      [Btypeid],      [Ktypeid],      "
    "[Cashier],   [SalesMan],      [VipCardid],          [Total],     [BillDiscount],   [Efface],  "
    "  [FinallyTotal],    [PosID],   [SaleDate],        [SaleTime],     [Draft],     "
    "[DraftVchcode],   [CashSum],         [CreditSum],     [ReplaceCashSum],       "
    "[SaveAccountSum],    [ChangeSum],   [VipIntegral],[BackGoodsVchCode],     [SGCXBillID],      "
    "[RetReplaceCashSum],        [IsUpSend],    [UpLoadPosVchCode] ) values (    '%s',   '%s',   "
    "'%s',   '%s',    '%s',     %d,       %g,       %g,     %g,      %g,       '%s',    '%s',      "
    "'%s',       %d,     %d,    %g,  %g,     %g,       %g,       %g,     %g,      %d,       %g,    "
    " "
    "  %g,    %d,      %d  ) set @tmpDlyOrder = @@identity ";

constexpr const char* kLineInsert =
    " insert into [dbo].[TillbaseSaleList] (  [PosVchcode], [PtypeID],     [ColorID],      "
    "[SizeID],       [Qty],    [RetailPrice],     [DisCount],       [DisCountRate],      [Price],  "
    " "
    "  [Sum],  [IsPresent],     [CXBillID], [CXJFXS], [IsUpSend],[UpLoadPosVchCode] )   values "
    "(@tmpDlyOrder, '%s',   %d,   %d,  %g,             %g,     %g,       %g,       %g,            "
    " %g,     %d,       '%s',       %g,       %d,   %d) ";

constexpr const char* kClosingSelect =
    " select @RetStr as RetStr,RepeatStr = @RepeatStr, @ErrorRetStr as ErrorRetStr,@PosVchCodeStr "
    "as PosVchCodeStr ";

enum class Kind { kText, kInteger, kFloat };
struct FieldForm {
  const char* name;
  Kind kind;
};

constexpr FieldForm kHeaderFields[] = {
    {"BillCode", Kind::kText},        {"Btypeid", Kind::kText},
    {"Ktypeid", Kind::kText},         {"Cashier", Kind::kText},
    {"SalesMan", Kind::kText},        {"VipCardid", Kind::kInteger},
    {"Total", Kind::kFloat},          {"BillDiscount", Kind::kFloat},
    {"Efface", Kind::kFloat},         {"FinallyTotal", Kind::kFloat},
    {"PosID", Kind::kText},           {"SaleDate", Kind::kText},
    {"SaleTime", Kind::kText},        {"Draft", Kind::kInteger},
    {"DraftVchcode", Kind::kInteger}, {"CashSum", Kind::kFloat},
    {"CreditSum", Kind::kFloat},      {"ReplaceCashSum", Kind::kFloat},
    {"SaveAccountSum", Kind::kFloat}, {"ChangeSum", Kind::kFloat},
    {"VipIntegral", Kind::kFloat},    {"BackGoodsVchCode", Kind::kInteger},
    {"SGCXBillID", Kind::kFloat},     {"RetReplaceCashSum", Kind::kFloat},
    {"IsUpSend", Kind::kInteger},     {"UpLoadPosVchCode", Kind::kInteger},
};

constexpr FieldForm kLineFields[] = {
    {"PtypeID", Kind::kText},       {"ColorID", Kind::kInteger},
    {"SizeID", Kind::kInteger},     {"Qty", Kind::kFloat},
    {"RetailPrice", Kind::kFloat},  {"DisCount", Kind::kFloat},
    {"DisCountRate", Kind::kFloat}, {"Price", Kind::kFloat},
    {"Sum", Kind::kFloat},          {"IsPresent", Kind::kInteger},
    {"CXBillID", Kind::kText},      {"CXJFXS", Kind::kFloat},
    {"IsUpSend", Kind::kInteger},   {"UpLoadPosVchCode", Kind::kInteger},
};

// The values of one record in the forms the template asks for.
template <size_t N>
std::vector<Variant> ReadForms(const UploadRecords& records, size_t row,
                               const FieldForm (&forms)[N], const std::vector<int>& fields) {
  std::vector<Variant> values;
  values.reserve(N);
  for (size_t i = 0; i < N; ++i) {
    switch (forms[i].kind) {
      case Kind::kText:
        values.emplace_back(records.Text(row, fields[i]));
        break;
      case Kind::kInteger:
        values.emplace_back(records.Integer(row, fields[i]));
        break;
      case Kind::kFloat:
        values.emplace_back(records.Float(row, fields[i]));
        break;
    }
  }
  return values;
}

template <size_t N>
std::vector<int> LookUp(const UploadRecords& records, const FieldForm (&forms)[N]) {
  std::vector<int> fields;
  for (const FieldForm& form : forms) fields.push_back(records.FieldByName(form.name));
  return fields;
}

// One header with its batch lines, rendered before any transaction begins
// so that a value that does not fit its form fails with nothing written.
struct Bill {
  std::string pos_id;
  int32_t code = 0;
  std::vector<std::string> lines;  // header insert to the identity list line
};

struct BatchResult {
  std::string ret;
  std::string repeat;
  std::string identities;
};

}  // namespace

std::string TCoTillbaseServer::ProcessBillDetail(int32_t pm, bool bIsOrder,
                                                 const Variant& OwnerData, Variant& vOutParams) {
  (void)pm;  // neither the mode nor the order flag changes what a bill is
  (void)bIsOrder;
  vOutParams = Variant(std::string());

  const UploadRecords headers(ElementOf(OwnerData, 0));
  const UploadRecords lines(ElementOf(OwnerData, 1));
  const UploadRecords options(ElementOf(OwnerData, 2));
  const std::string check_man = options.Text(0, options.FieldByName("SZCHECKMAN"));
  const int32_t can_repeat = options.Integer(0, options.FieldByName("CanRepeat"));

  const std::vector<int> header_fields = LookUp(headers, kHeaderFields);
  const int header_pos_id = headers.FieldByName("PosID");
  // The lines' fields are looked up when a header first has a line.
  const int line_code = headers.RecordCount() > 0 ? lines.FieldByName("UpLoadPosVchCode") : -1;
  std::vector<int> line_fields;

  // The lines of each code, in packet order, found in one pass: a line
  // belongs to the headers whose code its UpLoadPosVchCode equals.
  std::unordered_map<int32_t, std::vector<size_t>> lines_by_code;
  if (line_code >= 0) {
    for (size_t l = 0; l < lines.RecordCount(); ++l) {
      const Variant& v = lines.Value(l, line_code);
      double number = 0;
      try {
        number = v.ToDouble();
      } catch (const std::exception&) {
        continue;  // equals no code
      }
      if (!(number >= INT32_MIN && number <= INT32_MAX)) continue;
      const auto code = static_cast<int32_t>(number);
      if (db::FilterValueEquals(v, Variant(code))) lines_by_code[code].push_back(l);
    }
  }

  std::vector<Bill> bills;
  for (size_t h = 0; h < headers.RecordCount(); ++h) {
    Bill bill;
    std::vector<Variant> values = ReadForms(headers, h, kHeaderFields, header_fields);
    bill.pos_id = headers.Text(h, header_pos_id);
    bill.code = values.back().ToInt32();
    const std::string code = FormatD(bill.code);
    bill.lines.push_back(Format(kHeaderInsert, values));
    bill.lines.push_back(
        " if @@error<>0 begin RAISERROR('插入单据明细失败！单据无法保存！', 16, 1)  select "
        "@ErrorRetStr = @ErrorRetStr + '" +
        code + ",' return  end");
    static const std::vector<size_t> kNoLines;
    const auto found = lines_by_code.find(bill.code);
    const std::vector<size_t>& own_lines = found != lines_by_code.end() ? found->second : kNoLines;
    for (size_t l : own_lines) {
      if (line_fields.empty()) line_fields = LookUp(lines, kLineFields);
      bill.lines.push_back(Format(kLineInsert, ReadForms(lines, l, kLineFields, line_fields)));
      bill.lines.push_back(
          " if @@error<>0 begin RAISERROR('插入单据颜色尺码明细失败！单据无法保存！', 16, 1)  "
          "select @ErrorRetStr = @ErrorRetStr + '" +
          code + ",'  return end ");
    }
    bill.lines.push_back(" select @RetStr = @RetStr + '" + code + ",'");
    bill.lines.push_back(
        " select @PosVchCodeStr = @PosVchCodeStr + cast(@tmpDlyOrder as varchar) + ','");
    bills.push_back(std::move(bill));
  }

  std::string value;
  if (!cnnAdo.Connected()) {
    // The repeat check needs the database; without a check nothing is
    // written and nothing is audited.
    if (can_repeat == 0 && !bills.empty()) throw db::NotConnectedError();
    return value;
  }

  BatchResult total;
  qry_Open.Close();
  cnnAdo.BeginTrans();
  try {
    // The repeat check runs inside the write transaction and takes update
    // locks on what it reads, so an upload of the same bill by another
    // session waits for this one and then sees its rows. Keys are checked
    // once each and in key order, so two uploads never wait on each other
    // in a circle. It sees only what the database held before this call:
    // two headers of one upload with the same key are both written.
    std::vector<std::pair<std::string, int32_t>> keys;
    if (can_repeat == 0) {
      for (const Bill& bill : bills) keys.emplace_back(bill.pos_id, bill.code);
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      std::vector<std::pair<std::string, int32_t>> repeats;
      for (const auto& key : keys) {
        qry_Open.Close();
        qry_Open.SetSql("select 1 from TillbaseSaleIndex with (updlock, holdlock) where posid =" +
                        QuoteSql(key.first) + " and UpLoadPosVchCode = " + FormatD(key.second));
        qry_Open.Open();
        if (!qry_Open.Eof()) repeats.push_back(key);
        qry_Open.Close();
      }
      keys = std::move(repeats);
    }

    // The bills in packet order, in as many batches as the lists need.
    size_t at = 0;
    while (at < bills.size() || at == 0) {
      std::string batch;
      for (const char* line : kPrologue) batch.append(line).append("\r\n");
      size_t ret_len = 0, repeat_len = 0, identity_len = 0;
      bool any = false;
      for (; at < bills.size(); ++at) {
        const Bill& bill = bills[at];
        const size_t entry = FormatD(bill.code).size() + 1;
        const bool repeat =
            std::binary_search(keys.begin(), keys.end(), std::make_pair(bill.pos_id, bill.code));
        if (repeat) {
          if (any && repeat_len + entry > kListCapacity) break;
          repeat_len += entry;
          batch.append(" select @RepeatStr = @RepeatStr + '" + FormatD(bill.code) + ",'\r\n");
        } else {
          if (any &&
              (ret_len + entry > kListCapacity || identity_len + kIdentityEntry > kListCapacity)) {
            break;
          }
          ret_len += entry;
          identity_len += kIdentityEntry;
          for (const std::string& line : bill.lines) batch.append(line).append("\r\n");
        }
        any = true;
      }
      batch.append(kClosingSelect).append("\r\n");
      qry_Open.Close();
      qry_Open.SetSql(std::move(batch));
      qry_Open.Open();
      qry_Open.First();
      total.repeat += qry_Open.FieldByName("RepeatStr").AsString();
      total.ret += qry_Open.FieldByName("RetStr").AsString();
      total.identities += qry_Open.FieldByName("PosVchCodeStr").AsString();
      if (bills.empty()) break;
    }
    cnnAdo.CommitTrans();
  } catch (const std::exception& e) {
    try {
      cnnAdo.RollbackTrans();
    } catch (...) {
      // The batch's own error is the one the client needs to see.
    }
    throw std::runtime_error(e.what());
  }
  value = total.repeat;
  vOutParams = Variant(total.ret);

  // Audits run after the commit, one bill at a time; the first that fails
  // ends the audits, and the bills stay written.
  std::string identities = total.identities;
  for (size_t comma; (comma = identities.find(',')) != std::string::npos;) {
    std::string vch_code = identities.substr(0, comma);
    identities.erase(0, comma + 1);
    if (vch_code.empty()) continue;
    try {
      sp_Execute.SetProcedureName("Kp_AuditPosBill");
      sp_Execute.RefreshParameters();
      sp_Execute.ParamByName("@VCHCODE").value = Variant(vch_code);
      sp_Execute.ParamByName("@SZCHECKMAN").value = Variant(check_man);
      sp_Execute.ExecProc();
    } catch (const std::exception&) {
      // An audit can be repeated later from the back office; the upload
      // itself has succeeded.
      break;
    }
  }
  return value;
}

void TCoTillbaseServer::ProcessBill(int32_t, bool, const Variant&, Variant& vOutParams) {
  vOutParams = Variant();
}

bool TCoTillbaseServer::ForceCloseExpireAr(int32_t nVchcode) {
  return ExecuteSQL("update dlyndx set GatheringDate = '' where VchCode = " + FormatD(nVchcode)) >
         0;
}

}  // namespace tillbase::session
