/*
 * Keeps one connection and one stored-procedure object bound to it for the plug-in. The
 * constructor sets zero timeouts and a cache of 1000 rows, then connects through ConnectDatabase
 * from the module-level settings. RunProcedure turns names and values into input parameters, packs
 * them for ExecuteProcedure, and unpacks the output values it returns. ConnectDatabase must have
 * succeeded for RunProcedure to do anything.
 */
#include "plugin/pdm.h"

#include <stdexcept>

#include "plugin/transport_public.h"
#include "shared/ascii.h"
#include "shared/proc_runner.h"

namespace tillbase::plugin {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  // Only spaces are trimmed; an empty text or one made only of spaces gives "".
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

TPDM::TPDM(db::DriverSettings driver, MessageSink show_message)
    : cnnAdo_(std::move(driver)), sp_Execute_(&cnnAdo_) {
  cnnAdo_.SetCommandTimeout(0);
  cnnAdo_.SetConnectionTimeout(0);
  sp_Execute_.SetCacheSize(1000);
  sp_Execute_.SetEnableBcd(false);
  sp_Execute_.SetCommandTimeout(0);
  try {
    ConnectDatabase();
  } catch (const std::exception& e) {
    // The creator of the module never sees this error: the user does, and
    // the module stays unconnected.
    cnnAdo_.Close();
    if (show_message) show_message(e.what());
  }
}

void TPDM::ConnectDatabase() {
  const ModuleSettings s = GetModuleSettings();
  // Closing and clearing the properties first makes a reconnect start from a fresh set of
  // properties rather than adding to the old one.
  cnnAdo_.Close();
  cnnAdo_.SetProvider("sqloledb.1");
  cnnAdo_.ClearProperties();
  cnnAdo_.SetProperty("Data Source", s.server_name);
  cnnAdo_.SetProperty("Initial Catalog", s.database_name);
  // The comparison is made in upper case, so "true", "True" and "TRUE" are all refused, before any
  // login property is set or the connection is opened.
  if (AsciiUpper(s.windows_security) == "TRUE") throw std::runtime_error(kWindowsLoginRefused);
  cnnAdo_.SetProperty("Persist Security Info", "True");
  cnnAdo_.SetProperty("User Id", s.login_name);
  if (!s.password.empty()) cnnAdo_.SetProperty("PASSWORD", s.password);
  cnnAdo_.Open();
}

int32_t TPDM::RunProcedure(const std::string& name, const std::vector<std::string>& names,
                           const std::vector<Variant>& values, std::vector<ParamEntry>* outputs) {
  if (!cnnAdo_.Connected()) return 0;
  std::vector<ParamEntry> entries;
  // A first name of "@@", with or without surrounding spaces, sends no parameters. Missing values
  // become NULL, so names {a, b} with values {1} send b as NULL.
  if (names.empty() || Trim(names.front()) != "@@") {
    for (size_t i = 0; i < names.size(); ++i) {
      ParamEntry e;
      e.name = names[i];
      e.value = i < values.size() ? values[i] : Variant::Null();
      e.kind = ptInput;
      entries.push_back(std::move(e));
    }
  }
  Variant out;
  int32_t result = ExecuteProcedure(sp_Execute_, name, PackParams(entries), &out);
  // Any previous contents of *outputs are replaced by the unpacked list.
  if (outputs != nullptr) *outputs = UnpackParams(out);
  return result;
}

}  // namespace tillbase::plugin
