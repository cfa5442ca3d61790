// The main window as sessions see it, keeping only the user count the
// client table gives it.
#pragma once

#include <atomic>

#include "server/session/main_window_link.h"

namespace tillbase::session::testing {

class CountingWindow : public MainWindowLink {
 public:
  void SendClientConnect(TCONNECTINFO) override {}
  void SendClientDisconnect(TCONNECTINFO) override {}
  void SetUserCount(int count) override { count_ = count; }
  int UserCount() const override { return count_; }

 private:
  std::atomic<int> count_{0};
};

}  // namespace tillbase::session::testing
