// TfrmMain without its pixels: the connection list, the counters and the
// exit rules that the console page shows and drives. Lives on the main loop;
// only the user count is touched from other threads.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "server/host/notice.h"
#include "shared/ole_date.h"

namespace tillbase::host {

inline constexpr const char* kApplicationTitle = "KeppaPOS服务器";
inline constexpr const char* kVersionInfo = "5.5";
// lblRemoteState after a registration attempt.
inline constexpr const char* kRemoteStateOk = "成功";
inline constexpr const char* kRemoteStateFailed = "失败";
inline constexpr const char* kConfirmExitText =
    "中间件服务器仍然被其它用户连接使用，是否强制推出？\r\n(如果强制退出，则其它用户则不能使用！)";

// Asked after the window has closed while session objects still exist.
inline constexpr const char* kLiveObjectsCaption = "COM Server Warning";
inline constexpr const char* kLiveObjectsText =
    "There are still active COM objects in this application.  One or more clients may have "
    "references to these objects, so manually closing "
    "this application may cause those client application(s) to fail.\r\n\r\n"
    "Are you sure you want to close this application?";

enum class Answer { kYes, kNo, kCancel };

class MainWindow {
 public:
  static constexpr int kGridRows = 100;
  static constexpr int kGridColumns = 4;  // name, address, login time, open connections
  using Row = std::array<std::string, kGridColumns>;
  // Asks the user a question (text, caption) and returns at once; the
  // console calls `reply` with the answer later, on the main loop, so that
  // the loop keeps serving while the question is open.
  using Reply = std::function<void(Answer)>;
  using Ask = std::function<void(const std::string& text, const std::string& caption, Reply reply)>;
  // The outcome of a question sequence: may the window close?
  using Decided = std::function<void(bool close)>;

  MainWindow(const Clock& clock, Ask ask);

  // FormCreate: the BackUp and Data directories under the home (a failure
  // is not reported), the version text, the machine's own address and the
  // registration state hidden. The start-up registration is
  // WindowRegistration's (window_registration.h).
  void Create(const std::filesystem::path& home);

  // Runs on the main loop whenever something the window shows changes:
  // counters, rows, the registration state, the own address. The user count
  // changes on session threads; WindowLink brings its change to the loop.
  void SetOnChange(std::function<void()> on_change);
  // Runs `on_change` (main loop).
  void NotifyChanged();
  // The message boxes of the window. A notice shown before anyone listens
  // is kept and handed to the first listener.
  void SetOnNotice(std::function<void(const Notice&)> on_notice);
  // Also told of every notice, listener or not (the server's standard error).
  void SetNoticeLog(std::function<void(const Notice&)> log) { notice_log_ = std::move(log); }
  void ShowNotice(const Notice& notice);

  // SetRemoteState: lblRemoteState reads "成功" or "失败".
  void SetRemoteState(bool ok);
  // ShowRemoteState: lblRemoteConn and lblRemoteState are visible exactly
  // when on.
  void ShowRemoteState(bool on);
  bool RemoteStateVisible() const { return remote_state_visible_; }
  // Empty until the first SetRemoteState.
  const std::string& RemoteStateText() const { return remote_state_text_; }
  // Label3: the machine's own address.
  void SetOwnAddress(std::string address);

  // The handlers of WM_CLIENTCONNECT and WM_CLIENTDISCONNECT.
  void AddConnection(const std::string& name, const std::string& address);
  void RemoveConnection(const std::string& name, const std::string& address);

  // Any thread (no change notice: see SetOnChange).
  void SetUserCount(int n) { user_count_.store(n); }
  int UserCount() const { return user_count_.load(); }

  int ConnectionCount() const { return connection_count_; }
  bool ExitRequested() const { return exit_requested_; }
  bool Visible() const { return visible_; }
  const std::string& VersionInfo() const { return version_info_; }
  const std::string& OwnAddress() const { return own_address_; }

  // The grid: row 0 is the heading; rows 1.. hold machines.
  int RowCount() const { return static_cast<int>(rows_.size()); }
  // A row beyond the grid reads as empty.
  Row RowAt(int r) const;
  // The machines listed, up to the first row whose name and address are
  // both empty.
  std::vector<Row> Connections() const;

  // Yes when no client is connected; otherwise the user is asked and only
  // Yes answers yes. `done` runs once the answer is known (at once when
  // nobody is asked).
  void ConfirmExit(Decided done);
  // acExit: marks the exit as requested and asks the window to close;
  // `done` learns whether the window may close (the program then ends).
  void RequestExit(Decided done);
  // FormCloseQuery: the close button, the system menu and acExit. Without a
  // requested exit, or when the user does not confirm, the window only hides.
  void CloseQuery(Decided done);
  // After the window agreed to close: with session objects still alive the
  // user is asked once more, and only Yes ends the program.
  void ConfirmCloseWithLiveObjects(std::size_t live_objects, Decided done);
  void Show();
  void Hide();

 private:
  void SetCell(int r, int c, std::string value);
  std::string Now() const;

  const Clock& clock_;
  Ask ask_;
  int connection_count_ = 0;
  std::atomic<int> user_count_{0};
  bool exit_requested_ = false;
  bool visible_ = false;  // starts hidden in the tray
  std::string version_info_;
  std::string own_address_;
  std::vector<Row> rows_;
  bool remote_state_visible_ = false;
  std::string remote_state_text_;
  std::function<void()> on_change_;
  std::function<void(const Notice&)> on_notice_;
  std::function<void(const Notice&)> notice_log_;
  std::vector<Notice> pending_notices_;
};

}  // namespace tillbase::host
