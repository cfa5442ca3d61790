/*
 * Serves rows held in memory through the dataset machinery. SetData checks and stores columns and
 * rows, and each Open asks StartCursor for a fresh MemoryCursor over copies of them. The cursor
 * yields a single result set and hands its rows over in batches.
 */
#include "db/client_dataset.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tillbase::db {
namespace {

// One result set over rows copied from the dataset, so that replacing the
// data does not pull rows from under an open record set.
class MemoryCursor : public BatchCursor {
 public:
  MemoryCursor(std::vector<ColumnDesc> columns, std::vector<std::vector<Variant>> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {}

  // The first call opens the only result set. The second reports none and marks the cursor done,
  // after which Fetch returns 0.
  bool NextResultSet() override {
    if (started_) {
      done_ = true;
      return false;
    }
    started_ = true;
    return true;
  }
  const std::vector<ColumnDesc>& Columns() const override { return columns_; }
  size_t Fetch(std::vector<std::vector<Variant>>& out, size_t max_rows) override {
    if (done_) return 0;
    // Rows are moved out, so each is delivered once. n becomes 0 once next_ reaches the end of
    // rows_.
    const size_t n = std::min(max_rows, rows_.size() - next_);
    for (size_t i = 0; i < n; ++i) out.push_back(std::move(rows_[next_++]));
    return n;
  }
  int64_t RowsAffected() const override { return -1; }

 private:
  std::vector<ColumnDesc> columns_;
  std::vector<std::vector<Variant>> rows_;
  size_t next_ = 0;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace

void ClientDataSet::SetData(std::vector<ColumnDesc> columns,
                            std::vector<std::vector<Variant>> rows) {
  // All rows are checked before anything changes, so a mismatched row leaves an open dataset and
  // its current data as they were.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() != columns.size()) {
      throw std::invalid_argument("Row " + std::to_string(i) + " has " +
                                  std::to_string(rows[i].size()) + " values for " +
                                  std::to_string(columns.size()) + " columns");
    }
  }
  Close();
  ForgetFieldDefs();
  columns_ = std::move(columns);
  rows_ = std::move(rows);
}

std::unique_ptr<BatchCursor> ClientDataSet::StartCursor() {
  return std::make_unique<MemoryCursor>(columns_, rows_);
}

}  // namespace tillbase::db
