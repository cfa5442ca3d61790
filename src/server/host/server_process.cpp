#include "server/host/server_process.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "db/embedded/embedded_driver.h"
#include "engine/tds/listener.h"
#include "engine/tds/ssrp.h"
#include "rpc/http_server.h"
#include "rpc/object_table.h"
#include "server/config/connection_settings.h"
#include "server/config/database_driver_settings.h"
#include "server/config/home.h"
#include "server/config/ini_file.h"
#include "server/host/class_registration.h"
#include "server/host/command_line.h"
#include "server/host/console.h"
#include "server/host/console_settings.h"
#include "server/host/main_loop.h"
#include "server/host/main_window.h"
#include "server/host/settings_forms.h"
#include "server/host/window_link.h"
#include "server/host/window_registration.h"
#include "server/process/named_lock.h"
#include "server/session/session_object.h"
#include "server/session/session_server.h"

namespace tillbase::host {
namespace {

// How long calls in flight get to finish at the end of the process before
// their statements are interrupted, and before the process ends anyway.
constexpr std::chrono::seconds kShutdownGrace{5};
constexpr std::chrono::seconds kShutdownBound{15};

// The listening socket handed over by socket activation, if any. The
// variables are removed so that child programs do not take them for theirs.
int TakeActivationSocket() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  int fd = -1;
  if (pid != nullptr && fds != nullptr && std::atoi(pid) == static_cast<int>(::getpid()) &&
      std::atoi(fds) >= 1) {
    fd = 3;  // the first handed-over descriptor
  }
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  return fd;
}

std::string ReadAccessKey(const CommandLine& cl) {
  if (!cl.access_key_file.empty()) {
    std::ifstream in(cl.access_key_file);
    if (!in) throw std::runtime_error("cannot read the access key file " + cl.access_key_file);
    std::string key;
    std::getline(in, key);
    while (!key.empty() && (key.back() == '\r' || key.back() == ' ')) key.pop_back();
    if (key.empty())
      throw std::runtime_error("the access key file " + cl.access_key_file + " is empty");
    return key;
  }
  const char* env = std::getenv("TILLBASE_ACCESS_KEY");
  return env != nullptr ? env : "";
}

session::ConnectSettings LoadConnectSettings(const std::string& home) {
  config::ServerSettings settings(home, config::UserStore::ForCurrentUser());
  config::TConnectionString cs = settings.LoadConnectionSettings();
  config::DatabaseDriverSettings drv = config::LoadDatabaseDriverSettings(home);
  session::ConnectSettings out;
  out.server_name = cs.DBServerName;
  out.login_name = cs.LoginName;
  out.password = cs.DBPassword;
  out.windows_security = cs.WindowsSecurity;
  out.driver.driver = std::string(config::DatabaseDriverName(drv.driver));
  out.driver.odbc_driver = drv.odbc_driver;
  out.driver.odbc_extra = drv.odbc_extra;
  out.driver.data_dir = drv.data_dir;
  return out;
}

// The embedded engine's TDS listener (and its resolution responder) when
// [DATABASE] TdsListen asks for one; nothing for the ODBC driver (SQL
// Server listens itself).
struct TdsService {
  std::unique_ptr<engine::tds::Listener> listener;
  std::unique_ptr<engine::tds::SsrpResponder> responder;
  void Stop() {
    if (responder) responder->Stop();
    if (listener) listener->Stop();
  }
};

TdsService StartTdsService(const std::string& home) {
  TdsService service;
  const config::DatabaseDriverSettings drv = config::LoadDatabaseDriverSettings(home);
  if (drv.tds_listen.empty() || drv.driver != config::DatabaseDriver::kEmbedded) return service;
  engine::tds::ListenerOptions options;
  engine::tds::ParseListenAddress(drv.tds_listen, &options.address, &options.port);
  options.allow_remote = drv.tds_allow_remote;
  // A data directory made here gets sa's password from the connection
  // settings, as the first session's login would give it.
  std::string sa_password;
  std::error_code ec;
  if (!std::filesystem::exists(drv.data_dir, ec) || std::filesystem::is_empty(drv.data_dir, ec)) {
    const session::ConnectSettings cs = LoadConnectSettings(home);
    if (cs.login_name == "sa" || cs.login_name == "SA") sa_password = cs.password;
  }
  service.listener = std::make_unique<engine::tds::Listener>(
      db::embedded::SharedEngine(drv.data_dir, sa_password), options);
  if (!drv.tds_ssrp.empty()) {
    engine::tds::SsrpOptions ssrp;
    engine::tds::ParseListenAddress(drv.tds_ssrp, &ssrp.address, &ssrp.port);
    ssrp.allow_remote = drv.tds_allow_remote;
    ssrp.instance_name = drv.tds_instance;
    ssrp.tcp_port = service.listener->port();
    service.responder = std::make_unique<engine::tds::SsrpResponder>(ssrp);
  }
  return service;
}

std::string ListenText(const std::string& address, std::uint16_t port) {
  if (address.find(':') != std::string::npos) return "[" + address + "]:" + std::to_string(port);
  return address + ":" + std::to_string(port);
}

// Keeps the end of the process within a bound: after the grace the running
// statements are interrupted, after the bound the process ends regardless.
class ShutdownBound {
 public:
  ShutdownBound(session::SessionServer& sessions, std::ostream& err) {
    thread_ = std::thread([this, &sessions, &err] {
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, kShutdownGrace, [this] { return done_; })) return;
      sessions.CancelRunningStatements();
      if (changed_.wait_for(lock, kShutdownBound - kShutdownGrace, [this] { return done_; })) {
        return;
      }
      err << "tillbase-server: calls still running after " << kShutdownBound.count()
          << " seconds; ending without them" << std::endl;
      std::_Exit(1);
    });
  }
  ~ShutdownBound() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// [CONSOLE] AdminPassword: with it the console may be reached from other
// machines (after a login); without it, from this machine only.
std::string ReadConsolePassword(const std::string& home) {
  config::IniFile ini(config::JoinPath(home, config::kConfigFileName));
  return ini.ReadString("CONSOLE", "AdminPassword", "");
}

enum class LockOutcome { kTaken, kHeld, kUnusable };

// Takes one of the instance locks. When another copy holds it, the user is
// told so; a lock that cannot be taken at all (a runtime directory that is
// not the user's own, a home nobody may write to, such as the program's own
// directory when it is installed system-wide) is warned about and left out.
template <typename Acquire>
LockOutcome TakeInstanceLock(Acquire acquire, std::optional<process::NamedLock>& lock,
                             const char* warning, std::ostream& err) {
  try {
    lock = acquire();
  } catch (const std::exception& e) {
    err << "tillbase-server: warning: " << warning << ": " << e.what() << "\n";
    return LockOutcome::kUnusable;
  }
  if (lock) return LockOutcome::kTaken;
  err << kApplicationTitle << ": " << SingleInstanceMessage() << std::endl;
  return LockOutcome::kHeld;
}

}  // namespace

std::string SingleInstanceMessage() {
  return "KeppaPOS服务程序已经启动,\r\n不能在本机器上再次运行。";
}

int RunServerProcess(const std::vector<std::string>& args, const std::string& executable_path,
                     std::ostream& out, std::ostream& err) {
  // 1. The start mode, before anything else.
  CommandLine cl;
  try {
    cl = ParseCommandLine(args);
  } catch (const UsageError& e) {
    err << "tillbase-server: " << e.what() << "\n" << UsageText();
    return 2;
  }
  if (cl.help) {
    out << UsageText();
    return 0;
  }
  const int activation_fd = TakeActivationSocket();

  std::string home;
  try {
    home = config::ResolveHome(cl.home, std::getenv("TILLBASE_HOME"), executable_path);
  } catch (const std::exception& e) {
    err << "tillbase-server: " << e.what() << "\n";
    return 2;
  }
  config::SetProgramDir(home);

  // 2. The class factory and the state every session shares; not yet
  // reachable by clients.
  MainLoop loop;
  session::SessionServer::Options server_options;
  server_options.home = home;
  server_options.load_settings = [home] { return LoadConnectSettings(home); };
  // The stored query time-out takes effect at start: a change made while the
  // server runs waits for the next start, as the settings page says. With
  // nothing stored the statements keep running without a limit, as they
  // always have; the page only offers 30 as its starting value.
  const config::ServerSettings settings(home, config::UserStore::ForCurrentUser());
  server_options.command_timeout =
      settings.ReadServerSetting(config::kKeyCommandTimeout).empty() ? 0 : ReadQueryTimeOut(settings);
  session::SessionServer sessions(std::move(server_options));
  const bool automation = cl.mode == StartMode::kAutomation;
  session::SessionFactory factory(sessions, [&loop, automation] {
    // Started for clients: the last release ends the process.
    if (automation) loop.Stop();
  });

  // 3, 5, 6. One server per machine, and one per home: the machine's lock
  // lives in the user's runtime directory, which depends on the environment,
  // so the home (CONFIG.INI, the embedded databases) has a lock of its own.
  // (4: dates are written with "-" by the formatting routines themselves,
  // whatever the locale.)
  std::optional<process::NamedLock> instance;
  std::optional<process::NamedLock> home_lock;
  const LockOutcome machine =
      TakeInstanceLock([] { return process::NamedLock::TryAcquire(kSingleInstanceLock); }, instance,
                       "no machine-wide instance lock", err);
  if (machine == LockOutcome::kHeld) return 0;
  const LockOutcome own_home = TakeInstanceLock(
      [&home] {
        std::error_code ec;
        std::filesystem::create_directories(home, ec);
        return process::NamedLock::TryAcquireFile(std::filesystem::path(home) / kHomeLockFile);
      },
      home_lock, "no instance lock in the home", err);
  if (own_home == LockOutcome::kHeld) return 0;
  if (machine != LockOutcome::kTaken && own_home != LockOutcome::kTaken) {
    err << "tillbase-server: no instance lock could be taken; not starting\n";
    return 1;
  }

  // 7a, 7b. The registration.
  // The activated server gets the same home unless it is the default one.
  const char* env_home = std::getenv("TILLBASE_HOME");
  const bool home_given = cl.home || (env_home != nullptr && *env_home != '\0');
  RegistrationTarget target{executable_path, ListenText(cl.listen_address, cl.port),
                            home_given ? std::filesystem::path(home) : std::filesystem::path()};
  if (cl.mode == StartMode::kRegister || cl.mode == StartMode::kUnregister) {
    try {
      RegistrationPaths paths = DefaultRegistrationPaths();
      if (cl.mode == StartMode::kRegister) {
        RegisterServer(paths, target);
        out << "registered " << paths.class_file.string() << ", " << paths.socket_unit.string()
            << ", " << paths.service_unit.string() << "\n";
      } else {
        UnregisterServer(paths);
        out << "unregistered\n";
      }
    } catch (const std::exception& e) {
      if (cl.mode == StartMode::kRegister) {
        err << "tillbase-server: " << e.what() << "\n";
        return 1;
      }
      // Unregistering what cannot be removed changes nothing for anyone.
    }
    return 0;
  }

  // The main window and its web console exist before the listener, which
  // hands the console its requests; the window is made at step 8.
  Console* console_ref = nullptr;
  MainWindow window(
      DefaultClock(),
      [&console_ref](const std::string& text, const std::string& caption, MainWindow::Reply reply) {
        console_ref->Asker()(text, caption, std::move(reply));
      });
  Console::Options console_options;
  ConsoleSettingsOptions settings_options;
  try {
    console_options.admin_password = ReadConsolePassword(home);
    settings_options = ReadConsoleSettingsOptions(home);
  } catch (const std::exception& e) {
    err << "tillbase-server: " << e.what() << "\n";
    return 1;
  }
  Console console(loop, window, std::move(console_options), err);
  console_ref = &console;
  AddSettingsRoutes(console, loop, settings, std::move(settings_options));
  window.SetOnChange([&console] { console.Changed(); });
  window.SetOnNotice([&console](const Notice& notice) { console.ShowNotice(notice); });

  // 7c. Clients can reach the class from here on.
  rpc::ServerOptions rpc_options;
  rpc_options.mount_prefix = kConsolePrefix;
  rpc_options.mount = [&console](rpc::HttpRequest request,
                                 std::function<void(rpc::HttpResponse)> done) {
    console.Handle(std::move(request), std::move(done));
  };
  rpc_options.address = cl.listen_address;
  rpc_options.port = cl.port;
  rpc_options.listen_fd = activation_fd;
  rpc_options.lease = std::chrono::seconds(cl.lease_seconds);
  rpc_options.tls_certificate_file = cl.tls_certificate_file;
  rpc_options.tls_private_key_file = cl.tls_private_key_file;
  rpc_options.tls_client_ca_file = cl.tls_client_ca_file;
  std::unique_ptr<rpc::HttpServer> http;
  try {
    rpc_options.access_key = ReadAccessKey(cl);
    http = std::make_unique<rpc::HttpServer>(rpc_options, factory);
  } catch (const std::exception& e) {
    err << "tillbase-server: " << e.what() << "\n";
    return 1;
  }
  try {
    // Every serving start registers the class again; the systemd units are
    // the user's, written by -RegServer alone.
    RefreshClassRegistration(DefaultRegistrationPaths(), target);
  } catch (const std::exception&) {
  }
  loop.OnTerminationSignal([&loop](int) { loop.Stop(); });
  http->Start();
  TdsService tds;
  try {
    tds = StartTdsService(home);
  } catch (const std::exception& e) {
    err << "tillbase-server: TDS listener: " << e.what() << "\n";
    http->Stop();
    return 1;
  }
  if (tds.listener) {
    out << "tillbase-server: TDS listener on "
        << ListenText(tds.listener->address(), tds.listener->port()) << std::endl;
  }

  // 8, 9. The main window, hidden; from now on sessions notify it.
  console.SetLiveObjects([&http] { return http->objects().size(); });
  window.SetNoticeLog(
      [&err](const Notice& notice) { err << notice.caption << ": " << notice.text << std::endl; });
  window.Create(home);
  WindowLink link(loop, window);
  sessions.SetMainWindow(&link);
  // The start-up registration with the directory server and its timer, on
  // the main loop once it runs.
  RegistrationOptions registration_options;
  registration_options.directory = ReadDirectoryOptions(settings);
  WindowRegistration registration(loop.io(), window, settings, registration_options);
  loop.Post([&registration] { registration.Start(); });

  out << "tillbase-server " << StartModeName(cl.mode) << ": listening on "
      << (rpc_options.TlsConfigured() ? "https://" : "http://")
      << ListenText(http->address(), http->port()) << " (home " << home << ")" << std::endl;
  out << "tillbase-server: console at " << (rpc_options.TlsConfigured() ? "https://" : "http://")
      << ListenText(http->address(), http->port()) << kConsolePrefix << "/" << std::endl;

  // 10. Until told to end.
  loop.Run();

  // The end: clients can no longer reach the server, their objects are
  // released, the companion stops, and the instance lock goes last.
  {
    ShutdownBound bound(sessions, err);
    console.Shutdown();
    http->Stop();
    tds.Stop();
    sessions.SetMainWindow(nullptr);
    sessions.companion().Stop();
  }
  http.reset();
  home_lock.reset();
  instance.reset();
  return 0;
}

}  // namespace tillbase::host
