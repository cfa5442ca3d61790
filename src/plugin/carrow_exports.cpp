// The two exports of libcarrow.so. Everything else in the library is local
// (see carrow.map).
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "plugin/transport_class.h"
#include "server/config/database_driver_settings.h"
#include "server/config/home.h"

namespace tillbase::plugin {
namespace {

std::string LibraryDir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DefaultPluginOptions), &info) == 0 || !info.dli_fname) {
    return "";
  }
  std::error_code ec;
  std::filesystem::path path = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) path = info.dli_fname;
  return path.parent_path().string();
}

// Cleared when the library is unloaded.
struct ModuleLifetime {
  ~ModuleLifetime() { ClearModuleSettings(); }
} module_lifetime;

}  // namespace

PluginOptions DefaultPluginOptions() {
  PluginOptions o;
  const char* home = std::getenv("TILLBASE_HOME");
  if (home != nullptr && *home != '\0') {
    o.host_dir = home;
  } else {
    o.host_dir = std::filesystem::path(config::ExecutablePath()).parent_path().string();
  }
  o.plugin_dir = LibraryDir();
  const config::DatabaseDriverSettings d = config::LoadDatabaseDriverSettings(o.host_dir);
  o.exports.driver.driver = std::string(config::DatabaseDriverName(d.driver));
  o.exports.driver.odbc_driver = d.odbc_driver;
  o.exports.driver.odbc_extra = d.odbc_extra;
  o.exports.driver.data_dir = d.data_dir;
  return o;
}

}  // namespace tillbase::plugin

using tillbase::plugin::ITrPlugin;

extern "C" __attribute__((visibility("default"))) void CreatePlugin(ITrPlugin** plugin) {
  if (plugin == nullptr) return;
  ITrPlugin* made = nullptr;
  try {
    made = new tillbase::plugin::TTransPortClass(tillbase::plugin::DefaultPluginOptions());
  } catch (const std::exception& e) {
    // Nothing may cross the C boundary: the host sees no object.
    std::cerr << e.what() << std::endl;
  }
  if (made != nullptr) made->AddRef();
  if (*plugin != nullptr) (*plugin)->Release();
  *plugin = made;
}

extern "C" __attribute__((visibility("default"))) void PluginConfig() {
  // The host has no message box: the message goes to standard error.
  std::cerr << "消息: 暂无配置" << std::endl;
}
