/*
 * Checks how the directory client lists SQL Servers. ParseServerResponse turns one reply datagram
 * into names, FilterServerNames drops unwanted and repeated names, and EnumerateSqlServers sends a
 * request to the given targets and hands the filtered list to a callback. ListFromLoopback drives
 * the client against a responder on loopback until the callback fires, on the test's own
 * io_context; only the engine's responder runs on a thread of its own.
 */
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <optional>

#include "engine/tds/ssrp.h"
#include "server/directory/directory_client.h"
#include "server/directory/fake_directory.h"

namespace tillbase::directory {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using testing::RunUntil;

// SVR_RESP around the instance records.
std::string ServerResponse(const std::string& data) {
  std::string out = "\x05";
  // The length follows the type byte as two bytes, low byte first: 300 bytes of data give 0x2C and
  // then 0x01.
  out.push_back(static_cast<char>(data.size() & 0xFF));
  out.push_back(static_cast<char>(data.size() >> 8));
  return out + data;
}

std::string Instance(const std::string& server, const std::string& instance) {
  return "ServerName;" + server + ";InstanceName;" + instance +
         ";IsClustered;No;Version;16.0.0.0;tcp;1433;;";
}

TEST(ServerListTest, ResponsesGiveServerAndInstanceNames) {
  struct Case {
    std::string datagram;
    std::vector<std::string> names;
  };
  // The second case expects the default instance to match in any letter case and give the bare
  // server name. The third expects lower-case keys to be read too. The last three must give
  // nothing, because the type byte is wrong, the declared length runs past the datagram, or the
  // length bytes are missing.
  const std::vector<Case> cases = {
      {ServerResponse(Instance("SHOP1", "MSSQLSERVER")), {"SHOP1"}},
      {ServerResponse(Instance("SHOP1", "mssqlserver") + Instance("SHOP1", "POS")),
       {"SHOP1", "SHOP1\\POS"}},
      {ServerResponse("servername;SHOP2;instancename;BACK;tcp;1500"), {"SHOP2\\BACK"}},
      {ServerResponse(Instance("", "POS")), {}},                        // no server name
      {"\x04" + ServerResponse(Instance("SHOP1", "X")).substr(1), {}},  // not SVR_RESP
      {ServerResponse(Instance("SHOP1", "X")).substr(0, 20), {}},       // size beyond the datagram
      {"\x05", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseServerResponse(c.datagram), c.names) << c.datagram;
  }
}

TEST(ServerListTest, FilterSkipsEmptyLocalAndRepeatedNames) {
  // Names compare without regard to case and the first spelling wins, so "SHOP1" and "shop1" go
  // after "Shop1", and "BACK" goes after "Back". Empty names and "(local)" in any case, also after
  // a backslash, are dropped, and the rest keep their order.
  EXPECT_EQ(FilterServerNames({"", "(local)", "Shop1", "SHOP1", "x\\(Local)", "shop1\\POS", "Back",
                               "shop1", "BACK"}),
            (std::vector<std::string>{"Shop1", "shop1\\POS", "Back"}));
  EXPECT_TRUE(FilterServerNames({}).empty());
}

// A responder on loopback that answers CLNT_BCAST_EX with the given
// datagrams, on the test's io_context.
class FakeResponder {
 public:
  FakeResponder(asio::io_context& io, std::vector<std::string> answers)
      : socket_(io, udp::endpoint(asio::ip::address_v4::loopback(), 0)),
        answers_(std::move(answers)) {
    Receive();
  }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }
  const std::vector<std::string>& requests() const { return requests_; }

 private:
  void Receive() {
    // Each datagram is recorded and answered with every configured datagram, one after another, to
    // its sender; then the receive is armed again, and an error ends the loop.
    socket_.async_receive_from(asio::buffer(buffer_), sender_,
                               [this](const boost::system::error_code& ec, size_t n) {
                                 if (ec) return;
                                 requests_.emplace_back(buffer_.data(), n);
                                 for (const std::string& a : answers_) {
                                   socket_.send_to(asio::buffer(a), sender_);
                                 }
                                 Receive();
                               });
  }

  udp::socket socket_;
  std::vector<std::string> answers_;
  std::array<char, 512> buffer_{};
  // Filled by each receive with the address to answer, and used before the next receive overwrites
  // it.
  udp::endpoint sender_;
  std::vector<std::string> requests_;
};

// The names listed by a responder on loopback at `port`; none when the list
// never came.
std::optional<std::vector<std::string>> ListFromLoopback(asio::io_context& io,
                                                         std::uint16_t port) {
  ServerListOptions options;
  options.targets = {"127.0.0.1"};
  options.port = port;
  options.window = std::chrono::milliseconds(300);
  std::optional<std::vector<std::string>> names;
  EnumerateSqlServers(io, options, [&](std::vector<std::string> n) { names = std::move(n); });
  // The callback runs from the io_context, so the loop must be driven here; if it never fires
  // within RunUntil's bound, names stays empty and the caller gets nullopt.
  RunUntil(io, [&] { return names.has_value(); });
  return names;
}

TEST(ServerListTest, ListFromALoopbackResponderIsFiltered) {
  asio::io_context io;
  FakeResponder responder(
      io, {ServerResponse(Instance("SHOP1", "MSSQLSERVER") + Instance("SHOP1", "POS")),
           ServerResponse(Instance("(local)", "MSSQLSERVER")),
           ServerResponse(Instance("shop1", "MSSQLSERVER") + Instance("BACK", "MSSQLSERVER")),
           "garbage"});
  const std::optional<std::vector<std::string>> names = ListFromLoopback(io, responder.port());
  ASSERT_TRUE(names.has_value());
  // Of the four datagrams, "(local)" and the repeated "shop1" are filtered out and "garbage" gives
  // nothing, which leaves SHOP1, its POS instance and BACK in arrival order.
  EXPECT_EQ(*names, (std::vector<std::string>{"SHOP1", "SHOP1\\POS", "BACK"}));
  ASSERT_EQ(responder.requests().size(), 1u);
  // Exactly one request must arrive, and it must be the single byte 0x02.
  EXPECT_EQ(responder.requests()[0], std::string(1, '\x02'));
}

TEST(ServerListTest, UnknownTargetIsReportedAtOnce) {
  asio::io_context io;
  ServerListOptions options;
  // An empty host cannot be resolved, so the error must come from the call itself, before the
  // io_context ever runs.
  options.targets = {""};
  try {
    EnumerateSqlServers(io, options, [](std::vector<std::string>) {});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot list the SQL Servers"), std::string::npos);
  }
}

// The engine's own responder (a thread of its own) is found like any SQL
// Server on the network.
TEST(ServerListConcurrency, EngineResponderIsListed) {
  engine::tds::SsrpOptions ssrp;
  // Port 0 lets the system pick a free port, which port() then reports to the client.
  ssrp.port = 0;
  ssrp.server_name = "TILLHOST";
  ssrp.instance_name = "POS";
  engine::tds::SsrpResponder responder(ssrp);

  asio::io_context io;
  const std::optional<std::vector<std::string>> names = ListFromLoopback(io, responder.port());
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"TILLHOST\\POS"}));
}

}  // namespace
}  // namespace tillbase::directory
