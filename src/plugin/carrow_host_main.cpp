// carrow-host: a transport host on the command line. Loads libcarrow.so,
// prepares and builds one base-data package and prints what the plug-in
// answers; what an operator uses to build a package by hand.
//
//   carrow-host [--plugin PATH] [--home DIR] SERVER DATABASE PASSWORD WINDOWS_SECURITY VIEW...
//
// Every status text is printed on a line "status: <text>"; then the
// command words ("command: ...") and "package: <path>". Exit status 0 when
// the package was built, 1 when the plug-in reported an error (printed as
// "error: <text>"), 2 for a usage or loading error.
#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "plugin/tr_plugin_intf.h"
#include "shared/codepage.h"

namespace {
using namespace tillbase;
using namespace tillbase::plugin;

std::string ToUtf8(const std::string& ansi) {
  try {
    return AnsiToUtf8(ansi);
  } catch (const std::exception&) {
    return ansi;
  }
}

class StatusPrinter final : public ITrClient {
 public:
  int32_t QueryInterface(const InterfaceId& iid, void** object) override {
    if (iid == kIidTrUnknown) {
      *object = this;
      AddRef();
      return kTrOk;
    }
    *object = nullptr;
    return kTrNoInterface;
  }
  // Lives on main's stack: the count is kept only to honour the protocol.
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }
  void ShowStatus(const AnsiString& status) override {
    std::cout << "status: " << ToUtf8(status) << std::endl;
  }

 private:
  std::atomic<uint32_t> refs_{1};
};

int Usage() {
  std::cerr << "usage: carrow-host [--plugin PATH] [--home DIR] SERVER DATABASE PASSWORD "
               "WINDOWS_SECURITY VIEW...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin_path;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--plugin" && i + 1 < argc) {
      plugin_path = argv[++i];
    } else if (a == "--home" && i + 1 < argc) {
      ::setenv("TILLBASE_HOME", argv[++i], 1);
    } else if (a == "--help" || a == "-h") {
      return Usage();
    } else {
      args.push_back(a);
    }
  }
  if (args.size() < 4) return Usage();
  if (plugin_path.empty()) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
    plugin_path = (self.parent_path() / "libcarrow.so").string();
  }
  void* library = ::dlopen(plugin_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::cerr << "cannot load " << plugin_path << ": " << ::dlerror() << "\n";
    return 2;
  }
  auto create = reinterpret_cast<CreatePluginFn>(::dlsym(library, kCreatePluginSymbol));
  if (create == nullptr) {
    std::cerr << "no CreatePlugin in " << plugin_path << "\n";
    return 2;
  }
  ITrPlugin* plugin = nullptr;
  create(&plugin);
  if (plugin == nullptr) {
    std::cerr << "CreatePlugin made no object\n";
    return 2;
  }

  // The request: server, database, (unused), password, flag, five unused
  // elements, then the views. Texts in variants are UTF-8.
  std::vector<Variant> request = {Variant(args[0]), Variant(args[1]), Variant(""), Variant(args[2]),
                                  Variant(args[3])};
  for (int i = 0; i < 5; ++i) request.push_back(Variant(""));
  for (size_t i = 4; i < args.size(); ++i) request.push_back(Variant(args[i]));

  StatusPrinter client;
  int status = 0;
  AnsiString word, error;
  plugin->PreparePackage(&client, "", VarArrayOf(request), word, error);
  if (!error.empty()) {
    std::cout << "error: " << ToUtf8(error) << std::endl;
    status = 1;
  } else {
    std::cout << "command: " << ToUtf8(word) << std::endl;
    AnsiString path, build_word;
    int32_t remaining = 0;
    plugin->BuildPackage(&client, 0, path, remaining, "", build_word, error);
    if (!error.empty()) {
      std::cout << "error: " << ToUtf8(error) << std::endl;
      status = 1;
    } else {
      std::cout << "command: " << ToUtf8(build_word) << std::endl;
      std::cout << "package: " << ToUtf8(path) << std::endl;
    }
  }
  plugin->Release();
  ::dlclose(library);
  return status;
}
