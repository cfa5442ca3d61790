// The plug-in's data module: a connection made from the module-level
// settings when the module is created, and procedures run by name with the
// procedure-running routine that the application server's ExecuteProc uses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/stored_proc.h"
#include "shared/proc_params.h"

namespace tillbase::plugin {

// How the plug-in shows a message to the user: the host has no message box,
// so the message goes to standard error and to the host's status texts.
using MessageSink = std::function<void(const std::string& message)>;

inline constexpr const char* kWindowsLoginRefused =
    "总部帐套目前不支持<Windows身份验证>下的账套维护！";

class TPDM {
 public:
  // Connects at once (ConnectDatabase). A failure does not reach the
  // caller: its message goes to show_message and the module stays
  // unconnected, so that RunProcedure does nothing.
  TPDM(db::DriverSettings driver, MessageSink show_message);
  TPDM(const TPDM&) = delete;
  TPDM& operator=(const TPDM&) = delete;

  void ConnectDatabase();
  bool Connected() const { return cnnAdo_.Connected(); }
  // The connection's properties, for inspection.
  const db::Connection& connection() const { return cnnAdo_; }

  // Runs the procedure with the inputs named in `names` (values at the same
  // positions; a first name "@@" means none). Returns the procedure's return
  // value, or 0 without running anything when not connected. Output values
  // are unpacked into *outputs when given. Errors of the run pass on.
  int32_t RunProcedure(const std::string& name, const std::vector<std::string>& names,
                       const std::vector<Variant>& values, std::vector<ParamEntry>* outputs);

 private:
  db::Connection cnnAdo_;
  db::StoredProc sp_Execute_;
};

}  // namespace tillbase::plugin
