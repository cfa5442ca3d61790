/*
 * Tests how the server finds its home directory and how the [DATABASE] section of CONFIG.INI under
 * that home becomes DatabaseDriverSettings. The home comes from a --home argument first, then an
 * environment value, then the directory of the running executable. ProgramDirOf strips the last
 * path part. Driver settings fall back to defaults when the file or keys are absent, and a
 * relative data directory is resolved against the home. An unknown driver is rejected with a
 * message that names the file.
 */
#include "server/config/home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "server/config/config_error.h"
#include "server/config/database_driver_settings.h"
#include "server/config/temp_home.h"

namespace tillbase::config {
namespace {

TEST(Home, ProgramDirOf) {
  EXPECT_EQ(ProgramDirOf("/opt/tillbase/bin/tillbase-server"), "/opt/tillbase/bin");
  // A file at the root, or one with no slash at all, gives an empty directory rather than / or a
  // dot.
  EXPECT_EQ(ProgramDirOf("/tillbase-server"), "");
  EXPECT_EQ(ProgramDirOf("tillbase-server"), "");
  EXPECT_EQ(ProgramDirOf(""), "");
  // A trailing slash counts as an empty last part, so both names stay.
  EXPECT_EQ(ProgramDirOf("a/b/"), "a/b");
}

TEST(Home, FromArguments) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(HomeFromArguments(Args{}), std::nullopt);
  // Arguments other than --home are ignored.
  EXPECT_EQ(HomeFromArguments(Args{"-Embedding"}), std::nullopt);
  EXPECT_EQ(HomeFromArguments(Args{"--home", "/srv/pos"}), "/srv/pos");
  EXPECT_EQ(HomeFromArguments(Args{"-Embedding", "--home=/srv/pos"}), "/srv/pos");
  // --home with nothing after it, or an empty value after '=', is an error rather than no home.
  EXPECT_THROW(HomeFromArguments(Args{"--home"}), ConfigError);
  EXPECT_THROW(HomeFromArguments(Args{"--home="}), ConfigError);
}

TEST(Home, ArgumentThenEnvironmentThenExecutable) {
  const std::string exe = "/opt/tillbase/bin/tillbase-server";
  // The argument wins over the environment and loses its trailing slash.
  EXPECT_EQ(ResolveHome(std::string("/srv/a/"), "/srv/b", exe), "/srv/a");
  EXPECT_EQ(ResolveHome(std::nullopt, "/srv/b", exe), "/srv/b");
  // An empty environment value counts as unset, just as nullptr does.
  EXPECT_EQ(ResolveHome(std::nullopt, "", exe), "/opt/tillbase/bin");
  EXPECT_EQ(ResolveHome(std::nullopt, nullptr, exe), "/opt/tillbase/bin");
  // A relative home is taken from the working directory.
  EXPECT_EQ(ResolveHome(std::string("rel/dir"), nullptr, exe),
            (std::filesystem::current_path() / "rel/dir").string());
  // The expected directory is the parent of the resolved /proc/self/exe, which exists on Linux.
  EXPECT_EQ(ProgramDirOf(ExecutablePath()),
            std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

TEST(DatabaseDriverSettings, DefaultsAndChoices) {
  testing::TempHome home;
  DatabaseDriverSettings defaults = LoadDatabaseDriverSettings(home.dir());
  EXPECT_EQ(defaults.driver, DatabaseDriver::kEmbedded);
  EXPECT_EQ(defaults.odbc_driver, "FreeTDS");
  EXPECT_EQ(defaults.odbc_extra, "");
  // With no DataDir, the data directory is Data/engine under the home.
  EXPECT_EQ(defaults.data_dir, home.dir() + "/Data/engine");
  EXPECT_EQ(defaults.tds_listen, "");
  EXPECT_FALSE(defaults.tds_allow_remote);
  EXPECT_EQ(defaults.tds_ssrp, "");
  EXPECT_EQ(defaults.tds_instance, "MSSQLSERVER");

  // Section names match regardless of case, and the [SERVER] section plays no part here. Driver
  // names also match regardless of case, as ODBC and Embedded show.
  home.WriteFile(
      "CONFIG.INI",
      "[SERVER]\nDBServerName=x\n[database]\ndriver=ODBC\n"
      "OdbcDriver=ODBC Driver 18 for SQL Server\nOdbcExtra=Encrypt=no;TrustServerCertificate=yes\n"
      "DataDir=engine-data/\n");
  DatabaseDriverSettings odbc = LoadDatabaseDriverSettings(home.dir());
  EXPECT_EQ(odbc.driver, DatabaseDriver::kOdbc);
  EXPECT_EQ(DatabaseDriverName(odbc.driver), "odbc");
  EXPECT_EQ(odbc.odbc_driver, "ODBC Driver 18 for SQL Server");
  EXPECT_EQ(odbc.odbc_extra, "Encrypt=no;TrustServerCertificate=yes");
  // A relative DataDir is joined to the home and its trailing slash is dropped; an absolute one,
  // as below, is taken as it stands.
  EXPECT_EQ(odbc.data_dir, home.dir() + "/engine-data");

  home.WriteFile("CONFIG.INI", "[DATABASE]\nDriver=Embedded\nDataDir=/var/lib/tillbase\n");
  EXPECT_EQ(LoadDatabaseDriverSettings(home.dir()).data_dir, "/var/lib/tillbase");

  struct TdsCase {
    const char* ini;
    const char* listen;
    bool remote;
  };
  // TdsAllowRemote is true for 1 or True and false for no or when absent. TdsListen is kept as raw
  // text, a bare port included.
  for (const TdsCase& c : std::vector<TdsCase>{
           {"[DATABASE]\nTdsListen=127.0.0.1:1433\n", "127.0.0.1:1433", false},
           {"[DATABASE]\nTdsListen=0.0.0.0:1433\nTdsAllowRemote=1\n", "0.0.0.0:1433", true},
           {"[DATABASE]\nTdsListen=1433\nTdsAllowRemote=True\n", "1433", true},
           {"[DATABASE]\nTdsAllowRemote=no\n", "", false},
       }) {
    home.WriteFile("CONFIG.INI", c.ini);
    DatabaseDriverSettings tds = LoadDatabaseDriverSettings(home.dir());
    EXPECT_EQ(tds.tds_listen, c.listen) << c.ini;
    EXPECT_EQ(tds.tds_allow_remote, c.remote) << c.ini;
  }
  home.WriteFile("CONFIG.INI", "[DATABASE]\nTdsSsrp=127.0.0.1:1434\nTdsInstance=TILLBASE\n");
  EXPECT_EQ(LoadDatabaseDriverSettings(home.dir()).tds_ssrp, "127.0.0.1:1434");
  EXPECT_EQ(LoadDatabaseDriverSettings(home.dir()).tds_instance, "TILLBASE");

  // An unknown driver throws rather than falling back to the embedded default.
  home.WriteFile("CONFIG.INI", "[DATABASE]\nDriver=oracle\n");
  try {
    LoadDatabaseDriverSettings(home.dir());
    FAIL() << "no error";
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.what(), home.dir() +
                            "/CONFIG.INI: [DATABASE] Driver 'oracle' is not a database driver "
                            "(use embedded or odbc)");
  }
}

}  // namespace
}  // namespace tillbase::config
