// The server's registration with the directory server at start, against a
// directory server on loopback played by the test.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/server_fixture.h"

namespace tillbase::e2e {
namespace {

// Starts the server with a stored registration config and plays the directory server on a loopback
// socket. With an address it checks the exact request, answers it, and checks that the server
// closes afterwards and prints no failure notice; without an address it checks that the notice is
// printed. Keys adds the fixture's base database keys to each test's registration keys.
const char* kFailureNotice = "注册失败，请先连接Ostrel公司服务器！";

// The base keys of the fixture plus the registration's.
std::map<std::string, std::string> Keys(std::map<std::string, std::string> registration) {
  // insert leaves existing keys alone, so a registration key with a base key's name keeps its own
  // value.
  registration.insert(
      {{"DBServerName", "(local)"}, {"LoginName", "sa"}, {"WindowsSecurity", "False"}});
  return registration;
}

TEST(RegistrationProcessTest, StartRegistersWithTheStoredAlias) {
  TestRoot root;
  std::uint16_t port = 0;
  // The listener's port is stored as DIRECTORYPORT, so the server connects back to this test.
  const int listener = ListeningSocket(port);
  root.WriteConfig(Keys({{"AUTOCONNECT", "1"},
                         {"ADDRESS", "127.0.0.1"},
                         {"SERNAME", "ALIAS-OF-SHOP"},
                         {"PASSWORD", "pw"},
                         {"DIRECTORYPORT", std::to_string(port)}}));
  RunningServer server(root, {"--home", root.home().string(), "--listen", "127.0.0.1:0"});

  pollfd ready{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "the server did not connect";
  const int conn = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  std::string request;
  const std::string end = "{##P}";
  char buffer[256];
  // The request may arrive in pieces, so reading goes on until it ends with the closing {##P} tag,
  // and each read waits up to 20 seconds.
  while (request.size() < end.size() ||
         request.compare(request.size() - end.size(), end.size(), end) != 0) {
    pollfd in{conn, POLLIN, 0};
    ASSERT_EQ(::poll(&in, 1, 20000), 1);
    const ssize_t n = ::read(conn, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    request.append(buffer, static_cast<size_t>(n));
  }
  // After the Connect marker, the request wraps the stored alias and the password in their tags.
  EXPECT_EQ(request, "{#Connect}{#N}ALIAS-OF-SHOP{##N}{#P}pw{##P}");
  ASSERT_EQ(::write(conn, "{@OK}", 5), 5);
  // The server closes once it has the reply.
  pollfd closed{conn, POLLIN, 0};
  // A socket that turns readable and then reads 0 bytes shows the server closed its end.
  ASSERT_EQ(::poll(&closed, 1, 20000), 1);
  EXPECT_EQ(::read(conn, buffer, sizeof buffer), 0);
  ::close(conn);
  ::close(listener);

  server.Signal(SIGTERM);
  const Finished finished = server.WaitForEnd();
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  // After the OK reply, stderr must not carry the failure notice.
  EXPECT_EQ(finished.err.find(kFailureNotice), std::string::npos) << finished.err;
}

TEST(RegistrationProcessTest, StartWithoutAnAddressReportsTheFailure) {
  TestRoot root;
  // No ADDRESS is stored, so registration fails and the notice appears with its prefix, yet the
  // process still serves and ends with code 0.
  root.WriteConfig(Keys({{"AUTOCONNECT", "1"}, {"SERNAME", "ALIAS-OF-SHOP"}}));
  RunningServer server(root, {"--home", root.home().string(), "--listen", "127.0.0.1:0"});
  server.Signal(SIGTERM);
  const Finished finished = server.WaitForEnd();
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_NE(finished.err.find(std::string("提示: ") + kFailureNotice), std::string::npos)
      << finished.err;
}

}  // namespace
}  // namespace tillbase::e2e
