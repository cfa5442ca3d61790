/*
 * Exercises a session object with no database: its small fixed answers, the error record while
 * closed, unserved methods, connect and disconnect notifications, the user count, and the factory
 * that creates sessions. Settings come from a lambda that a flag turns into a throw, the clock is
 * fixed, and the host address list holds two entries. A RecordingWindow is attached as the
 * server's main window and turns each notification into a string, so tests compare the exact event
 * sequence. Calls go through InvokeByName, just as the RPC server would make them.
 */
#include "server/session/session_object.h"

#include <gtest/gtest.h>

#include <mutex>

#include "rpc/typelib.h"
#include "server/session/session_calls.h"

namespace tillbase::session {
namespace {

// The main window as sessions see it: records the notifications.
class RecordingWindow : public MainWindowLink {
 public:
  void SendClientConnect(TCONNECTINFO info) override {
    // The mutex guards events; the count lives separately in an atomic.
    std::lock_guard lock(mutex_);
    events.push_back("connect " + info.ComputerName + " " + info.IPAddress);
  }
  void SendClientDisconnect(TCONNECTINFO info) override {
    std::lock_guard lock(mutex_);
    events.push_back("disconnect " + info.ComputerName + " " + info.IPAddress + " " +
                     info.ClientGUID);
  }
  void SetUserCount(int count) override { count_ = count; }
  int UserCount() const override { return count_; }

  std::vector<std::string> events;

 private:
  std::mutex mutex_;
  std::atomic<int> count_{0};
};

class SessionObjectTest : public ::testing::Test {
 protected:
  // The window is attached only after server_ exists; NoWindowYetMeansNoNotification detaches it
  // again.
  SessionObjectTest() : server_(Options()), object_(server_) { server_.SetMainWindow(&window_); }

  SessionServer::Options Options() {
    SessionServer::Options o;
    o.home = ::testing::TempDir();
    o.clock = &clock_;
    // Captures this, so a test can set settings_error_ before calling and make ConnectDB's
    // settings load throw.
    o.load_settings = [this] {
      if (settings_error_) throw std::runtime_error("Unable to read settings");
      return settings_;
    };
    // GetIPAddress answers the first of these, 10.1.1.1.
    o.host_addresses = [] { return std::vector<std::string>{"10.1.1.1", "192.168.7.9"}; };
    return o;
  }

  rpc::InvokeResult Call(const std::string& name, std::vector<Variant> args) {
    return InvokeByName(object_, name, std::move(args));
  }

  // The clock is fixed so that nothing the session reads from it varies between runs.
  FixedClock clock_{EncodeDateTime({2024, 6, 1, 10, 0, 0, 0})};
  ConnectSettings settings_;
  bool settings_error_ = false;
  RecordingWindow window_;
  SessionServer server_;
  SessionObject object_;
};

TEST_F(SessionObjectTest, SmallMethodsAnswerAsFixed) {
  auto version = Call("GetServerVersion", {Variant("stale")});
  EXPECT_EQ(version.hresult, rpc::kSOk);
  ASSERT_EQ(version.out_values.size(), 1u);
  // The stale input is replaced by the fixed version string in the single out value.
  EXPECT_EQ(version.out_values[0].second, Variant("KeppaPos1.1"));

  EXPECT_EQ(Call("Refresh", {}).hresult, rpc::kSOk);
  EXPECT_EQ(Call("TransactionController", {Variant(int32_t(3))}).hresult, rpc::kSOk);
  EXPECT_EQ(Call("GetIPAddress", {}).retval, Variant("10.1.1.1"));  // the first address
}

TEST_F(SessionObjectTest, KeepConnectionFailsWithTildeWhileClosed) {
  auto r = Call("KeepConnection", {});
  EXPECT_EQ(r.hresult, rpc::kEUnexpected);
  ASSERT_TRUE(r.error.has_value());
  // While closed, the description is just "~", with the source, GUID and empty help fields fixed
  // as checked.
  EXPECT_EQ(r.error->description, "~");
  EXPECT_EQ(r.error->source, "TillcoreServer.CoTillbaseServer");
  EXPECT_EQ(r.error->guid, "{DFA6B925-EDDC-4429-B175-E76F4D33E935}");
  EXPECT_EQ(r.error->help_file, "");
  EXPECT_EQ(r.error->help_context, 0);
}

TEST_F(SessionObjectTest, MethodsNotBuiltAnswerNotImplemented) {
  // A method of the interface that the session does not serve.
  rpc::MethodInfo method = *rpc::TypeLibrary::Get().FindByName("Refresh");
  method.name = "NotBuiltYet";
  std::vector<Variant> args;
  auto r = object_.Invoke(method, args);
  EXPECT_EQ(r.hresult, rpc::kENotImpl);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->description, "not implemented");
}

TEST_F(SessionObjectTest, FailedConnectDbStillNotifiesAndIsAlwaysUnexpected) {
  settings_error_ = true;
  auto r = Call("ConnectDB", {Variant("POS1"), Variant("10.0.0.5")});
  EXPECT_EQ(r.hresult, rpc::kEUnexpected);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->description, "Unable to read settings");
  EXPECT_TRUE(r.retval.IsEmpty());
  // Even though the settings load threw, the connect notification was still sent, exactly once.
  ASSERT_EQ(window_.events.size(), 1u);
  EXPECT_EQ(window_.events[0], "connect POS1 10.0.0.5");
}

TEST_F(SessionObjectTest, InternalConnectionSendsNoNotification) {
  settings_error_ = true;
  // Both arguments equal to "256" mark an internal connection, so no notification is sent.
  Call("ConnectDB", {Variant("256"), Variant("256")});
  EXPECT_TRUE(window_.events.empty());
  Call("ConnectDB", {Variant("256"), Variant("10.0.0.5")});  // only one "256": a client
  EXPECT_EQ(window_.events.size(), 1u);
}

TEST_F(SessionObjectTest, NoWindowYetMeansNoNotification) {
  server_.SetMainWindow(nullptr);
  settings_error_ = true;
  Call("ConnectDB", {Variant("POS1"), Variant("10.0.0.5")});
  Call("DisConnect", {Variant("g"), Variant("POS1"), Variant("10.0.0.5")});
  EXPECT_TRUE(window_.events.empty());
}

TEST_F(SessionObjectTest, NetConnectAndDisConnectKeepTheUserCount) {
  auto r = Call("NetConnect", {Variant("client-1")});
  EXPECT_EQ(r.hresult, rpc::kSOk);
  ASSERT_EQ(r.out_values.size(), 1u);
  EXPECT_EQ(r.out_values[0].first, "lsReturn");
  EXPECT_EQ(r.out_values[0].second, Variant(int32_t(0)));
  Call("NetConnect", {Variant("client-2")});
  EXPECT_EQ(window_.UserCount(), 2);

  // An unknown client id still sends the disconnect notification but changes neither the user
  // count nor the two occupied table slots.
  Call("DisConnect", {Variant("unknown"), Variant("POS9"), Variant("10.0.0.9")});
  EXPECT_EQ(window_.UserCount(), 2);
  EXPECT_EQ(server_.client_table().OccupiedCount(), 2);
  Call("DisConnect", {Variant("client-1"), Variant("POS1"), Variant("10.0.0.1")});
  EXPECT_EQ(window_.UserCount(), 1);
  EXPECT_EQ(window_.events, (std::vector<std::string>{"disconnect POS9 10.0.0.9 unknown",
                                                      "disconnect POS1 10.0.0.1 client-1"}));
}

TEST_F(SessionObjectTest, FactoryKnowsOnlyTheSessionClass) {
  int last = 0;
  SessionFactory factory(server_, [&] { ++last; });
  EXPECT_NE(factory.Create("TillcoreServer.CoTillbaseServer"), nullptr);
  // The class can be created by its registered name or by its class id string.
  EXPECT_NE(factory.Create("{46359509-a19a-4d07-9d00-f7ba83d6abbe}"), nullptr);
  try {
    factory.Create("Other.Class");
    FAIL();
  } catch (const rpc::ComError& e) {
    // Any other name throws with the class-not-registered code.
    EXPECT_EQ(e.code(), rpc::kRegDbEClassNotReg);
  }
  factory.Released(1);
  factory.Released(0);
  // After both releases, the callback has run exactly once.
  EXPECT_EQ(last, 1);
}

}  // namespace
}  // namespace tillbase::session
