// The plug-in object: implements ITrPlugin and prepares and builds the
// base-data package for the host.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "plugin/tr_plugin_intf.h"
#include "plugin/transport_public.h"

namespace tillbase::plugin {

struct PluginOptions {
  std::string host_dir;    // the host's directory, ending in "/"
  std::string plugin_dir;  // the plug-in library's directory, ending in "/"
  ExportOptions exports;
  // The pauses around the status texts (200 and 100 milliseconds) go
  // through this; tests pass one that does not sleep.
  std::function<void(std::chrono::milliseconds)> pause;
};

// Options of the loaded library: the host directory is TILLBASE_HOME when
// set, else the directory of the process's executable; the plug-in directory
// is that of the library file; the database driver is read from section
// DATABASE of CONFIG.INI in the host directory.
PluginOptions DefaultPluginOptions();

class TTransPortClass final : public ITrPlugin {
 public:
  explicit TTransPortClass(PluginOptions options);

  // ITrUnknown. The object starts with no reference and deletes itself when
  // the last one is released.
  int32_t QueryInterface(const InterfaceId& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // ITrPlugin.
  void Notify(int32_t unused1, const AnsiString& unused2, Variant data, const AnsiString& unused4,
              AnsiString& error_text) override;
  void SaveUpdateScript(int32_t unused1, const AnsiString& file_path, const AnsiString& unused3,
                        const AnsiString& unused4, const AnsiString& unused5) override;
  void QueryMessage(int32_t unused1, Variant message_name, Variant& reply,
                    AnsiString& error_text) override;
  void PreparePackage(ITrClient* client, const AnsiString& unused, Variant param_data,
                      AnsiString& command_word, AnsiString& error_text) override;
  void BuildPackage(ITrClient* client, int32_t package_index, AnsiString& package_path,
                    int32_t& remaining, const AnsiString& unused, AnsiString& command_word,
                    AnsiString& error_text) override;

  // State, for inspection (UTF-8 texts).
  const std::vector<std::string>& package_list() const { return package_list_; }
  const std::string& package_name() const { return package_name_; }
  const std::vector<ExportCommand>& command_list() const { return command_list_; }
  const std::vector<std::string>& view_list() const { return view_list_; }
  const std::string& work_dir() const { return work_dir_; }
  const std::string& package_dir() const { return package_dir_; }

 private:
  ~TTransPortClass() = default;
  void Prepare(ITrClient* client, const Variant& param_data, AnsiString& command_word);
  void Build(ITrClient* client, int32_t package_index, AnsiString& package_path, int32_t& remaining,
             AnsiString& command_word);
  void Status(ITrClient* client, const std::string& utf8_text);
  void Pause(int milliseconds);

  std::atomic<uint32_t> refs_{0};
  PluginOptions options_;
  std::string work_dir_;     // H + "DATA/ZipDBDataTemp"
  std::string package_dir_;  // H + "DATA/ZipDBData"
  std::vector<std::string> package_list_;
  std::string package_name_;
  std::vector<ExportCommand> command_list_;
  std::vector<std::string> view_list_;
  std::string server_, database_, password_, windows_security_;
};

// The error text of a caught error in the ANSI code page.
AnsiString ErrorToAnsi(const std::exception& e);

}  // namespace tillbase::plugin
