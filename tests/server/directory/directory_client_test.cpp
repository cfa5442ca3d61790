/*
 * Tests RegisterServerAlias, which sends an alias and a password to a directory server over TCP on
 * a Boost.Asio io_context and reports a fixed answer text through a callback. It also tests
 * ResolveHostAddress. Each exchange runs against a FakeDirectory on the loopback, which records
 * the requests and replies as the test case decides. The callback never runs inside the call, only
 * once the loop runs. Replies are matched exactly, silence or refusal gives an empty answer, and
 * text the code page cannot hold throws before anything is sent.
 */
#include "server/directory/directory_client.h"

#include <gtest/gtest.h>

#include <optional>

#include "server/directory/fake_directory.h"
#include "server/session/host_address.h"
#include "shared/codepage.h"

namespace tillbase::directory {
namespace {

using testing::FakeDirectory;
using testing::Reply;
using testing::RunUntil;

// This is ample time for loopback exchanges; only the silent-server case passes a shorter
// time-out.
constexpr std::chrono::seconds kPatience{5};

class DirectoryClientTest : public ::testing::Test {
 protected:
  // One exchange with `directory`; the answer once it has ended.
  std::string Register(std::uint16_t port, const std::string& alias, const std::string& password,
                       std::chrono::milliseconds timeout = kPatience) {
    // answer stays empty until the callback runs, so has_value tells whether the exchange has
    // ended.
    std::optional<std::string> answer;
    RegisterServerAlias(
        io_, "127.0.0.1", alias, password, timeout, [&](std::string a) { answer = std::move(a); },
        port);
    EXPECT_FALSE(answer.has_value()) << "done ran inside the call";
    EXPECT_TRUE(RunUntil(io_, [&] { return answer.has_value(); }));
    return answer.value_or("<none>");
  }

  boost::asio::io_context io_;
};

TEST_F(DirectoryClientTest, RepliesGiveTheirAnswersAndTheClientCloses) {
  struct Case {
    std::string reply;
    std::string answer;
  };
  // Only the exact texts {@OK}, {@ERROR} and {@REPEAT} get their own answers. Anything else,
  // including lower case, a trailing CRLF or a partial reply, gets the same catch-all answer.
  const std::vector<Case> cases = {
      {"{@OK}", "连接成功"},
      {"{@ERROR}", "连接错误"},
      {"{@REPEAT}", "服务器别名重复"},
      {"{@ok}", "服务器地址不正确"},      // case counts
      {"{@OK}\r\n", "服务器地址不正确"},  // nothing is trimmed
      {"{@O", "服务器地址不正确"},        // the first piece of a reply, taken whole
      {"whatever", "服务器地址不正确"},
  };
  for (const Case& c : cases) {
    FakeDirectory directory(io_, [&](const std::string&) { return Reply{c.reply}; });
    EXPECT_EQ(Register(directory.port(), "ALIAS-OF-SHOP", "secret"), c.answer) << c.reply;
    ASSERT_EQ(directory.requests().size(), 1u);
    EXPECT_EQ(directory.requests()[0], "{#Connect}{#N}ALIAS-OF-SHOP{##N}{#P}secret{##P}");
    // The client closes the connection once it has the reply.
    EXPECT_TRUE(RunUntil(io_, [&] { return directory.closed_by_client() == 1; })) << c.reply;
  }
}

TEST_F(DirectoryClientTest, ChineseAliasGoesAsAnsiBytesAndAnEmptyPasswordStaysEmpty) {
  FakeDirectory directory(io_, [](const std::string&) { return Reply{"{@OK}"}; });
  EXPECT_EQ(Register(directory.port(), "测试别名", ""), "连接成功");
  ASSERT_EQ(directory.requests().size(), 1u);
  // The alias is converted to code page bytes before sending, and an empty password leaves the P
  // tags side by side.
  EXPECT_EQ(directory.requests()[0],
            "{#Connect}{#N}\xB2\xE2\xCA\xD4\xB1\xF0\xC3\xFB{##N}{#P}{##P}");
}

TEST_F(DirectoryClientTest, NoReplyGivesTheEmptyAnswer) {
  // The server closes without a reply.
  FakeDirectory closing(io_, [](const std::string&) { return Reply{"", true}; });
  EXPECT_EQ(Register(closing.port(), "ALIAS-OF-SHOP", "x"), "");

  // The server keeps silent: the time-out ends the exchange.
  FakeDirectory silent(io_, [](const std::string&) { return Reply{}; });
  // The 100 ms time-out keeps the silent case short, and the request was still sent once.
  EXPECT_EQ(Register(silent.port(), "ALIAS-OF-SHOP", "x", std::chrono::milliseconds(100)), "");
  EXPECT_EQ(silent.requests().size(), 1u);

  // Nobody listens: the connection is refused.
  std::uint16_t free_port = 0;
  {
    // The acceptor closes at the end of the block, so its port is very likely unused when the
    // client connects.
    boost::asio::ip::tcp::acceptor probe(io_, {boost::asio::ip::address_v4::loopback(), 0});
    free_port = probe.local_endpoint().port();
  }
  EXPECT_EQ(Register(free_port, "ALIAS-OF-SHOP", "x"), "");
}

TEST_F(DirectoryClientTest, OverlappingExchangesKeepTheirOwnAnswers) {
  // Neither request is answered before both have arrived.
  FakeDirectory directory(
      io_,
      [](const std::string& request) {
        return Reply{request.find("FIRST") != std::string::npos ? "{@OK}" : "{@REPEAT}"};
      },
      2);
  std::optional<std::string> first, second;
  RegisterServerAlias(
      io_, "127.0.0.1", "FIRST-ALIAS-1", "p", kPatience, [&](std::string a) { first = a; },
      directory.port());
  RegisterServerAlias(
      io_, "127.0.0.1", "SECOND-ALIAS", "p", kPatience, [&](std::string a) { second = a; },
      directory.port());
  // Each callback gets the answer to its own request, even though both connections are open at
  // once.
  ASSERT_TRUE(RunUntil(io_, [&] { return first && second; }));
  EXPECT_EQ(*first, "连接成功");
  EXPECT_EQ(*second, "服务器别名重复");
}

TEST_F(DirectoryClientTest, TextTheCodePageCannotCarryIsRefusedBeforeSending) {
  FakeDirectory directory(io_, [](const std::string&) { return Reply{"{@OK}"}; });
  EXPECT_THROW(RegisterServerAlias(
                   io_, "127.0.0.1", "ALIAS-\xF0\x9F\x98\x80-X", "", kPatience, [](std::string) {},
                   directory.port()),
               CodePageError);
  // Any pending work runs now, and the fake has still received nothing.
  io_.poll();
  EXPECT_TRUE(directory.requests().empty());
}

// A host name is resolved by the resolver's own thread while the loop goes on.
TEST(DirectoryClientConcurrency, HostNameIsResolvedOffTheLoop) {
  boost::asio::io_context io;
  FakeDirectory directory(io, [](const std::string&) { return Reply{"{@ERROR}"}; });
  std::optional<std::string> answer;
  // localhost needs a lookup, unlike the dotted text used in the other tests.
  RegisterServerAlias(
      io, "localhost", "ALIAS-OF-SHOP", "pw", kPatience,
      [&](std::string a) { answer = std::move(a); }, directory.port());
  ASSERT_TRUE(RunUntil(io, [&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, "连接错误");
}

TEST(ResolveHostAddressTest, OwnMachineAndDottedText) {
  const std::vector<std::string> own = session::HostIpv4Addresses();
  // An empty host gives this machine's first IPv4 address, or empty when it has none.
  EXPECT_EQ(ResolveHostAddress(""), own.empty() ? "" : own.front());
  // Dotted text comes back unchanged.
  EXPECT_EQ(ResolveHostAddress("10.20.30.40"), "10.20.30.40");
  EXPECT_EQ(ResolveHostAddress("127.0.0.1"), "127.0.0.1");
}

}  // namespace
}  // namespace tillbase::directory
