// tillbase-sqld: the embedded engine as a database server of its own,
// reached over TDS (FreeTDS's ODBC driver, tsql, freebcp, other TDS
// clients). Runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/tds/listener.h"
#include "engine/tds/ssrp.h"

namespace {

const char* kUsage =
    "usage: tillbase-sqld --data-dir DIR [--listen ADDR:PORT] [--allow-remote]\n"
    "                     [--server-name NAME] [--ssrp ADDR:PORT] [--instance NAME]\n"
    "  --data-dir DIR     the engine's data directory (created when missing)\n"
    "  --listen ADDR:PORT where to listen (default 127.0.0.1:1433; port 0: a free one)\n"
    "  --allow-remote     allow an address beyond loopback; sa must have a password\n"
    "  --server-name NAME @@SERVERNAME (default: the host name)\n"
    "  --ssrp ADDR:PORT   answer the SQL Server Resolution Protocol there (UDP;\n"
    "                     usually 127.0.0.1:1434); off by default\n"
    "  --instance NAME    the instance name it answers for (default MSSQLSERVER)\n"
    "The password of sa for a new data directory is read from TILLBASE_SA_PASSWORD.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace tillbase::engine;
  // Options are read in order; repeating an option replaces its earlier value, and --allow-remote
  // takes no value.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string data_dir;
  std::string listen = "127.0.0.1:1433";
  std::string server_name;
  std::string ssrp;
  std::string instance = "MSSQLSERVER";
  bool allow_remote = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and moves i past it. When the option is the
    // last argument, the program exits with status 1 rather than reading past the end.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        std::cerr << "tillbase-sqld: " << a << " needs a value\n" << kUsage;
        std::exit(1);
      }
      *out = args[++i];
    };
    if (a == "--data-dir") {
      value(&data_dir);
    } else if (a == "--listen") {
      value(&listen);
    } else if (a == "--server-name") {
      value(&server_name);
    } else if (a == "--ssrp") {
      value(&ssrp);
    } else if (a == "--instance") {
      value(&instance);
    } else if (a == "--allow-remote") {
      allow_remote = true;
    } else if (a == "--help" || a == "-h") {
      // --help stops parsing at once with status 0, so options after it are not checked.
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "tillbase-sqld: unknown option " << a << "\n" << kUsage;
      return 1;
    }
  }
  // This check comes after the loop so that --data-dir may appear anywhere among the options.
  if (data_dir.empty()) {
    std::cerr << "tillbase-sqld: --data-dir is required\n" << kUsage;
    return 1;
  }
  // The signals are taken by sigwait below, not by a handler, so every
  // thread started from here on must have them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // The mask is set before the engine, listener and responder are created, since threads inherit
  // the mask of the thread that starts them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Any std::exception raised from here on, parsing errors included, ends the program with a
  // message and status 1.
  try {
    tds::ListenerOptions options;
    tds::ParseListenAddress(listen, &options.address, &options.port);
    options.allow_remote = allow_remote;
    options.server_name = server_name;
    EngineOptions engine_options;
    engine_options.data_dir = data_dir;
    engine_options.server_name = server_name;
    // The password is set only when the variable exists; a variable that exists but is empty is
    // passed as well.
    if (const char* pw = std::getenv("TILLBASE_SA_PASSWORD")) engine_options.sa_password = pw;
    std::shared_ptr<Engine> engine = Engine::Open(engine_options);
    tds::Listener listener(engine, options);
    std::unique_ptr<tds::SsrpResponder> responder;
    if (!ssrp.empty()) {
      tds::SsrpOptions ssrp_options;
      tds::ParseListenAddress(ssrp, &ssrp_options.address, &ssrp_options.port);
      ssrp_options.allow_remote = allow_remote;
      ssrp_options.server_name = server_name;
      ssrp_options.instance_name = instance;
      // listener.port() is the port actually bound, so with --listen port 0 the responder
      // advertises the free port that was chosen.
      ssrp_options.tcp_port = listener.port();
      responder = std::make_unique<tds::SsrpResponder>(ssrp_options);
      std::cout << "tillbase-sqld answering instance " << instance << " on UDP "
                << ssrp_options.address << ":" << responder->port() << std::endl;
    }
    std::cout << "tillbase-sqld listening on " << options.address << ":" << listener.port()
              << std::endl;
    int signal = 0;
    // Blocks until SIGINT or SIGTERM arrives. The responder is then stopped before the listener,
    // and both are stopped before the engine is released at the end of the scope.
    sigwait(&signals, &signal);
    if (responder) responder->Stop();
    listener.Stop();
  } catch (const EngineError& e) {
    std::cerr << "tillbase-sqld: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "tillbase-sqld: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
