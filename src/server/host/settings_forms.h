// The settings dialogs without their pixels: what each page shows when it
// opens, what it checks and what it stores. The console draws the pages and
// calls these; every function reads or writes CONFIG.INI anew.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/config/connection_settings.h"
#include "server/directory/directory_client.h"
#include "server/host/notice.h"

namespace boost::asio {
class io_context;
}

namespace tillbase::host {

inline constexpr const char* kNoticeCaption = "提示";

// ---- Registration with the directory server (TfrmRemoteConnection) ----

// Settings of the registration beside the four the page edits.
// DIRECTORYADDRESS: the address the page offers while ADDRESS is empty.
inline constexpr std::string_view kKeyDirectoryAddress = "DIRECTORYADDRESS";
// DIRECTORYPORT: the directory server's TCP port (default 2828).
inline constexpr std::string_view kKeyDirectoryPort = "DIRECTORYPORT";
// REGISTERTIMEOUT: seconds an exchange waits for connection and reply
// (default 10; 0 or less, or not a whole number, gives the default).
inline constexpr std::string_view kKeyRegisterTimeout = "REGISTERTIMEOUT";
// The offered address when DIRECTORYADDRESS is absent too: a reserved name
// that never resolves, so that nothing (the password included) is sent
// anywhere before the site's directory is configured.
inline constexpr const char* kDefaultDirectoryAddress = "directory.invalid";

inline constexpr const char* kAliasTooShortText = "服务器别名长度太短！";
inline constexpr const char* kNoRegistrationText = "没有录入注册信息！";
inline constexpr const char* kRegistrationFailedText = "注册失败，请先连接Keppa公司服务器！";
// An alias shorter than this many bytes in the ANSI code page is refused.
inline constexpr std::size_t kMinAliasBytes = 12;

struct RemoteConnectionView {
  std::string address, alias, password;
  bool auto_connect = false;
};

// The exchange's port and time-out from DIRECTORYPORT and REGISTERTIMEOUT.
struct DirectoryOptions {
  std::chrono::milliseconds timeout = directory::kDefaultRegisterTimeout;
  std::uint16_t port = directory::kDirectoryPort;
};
DirectoryOptions ReadDirectoryOptions(const config::ServerSettings& settings);

// FormShow: ADDRESS (or the default directory address when it is empty),
// SERNAME, PASSWORD, and AUTOCONNECT == "1". Stores nothing.
RemoteConnectionView ShowRemoteConnection(const config::ServerSettings& settings);
// chkAuto click: AUTOCONNECT := "1" or "0" at once.
void SetAutoConnect(const config::ServerSettings& settings, bool checked);
// RegisterButton steps 1 and 2: the alias's length in bytes of the ANSI code
// page (an empty alias is too short), then both fields present. Raises
// CodePageError for an alias the code page cannot represent.
std::optional<Notice> CheckRegistration(const std::string& address, const std::string& alias);
// Step 4: the answer itself with an information icon, or the failure text
// with an error icon when there is no answer.
Notice RegistrationNotice(const std::string& answer);
// Step 5: ADDRESS, SERNAME, PASSWORD, in this order (the fields untrimmed).
void StoreRegistration(const config::ServerSettings& settings, const std::string& address,
                       const std::string& alias, const std::string& password);
// The whole RegisterButton click, asynchronously on io: check, register,
// notice, store. `done` runs on io's thread with the notices to show in
// order: the check's notice alone (nothing sent, nothing stored), or the
// registration's notice followed by the storage error when CONFIG.INI could
// not be written.
void RegisterFromPage(boost::asio::io_context& io, const config::ServerSettings& settings,
                      const std::string& address, const std::string& alias,
                      const std::string& password,
                      std::function<void(std::vector<Notice> notices)> done);

// ---- Database connection (TfrmDBConnection) ----

struct DbConnectionView {
  std::string server;
  bool windows_login = true;
  std::string login, password;  // empty with the Windows login
};

// FormShow: the stored server name; Windows login exactly when
// WindowsSecurity upper-cased is "TRUE"; with the SQL Server login the
// stored login name and password.
DbConnectionView ShowDbConnection(const config::ServerSettings& settings);
// btnOk: server, login and password without leading and trailing blanks and
// control characters; DataBaseName empty; the Windows login stores
// "True" with an empty login and password, the SQL Server login "False".
void SaveDbConnection(const config::ServerSettings& settings, const DbConnectionView& view);
// Leading and trailing blanks and control characters (bytes up to 0x20)
// removed.
std::string TrimBlanks(const std::string& text);

// What a password field shows of a stored password: one "*" per character.
// The console's pages get this instead of the password itself, so that the
// stored secrets never travel to a browser; a field the user leaves alone
// comes back as unchanged and the stored value is used (console_settings.h).
std::string PasswordMask(const std::string& password);

// ---- SQL Server list (TfrmServerList) ----

inline constexpr const char* kChooseServerText = "请选择一个活动的服务器！";
// btnOk without a selected entry (-1).
std::optional<Notice> CheckServerChoice(int selected_index);

// ---- Query time-out (TfrmConnectParams) ----

inline constexpr int kMaxTimeOut = 2000;
// The up-down control's range: 0 to 2000.
int ClampTimeOut(long long value);
// COMMANDTIMEOUT made of digits only, else 30; clamped to 0..2000.
int ReadQueryTimeOut(const config::ServerSettings& settings);
// COMMANDTIMEOUT := the clamped value as decimal text.
void WriteQueryTimeOut(const config::ServerSettings& settings, int seconds);
// The edit accepts the keys "0" to "9" only (Backspace neither).
bool IsTimeOutKey(char32_t key);

}  // namespace tillbase::host
