/*
 * Answers SQL Server Resolution Protocol datagrams on a UDP socket that the SsrpResponder
 * constructor binds. The constructor fills in defaults, checks the address, binds, arms one
 * asynchronous receive and then starts a thread that runs the io_context. Each datagram goes
 * through SsrpAnswer, which builds the reply only from the options and the request bytes; a
 * non-empty reply is sent back to the sender. The receive handler re-arms itself, so the
 * io_context keeps work until Stop posts the socket's close onto that same thread, which ends the
 * pending receive as aborted and lets the thread be joined.
 */
#include "engine/tds/ssrp.h"

#include <unistd.h>

#include <boost/asio.hpp>
#include <stdexcept>
#include <thread>

#include "shared/ascii.h"

namespace tillbase::engine::tds {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr uint8_t kClientBroadcastEx = 0x02;
constexpr uint8_t kClientUnicastEx = 0x03;
constexpr uint8_t kClientUnicastInstance = 0x04;
constexpr uint8_t kServerResponse = 0x05;
constexpr size_t kMaxInstanceName = 32;

}  // namespace

std::string SsrpAnswer(const SsrpOptions& options, const std::string& request) {
  // An empty datagram has no kind byte to read, so it gets no answer.
  if (request.empty()) return {};
  const uint8_t kind = static_cast<uint8_t>(request[0]);
  if (kind == kClientUnicastInstance) {
    // The instance name, terminated by a zero byte (or the datagram's end).
    std::string name = request.substr(1, kMaxInstanceName + 1);
    // Example: bytes 04 'P' 'R' 'O' 'D' 00 give "PROD". If no zero byte is among the 33 copied,
    // the name stays 33 long and is refused below.
    const size_t zero = name.find('\0');
    if (zero != std::string::npos) name.resize(zero);
    if (name.size() > kMaxInstanceName || !EqualsNoCase(name, options.instance_name)) return {};
  } else if (kind != kClientBroadcastEx && kind != kClientUnicastEx) {
    return {};
  } else if (request.size() != 1) {
    return {};
  }
  const std::string data = "ServerName;" + options.server_name + ";InstanceName;" +
                           options.instance_name + ";IsClustered;No;Version;16.0.0.0;tcp;" +
                           std::to_string(options.tcp_port) + ";;";
  std::string out;
  out.push_back(static_cast<char>(kServerResponse));
  // The data length follows the kind byte in two bytes, low byte first.
  out.push_back(static_cast<char>(data.size() & 0xFF));
  out.push_back(static_cast<char>(data.size() >> 8));
  return out + data;
}

struct SsrpResponder::Impl {
  SsrpOptions options;
  asio::io_context io;
  udp::socket socket{io};
  udp::endpoint sender;
  char buffer[1024];
  std::thread thread;
  uint16_t port = 0;

  void Receive() {
    socket.async_receive_from(
        asio::buffer(buffer), sender, [this](boost::system::error_code ec, size_t n) {
          // Stop's close cancels the pending receive. Returning here without re-arming leaves the
          // io_context without work, so run() returns and the join can finish.
          if (ec == asio::error::operation_aborted) return;
          if (!ec) {
            const std::string answer = SsrpAnswer(options, std::string(buffer, n));
            if (!answer.empty()) {
              boost::system::error_code ignored;
              socket.send_to(asio::buffer(answer), sender, 0, ignored);
            }
          }
          // The receive is re-armed after any other error too, so one failed receive does not end
          // the responder.
          Receive();
        });
  }
};

std::string LocalServerName() {
  char host[256] = {0};
  // Passing one byte less than the buffer keeps the last byte zero, so the result stays terminated
  // even when the name fills the buffer.
  gethostname(host, sizeof host - 1);
  return host;
}

SsrpResponder::SsrpResponder(SsrpOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.server_name.empty()) impl_->options.server_name = LocalServerName();
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(impl_->options.address, ec);
  if (ec) throw std::runtime_error("Bad address '" + impl_->options.address + "'");
  if (!address.is_loopback() && !impl_->options.allow_remote) {
    throw std::runtime_error("The resolution responder answers beyond loopback (" +
                             impl_->options.address + ") only when remote connections are allowed");
  }
  const udp::endpoint endpoint(address, impl_->options.port);
  impl_->socket.open(endpoint.protocol());
  impl_->socket.bind(endpoint, ec);
  if (ec) {
    throw std::runtime_error("Cannot answer on UDP " + impl_->options.address + ":" +
                             std::to_string(impl_->options.port) + ": " + ec.message());
  }
  // The port is read back so that a configured port of 0 reports the one the system chose.
  impl_->port = impl_->socket.local_endpoint().port();
  impl_->Receive();
  // Receive is armed before the thread starts, so run() does not find the io_context empty and
  // return at once.
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

SsrpResponder::~SsrpResponder() { Stop(); }

uint16_t SsrpResponder::port() const { return impl_->port; }

void SsrpResponder::Stop() {
  // A second call, or the destructor after an explicit Stop, finds the thread already joined and
  // does nothing.
  if (!impl_->thread.joinable()) return;
  // The close runs on the io thread, which is the only thread using the socket while it runs.
  asio::post(impl_->io, [this] {
    boost::system::error_code ignored;
    impl_->socket.close(ignored);
  });
  impl_->thread.join();
}

}  // namespace tillbase::engine::tds
