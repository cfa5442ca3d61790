/*
 * Keeps the logic of the settings pages apart from their widgets. It reads and writes the
 * directory registration values, the database connection record and the query time-out through
 * ServerSettings, and it checks page input before that input is stored or sent. RegisterFromPage
 * checks the alias and the password first, then calls the directory with ReadDirectoryOptions'
 * time-out and port. It stores the values whatever the answer, and hands every notice to `done`
 * from the io_context. Reading and writing the time-out both go through ClampTimeOut, so the value
 * stays within 0..kMaxTimeOut.
 */
#include "server/host/settings_forms.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>

#include "server/host/main_window.h"
#include "shared/codepage.h"
#include "shared/value_format.h"

namespace tillbase::host {

namespace {

// Digits only, at least one.
bool AllDigits(const std::string& text) {
  // Empty text fails, so an unset time-out falls back to the default instead of reading as zero.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// A stored value replaces the default only when it parses and is in range. For example, a port of
// "0" or "70000", or a time-out of "-5", leaves that default in place.
DirectoryOptions ReadDirectoryOptions(const config::ServerSettings& settings) {
  DirectoryOptions options;
  int32_t value = 0;
  if (TryStrToInt(settings.ReadServerSetting(kKeyRegisterTimeout), &value) && value > 0) {
    options.timeout = std::chrono::seconds(value);
  }
  if (TryStrToInt(settings.ReadServerSetting(kKeyDirectoryPort), &value) && value > 0 &&
      value <= 65535) {
    options.port = static_cast<std::uint16_t>(value);
  }
  return options;
}

RemoteConnectionView ShowRemoteConnection(const config::ServerSettings& settings) {
  RemoteConnectionView view;
  view.address = settings.ReadServerSetting(config::kKeyAddress);
  view.alias = settings.ReadServerSetting(config::kKeySerName);
  view.password = settings.ReadServerSetting(config::kKeyPassword);
  // With no stored address, the directory address setting is used, and if that is empty too,
  // kDefaultDirectoryAddress.
  if (view.address.empty()) {
    view.address = settings.ReadServerSetting(kKeyDirectoryAddress);
    if (view.address.empty()) view.address = kDefaultDirectoryAddress;
  }
  // Only the exact text "1" reads as checked; an empty value reads as unchecked.
  view.auto_connect = settings.ReadServerSetting(config::kKeyAutoConnect) == "1";
  return view;
}

void SetAutoConnect(const config::ServerSettings& settings, bool checked) {
  settings.WriteServerSetting(config::kKeyAutoConnect, checked ? "1" : "0");
}

// The length check comes first, so an empty alias is refused as too short if kMinAliasBytes is
// above zero. AnsiByteLength may throw CodePageError, which RegisterFromPage turns into a notice.
std::optional<Notice> CheckRegistration(const std::string& address, const std::string& alias) {
  // Counted as the directory receives it: a Chinese character is two bytes.
  if (AnsiByteLength(alias) < kMinAliasBytes) {
    return Notice{kAliasTooShortText, kNoticeCaption, kIconError};
  }
  if (address.empty() || alias.empty()) {
    return Notice{kNoRegistrationText, kNoticeCaption, kIconError};
  }
  return std::nullopt;
}

// An empty answer from the directory counts as failure; any other text is shown as information.
Notice RegistrationNotice(const std::string& answer) {
  if (answer.empty()) return Notice{kRegistrationFailedText, kNoticeCaption, kIconError};
  return Notice{answer, kNoticeCaption, kIconInformation};
}

void StoreRegistration(const config::ServerSettings& settings, const std::string& address,
                       const std::string& alias, const std::string& password) {
  settings.WriteServerSetting(config::kKeyAddress, address);
  settings.WriteServerSetting(config::kKeySerName, alias);
  settings.WriteServerSetting(config::kKeyPassword, password);
}

void RegisterFromPage(boost::asio::io_context& io, const config::ServerSettings& settings,
                      const std::string& address, const std::string& alias,
                      const std::string& password,
                      std::function<void(std::vector<Notice> notices)> done) {
  // Held in a shared_ptr so that either the posted refusal or the directory callback can capture
  // `done` by copy.
  auto finish = std::make_shared<std::function<void(std::vector<Notice>)>>(std::move(done));
  std::optional<Notice> refused;
  try {
    refused = CheckRegistration(address, alias);
  } catch (const CodePageError& e) {
    refused = Notice{e.what(), kApplicationTitle, kIconError};
  }
  if (!refused) {
    // The password is not checked above; it must reach the wire too.
    try {
      (void)Utf8ToAnsi(password);
    } catch (const CodePageError& e) {
      refused = Notice{e.what(), kApplicationTitle, kIconError};
    }
  }
  // A refusal is posted rather than called, so `done` runs from the io_context on both paths and
  // never before RegisterFromPage returns.
  if (refused) {
    boost::asio::post(io, [finish, notice = *refused] { (*finish)({notice}); });
    return;
  }
  const DirectoryOptions options = ReadDirectoryOptions(settings);
  directory::RegisterServerAlias(
      io, address, alias, password, options.timeout,
      [finish, settings, address, alias, password](std::string answer) {
        std::vector<Notice> notices{RegistrationNotice(answer)};
        // Stored whatever the answer, so that the next start uses them.
        try {
          StoreRegistration(settings, address, alias, password);
        } catch (const std::exception& e) {
          notices.push_back(Notice{e.what(), kApplicationTitle, kIconError});
        }
        (*finish)(std::move(notices));
      },
      options.port);
}

// Bytes up to and including space are stripped from both ends, so "  sa\t" gives "sa" and
// all-blank text gives "". Bytes of 0x80 and above are kept.
std::string TrimBlanks(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

// For example, "密码1" is 7 bytes but 3 characters, so it gives "***".
std::string PasswordMask(const std::string& password) {
  // Characters, not bytes: every UTF-8 byte but a continuation byte starts one.
  const auto count = std::count_if(password.begin(), password.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  });
  return std::string(static_cast<std::size_t>(count), '*');
}

DbConnectionView ShowDbConnection(const config::ServerSettings& settings) {
  const config::TConnectionString stored = settings.LoadConnectionSettings();
  DbConnectionView view;
  view.server = stored.DBServerName;
  view.windows_login = config::UsesIntegratedLogin(stored);
  // With integrated login the login and password stay empty, so the page shows none.
  if (!view.windows_login) {
    view.login = stored.LoginName;
    view.password = stored.DBPassword;
  }
  return view;
}

void SaveDbConnection(const config::ServerSettings& settings, const DbConnectionView& view) {
  config::TConnectionString record;
  record.DBServerName = TrimBlanks(view.server);
  // The database name is always written empty.
  record.DataBaseName = "";
  if (view.windows_login) {
    record.WindowsSecurity = "True";
  } else {
    record.WindowsSecurity = "False";
    record.LoginName = TrimBlanks(view.login);
    record.DBPassword = TrimBlanks(view.password);
  }
  settings.SaveConnectionSettings(record);
}

std::optional<Notice> CheckServerChoice(int selected_index) {
  // A negative index means nothing is selected in the list.
  if (selected_index < 0) return Notice{kChooseServerText, kNoticeCaption, kIconInformation};
  return std::nullopt;
}

int ClampTimeOut(long long value) {
  return static_cast<int>(std::clamp<long long>(value, 0, kMaxTimeOut));
}

// Text with anything but digits, such as a sign or a blank, gives kDefaultCommandTimeout. Leading
// zeros are skipped: "0045" gives 45 and "000" gives 0. More than 9 significant digits returns
// kMaxTimeOut before stoll is reached.
int ReadQueryTimeOut(const config::ServerSettings& settings) {
  const std::string text = settings.ReadServerSetting(config::kKeyCommandTimeout);
  if (!AllDigits(text)) return config::kDefaultCommandTimeout;
  // Any run of digits is a whole number; one beyond the range shows as 2000.
  const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
  if (text.size() - first > 9) return kMaxTimeOut;
  return ClampTimeOut(first == text.size() ? 0 : std::stoll(text.substr(first)));
}

void WriteQueryTimeOut(const config::ServerSettings& settings, int seconds) {
  // Clamped before it is written, so ReadQueryTimeOut reads back the same number.
  settings.WriteServerSetting(config::kKeyCommandTimeout, std::to_string(ClampTimeOut(seconds)));
}

// Only the ASCII digits are accepted, with no sign, the same characters AllDigits allows on
// reading.
bool IsTimeOutKey(char32_t key) { return key >= U'0' && key <= U'9'; }

}  // namespace tillbase::host
