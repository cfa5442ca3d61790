/*
 * Decodes the uploaded packet once and keeps the field list and the values of the rows not marked
 * deleted. Values are then read by row index and field position, with Null read as an empty or
 * zero result.
 */
#include "server/session/upload_records.h"

#include "db/errors.h"
#include "shared/ascii.h"

namespace tillbase::session {

UploadRecords::UploadRecords(const Variant& packet) {
  DataPacket decoded = DataPacket::FromVariant(packet);
  fields_ = std::move(decoded.fields);
  for (PacketRow& row : decoded.rows) {
    // Skipping deleted rows makes row indexes count only the kept rows: with rows inserted,
    // deleted, inserted, row 1 is the third packet row.
    if (row.state == RowState::kDeleted) continue;
    rows_.push_back(std::move(row.values));
  }
}

int UploadRecords::FieldByName(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (EqualsNoCase(fields_[i].name, name)) return static_cast<int>(i);
  }
  throw db::FieldNotFound(std::string(name));
}

int UploadRecords::FieldByPosition(int position) const {
  if (position < 0 || position >= static_cast<int>(fields_.size())) {
    throw db::ListIndexOutOfBounds(position);
  }
  // The position comes back unchanged; the check only makes a bad position raise before any value
  // is read.
  return position;
}

const Variant& UploadRecords::Value(size_t row, int field) const {
  static const Variant kNull = Variant::Null();
  if (row >= rows_.size()) return kNull;
  // A field index past the row's values raises std::out_of_range from at().
  return rows_[row].at(static_cast<size_t>(field));
}

std::string UploadRecords::Text(size_t row, int field) const {
  const Variant& v = Value(row, field);
  return VarIsClear(v) ? std::string() : v.ToString();
}

int32_t UploadRecords::Integer(size_t row, int field) const {
  const Variant& v = Value(row, field);
  return VarIsClear(v) ? 0 : v.ToInt32();
}

double UploadRecords::Float(size_t row, int field) const {
  const Variant& v = Value(row, field);
  return VarIsClear(v) ? 0.0 : v.ToDouble();
}

Variant ElementOf(const Variant& array, int32_t index) { return array.Get(index); }

}  // namespace tillbase::session
