/*
 * Opens embedded-engine connections through a loopback TDS listener and the ODBC driver instead of
 * in-process, and reads the environment that selects that path. OpenEmbeddedOverTds gets the
 * shared engine for the login, makes sure that engine has one listener in a process-wide map
 * guarded by a mutex, then opens an ODBC connection to that listener's port with the given driver
 * library.
 */
#include "db/embedded/over_tds.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "db/embedded/embedded_driver.h"
#include "db/odbc/odbc_driver.h"
#include "engine/tds/listener.h"

namespace tillbase::db::embedded {

std::string OverTdsLibrary() {
  const char* library = std::getenv("TILLBASE_DB_OVER_TDS");
  return library != nullptr ? library : "";
}

std::string TdsOdbcLibrary() {
  if (const char* path = std::getenv("TILLBASE_TDSODBC")) return path;
  for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so",
                                "/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so",
                                "/usr/lib/odbc/libtdsodbc.so", "/usr/local/lib/libtdsodbc.so"}) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return {};
}

std::unique_ptr<DriverConnection> OpenEmbeddedOverTds(const DriverSettings& settings,
                                                      const LoginInfo& login,
                                                      const std::string& library) {
  std::shared_ptr<engine::Engine> engine = EngineForLogin(settings, login);
  // One listener per engine, open until the process ends, as the engines are.
  static std::mutex mutex;
  // Allocated once and never deleted, so the listeners are not torn down by static destruction at
  // process exit.
  static std::map<engine::Engine*, std::unique_ptr<engine::tds::Listener>>* listeners =
      new std::map<engine::Engine*, std::unique_ptr<engine::tds::Listener>>();
  uint16_t port = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // operator[] inserts an empty pointer on first sight of an engine; keying by raw pointer holds
    // because SharedEngine keeps each engine for the life of the process.
    auto& listener = (*listeners)[engine.get()];
    if (!listener) {
      engine::tds::ListenerOptions options;
      // Port 0 lets the listener take a free port, which port() reports back.
      options.port = 0;
      listener = std::make_unique<engine::tds::Listener>(engine, options);
    }
    port = listener->port();
  }
  DriverSettings odbc;
  odbc.driver = kOdbcDriver;
  odbc.odbc_driver = library;
  LoginInfo over = login;
  over.server = "127.0.0.1," + std::to_string(port);
  if (over.database.empty()) over.database = "master";
  return odbc::OpenOdbcConnection(odbc, over);
}

}  // namespace tillbase::db::embedded
