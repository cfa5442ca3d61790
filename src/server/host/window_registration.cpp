#include "server/host/window_registration.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server/directory/directory_client.h"
#include "shared/codepage.h"

namespace tillbase::host {

namespace asio = boost::asio;

struct WindowRegistration::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, MainWindow& window, config::ServerSettings settings,
       RegistrationOptions options)
      : io(io), window(window), settings(std::move(settings)), options(options), timer(io) {}

  asio::io_context& io;
  MainWindow& window;
  config::ServerSettings settings;
  RegistrationOptions options;
  asio::steady_timer timer;
  bool timer_running = false;

  // One exchange with the stored values; `then` gets the answer unless the
  // registration has gone meanwhile.
  void Register(const std::string& address, const std::string& alias, const std::string& password,
                std::function<void(Impl&, const std::string&)> then) {
    std::weak_ptr<Impl> weak = weak_from_this();
    auto deliver = [weak, then](std::string answer) {
      if (auto self = weak.lock()) then(*self, answer);
    };
    try {
      directory::RegisterServerAlias(io, address, alias, password, options.directory.timeout,
                                     deliver, options.directory.port);
    } catch (const CodePageError&) {
      // Values read from CONFIG.INI always fit its code page; should one not,
      // nothing can be sent, which is the same as no answer.
      asio::post(io, [deliver] { deliver({}); });
    }
  }

  void Start() {
    window.SetOwnAddress(directory::ResolveHostAddress(""));
    window.ShowRemoteState(false);
    if (settings.ReadServerSetting(config::kKeyAutoConnect) != "1") return;
    const std::string address = settings.ReadServerSetting(config::kKeyAddress);
    const std::string alias = settings.ReadServerSetting(config::kKeySerName);
    const std::string password = settings.ReadServerSetting(config::kKeyPassword);
    if (address.empty() || alias.empty()) {
      StartAnswered({});
      return;
    }
    Register(address, alias, password,
             [](Impl& self, const std::string& answer) { self.StartAnswered(answer); });
  }

  void StartAnswered(const std::string& answer) {
    if (!answer.empty()) {
      window.SetRemoteState(answer == directory::kAnswerOk);
      if (!timer_running) {
        timer_running = true;
        ScheduleTick();
      }
    } else {
      // Without an answer there are no further attempts until the next start.
      window.SetRemoteState(false);
      window.ShowNotice({kStartupRegistrationFailedText, kNoticeCaption, kIconError});
    }
    window.ShowRemoteState(true);
  }

  void ScheduleTick() {
    timer.expires_after(options.interval);
    std::weak_ptr<Impl> weak = weak_from_this();
    timer.async_wait([weak](const boost::system::error_code& ec) {
      if (ec) return;
      auto self = weak.lock();
      if (!self) return;
      self->ScheduleTick();  // the interval runs on while the exchange waits
      self->Tick();
    });
  }

  void Tick() {
    window.SetOwnAddress(directory::ResolveHostAddress(""));
    // The stored values as they are, unchecked (unlike the start): an empty
    // alias is sent empty, an empty address is this machine.
    Register(settings.ReadServerSetting(config::kKeyAddress),
             settings.ReadServerSetting(config::kKeySerName),
             settings.ReadServerSetting(config::kKeyPassword),
             [](Impl& self, const std::string& answer) {
               self.window.SetRemoteState(answer == directory::kAnswerOk);
             });
  }
};

WindowRegistration::WindowRegistration(asio::io_context& io, MainWindow& window,
                                       config::ServerSettings settings, RegistrationOptions options)
    : impl_(std::make_shared<Impl>(io, window, std::move(settings), options)) {}

WindowRegistration::~WindowRegistration() {
  impl_->timer.cancel();
  impl_->timer_running = false;
}

void WindowRegistration::Start() { impl_->Start(); }

void WindowRegistration::Tick() { impl_->Tick(); }

bool WindowRegistration::TimerRunning() const { return impl_->timer_running; }

}  // namespace tillbase::host
