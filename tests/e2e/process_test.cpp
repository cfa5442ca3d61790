// The process as a whole: single instance, start-mode switches, the serving
// modes and their end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "e2e/server_fixture.h"
#include "rpc/client.h"

namespace tillbase::e2e {
namespace {
namespace fs = std::filesystem;

// Runs the server binary through the end-to-end fixture to check the process as a whole: the
// single-instance lock, the registration switches and the files they write, automation versus
// standalone serving, and how the process ends. Each test builds a TestRoot with its own directory
// tree, home and environment. RunningServer starts a copy that keeps serving until it is signalled
// and waited for, while RunToEnd runs a copy that is expected to finish by itself and returns its
// exit code and stderr. Read and ClientFor help check written files and reach a running copy on
// loopback.
std::string Read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

rpc::Client ClientFor(const RunningServer& server) {
  rpc::ClientOptions options;
  options.port = server.port();
  return rpc::Client(options);
}

// The class registration file under the test root; whether it exists shows whether a run
// registered the class.
const char* kClassFile = "data/tillbase/classes/{46359509-A19A-4D07-9D00-F7BA83D6ABBE}.class";

TEST(ProcessTest, SecondCopyShowsTheMessageAndLeavesTheFirstAlone) {
  TestRoot root;
  RunningServer first(root, {"--home", root.home().string(), "--listen", "127.0.0.1:0"});
  // A serving start and a register switch must both stop at the lock; the class file is deleted
  // first so that any registration by the second copy would show.
  for (std::vector<std::string> args : {std::vector<std::string>{"--listen", "127.0.0.1:0"},
                                        std::vector<std::string>{"-REGSERVER"}}) {
    fs::remove(root.path() / kClassFile);
    Finished second = RunToEnd(root, args);
    EXPECT_EQ(second.exit_code, 0);
    // The second copy exits with code 0, yet writes the already-running message to stderr.
    EXPECT_NE(second.err.find("KeppaPOS服务程序已经启动,\r\n不能在本机器上再次运行。"),
              std::string::npos)
        << second.err;
    EXPECT_FALSE(fs::exists(root.path() / kClassFile));  // nothing registered
  }
  rpc::Client client = ClientFor(first);
  rpc::RemoteObject session(client);  // the first copy still serves
  EXPECT_EQ(session.Invoke("GetServerVersion").out_values.at(0).second, Variant("KeppaPos1.1"));
}

TEST(ProcessTest, RegisterAndUnregisterSwitches) {
  TestRoot root;
  fs::path cls = root.path() / kClassFile;
  fs::path socket_unit = root.path() / "config/systemd/user/tillbase-server.socket";
  // Switches are matched without regard to case and accept either - or / as the leading character.
  for (const char* sw : {"-REGSERVER", "/regserver", "-RegServer"}) {
    fs::remove(cls);
    // The listen address given while registering becomes the socket unit's ListenStream.
    Finished reg = RunToEnd(root, {sw, "--listen", "127.0.0.1:8299"});
    EXPECT_EQ(reg.exit_code, 0) << sw << reg.err;
    EXPECT_NE(Read(cls).find("ProgID=TillcoreServer.CoTillbaseServer"), std::string::npos) << sw;
    EXPECT_NE(Read(socket_unit).find("ListenStream=127.0.0.1:8299"), std::string::npos) << sw;
  }
  // Unregistering removes both the class file and the socket unit.
  Finished unreg = RunToEnd(root, {"/UNREGSERVER"});
  EXPECT_EQ(unreg.exit_code, 0) << unreg.err;
  EXPECT_FALSE(fs::exists(cls));
  EXPECT_FALSE(fs::exists(socket_unit));
}

TEST(ProcessTest, WordWithoutLeadingCharacterIsNoSwitch) {
  TestRoot root;
  RunningServer server(root,
                       {"REGSERVER", "--home", root.home().string(), "--listen", "127.0.0.1:0"});
  // A bare REGSERVER has no leading - or /, so the copy keeps serving, and SIGTERM then ends it
  // with code 0.
  EXPECT_FALSE(server.Ended());  // serves (standalone) instead of registering and ending
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForEnd().exit_code, 0);
}

TEST(ProcessTest, AutomationModeEndsWithTheLastReleaseStandaloneStays) {
  TestRoot root;
  std::uint16_t port = 0;
  // The test opens the listening socket and hands its descriptor to the automation copy, then
  // closes its own descriptor; the server must report that same port.
  int fd = ListeningSocket(port);
  RunningServer automation(root, {"-Embedding", "--home", root.home().string()}, fd);
  ::close(fd);
  EXPECT_EQ(automation.port(), port);
  {
    rpc::Client client = ClientFor(automation);
    std::string a = client.Create();
    std::string b = client.Create();
    // With one of two objects released the process must still run; releasing the last one makes it
    // end by itself, which WaitForEnd sees as exit code 0.
    client.Release(a);
    EXPECT_FALSE(automation.Ended());
    client.Release(b);
  }
  Finished end = automation.WaitForEnd();
  EXPECT_EQ(end.exit_code, 0) << end.err;

  // A standalone start, with --listen and without -Embedding, is checked the other way round.
  RunningServer standalone(root, {"--home", root.home().string(), "--listen", "127.0.0.1:0"});
  {
    rpc::Client client = ClientFor(standalone);
    client.Release(client.Create());
    // The process still serves after the last object went.
    rpc::RemoteObject again(client);
    EXPECT_EQ(again.Invoke("GetServerVersion").hresult, rpc::kSOk);
  }
  EXPECT_FALSE(standalone.Ended());
}

TEST(ProcessTest, TerminationSignalsEndCleanlyAndReleaseTheLock) {
  // Each signal gets a fresh root, so the lock and files of one pass cannot affect the next.
  for (int sig : {SIGTERM, SIGINT}) {
    TestRoot root;
    root.InstallCompanion();
    RunningServer server(root, {"--home", root.home().string(), "--listen", "127.0.0.1:0"});
    rpc::Client client = ClientFor(server);
    std::string id = client.Create();  // left open: the end releases it
    server.Signal(sig);
    Finished end = server.WaitForEnd();
    EXPECT_EQ(end.exit_code, 0) << sig << end.err;
    // The instance lock went with the process: a new copy starts.
    RunningServer next(root, {"--home", root.home().string(), "--listen", "127.0.0.1:0"});
    EXPECT_FALSE(next.Ended());
  }
}

TEST(ProcessTest, StartCreatesTheHomeDirectories) {
  TestRoot root;
  RunningServer server(root, {"--home", root.home().string(), "--listen", "127.0.0.1:0"});
  EXPECT_TRUE(fs::is_directory(root.home() / "BackUp"));
  EXPECT_TRUE(fs::is_directory(root.home() / "Data"));
}

TEST(ProcessTest, UnsafeListenAddressRefusesToStart) {
  TestRoot root;
  // Listening on all interfaces is refused with a message that mentions an access key, and the
  // exit code is nonzero.
  Finished end = RunToEnd(root, {"--home", root.home().string(), "--listen", "0.0.0.0:0"});
  EXPECT_NE(end.exit_code, 0);
  EXPECT_NE(end.err.find("access key"), std::string::npos) << end.err;
}

TEST(ProcessTest, AddressInUseIsReportedAsAFailure) {
  TestRoot first_root, second_root;  // separate lock directories: two "machines"
  RunningServer first(first_root,
                      {"--home", first_root.home().string(), "--listen", "127.0.0.1:0"});
  Finished second = RunToEnd(second_root, {"--home", second_root.home().string(), "--listen",
                                           "127.0.0.1:" + std::to_string(first.port())});
  // A port that another copy under another root already holds gives exit code 1 and a message
  // prefixed with the program name, and the first copy keeps running.
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("tillbase-server: "), std::string::npos) << second.err;
  EXPECT_FALSE(first.Ended());
}

TEST(ProcessTest, UnknownOptionIsAUsageError) {
  TestRoot root;
  Finished end = RunToEnd(root, {"--frobnicate"});
  // An unknown option exits with code 2, apart from the code 1 of a failed start.
  EXPECT_EQ(end.exit_code, 2);
  EXPECT_NE(end.err.find("unknown option '--frobnicate'"), std::string::npos) << end.err;
}

TEST(ProcessTest, TheHomeIsGuardedWhateverTheRuntimeDirectory) {
  TestRoot root;
  RunningServer first(root, {"--home", root.home().string(), "--listen", "127.0.0.1:0"});
  fs::create_directories(root.path() / "run2");
  // The second copy runs first with XDG_RUNTIME_DIR pointing elsewhere and then with it unset, and
  // must find the first copy's lock both times.
  for (std::optional<std::string> runtime_dir :
       {std::optional<std::string>((root.path() / "run2").string()),
        std::optional<std::string>()}) {
    root.SetEnvironment("XDG_RUNTIME_DIR", runtime_dir);
    Finished second = RunToEnd(root, {"--home", root.home().string(), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_NE(second.err.find("不能在本机器上再次运行。"), std::string::npos) << second.err;
  }
  EXPECT_FALSE(first.Ended());
}

TEST(ProcessTest, ServingLeavesTheUnitsAloneAndRegisteringTakesTheEnvironmentsHome) {
  TestRoot root;
  fs::path socket_unit = root.path() / "config/systemd/user/tillbase-server.socket";
  fs::path service_unit = root.path() / "config/systemd/user/tillbase-server.service";
  // No --home is passed below, so the home must come from TILLBASE_HOME.
  root.SetEnvironment("TILLBASE_HOME", root.home().string());
  {
    RunningServer server(root, {"--listen", "127.0.0.1:0"});
    // A serving start registers the class but writes no systemd units.
    EXPECT_TRUE(fs::exists(root.path() / kClassFile));  // the class is registered
    EXPECT_FALSE(fs::exists(socket_unit));              // the units are not
    server.Signal(SIGTERM);
    server.WaitForEnd();
  }
  Finished reg = RunToEnd(root, {"-RegServer"});
  ASSERT_EQ(reg.exit_code, 0) << reg.err;
  // The service unit names the home taken from the environment as a quoted --home argument.
  EXPECT_NE(Read(service_unit).find("--home \"" + root.home().string() + "\""), std::string::npos)
      << Read(service_unit);

  // A user's edit of the units survives serving starts.
  std::ofstream(socket_unit, std::ios::app) << "# edited\n";
  {
    RunningServer server(root, {"--listen", "127.0.0.1:0"});
    server.Signal(SIGTERM);
    server.WaitForEnd();
  }
  EXPECT_NE(Read(socket_unit).find("# edited"), std::string::npos);
}

}  // namespace
}  // namespace tillbase::e2e
