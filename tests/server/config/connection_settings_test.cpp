/*
 * Tests ServerSettings, which keeps the connection fields in CONFIG.INI under a home directory and
 * the database password in a per-user store, and the process-wide shorthands that use the process
 * home and the current user's store. Each fixture builds its settings over a fresh TempHome, with
 * the store at user/tillbase inside it, so no two tests share files. A load reads four fields from
 * the file and the password only from the store, while ReadServerSetting still sees the file's
 * copy. A save that throws leaves both the file and the store as they were.
 */
#include "server/config/connection_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "server/config/config_error.h"
#include "server/config/home.h"
#include "server/config/temp_home.h"

namespace tillbase::config {
namespace {

using testing::TempHome;

class ConnectionSettingsTest : public ::testing::Test {
 protected:
  // settings_ is built from home_, which works because home_ is declared first. Store() opens a
  // second handle on the same directory to check what the settings wrote.
  ConnectionSettingsTest() : settings_(home_.dir(), UserStore(home_.Path("user/tillbase"))) {}
  UserStore Store() const { return UserStore(home_.Path("user/tillbase")); }
  TempHome home_;
  ServerSettings settings_;
};

TEST_F(ConnectionSettingsTest, NoConfigFileGivesFiveEmptyFields) {
  // With no file, every field comes back as the empty value of a default-constructed
  // TConnectionString.
  EXPECT_EQ(settings_.LoadConnectionSettings(), TConnectionString{});
  EXPECT_EQ(settings_.ConfigPath(), home_.Path("CONFIG.INI"));
  EXPECT_EQ(home_.EntryCount(), 0u);  // reading creates nothing
}

TEST_F(ConnectionSettingsTest, SaveWritesFileKeysInOrderAndThePasswordToTheStore) {
  // The password mixes ASCII, a blank and non-ASCII characters, so the file check below shows the
  // file holds code page bytes rather than the source's UTF-8.
  TConnectionString saved{"srv\\inst", "", "sa", "p@ss 密码", "False"};
  settings_.SaveConnectionSettings(saved);
  // The keys come in a fixed order with CRLF endings, and DataBaseName is written even when it is
  // empty.
  EXPECT_EQ(home_.ReadFile("CONFIG.INI"),
            "[SERVER]\r\nDBServerName=srv\\inst\r\nDataBaseName=\r\nLoginName=sa\r\n"
            "DBPassword=p@ss \xC3\xDC\xC2\xEB\r\nWindowsSecurity=False\r\n");
  EXPECT_EQ(Store().Read("Database"), "p@ss 密码");
  EXPECT_EQ(settings_.LoadConnectionSettings(), saved);

  // The password comes only from the per-user store.
  ASSERT_TRUE(Store().Remove("Database"));
  TConnectionString loaded = saved;
  loaded.DBPassword = "stale";
  // Loading into an existing struct overwrites its password with empty when the store has no
  // entry; the caller's stale value is not kept.
  settings_.LoadConnectionSettings(loaded);
  EXPECT_EQ(loaded.DBPassword, "");
  // The file still holds the password, so the empty result above comes from ignoring the file's
  // copy, not from losing it.
  EXPECT_EQ(settings_.ReadServerSetting("DBPassword"), "p@ss 密码");
}

TEST_F(ConnectionSettingsTest, PerUserStoreIsPrivate) {
  settings_.SaveConnectionSettings({"s", "", "l", "secret", ""});
  struct stat info {};
  ASSERT_EQ(::stat(Store().FilePath("Database").c_str(), &info), 0);
  // The entry is 0600 and its directory 0700, so only the owner may read or list them.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(Store().directory().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A password is kept exactly, blanks and line breaks included.
  ASSERT_TRUE(Store().Write("Database", " a\nb "));
  EXPECT_EQ(Store().Read("Database"), " a\nb ");
  // A key holding a relative path part is refused with ConfigError.
  EXPECT_THROW(Store().Write("../x", "v"), ConfigError);
}

TEST_F(ConnectionSettingsTest, StoreThatCannotBeOpenedIsSkipped) {
  home_.WriteFile("not-a-dir", "");
  // The store path lies under a regular file, so its directory cannot be made. The save still
  // succeeds, the password stays only in the file, and the load returns it empty.
  ServerSettings settings(home_.dir(), UserStore(home_.Path("not-a-dir/tillbase")));
  settings.SaveConnectionSettings({"s", "", "l", "pw", ""});
  EXPECT_EQ(settings.ReadServerSetting("DBPassword"), "pw");
  EXPECT_EQ(settings.LoadConnectionSettings().DBPassword, "");
  // An empty store path turns the store off; the other fields still save and load.
  ServerSettings no_store(home_.dir(), UserStore(""));
  EXPECT_NO_THROW(no_store.SaveConnectionSettings({"s", "", "l", "pw", ""}));
  EXPECT_EQ(no_store.LoadConnectionSettings().DBServerName, "s");
}

TEST_F(ConnectionSettingsTest, AFailingSaveWritesNothing) {
  settings_.SaveConnectionSettings({"old", "olddb", "oldlogin", "oldpw", "False"});
  const TConnectionString old{"old", "olddb", "oldlogin", "oldpw", "False"};
  // A value the file cannot hold (a line break) or a password outside the
  // code page: neither the file nor the per-user store changes.
  for (const TConnectionString& bad :
       {TConnectionString{"new", "newdb", "bad\nlogin", "newpw", "True"},
        TConnectionString{"new", "newdb", "newlogin", "pw \xF0\x9F\x98\x80", "True"}}) {
    // Both bad inputs throw, and the checks after each one show the save is all or nothing.
    EXPECT_ANY_THROW(settings_.SaveConnectionSettings(bad));
    EXPECT_EQ(settings_.LoadConnectionSettings(), old);
    EXPECT_EQ(settings_.ReadServerSetting("DBPassword"), "oldpw");
  }

  // A home where nothing can be written fails, naming the file, and leaves
  // the store alone.
  ServerSettings nowhere(home_.Path("missing"), Store());
  try {
    nowhere.SaveConnectionSettings({"x", "", "", "otherpw", ""});
    FAIL() << "no error";
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.what(), "Unable to write to " + home_.Path("missing/CONFIG.INI"));
  }
  EXPECT_EQ(Store().Read("Database"), "oldpw");
}

TEST_F(ConnectionSettingsTest, ANewConfigFileIsPrivateAnExistingOneKeepsItsMode) {
  ::umask(022);
  // With umask 022 a plainly created file would be 0644, so 0600 shows a new config file is
  // created owner-only.
  settings_.WriteServerSetting("AUTOCONNECT", "1");
  struct stat info {};
  ASSERT_EQ(::stat(settings_.ConfigPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ::chmod(settings_.ConfigPath().c_str(), 0640);
  // The rewrite keeps the 0640 set by hand instead of going back to 0600.
  settings_.SaveConnectionSettings({"s", "", "l", "pw", ""});
  ASSERT_EQ(::stat(settings_.ConfigPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(ConnectionSettingsTest, IntegratedLoginWhenWindowsSecurityIsTrue) {
  struct Case {
    const char* value;
    bool integrated;
  };
  // Only a case-insensitive match of true selects integrated login. The stored text is returned
  // exactly as written, so 1 and yes are kept but count as false.
  const Case cases[] = {{"true", true}, {"True", true},   {"TRUE", true}, {"tRuE", true},
                        {"", false},    {"False", false}, {"1", false},   {"yes", false}};
  for (const auto& c : cases) {
    settings_.WriteServerSetting("WindowsSecurity", c.value);
    TConnectionString loaded = settings_.LoadConnectionSettings();
    EXPECT_EQ(loaded.WindowsSecurity, c.value);
    EXPECT_EQ(UsesIntegratedLogin(loaded), c.integrated) << c.value;
  }
}

TEST_F(ConnectionSettingsTest, NumberKeysAndNoCaching) {
  struct Case {
    const char* text;  // nullptr: key absent
    int timeout;
  };
  // A missing, empty or non-integer value, including 12.5, gives 30. 0 and -1 are kept as they
  // are, and ' 7' reads as 7.
  const Case cases[] = {{nullptr, 30}, {"abc", 30}, {"", 30},  {"12.5", 30},
                        {"0", 0},      {"45", 45},  {" 7", 7}, {"-1", -1}};
  for (const auto& c : cases) {
    home_.WriteFile("CONFIG.INI", c.text ? std::string("[SERVER]\nCOMMANDTIMEOUT=") + c.text : "");
    EXPECT_EQ(settings_.ReadCommandTimeout(), c.timeout) << (c.text ? c.text : "(absent)");
  }
  // Section and key names match regardless of case.
  home_.WriteFile("CONFIG.INI", "[server]\nautoconnect=1\nCONNECT_TIME=15\n");
  EXPECT_TRUE(settings_.ReadAutoConnect());
  EXPECT_EQ(settings_.ReadConnectTime(), 15);
  // Each read opens the file anew: an edit is seen at once.
  home_.WriteFile("CONFIG.INI", "[SERVER]\nAUTOCONNECT=yes\nCONNECT_TIME=x\n");
  EXPECT_FALSE(settings_.ReadAutoConnect());
  // A CONNECT_TIME that is not a number gives 0, unlike the default of 30 for COMMANDTIMEOUT, and
  // yes does not count as an AUTOCONNECT value of true.
  EXPECT_EQ(settings_.ReadConnectTime(), 0);
}

// The free functions use process-wide state, so the test points XDG_CONFIG_HOME and the program
// dir at a temp home and resets both at the end. This lets later tests see the executable's
// directory again.
TEST(ProcessSettings, ShorthandsUseTheProcessHomeAndTheUsersStore) {
  TempHome home;
  ::setenv("XDG_CONFIG_HOME", home.Path("xdg").c_str(), 1);
  EXPECT_EQ(UserStore::ForCurrentUser().directory(), home.Path("xdg/tillbase"));
  // SetProgramDir drops the trailing slash, as ProgramDir shows.
  SetProgramDir(home.dir() + "/");
  EXPECT_EQ(ProgramDir(), home.dir());
  SaveConnectionSettings({"srv", "", "sa", "pw", "True"});
  TConnectionString loaded;
  LoadConnectionSettings(loaded);
  EXPECT_EQ(loaded, (TConnectionString{"srv", "", "sa", "pw", "True"}));
  // The store directory is XDG_CONFIG_HOME/tillbase, and the password sits as plain text in its
  // Database file.
  EXPECT_EQ(home.ReadFile("xdg/tillbase/Database"), "pw");
  WriteServerSetting("ADDRESS", "dir.example.org");
  // Keys are read regardless of case, so address finds ADDRESS.
  EXPECT_EQ(ReadServerSetting("address"), "dir.example.org");
  ::unsetenv("XDG_CONFIG_HOME");
  SetProgramDir(ProgramDirOf(ExecutablePath()));
}

}  // namespace
}  // namespace tillbase::config
