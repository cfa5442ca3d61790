/*
 * Exercises the free functions behind the server's settings pages against settings rooted in a
 * fresh temporary home. The checks turn page input into an optional Notice (text, caption, kind),
 * the Show functions build a page view from stored values, and the Store, Save and Write functions
 * put page input back. Registration from the page runs on an io_context against a fake directory
 * whose port comes from the settings.
 */
#include "server/host/settings_forms.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <optional>

#include "server/config/temp_home.h"
#include "server/directory/fake_directory.h"

namespace tillbase::host {
namespace {

using config::testing::TempHome;
using directory::testing::FakeDirectory;
using directory::testing::Reply;
using directory::testing::RunUntil;

class SettingsFormsTest : public ::testing::Test {
 protected:
  // Both the settings file and the user store live in the temporary home, so EntryCount shows
  // whether a step wrote anything.
  SettingsFormsTest() : settings_(home_.dir(), config::UserStore(home_.Path("user/tillbase"))) {}
  std::string Read(std::string_view key) const { return settings_.ReadServerSetting(key); }

  TempHome home_;
  config::ServerSettings settings_;
};

TEST_F(SettingsFormsTest, RegistrationChecksCountAnsiBytesThenEmptyFields) {
  struct Case {
    std::string address, alias;
    std::optional<std::string> text;
  };
  // Going by these cases, the alias must reach 12 bytes at two bytes per Chinese character rather
  // than 12 characters: six such characters pass, five fail, and so do 11 letters. An empty
  // address gives its own notice once the alias passes.
  const std::vector<Case> cases = {
      {"dir.example", "六个中文字符", std::nullopt},  // 6 characters, 12 bytes
      {"dir.example", "ABCDEFGHIJKL", std::nullopt},
      {"dir.example", "ABCDEFGHIJK", "服务器别名长度太短！"},  // 11 bytes
      {"dir.example", "五个中文字", "服务器别名长度太短！"},   // 10 bytes
      {"dir.example", "", "服务器别名长度太短！"},
      {"", "ABCDEFGHIJKL", "没有录入注册信息！"},
  };
  for (const Case& c : cases) {
    const std::optional<Notice> notice = CheckRegistration(c.address, c.alias);
    if (!c.text) {
      EXPECT_FALSE(notice) << c.alias;
      continue;
    }
    ASSERT_TRUE(notice) << c.alias;
    EXPECT_EQ(*notice, (Notice{*c.text, "提示", "error"}));
  }
  // An empty directory answer becomes the connect-first error; any other answer text is shown
  // unchanged as information.
  EXPECT_EQ(RegistrationNotice(""),
            (Notice{"注册失败，请先连接Keppa公司服务器！", "提示", "error"}));
  EXPECT_EQ(RegistrationNotice("服务器别名重复"),
            (Notice{"服务器别名重复", "提示", "information"}));
}

TEST_F(SettingsFormsTest, RegistrationPageShowsStoredValuesOrTheDefaultAddressAndStoresNothing) {
  RemoteConnectionView view = ShowRemoteConnection(settings_);
  EXPECT_EQ(view.address, kDefaultDirectoryAddress);
  EXPECT_EQ(view.alias, "");
  EXPECT_FALSE(view.auto_connect);
  EXPECT_EQ(home_.EntryCount(), 0u);  // opening the page wrote nothing

  settings_.WriteServerSetting("DIRECTORYADDRESS", "dir.example");
  // A stored DIRECTORYADDRESS replaces the default while ADDRESS is still empty, and showing it
  // does not copy it into ADDRESS.
  EXPECT_EQ(ShowRemoteConnection(settings_).address, "dir.example");
  EXPECT_EQ(Read("ADDRESS"), "");

  // The file check below holds this four-character alias in eight bytes, while the view gives back
  // the original string, so the settings convert on both write and read.
  StoreRegistration(settings_, "10.0.0.9", "店铺别名", "pw");
  SetAutoConnect(settings_, true);
  view = ShowRemoteConnection(settings_);
  EXPECT_EQ(view.address, "10.0.0.9");
  EXPECT_EQ(view.alias, "店铺别名");
  EXPECT_EQ(view.password, "pw");
  EXPECT_TRUE(view.auto_connect);
  SetAutoConnect(settings_, false);
  EXPECT_EQ(Read("AUTOCONNECT"), "0");
  EXPECT_FALSE(ShowRemoteConnection(settings_).auto_connect);
  // The three keys in the page's order, after DIRECTORYADDRESS.
  EXPECT_EQ(home_.ReadFile("CONFIG.INI"),
            "[SERVER]\r\nDIRECTORYADDRESS=dir.example\r\nADDRESS=10.0.0.9\r\n"
            "SERNAME=\xB5\xEA\xC6\xCC\xB1\xF0\xC3\xFB\r\nPASSWORD=pw\r\nAUTOCONNECT=0\r\n");
}

TEST_F(SettingsFormsTest, DirectoryOptionsComeFromTheSettings) {
  DirectoryOptions options = ReadDirectoryOptions(settings_);
  EXPECT_EQ(options.port, 2828);
  EXPECT_EQ(options.timeout, std::chrono::seconds(10));
  settings_.WriteServerSetting("DIRECTORYPORT", "3000");
  settings_.WriteServerSetting("REGISTERTIMEOUT", "3");
  options = ReadDirectoryOptions(settings_);
  EXPECT_EQ(options.port, 3000);
  EXPECT_EQ(options.timeout, std::chrono::seconds(3));
  // A port above 65535 and a zero timeout are both dropped for the defaults rather than clamped.
  settings_.WriteServerSetting("DIRECTORYPORT", "70000");
  settings_.WriteServerSetting("REGISTERTIMEOUT", "0");
  options = ReadDirectoryOptions(settings_);
  EXPECT_EQ(options.port, 2828);
  EXPECT_EQ(options.timeout, std::chrono::seconds(10));
}

TEST_F(SettingsFormsTest, RegisterFromPageStoresTheFieldsWhateverTheAnswer) {
  boost::asio::io_context io;
  // Drives the io_context until the callback delivers its notices; if RunUntil gives up, the
  // EXPECT fails and an empty list comes back.
  auto run = [&](const std::string& address, const std::string& alias) {
    std::optional<std::vector<Notice>> notices;
    RegisterFromPage(io, settings_, address, alias, "pw",
                     [&](std::vector<Notice> n) { notices = std::move(n); });
    EXPECT_TRUE(RunUntil(io, [&] { return notices.has_value(); }));
    return notices.value_or(std::vector<Notice>{});
  };

  // Refused by the checks: nothing sent, nothing stored.
  EXPECT_EQ(run("", "ABCDEFGHIJKL"),
            (std::vector<Notice>{{"没有录入注册信息！", "提示", "error"}}));
  // A failed check stops before sending, so not even the address is stored.
  EXPECT_EQ(home_.EntryCount(), 0u);

  FakeDirectory directory(io, [](const std::string&) { return Reply{"{@OK}"}; });
  // The page supplies the address but the port comes from the settings, so the fake directory's
  // port is stored first.
  settings_.WriteServerSetting("DIRECTORYPORT", std::to_string(directory.port()));
  EXPECT_EQ(run("127.0.0.1", "ABCDEFGHIJKL"),
            (std::vector<Notice>{{"连接成功", "提示", "information"}}));
  EXPECT_EQ(directory.requests().size(), 1u);
  EXPECT_EQ(Read("SERNAME"), "ABCDEFGHIJKL");

  // No answer (nobody listens there): the failure, and the fields stored.
  settings_.WriteServerSetting("DIRECTORYPORT", "1");
  // Nobody listens on loopback port 1, yet unlike a failed check, all three fields are kept.
  EXPECT_EQ(run("127.0.0.1", "MNOPQRSTUVWX"),
            (std::vector<Notice>{{"注册失败，请先连接Keppa公司服务器！", "提示", "error"}}));
  EXPECT_EQ(Read("ADDRESS"), "127.0.0.1");
  EXPECT_EQ(Read("SERNAME"), "MNOPQRSTUVWX");
  EXPECT_EQ(Read("PASSWORD"), "pw");
}

TEST_F(SettingsFormsTest, ConnectionPageLoadsTheLoginKindAndSavesTrimmedFields) {
  // The flag is stored as lower-case false, and the view still reads it as a SQL login.
  settings_.SaveConnectionSettings({"SHOP\\POS", "", "sa", "secret", "false"});
  DbConnectionView view = ShowDbConnection(settings_);
  EXPECT_FALSE(view.windows_login);
  EXPECT_EQ(view.server, "SHOP\\POS");
  EXPECT_EQ(view.login, "sa");
  EXPECT_EQ(view.password, "secret");

  // Spaces, tabs and line ends are trimmed at both ends while inner spaces stay; the flag is
  // written back as False.
  SaveDbConnection(settings_, {" SHOP\t", false, "\tsa ", " pass word\r\n"});
  EXPECT_EQ(settings_.LoadConnectionSettings(),
            (config::TConnectionString{"SHOP", "", "sa", "pass word", "False"}));

  // The Windows login stores an empty login and password, file and store.
  SaveDbConnection(settings_, {"SHOP", true, "ignored", "ignored"});
  EXPECT_EQ(settings_.LoadConnectionSettings(),
            (config::TConnectionString{"SHOP", "", "", "", "True"}));
  EXPECT_EQ(Read("DBPassword"), "");
  view = ShowDbConnection(settings_);
  EXPECT_TRUE(view.windows_login);
  EXPECT_EQ(view.login, "");
}

TEST(PasswordMaskTest, OneStarPerCharacter) {
  EXPECT_EQ(PasswordMask(""), "");
  EXPECT_EQ(PasswordMask(" pw 1"), "*****");
  // Characters are counted, not bytes, so two Chinese characters and two letters give four stars.
  EXPECT_EQ(PasswordMask("总店pw"), "****");  // a Chinese character is one, not its bytes
}

TEST_F(SettingsFormsTest, ServerChoiceNeedsASelection) {
  EXPECT_EQ(CheckServerChoice(-1), (Notice{"请选择一个活动的服务器！", "提示", "information"}));
  EXPECT_FALSE(CheckServerChoice(0));
}

TEST_F(SettingsFormsTest, QueryTimeOutReadsDigitsOnlyAndStaysInRange) {
  EXPECT_EQ(ReadQueryTimeOut(settings_), 30);  // absent
  struct Case {
    std::string stored;
    int shown;
  };
  // Anything that is not all ASCII digits falls back to 30, while leading zeros are fine, so 0120
  // reads 120. Digit strings above 2000 clamp to 2000, even one too long for a 64-bit integer.
  const std::vector<Case> cases = {
      {"120", 120}, {"0", 0},       {"abc", 30},   {"-5", 30},
      {"12a", 30},  {"5000", 2000}, {"0120", 120}, {"99999999999999999999", 2000}};
  for (const Case& c : cases) {
    settings_.WriteServerSetting("COMMANDTIMEOUT", c.stored);
    EXPECT_EQ(ReadQueryTimeOut(settings_), c.shown) << c.stored;
  }
  WriteQueryTimeOut(settings_, 120);
  EXPECT_EQ(Read("COMMANDTIMEOUT"), "120");
  WriteQueryTimeOut(settings_, 2500);
  EXPECT_EQ(Read("COMMANDTIMEOUT"), "2000");
  EXPECT_EQ(ClampTimeOut(-1), 0);
  EXPECT_EQ(ClampTimeOut(1LL << 40), 2000);
  for (char32_t key : {U'0', U'5', U'9'}) EXPECT_TRUE(IsTimeOutKey(key));
  // Only ASCII digits count as keys; backspace, a minus sign and a non-ASCII digit are refused.
  for (char32_t key : {U'a', U'\b', U'-', U' ', U'٣'}) EXPECT_FALSE(IsTimeOutKey(key));
}

}  // namespace
}  // namespace tillbase::host
