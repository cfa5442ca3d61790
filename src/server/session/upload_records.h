// The records of a data packet that a client uploads inside OwnerData, read
// as a client-side record set reads them: fields by name (without regard to
// case) or by position, values as text, integer or float. Rows a client
// deleted before sending are not records any more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/data_packet.h"
#include "shared/variant.h"

namespace tillbase::session {

class UploadRecords {
 public:
  // Raises the packet layer's error when `packet` holds no data packet.
  explicit UploadRecords(const Variant& packet);

  size_t RecordCount() const { return rows_.size(); }
  // The position of a field; "Field '<name>' not found" when there is none.
  int FieldByName(std::string_view name) const;
  // Checks a position; "List index out of bounds (<position>)" beyond the
  // last field.
  int FieldByPosition(int position) const;

  // Values of record `row` (RecordCount() or beyond: no record, so Null).
  // Null reads as "", 0 and 0.0; other values convert by the variant rules
  // and raise their conversion error.
  const Variant& Value(size_t row, int field) const;
  std::string Text(size_t row, int field) const;
  int32_t Integer(size_t row, int field) const;
  double Float(size_t row, int field) const;

 private:
  std::vector<PacketField> fields_;
  std::vector<std::vector<Variant>> rows_;
};

// Element `index` of a one-dimensional variant array (OwnerData); raises
// the variant layer's errors for a value that is no array or too short.
Variant ElementOf(const Variant& array, int32_t index);

}  // namespace tillbase::session
