/*
 * Implements the transport plug-in object that the host drives. PreparePackage and then
 * BuildPackage do the work. Prepare reads the parameter array, stores the connection settings
 * module-wide, checks each view name, appends one export command per view and names a new package.
 * Build runs those commands into the work directory, zips the resulting files into the package
 * directory, and reports the package path and the remaining count. Both catch their errors into
 * error_text through ErrorToAnsi and hold the client's reference for the length of the call.
 * Reference counting is atomic, and the last Release deletes the object.
 */
#include "plugin/transport_class.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "db/text_util.h"
#include "plugin/pdm.h"
#include "shared/codepage.h"

namespace tillbase::plugin {
namespace fs = std::filesystem;

namespace {

using db::EqualsNoCase;

// These UTF-8 texts reach the host through Status, which converts them to ANSI. kBadName is put in
// front of the rejected name.
constexpr const char* kStatusPreparing = "服务器正在准备中......";
constexpr const char* kStatusExporting = "服务器正在批量生成文件......";
constexpr const char* kStatusNothingExported =
    "服务器端没有导出任何文件！请检查相关数据库连接设置！";
constexpr const char* kStatusZipping = "服务器正在压缩文件包...";
constexpr const char* kBadParamData = "ParamData参数有误！";
constexpr const char* kExportFailed = "文件导出失败！";
constexpr const char* kZipFailed = "文件压缩失败！";
constexpr const char* kBadName = "名称含有不允许的字符：";

// A view name becomes part of a query and a file name: it must be one name,
// nothing that could end the name, add to the query or leave the work
// directory.
void CheckViewName(const std::string& name) {
  // Rejects empty names, "." and "..", any "--", spaces, control characters, DEL and the listed
  // punctuation. For example, "dbo.v_Goods" passes, while "v Goods" and "a;b" fail.
  bool bad = name.empty() || name == "." || name == ".." || name.find("--") != std::string::npos;
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7F ||
        std::string_view("/\\\"'[];,()*=").find(static_cast<char>(c)) != std::string_view::npos) {
      bad = true;
    }
  }
  if (bad) throw std::runtime_error(kBadName + name);
}

// The database name stands inside brackets.
void CheckDatabaseName(const std::string& name) {
  for (unsigned char c : name) {
    // Only control characters, ']' and '"' are refused, since the name is placed inside brackets.
    if (c < ' ' || c == ']' || c == '"') throw std::runtime_error(kBadName + name);
  }
}

// Holds a reference to the host's interface for one call.
class ClientRef {
 public:
  // The AddRef here and the Release in the destructor keep the host's object counted for the whole
  // call, even when the call throws.
  explicit ClientRef(ITrClient* client) : client_(client) {
    if (client_) client_->AddRef();
  }
  ~ClientRef() {
    if (client_) client_->Release();
  }
  ClientRef(const ClientRef&) = delete;
  ClientRef& operator=(const ClientRef&) = delete;

 private:
  ITrClient* client_;
};

std::string WithSlash(std::string dir) {
  // Adds a slash only to a non-empty directory that lacks one, so "/opt/x" becomes "/opt/x/" while
  // "" stays "".
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

AnsiString ErrorToAnsi(const std::exception& e) {
  try {
    // When the message cannot be converted, its UTF-8 text is passed on as it is.
    return Utf8ToAnsi(e.what());
  } catch (const std::exception&) {
    return e.what();  // not convertible: passed on as it is rather than lost
  }
}

TTransPortClass::TTransPortClass(PluginOptions options) : options_(std::move(options)) {
  options_.host_dir = WithSlash(options_.host_dir);
  options_.plugin_dir = WithSlash(options_.plugin_dir);
  // Both directories come from host_dir, which by now ends in a slash.
  work_dir_ = options_.host_dir + "DATA/ZipDBDataTemp";
  package_dir_ = options_.host_dir + "DATA/ZipDBData";
}

int32_t TTransPortClass::QueryInterface(const InterfaceId& iid, void** object) {
  // A null out pointer is refused without adding a reference.
  if (object == nullptr) return kTrNoInterface;
  if (iid == kIidTrPlugin || iid == kIidTrUnknown) {
    *object = static_cast<ITrPlugin*>(this);
    AddRef();
    return kTrOk;
  }
  *object = nullptr;
  return kTrNoInterface;
}

uint32_t TTransPortClass::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t TTransPortClass::Release() {
  // The release ordering makes every earlier use of the object visible to the thread that deletes
  // it. After the count reaches zero, the caller must not touch the object again.
  uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

void TTransPortClass::Notify(int32_t, const AnsiString&, Variant, const AnsiString&, AnsiString&) {}

void TTransPortClass::SaveUpdateScript(int32_t, const AnsiString& file_path, const AnsiString&,
                                       const AnsiString&, const AnsiString&) {
  // Unlike the other operations, this one lets filesystem errors reach the caller. The copy
  // overwrites any earlier script of the same name.
  const fs::path data_dir = options_.plugin_dir + "DATA";
  fs::create_directories(data_dir);
  fs::copy_file(AnsiToUtf8(file_path), data_dir / "Quorbis_POSUPDATE.sql",
                fs::copy_options::overwrite_existing);
}

void TTransPortClass::QueryMessage(int32_t, Variant message_name, Variant& reply,
                                   AnsiString& error_text) {
  try {
    // The reply is cleared first, so any message name other than MSG_BILLIDLIST returns an empty
    // variant.
    reply = Variant();
    if (EqualsNoCase(VarToStr(message_name), "MSG_BILLIDLIST")) {
      // Gives the package name up to its first '.', so "X.zip" becomes "X"; a name without a dot
      // is returned whole.
      reply = Variant(package_name_.substr(0, package_name_.find('.')));
    }
  } catch (const std::exception& e) {
    error_text = ErrorToAnsi(e);
  }
}

void TTransPortClass::Status(ITrClient* client, const std::string& utf8_text) {
  if (client != nullptr) client->ShowStatus(Utf8ToAnsi(utf8_text));
}

void TTransPortClass::Pause(int milliseconds) {
  // An injected pause function replaces the real sleep.
  if (options_.pause) {
    options_.pause(std::chrono::milliseconds(milliseconds));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

void TTransPortClass::PreparePackage(ITrClient* client, const AnsiString&, Variant param_data,
                                     AnsiString& command_word, AnsiString& error_text) {
  ClientRef hold(client);
  try {
    Prepare(client, param_data, command_word);
  } catch (const std::exception& e) {
    error_text = ErrorToAnsi(e);
  }
}

void TTransPortClass::Prepare(ITrClient* client, const Variant& param_data,
                              AnsiString& command_word) {
  Pause(200);
  Status(client, kStatusPreparing);
  Pause(200);
  // A high bound below 4 means that the five fixed elements read below are not all present.
  if (VarArrayHighBound(param_data) < 4) throw std::runtime_error(kBadParamData);
  const int32_t low = VarArrayLowBound(param_data);
  server_ = param_data.Get(0).ToString();
  database_ = param_data.Get(1).ToString();
  (void)param_data.Get(2).ToString();
  password_ = param_data.Get(3).ToString();
  windows_security_ = param_data.Get(4).ToString();
  // The login is always "sa". TPDM::ConnectDatabase reads these settings back when a bar code view
  // needs the refresh.
  SetModuleSettings({server_, database_, "sa", password_, windows_security_});

  const std::string prefix = work_dir_ + "/";
  // Views start ten elements after the low bound, after five fixed and five unused elements. With
  // a low bound of 0 and a high bound of 11, elements 10 and 11 are the views.
  for (int32_t i = low + 10; i <= VarArrayHighBound(param_data); ++i) {
    const std::string view = param_data.Get(i).ToString();
    CheckViewName(view);
    CheckDatabaseName(database_);
    if (IsBarCodeView(view)) {
      // The refusal of a Windows login and a failed connection are shown to
      // the user; the export goes on without the refresh.
      TPDM pdm(options_.exports.driver, [&](const std::string& message) {
        std::cerr << message << std::endl;
        Status(client, message);
      });
      // The "@@" name means that no parameter is sent, so the value given is not passed.
      pdm.RunProcedure("kp_RefreshPosPtypeSysCode", {"@@"}, {Variant(int32_t(0))}, nullptr);
    }
    command_list_.push_back(
        BuildExportCommand(view, ViewTail(view), database_, server_, password_, prefix));
    view_list_.push_back(view);
  }
  // The package list is reset to hold only the newly named package.
  package_name_ = NewPackageName();
  package_list_.clear();
  package_list_.push_back(package_dir_ + "/" + package_name_);
  command_word = "DoInitSend";
}

void TTransPortClass::BuildPackage(ITrClient* client, int32_t package_index,
                                   AnsiString& package_path, int32_t& remaining, const AnsiString&,
                                   AnsiString& command_word, AnsiString& error_text) {
  ClientRef hold(client);
  try {
    Build(client, package_index, package_path, remaining, command_word);
  } catch (const std::exception& e) {
    error_text = ErrorToAnsi(e);
  }
}

void TTransPortClass::Build(ITrClient* client, int32_t package_index, AnsiString& package_path,
                            int32_t& remaining, AnsiString& command_word) {
  fs::create_directories(package_dir_);
  fs::create_directories(work_dir_);
  // The work directory is emptied before the export and after zipping, so leftover files never
  // enter a package.
  ClearDirectory(work_dir_ + "/", false);
  Status(client, kStatusExporting);
  Pause(100);
  for (const ExportCommand& command : command_list_) RunAndWait(command, options_.exports);
  // Every command has run before this check, and a single text file is enough for the check to
  // pass.
  if (!HasTextFile(work_dir_)) {
    Status(client, kStatusNothingExported);
    throw std::runtime_error(kExportFailed);
  }
  Status(client, kStatusZipping);
  Pause(200);
  const std::string archive = package_dir_ + "/" + package_name_;
  if (!ZipFiles(view_list_, work_dir_, archive)) throw std::runtime_error(kZipFailed);
  ClearDirectory(work_dir_ + "/", false);
  // For example, with one package, index 0 gives left 1, sets the path and reports remaining 0,
  // while index 1 gives left 0, keeps the path as given and reports remaining -1.
  int64_t left = static_cast<int64_t>(package_list_.size()) - package_index;
  // An index outside the list (negative included) leaves the path alone.
  if (left > 0 && package_index >= 0) {
    package_path = Utf8ToAnsi(package_list_[static_cast<size_t>(package_index)]);
  }
  remaining = static_cast<int32_t>(left - 1);
  // The word is built from package_path even when the path was left as the caller passed it.
  command_word = "DoSendFile_" + package_path;
}

}  // namespace tillbase::plugin
