/*
 * Holds the process-wide state sessions share: the options, the client table, the companion, and
 * registries of live sessions and job connections guarded by one mutex. The destructor cancels
 * every registered statement before waiting for background workers, so a worker blocked in a query
 * can finish. Optional hooks in the options replace the settings loader, the restore pause and the
 * host address lookup.
 */
#include "server/session/session_server.h"

#include <stdexcept>
#include <thread>

#include "server/session/co_tillbase_server.h"
#include "server/session/host_address.h"

namespace tillbase::session {
namespace {

Companion::Options CompanionOptions(const SessionServer::Options& options) {
  Companion::Options companion = options.companion;
  // An empty companion home falls back to the server's own home.
  if (companion.home.empty()) companion.home = options.home;
  return companion;
}

}  // namespace

// client_table_ and companion_ read options_ after the move, which works because options_ is
// declared before them.
SessionServer::SessionServer(Options options)
    : options_(std::move(options)),
      client_table_(options_.clock != nullptr ? *options_.clock : DefaultClock()),
      companion_(CompanionOptions(options_)) {}

SessionServer::~SessionServer() {
  // Cancelling first lets workers stuck in a statement return, so WaitForWorkers does not hang on
  // them.
  CancelRunningStatements();
  jobs_.WaitForWorkers();
}

void SessionServer::AddSession(TCoTillbaseServer* session) {
  std::lock_guard lock(sessions_mutex_);
  sessions_.insert(session);
}

void SessionServer::RemoveSession(TCoTillbaseServer* session) {
  std::lock_guard lock(sessions_mutex_);
  sessions_.erase(session);
}

void SessionServer::AddJobConnection(db::Connection* connection) {
  std::lock_guard lock(sessions_mutex_);
  job_connections_.insert(connection);
}

void SessionServer::RemoveJobConnection(db::Connection* connection) {
  std::lock_guard lock(sessions_mutex_);
  job_connections_.erase(connection);
}

void SessionServer::CancelRunningStatements() {
  // Set before the lock is taken, so the flag is visible even while another thread still holds the
  // mutex.
  ending_.store(true);
  // Held while cancelling, so that no session or job connection is
  // destroyed meanwhile.
  std::lock_guard lock(sessions_mutex_);
  for (TCoTillbaseServer* session : sessions_) session->cnnAdo.Cancel();
  for (db::Connection* connection : job_connections_) connection->Cancel();
  db_tools_.CancelRunningStatement();
}

ConnectSettings SessionServer::LoadSettings() const {
  if (!options_.load_settings) throw std::runtime_error("no connection settings are configured");
  return options_.load_settings();
}

void SessionServer::RestorePause(std::chrono::milliseconds wait) const {
  if (options_.restore_pause) {
    options_.restore_pause(wait);
  } else {
    // Without a restore_pause hook the pause is a plain sleep on the calling thread.
    std::this_thread::sleep_for(wait);
  }
}

std::vector<std::string> SessionServer::HostAddresses() const {
  return options_.host_addresses ? options_.host_addresses() : HostIpv4Addresses();
}

}  // namespace tillbase::session
