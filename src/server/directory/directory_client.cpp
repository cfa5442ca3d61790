#include "server/directory/directory_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <memory>

#include "server/session/host_address.h"
#include "shared/codepage.h"

namespace tillbase::directory {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string ResolveHostAddress(const std::string& name) {
  if (name.empty()) {
    // This machine: its first IPv4 address, the one a client on the network
    // reaches (loopback only when there is no other).
    const std::vector<std::string> own = session::HostIpv4Addresses();
    return own.empty() ? std::string() : own.front();
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  std::string text;
  if (found->ai_addr != nullptr && found->ai_addr->sa_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const auto* b = reinterpret_cast<const unsigned char*>(&sin->sin_addr.s_addr);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    text = buffer;
  }
  ::freeaddrinfo(found);
  return text;
}

std::string RegistrationRequest(const std::string& alias, const std::string& password) {
  return Utf8ToAnsi("{#Connect}{#N}" + alias + "{##N}{#P}" + password + "{##P}");
}

std::string AnswerForReply(std::string_view reply) {
  if (reply == "{@OK}") return kAnswerOk;
  if (reply == "{@ERROR}") return kAnswerError;
  if (reply == "{@REPEAT}") return kAnswerRepeat;
  return kAnswerBadAddress;
}

namespace {

// One registration conversation: its own socket, timer and answer. The
// handlers hold it alive; Finish runs `done` once and closes everything, so
// the handlers still queued see the exchange finished and do nothing.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(asio::io_context& io, std::string request, std::uint16_t port,
           std::function<void(std::string)> done)
      : io_(io),
        resolver_(io),
        socket_(io),
        timer_(io),
        request_(std::move(request)),
        port_(port),
        done_(std::move(done)) {}

  void Start(const std::string& address, std::chrono::milliseconds timeout) {
    auto self = shared_from_this();
    if (timeout.count() > 0) {
      timer_.expires_after(timeout);
      timer_.async_wait([self](const boost::system::error_code& ec) {
        if (!ec) self->Finish({});
      });
    }
    boost::system::error_code ec;
    const asio::ip::address_v4 dotted = asio::ip::make_address_v4(address, ec);
    if (!ec) {
      Connect(tcp::endpoint(dotted, port_));
      return;
    }
    if (address.empty()) {
      // This machine; reading the interfaces does not wait on the network.
      const std::string own = ResolveHostAddress("");
      if (own.empty()) {
        asio::post(io_, [self] { self->Finish({}); });
        return;
      }
      Connect(tcp::endpoint(asio::ip::make_address_v4(own), port_));
      return;
    }
    resolver_.async_resolve(
        tcp::v4(), address, std::to_string(port_),
        [self](const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
          if (self->finished_) return;
          if (ec || results.empty()) return self->Finish({});
          self->Connect(results.begin()->endpoint());
        });
  }

 private:
  void Connect(const tcp::endpoint& endpoint) {
    auto self = shared_from_this();
    socket_.async_connect(endpoint, [self](const boost::system::error_code& ec) {
      if (self->finished_) return;
      if (ec) return self->Finish({});
      self->Send();
    });
  }

  void Send() {
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(request_),
                      [self](const boost::system::error_code& ec, std::size_t) {
                        if (self->finished_) return;
                        if (ec) return self->Finish({});
                        self->Receive();
                      });
  }

  // The first read is the reply, taken whole: a reply that arrives in
  // pieces is judged by its first piece.
  void Receive() {
    auto self = shared_from_this();
    socket_.async_read_some(
        asio::buffer(buffer_), [self](const boost::system::error_code& ec, std::size_t n) {
          if (self->finished_) return;
          // The server closed without a reply, or the connection failed.
          if (ec || n == 0) return self->Finish({});
          self->Finish(AnswerForReply(std::string_view(self->buffer_.data(), n)));
        });
  }

  void Finish(std::string answer) {
    if (finished_) return;
    finished_ = true;
    // Errors while closing change nothing of the answer: swallowed.
    boost::system::error_code ignored;
    timer_.cancel();
    resolver_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    auto done = std::move(done_);
    if (done) done(std::move(answer));
  }

  asio::io_context& io_;
  tcp::resolver resolver_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::string request_;
  std::uint16_t port_;
  std::function<void(std::string)> done_;
  std::array<char, 4096> buffer_{};
  bool finished_ = false;
};

}  // namespace

void RegisterServerAlias(asio::io_context& io, const std::string& address, const std::string& alias,
                         const std::string& password, std::chrono::milliseconds timeout,
                         std::function<void(std::string answer)> done, std::uint16_t port) {
  // Before anything is sent: a text the code page cannot carry is the
  // caller's error, not a silent failure of the exchange.
  std::string request = RegistrationRequest(alias, password);
  auto exchange = std::make_shared<Exchange>(io, std::move(request), port, std::move(done));
  exchange->Start(address, timeout);
}

}  // namespace tillbase::directory
