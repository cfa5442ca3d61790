// The SQL Server Resolution Protocol responder for the listener's instance:
// answers a client's UDP request (CLNT_BCAST_EX, CLNT_UCAST_EX, or
// CLNT_UCAST_INST naming this instance) with SVR_RESP, which tells the
// instance's name, version and TCP port. Clients that connect to
// "host\instance" and tools that list the servers of a network ask it.
//
// Like the listener it answers on loopback unless allowed beyond it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tillbase::engine::tds {

struct SsrpOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 1434;  // 0: a free port (tests)
  bool allow_remote = false;
  std::string server_name;  // the machine's host name when empty
  std::string instance_name = "MSSQLSERVER";
  uint16_t tcp_port = 1433;  // where the TDS listener is
};

// The SVR_RESP answer to `request`, or empty when there is none to give
// (another instance named, a request of another kind, malformed bytes).
std::string SsrpAnswer(const SsrpOptions& options, const std::string& request);

class SsrpResponder {
 public:
  // Binds and starts answering; throws std::runtime_error as Listener does.
  explicit SsrpResponder(SsrpOptions options);
  ~SsrpResponder();
  SsrpResponder(const SsrpResponder&) = delete;
  SsrpResponder& operator=(const SsrpResponder&) = delete;

  uint16_t port() const;
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The machine's host name: the server name the listener and the responder
// report when none is configured.
std::string LocalServerName();

}  // namespace tillbase::engine::tds
