// What the session benchmarks share: timing, the median of several passes,
// and a session server whose sessions log in as sa to the embedded engine of
// a data directory, with its RPC server on 127.0.0.1 when a benchmark goes
// over the wire.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "rpc/client.h"
#include "rpc/http_server.h"
#include "server/session/session_object.h"
#include "server/session/session_server.h"

namespace tillbase::bench {

using BenchClock = std::chrono::steady_clock;

inline double Seconds(BenchClock::time_point since) {
  return std::chrono::duration<double>(BenchClock::now() - since).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline session::SessionServer::Options EmbeddedServerOptions(const std::filesystem::path& dir,
                                                             const std::string& sa_password = "") {
  session::ConnectSettings settings;
  settings.server_name = "(local)";
  settings.login_name = "sa";
  settings.password = sa_password;
  settings.windows_security = "False";
  settings.driver.data_dir = dir.string();
  session::SessionServer::Options options;
  options.home = dir;
  options.companion.program = "no-companion-in-this-benchmark";
  options.load_settings = [settings] { return settings; };
  options.host_addresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
  return options;
}

// The session server behind an RPC server on 127.0.0.1, started.
struct LoopbackServer {
  explicit LoopbackServer(session::SessionServer::Options options)
      : sessions(std::move(options)), factory(sessions), http(rpc::ServerOptions{}, factory) {
    http.Start();
  }
  rpc::ClientOptions ClientOptions() const {
    rpc::ClientOptions options;
    options.port = http.port();
    return options;
  }

  session::SessionServer sessions;
  session::SessionFactory factory;
  rpc::HttpServer http;
};

}  // namespace tillbase::bench
