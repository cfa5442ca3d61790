// An in-memory dataset: columns and rows held by the component itself, read
// through the same record set as a database's. It needs no connection; a
// new one holds no columns and no rows, and opens as an empty record set.
#pragma once

#include <memory>
#include <vector>

#include "db/dataset.h"

namespace tillbase::db {

class ClientDataSet : public DataSet {
 public:
  ClientDataSet() = default;

  // Replaces the columns and rows (closing the dataset); each row has one
  // value per column.
  void SetData(std::vector<ColumnDesc> columns, std::vector<std::vector<Variant>> rows);

 protected:
  std::unique_ptr<BatchCursor> StartCursor() override;

 private:
  std::vector<ColumnDesc> columns_;
  std::vector<std::vector<Variant>> rows_;
};

}  // namespace tillbase::db
