/*
 * Tests WindowRegistration, which on Start fills the main window's own address and, when
 * auto-connect is on, registers the stored alias and password with the directory at the stored
 * address. A successful first registration starts a timer that repeats the registration each
 * interval. The window reports changes through its change callback and notices through its notice
 * callback, and each attempt's outcome shows in the remote-state text. A fake directory on the
 * same io_context answers, and a fixed clock keeps the window's time constant.
 */
#include "server/host/window_registration.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "server/config/temp_home.h"
#include "server/directory/fake_directory.h"
#include "server/session/host_address.h"

namespace tillbase::host {
namespace {

using config::testing::TempHome;
using directory::testing::FakeDirectory;
using directory::testing::Reply;
using directory::testing::RunUntil;

class WindowRegistrationTest : public ::testing::Test {
 protected:
  WindowRegistrationTest()
      : settings_(home_.dir(), config::UserStore(home_.Path("user/tillbase"))),
        window_(clock_, {}) {
    window_.SetOnChange([this] { ++changes_; });
    window_.SetOnNotice([this](const Notice& n) { notices_.push_back(n); });
    // A 50 ms interval lets several ticks pass within one RunUntil.
    options_.interval = std::chrono::milliseconds(50);
    options_.directory.timeout = std::chrono::seconds(5);
  }

  void StoreRegistration(const std::string& address) {
    settings_.WriteServerSetting("AUTOCONNECT", "1");
    settings_.WriteServerSetting("ADDRESS", address);
    settings_.WriteServerSetting("SERNAME", "ALIAS-OF-SHOP");
    settings_.WriteServerSetting("PASSWORD", "pw");
  }

  TempHome home_;
  config::ServerSettings settings_;
  FixedClock clock_{EncodeDateTime({2012, 3, 5, 14, 7, 9, 0})};
  MainWindow window_;
  int changes_ = 0;
  std::vector<Notice> notices_;
  boost::asio::io_context io_;
  RegistrationOptions options_;
};

TEST_F(WindowRegistrationTest, WithoutAutoConnectNothingIsShownOrSent) {
  // The text yes does not count as on, unlike the 1 the helper stores.
  settings_.WriteServerSetting("AUTOCONNECT", "yes");
  WindowRegistration registration(io_, window_, settings_, options_);
  registration.Start();
  io_.poll();
  const std::vector<std::string> own = session::HostIpv4Addresses();
  // The own address is filled even without auto-connect: the first host IPv4 address, or empty
  // when there is none.
  EXPECT_EQ(window_.OwnAddress(), own.empty() ? "" : own.front());
  EXPECT_FALSE(window_.RemoteStateVisible());
  EXPECT_FALSE(registration.TimerRunning());
  EXPECT_TRUE(notices_.empty());
}

TEST_F(WindowRegistrationTest, NoAnswerAtStartShowsTheFailureAndLeavesTheTimerOff) {
  const Notice failure{"注册失败，请先连接Ostrel公司服务器！", "提示", "error"};
  // An empty address: no exchange at all.
  {
    StoreRegistration("");
    WindowRegistration registration(io_, window_, settings_, options_);
    // With an empty address the failure is reported during Start itself, before the io_context
    // runs anything.
    registration.Start();
    EXPECT_EQ(notices_, std::vector<Notice>{failure});
    EXPECT_TRUE(window_.RemoteStateVisible());
    EXPECT_EQ(window_.RemoteStateText(), "失败");
    EXPECT_FALSE(registration.TimerRunning());
  }
  // A directory that refuses the connection.
  notices_.clear();
  StoreRegistration("127.0.0.1");
  options_.directory.port = 1;
  WindowRegistration registration(io_, window_, settings_, options_);
  registration.Start();
  // A refused connection gives the same failure, but only after the io_context has run the
  // attempt.
  ASSERT_TRUE(RunUntil(io_, [&] { return !notices_.empty(); }));
  EXPECT_EQ(notices_, std::vector<Notice>{failure});
  EXPECT_EQ(window_.RemoteStateText(), "失败");
  EXPECT_FALSE(registration.TimerRunning());
}

TEST_F(WindowRegistrationTest, AnswerStartsTheTimerWhichRegistersAgain) {
  std::string reply = "{@OK}";
  FakeDirectory directory(io_, [&](const std::string&) { return Reply{reply}; });
  StoreRegistration("127.0.0.1");
  options_.directory.port = directory.port();
  WindowRegistration registration(io_, window_, settings_, options_);
  registration.Start();
  EXPECT_FALSE(window_.RemoteStateVisible());  // shown once the attempt has ended
  ASSERT_TRUE(RunUntil(io_, [&] { return window_.RemoteStateVisible(); }));
  EXPECT_EQ(window_.RemoteStateText(), "成功");
  // A successful first registration starts the timer and raises no notice.
  EXPECT_TRUE(registration.TimerRunning());
  EXPECT_TRUE(notices_.empty());

  // The ticks register with the stored values again.
  ASSERT_TRUE(RunUntil(io_, [&] { return directory.requests().size() >= 3; }));
  for (const std::string& request : directory.requests()) {
    EXPECT_EQ(request, "{#Connect}{#N}ALIAS-OF-SHOP{##N}{#P}pw{##P}");
  }
  // An answer other than success turns the state to failure; the timer
  // keeps running.
  reply = "{@REPEAT}";
  ASSERT_TRUE(RunUntil(io_, [&] { return window_.RemoteStateText() == "失败"; }));
  reply = "{@OK}";
  ASSERT_TRUE(RunUntil(io_, [&] { return window_.RemoteStateText() == "成功"; }));
  EXPECT_TRUE(registration.TimerRunning());
  EXPECT_GT(changes_, 3);

  // Unlike the start, a tick does not check the values: an alias removed
  // meanwhile is sent empty.
  settings_.WriteServerSetting("SERNAME", "");
  // Each tick reads the stored values again, so the cleared alias appears in a later request.
  ASSERT_TRUE(RunUntil(
      io_, [&] { return directory.requests().back() == "{#Connect}{#N}{##N}{#P}pw{##P}"; }));
}

TEST_F(WindowRegistrationTest, WatchersHearOfChangesAndNoticesWaitForTheFirstListener) {
  MainWindow window(clock_, {});
  window.ShowNotice({"early", "提示", "error"});
  int changes = 0;
  window.SetOnChange([&] { ++changes; });
  window.AddConnection("POS1", "10.0.0.1");
  window.RemoveConnection("POS1", "10.0.0.1");
  window.SetRemoteState(true);
  window.ShowRemoteState(true);
  // Adding and removing a connection, setting and showing the remote state each fire the change
  // callback once.
  EXPECT_EQ(changes, 4);
  std::vector<Notice> seen;
  window.SetOnNotice([&](const Notice& n) { seen.push_back(n); });
  window.ShowNotice({"late", "提示", "information"});
  // The notice shown before any listener was held and arrives first, ahead of the later one.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "early");
  EXPECT_EQ(seen[1].text, "late");
}

}  // namespace
}  // namespace tillbase::host
