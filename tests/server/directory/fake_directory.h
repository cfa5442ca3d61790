// A directory server on loopback for the client's tests, on the test's own
// io_context: it reads one whole request per connection, answers as the
// test says and notes what the client did afterwards.
#pragma once

#include <boost/asio.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tillbase::directory::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// How one connection is answered.
struct Reply {
  std::string bytes;         // written at once; nothing when empty
  bool close_after = false;  // close the connection after writing
};

class FakeDirectory {
 public:
  // `answer` gets the request's bytes. `hold_until` requests: the replies
  // wait until that many requests have arrived (overlapping exchanges).
  FakeDirectory(asio::io_context& io, std::function<Reply(const std::string&)> answer,
                int hold_until = 1)
      : io_(io),
        acceptor_(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        answer_(std::move(answer)),
        hold_until_(hold_until) {
    Accept();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  const std::vector<std::string>& requests() const { return requests_; }
  // Connections the client closed after it got a reply.
  int closed_by_client() const { return closed_by_client_; }

 private:
  struct Connection {
    explicit Connection(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::string request;
    std::array<char, 1024> buffer{};
  };

  void Accept() {
    auto conn = std::make_shared<Connection>(io_);
    acceptor_.async_accept(conn->socket, [this, conn](const boost::system::error_code& ec) {
      if (ec) return;
      ReadRequest(conn);
      Accept();
    });
  }

  // The request has no terminator of its own; it ends with "{##P}".
  void ReadRequest(const std::shared_ptr<Connection>& conn) {
    conn->socket.async_read_some(
        asio::buffer(conn->buffer), [this, conn](const boost::system::error_code& ec, size_t n) {
          if (ec) return;
          conn->request.append(conn->buffer.data(), n);
          const std::string end = "{##P}";
          if (conn->request.size() < end.size() ||
              conn->request.compare(conn->request.size() - end.size(), end.size(), end) != 0) {
            return ReadRequest(conn);
          }
          requests_.push_back(conn->request);
          waiting_.push_back(conn);
          if (static_cast<int>(requests_.size()) < hold_until_) return;
          for (auto& c : waiting_) Answer(c);
          waiting_.clear();
        });
  }

  void Answer(const std::shared_ptr<Connection>& conn) {
    const Reply reply = answer_(conn->request);
    if (!reply.bytes.empty()) {
      boost::system::error_code ec;
      asio::write(conn->socket, asio::buffer(reply.bytes), ec);
    }
    if (reply.close_after) {
      boost::system::error_code ignored;
      conn->socket.close(ignored);
      return;
    }
    WaitForClose(conn);
  }

  void WaitForClose(const std::shared_ptr<Connection>& conn) {
    conn->socket.async_read_some(asio::buffer(conn->buffer),
                                 [this, conn](const boost::system::error_code& ec, size_t) {
                                   if (ec == asio::error::eof) {
                                     ++closed_by_client_;
                                   } else if (!ec) {
                                     WaitForClose(conn);
                                   }
                                 });
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  std::function<Reply(const std::string&)> answer_;
  int hold_until_;
  std::vector<std::string> requests_;
  std::vector<std::shared_ptr<Connection>> waiting_;
  int closed_by_client_ = 0;
};

// Runs io until `done` holds or a generous bound passes (a hung exchange
// fails the test instead of hanging it).
inline bool RunUntil(asio::io_context& io, const std::function<bool()>& done) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  io.restart();
  while (!done() && std::chrono::steady_clock::now() < bound) {
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace tillbase::directory::testing
