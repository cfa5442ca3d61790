/*
 * Keeps the main window's state without any UI: a connections grid whose row 0 is a header, a
 * count of live connections, the visible flag, the remote state text and the own address. Every
 * change ends with NotifyChanged so that whatever draws the window can refresh. Notices go to
 * notice_log_ and to the on_notice_ listener, and are queued until SetOnNotice installs a
 * listener. Exit and close questions go through the injected ask_ callback, and each answer
 * arrives through a Decided callback, which allows the reply to come later.
 */
#include "server/host/main_window.h"

#include <charconv>

#include "server/directory/directory_client.h"

namespace tillbase::host {
namespace {

// A cell that is not a whole number counts as 0.
int CellNumber(const std::string& text) {
  // from_chars does not accept a leading '+', so it is skipped by hand. "+3" gives 3, while "",
  // "+", "3x" and text all give 0.
  int value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || begin == end) return 0;
  return value;
}

}  // namespace

MainWindow::MainWindow(const Clock& clock, Ask ask)
    : clock_(clock), ask_(std::move(ask)), rows_(kGridRows) {
  rows_[0] = {"机器名", "IP地址", "登录时间", ""};
}

void MainWindow::Create(const std::filesystem::path& home) {
  connection_count_ = 0;
  exit_requested_ = false;
  // Any error is kept in ec and ignored, so a directory that cannot be created does not stop
  // start-up.
  for (const char* dir : {"BackUp", "Data"}) {
    std::error_code ec;
    // Start-up goes on without them; the features that need them report it.
    std::filesystem::create_directories(home / dir, ec);
  }
  version_info_ = kVersionInfo;
  own_address_ = directory::ResolveHostAddress("");
  remote_state_visible_ = false;
  NotifyChanged();
}

void MainWindow::SetOnChange(std::function<void()> on_change) { on_change_ = std::move(on_change); }

void MainWindow::NotifyChanged() {
  if (on_change_) on_change_();
}

void MainWindow::SetOnNotice(std::function<void(const Notice&)> on_notice) {
  on_notice_ = std::move(on_notice);
  if (!on_notice_) return;
  std::vector<Notice> pending;
  // The queue is swapped out before the notices are delivered, so they go out in their original
  // order and the queue is left empty.
  pending.swap(pending_notices_);
  for (const Notice& notice : pending) on_notice_(notice);
}

void MainWindow::ShowNotice(const Notice& notice) {
  if (notice_log_) notice_log_(notice);
  if (on_notice_) {
    on_notice_(notice);
  } else {
    pending_notices_.push_back(notice);
  }
}

void MainWindow::SetRemoteState(bool ok) {
  remote_state_text_ = ok ? kRemoteStateOk : kRemoteStateFailed;
  NotifyChanged();
}

void MainWindow::ShowRemoteState(bool on) {
  remote_state_visible_ = on;
  NotifyChanged();
}

void MainWindow::SetOwnAddress(std::string address) {
  own_address_ = std::move(address);
  NotifyChanged();
}

std::string MainWindow::Now() const { return FormatDateTime(clock_.Now()); }

MainWindow::Row MainWindow::RowAt(int r) const {
  // A row outside the grid reads as empty, and SetCell ignores such a row.
  if (r < 0 || r >= RowCount()) return Row{};
  return rows_[static_cast<size_t>(r)];
}

void MainWindow::SetCell(int r, int c, std::string value) {
  if (r < 0 || r >= RowCount()) return;
  rows_[static_cast<size_t>(r)][static_cast<size_t>(c)] = std::move(value);
}

std::vector<MainWindow::Row> MainWindow::Connections() const {
  std::vector<Row> out;
  for (int r = 1; r < RowCount(); ++r) {
    const Row& row = rows_[static_cast<size_t>(r)];
    // The connection rows end at the first row with both name and address empty.
    if (row[0].empty() && row[1].empty()) break;
    out.push_back(row);
  }
  return out;
}

void MainWindow::AddConnection(const std::string& name, const std::string& address) {
  ++connection_count_;
  int r = 1;
  for (; r < RowCount(); ++r) {
    const Row& row = rows_[static_cast<size_t>(r)];
    // The scan stops at the first free row (name or address empty). A row matching by name or by
    // address is a repeat login: its time is refreshed and its count is raised, for example "2"
    // becomes "3".
    if (row[0].empty() || row[1].empty()) break;
    if (row[0] == name || row[1] == address) {
      SetCell(r, 2, Now());
      SetCell(r, 3, std::to_string(CellNumber(row[3]) + 1));
      NotifyChanged();
      return;
    }
  }
  // Every row taken: the last one is overwritten.
  if (r >= RowCount()) r = RowCount() - 1;
  SetCell(r, 0, name);
  SetCell(r, 1, address);
  SetCell(r, 2, Now());
  SetCell(r, 3, "1");
  NotifyChanged();
}

void MainWindow::RemoveConnection(const std::string& name, const std::string& address) {
  // Removal needs both name and address to match. The count in column 3 goes down by one, and at
  // zero or below the row is removed.
  --connection_count_;
  const int rows_at_start = RowCount();
  for (int r = 1; r < rows_at_start; ++r) {
    Row row = RowAt(r);
    if (row[0] == name && row[1] == address) {
      int left = CellNumber(row[3]) - 1;
      SetCell(r, 3, std::to_string(left));
      if (left <= 0 && r < kGridRows) {
        rows_.resize(kGridRows);
        rows_.erase(rows_.begin() + r);  // the rows below move up; 99 rows remain
      }
    }
    Row now = RowAt(r);
    if (now[0].empty() && now[1].empty()) break;
  }
  NotifyChanged();
}

void MainWindow::Show() {
  visible_ = true;
  NotifyChanged();
}

void MainWindow::Hide() {
  visible_ = false;
  NotifyChanged();
}

void MainWindow::ConfirmExit(Decided done) {
  // With no connections the exit is allowed at once. Without an ask callback nobody can confirm,
  // so the exit is refused.
  if (connection_count_ == 0) return done(true);
  if (!ask_) return done(false);
  ask_(kConfirmExitText, kApplicationTitle,
       [done = std::move(done)](Answer answer) { done(answer == Answer::kYes); });
}

void MainWindow::RequestExit(Decided done) {
  exit_requested_ = true;
  CloseQuery(std::move(done));
}

void MainWindow::CloseQuery(Decided done) {
  // Closing the window without RequestExit only hides it and keeps the process running. After
  // RequestExit the user is asked, and a refusal also hides the window.
  if (!exit_requested_) {
    Hide();
    return done(false);
  }
  ConfirmExit([this, done = std::move(done)](bool yes) {
    if (!yes) Hide();
    done(yes);
  });
}

void MainWindow::ConfirmCloseWithLiveObjects(std::size_t live_objects, Decided done) {
  // This follows the same rule as ConfirmExit: no live objects means yes at once, and without an
  // ask callback the answer is no.
  if (live_objects == 0) return done(true);
  if (!ask_) return done(false);
  ask_(kLiveObjectsText, kLiveObjectsCaption,
       [done = std::move(done)](Answer answer) { done(answer == Answer::kYes); });
}

}  // namespace tillbase::host
