// The settings pages' requests of the web console: the database connection
// (TfrmDBConnection), the SQL Server list (TfrmServerList), the query
// time-out (TfrmConnectParams) and the directory registration
// (TfrmRemoteConnection). Each reads or writes CONFIG.INI anew through the
// pages' logic in settings_forms.h; the list and the registration wait on
// the main loop's io_context without blocking it.
//
//   GET  /db-connection    {server, windows, login, password}
//   POST /db-connection    the same; stores it
//
// A GET answers a stored password as its mask (PasswordMask: one "*" per
// character), never the password itself; a POST whose password is null
// keeps the password stored at that moment.
//   GET  /servers          {names}
//   GET  /timeout          {value}
//   POST /timeout          {value}; stores it, held to 0..2000
//   GET  /remote           {address, alias, password, auto}
//   POST /remote/auto      {auto}; AUTOCONNECT at once
//   POST /remote/register  {address, alias, password} -> {notices}
//                          (password null: the stored PASSWORD)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/config/connection_settings.h"
#include "server/host/console.h"
#include "server/host/main_loop.h"

namespace tillbase::host {

struct ConsoleSettingsOptions {
  // Where the SQL Server list asks ([CONSOLE] ServerListTargets, addresses
  // separated by commas); empty: the broadcast address, as on a network.
  std::vector<std::string> server_list_targets;
  // [CONSOLE] ServerListPort; default 1434.
  std::uint16_t server_list_port = 1434;
};

// [CONSOLE] ServerListTargets and ServerListPort of CONFIG.INI; a port that
// is not a number from 1 to 65535 gives 1434.
ConsoleSettingsOptions ReadConsoleSettingsOptions(const std::string& home);

void AddSettingsRoutes(Console& console, MainLoop& loop, config::ServerSettings settings,
                       ConsoleSettingsOptions options);

}  // namespace tillbase::host
