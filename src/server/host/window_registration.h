// The main window's registration with the directory server: the attempt at
// start (when AUTOCONNECT is "1") and, once it got an answer, a new
// registration every 20 seconds with the stored values. Runs on the main
// loop's io_context; the exchanges never block it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "server/config/connection_settings.h"
#include "server/host/main_window.h"
#include "server/host/settings_forms.h"

namespace boost::asio {
class io_context;
}

namespace tillbase::host {

inline constexpr const char* kStartupRegistrationFailedText =
    "注册失败，请先连接Ostrel公司服务器！";

struct RegistrationOptions {
  // Timer1's interval.
  std::chrono::milliseconds interval{std::chrono::seconds(20)};
  // The exchange's time-out and the directory's port (DirectoryOptions from
  // CONFIG.INI by default).
  DirectoryOptions directory;
};

class WindowRegistration {
 public:
  WindowRegistration(boost::asio::io_context& io, MainWindow& window,
                     config::ServerSettings settings, RegistrationOptions options);
  // Stops the timer; answers of exchanges still running are dropped.
  ~WindowRegistration();
  WindowRegistration(const WindowRegistration&) = delete;
  WindowRegistration& operator=(const WindowRegistration&) = delete;

  // FormCreate steps 5 to 10, on io's thread: the own address, the state
  // hidden, and with AUTOCONNECT "1" the registration with ADDRESS, SERNAME
  // and PASSWORD. An answer sets the state and starts the timer; no answer
  // (or no address or alias) sets "失败" and shows the failure notice. The
  // state is shown once the attempt has ended.
  void Start();
  // Timer1 tick: the own address again, a registration with the stored
  // values as they are, the state from its answer.
  void Tick();
  bool TimerRunning() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tillbase::host
