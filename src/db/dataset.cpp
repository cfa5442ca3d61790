/*
 * Carries the lifecycle shared by datasets. A dataset registers with its connection, Open wraps
 * the first result set of the subclass's cursor in a RecordSet, and Close keeps that record set's
 * field definitions before dropping it. The filter is held apart from the record set, so it is
 * applied again at each Open.
 */
#include "db/dataset.h"

#include "db/connection.h"
#include "db/errors.h"

namespace tillbase::db {

DataSet::DataSet(Connection* connection) : connection_(connection) {
  if (connection_ != nullptr) connection_->Attach(this);
}

DataSet::~DataSet() {
  records_.reset();
  if (connection_ != nullptr) connection_->Detach(this);
}

void DataSet::SetConnection(Connection* connection) {
  if (connection == connection_) return;
  if (Active()) throw OpenDatasetError();
  if (connection_ != nullptr) connection_->Detach(this);
  connection_ = connection;
  if (connection_ != nullptr) connection_->Attach(this);
}

void DataSet::ConnectionGone() {
  Close();
  connection_ = nullptr;
}

DriverConnection& DataSet::PrepareDriver() {
  if (connection_ == nullptr) throw DbError("Missing Connection or ConnectionString");
  DriverConnection& driver = connection_->driver();
  // The driver is shared with the connection and other datasets, so this dataset's time-out is set
  // again before each of its statements.
  driver.SetCommandTimeout(command_timeout_);
  return driver;
}

void DataSet::Open() {
  if (Active()) return;
  std::unique_ptr<BatchCursor> cursor = StartCursor();
  // A batch with no result set raises here. records_ is assigned only at the end, so any failure
  // leaves the dataset closed.
  if (!cursor->NextResultSet()) throw NoResultSetError();
  auto records = std::make_unique<RecordSet>(std::move(cursor), enable_bcd_, cache_size_);
  if (filter_) records->SetFilter(filter_->first, filter_->second);
  records_ = std::move(records);
}

void DataSet::Close() {
  if (!Active()) return;
  // Saved before the record set goes, so KnownFieldDefs still answers after Close.
  last_defs_ = records_->FieldDefs();
  records_.reset();
  OnClose();
}

const std::vector<FieldDef>* DataSet::KnownFieldDefs() const {
  if (records_ != nullptr) return &records_->FieldDefs();
  return last_defs_ ? &*last_defs_ : nullptr;
}

RecordSet& DataSet::Records() {
  if (!Active()) throw ClosedDatasetError();
  return *records_;
}

void DataSet::SetFilter(std::string field_name, Variant value) {
  // Applied to the open record set before being stored, so if that raises the remembered filter is
  // unchanged.
  if (Active()) records_->SetFilter(field_name, value);
  filter_.emplace(std::move(field_name), std::move(value));
}

void DataSet::ClearFilter() {
  filter_.reset();
  if (Active()) records_->ClearFilter();
}

}  // namespace tillbase::db
