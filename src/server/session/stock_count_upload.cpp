// SaveDlyChecked: the lines of a stock count written into DlyChecked, one
// insert per line, all in one batch and one transaction.
#include <stdexcept>

#include "server/session/bill_fields.h"
#include "server/session/co_tillbase_server.h"
#include "server/session/upload_records.h"
#include "shared/value_format.h"

namespace tillbase::session {
namespace {

constexpr const char* kDlyCheckedInsert =
    "insert Into DlyChecked(   vchcode, KTypeID,PTypeID,CostMode,BlockNo,GoodsNO,ProDate,   "
    "CheckedNumber,Tag,colorid,sizeid,StockQty,[date],retailprice,   total,costprice,OrderId) "
    "values(   %d,      '%s',     '%s',     %d,     '%s',    %d,     '%s',   %g,        %d,       "
    "  %d,       %d,       %g,    '%s',     %g,   %g,        %g,         %d ) ";

constexpr const char* kSaveFailed = "写入盘点单明细数据时发生错误，错误信息如下：";

}  // namespace

bool TCoTillbaseServer::SaveDlyChecked(int32_t Vchcode, const Variant& OwnerData) {
  (void)Vchcode;  // every line carries its own voucher code
  const UploadRecords records(OwnerData);

  std::string batch;
  for (size_t row = 0; row < records.RecordCount(); ++row) {
    std::vector<Variant> values;
    // Position 0 (masterkey) only links the line to its bill on the client.
    for (size_t position = 1; position < DlyCheckedFieldDefs.Count(); ++position) {
      const int field = records.FieldByPosition(static_cast<int>(position));
      switch (DlyCheckedFieldDefs[position].DataType) {
        case ftString:
          values.emplace_back(records.Text(row, field));
          break;
        case ftFloat:
          values.emplace_back(records.Float(row, field));
          break;
        default:
          values.emplace_back(records.Integer(row, field));
          break;
      }
    }
    if (!batch.empty()) batch += "\r\n";
    batch += Format(kDlyCheckedInsert, values);
  }

  if (!cnnAdo.Connected()) return false;
  cnnAdo.BeginTrans();
  try {
    qry_Execute.Close();
    qry_Execute.SetSql(std::move(batch));
    if (qry_Execute.ExecSql() <= 0) {
      cnnAdo.RollbackTrans();
      return false;
    }
    cnnAdo.CommitTrans();
    return true;
  } catch (const std::exception& e) {
    try {
      if (cnnAdo.InTransaction()) cnnAdo.RollbackTrans();
    } catch (...) {
      // The batch's own error is the one to report.
    }
    throw std::runtime_error(std::string(kSaveFailed) + "\r   " + e.what());
  }
}

}  // namespace tillbase::session
