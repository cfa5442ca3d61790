/*
 * Holds the parameters of a stored-procedure call and runs the procedure through the driver.
 * Parameters wraps a shared list that is read by position with bounds checks or searched by name
 * without regard to case. StoredProc fills that list from the driver's description of the
 * procedure, edits entries by position, and passes the same shared list to the driver when it
 * executes or opens a cursor. Changing the procedure name clears the list and the cached field
 * definitions, and it is refused while the dataset is open.
 */
#include "db/stored_proc.h"

#include "db/connection.h"
#include "db/errors.h"
#include "db/text_util.h"

namespace tillbase::db {

// Positions are 0-based; an index of -1 or of Count() throws ListIndexOutOfBounds before the list
// is touched.
Parameter& Parameters::Items(int index) {
  if (index < 0 || index >= Count()) throw ListIndexOutOfBounds(index);
  return (*list_)[static_cast<size_t>(index)];
}

const Parameter& Parameters::Items(int index) const {
  if (index < 0 || index >= Count()) throw ListIndexOutOfBounds(index);
  return (*list_)[static_cast<size_t>(index)];
}

// Linear search in list order, comparing names without case: when two names differ only in case,
// the first one wins. Returns nullptr when no name matches.
Parameter* Parameters::FindParam(std::string_view name) {
  for (Parameter& p : *list_) {
    if (EqualsNoCase(p.name, name)) return &p;
  }
  return nullptr;
}

Parameter& Parameters::ParamByName(std::string_view name) {
  Parameter* p = FindParam(name);
  if (p == nullptr) throw ParameterNotFound(std::string(name));
  return *p;
}

void StoredProc::SetProcedureName(std::string_view name) {
  // Setting the current name again does nothing and never throws, even while the dataset is open.
  if (name == name_) return;
  if (Active()) throw OpenDatasetError();
  name_ = std::string(name);
  params_.Clear();
  ForgetFieldDefs();
}

void StoredProc::CheckName() const {
  if (TrimBlanks(name_).empty()) throw NoCommandTextError();
}

void StoredProc::RefreshParameters() {
  CheckName();
  DriverConnection& driver = PrepareDriver();
  params_.Assign(driver.DescribeProcedure(name_));
}

void StoredProc::ExecProc() {
  CheckName();
  DriverConnection& driver = PrepareDriver();
  driver.ExecProcedure(name_, params_.shared());
}

std::unique_ptr<BatchCursor> StoredProc::StartCursor() {
  CheckName();
  DriverConnection& driver = PrepareDriver();
  return driver.OpenProcedure(name_, params_.shared());
}

ProcParam StoredProc::Param(int position) {
  const Parameter& p = params_.Items(position);
  return ProcParam{p.name, p.value, p.data_type, p.direction};
}

std::string StoredProc::ParamName(int position) { return params_.Items(position).name; }

void StoredProc::SetValue(int position, const Variant& value) {
  params_.Items(position).value = value;
}

void StoredProc::SetDataType(int position, int data_type) {
  // Codes 0 through 37 are accepted. A code of 38 or -1 throws before the position is checked, so
  // an invalid code reports the code error even when the position is also invalid.
  if (data_type < 0 || data_type > 37) {
    throw DbError("Invalid data type code " + std::to_string(data_type));
  }
  params_.Items(position).data_type = data_type;
}

void StoredProc::SetDirection(int position, int direction) {
  if (direction < 0 || direction > 4) {
    throw DbError("Invalid parameter direction " + std::to_string(direction));
  }
  params_.Items(position).direction = direction;
}

}  // namespace tillbase::db
