// The upgrade script job: a worker's run of one script on a connection of
// its own, reported on a progress entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "db/driver_settings.h"
#include "server/session/session_server.h"

namespace tillbase::session {

// What a script job works with, taken when UpdateData runs and handed to
// that job alone: a later UpdateData cannot change it.
struct UpgradeSettings {
  std::string UpgradeServer;
  std::string UpgradeLogin;
  std::string UpgradePassword;
  std::string UpgradeDatabase;
  std::string UpgradeScript;          // the script's name, as the client gave it
  std::filesystem::path script_path;  // <home>/Data/<UpgradeScript>.sql
  db::DriverSettings driver;
};

// Runs the script on progress entry `index`: State -100 at once; Count :=
// the script's lines once it is read; Gauge := the lines processed; at the
// end State 0, or -104 with the failure's message (a failing batch leaves
// Gauge at the line of its "GO"; the batches before keep their effect).
// A script file that is gone by now ends the job with -104 too.
void RunScriptJob(SessionServer& server, int32_t index, const UpgradeSettings& settings);

}  // namespace tillbase::session
