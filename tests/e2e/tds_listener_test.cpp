// The server with [DATABASE] TdsListen: its embedded engine reached by
// FreeTDS's tsql, and the loopback rule stopping a start that asks for more.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "e2e/server_fixture.h"
#include "support/command.h"

namespace tillbase::e2e {
namespace {

using testsupport::CommandOutput;

// Must follow WriteConfig, which truncates the file; because that file ends with the DATABASE
// section, the appended line lands in it.
void AddDatabaseKey(const TestRoot& root, const std::string& line) {
  // WriteConfig ends with section DATABASE.
  std::ofstream(root.home() / "CONFIG.INI", std::ios::app) << line << "\r\n";
}

TEST(ServerTds, TheEngineAnswersTsqlWhenConfigured) {
  if (CommandOutput("command -v tsql 2>/dev/null").empty()) GTEST_SKIP() << "tsql is not installed";
  TestRoot root;
  root.WriteConfig({{"DBServerName", "(local)"}, {"LoginName", "sa"}});
  std::uint16_t tds_port = 0;
  ::close(ListeningSocket(tds_port));  // a free port
  AddDatabaseKey(root, "TdsListen=127.0.0.1:" + std::to_string(tds_port));
  RunningServer server(root, {"--home", root.home().string(), "--listen", "127.0.0.1:0"});
  const std::string script = (root.path() / "q.sql").string();
  std::ofstream(script) << "SELECT DB_NAME() AS db, 6 * 7 AS answer\ngo\n";
  const std::string out = CommandOutput("tsql -H 127.0.0.1 -p " + std::to_string(tds_port) +
                                        " -U sa -P '' < " + script + " 2>&1");
  // tsql prints a row's columns separated by tabs; "master" beside 42 shows the query ran in the
  // login's default database.
  EXPECT_NE(out.find("master\t42"), std::string::npos) << out;
  EXPECT_FALSE(server.Ended());
}

TEST(ServerTds, AnAddressBeyondLoopbackNeedsPermission) {
  TestRoot root;
  root.WriteConfig({{"DBServerName", "(local)"}, {"LoginName", "sa"}});
  AddDatabaseKey(root, "TdsListen=0.0.0.0:0");
  Finished end = RunToEnd(root, {"--home", root.home().string(), "--listen", "127.0.0.1:0"});
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_NE(end.err.find("only when remote connections are allowed"), std::string::npos) << end.err;
}

}  // namespace
}  // namespace tillbase::e2e
