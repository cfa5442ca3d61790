/*
 * Lists the SQL Servers that answer the SQL Server Resolution Protocol. EnumerateSqlServers
 * resolves the targets (or uses the limited broadcast address), opens one UDP socket with
 * broadcast allowed, sends each target a one-byte request, and only then starts a Listing on that
 * socket. The Listing keeps itself alive through its pending handlers and re-arms a receive after
 * every datagram, adding the names that ParseServerResponse finds. Only its timer ends the
 * collection: Finish closes the socket and hands FilterServerNames of everything gathered to
 * `done`, once. Failures before Start throw instead, and `done` never runs.
 */
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <stdexcept>

#include "server/directory/directory_client.h"
#include "shared/ascii.h"
#include "shared/codepage.h"

namespace tillbase::directory {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr unsigned char kClientBroadcastEx = 0x02;
constexpr unsigned char kServerResponse = 0x05;

// "key;value;key;value;..." of one instance.
std::string ValueOf(const std::vector<std::string>& fields, std::string_view key) {
  // Steps over key/value pairs, and the first matching key wins; a trailing key without a value is
  // ignored. For fields {"ServerName","HOST","InstanceName","SQLEXPRESS"}, key "instancename"
  // gives "SQLEXPRESS".
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    if (EqualsNoCase(fields[i], key)) return fields[i + 1];
  }
  return {};
}

// Always returns at least one part, and adjacent separators give empty parts: "a;;" split at ";;"
// gives {"a",""}, and empty text gives {""}.
std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// Collects the answers of one request until its window closes.
class Listing : public std::enable_shared_from_this<Listing> {
 public:
  Listing(asio::io_context& io, std::function<void(std::vector<std::string>)> done)
      : socket_(io), timer_(io), done_(std::move(done)) {}

  udp::socket& socket() { return socket_; }

  void Start(std::chrono::milliseconds window) {
    auto self = shared_from_this();
    timer_.expires_after(window);
    // The wait's error code is ignored, so any completion of the wait ends the listing.
    timer_.async_wait([self](const boost::system::error_code&) { self->Finish(); });
    Receive();
  }

 private:
  void Receive() {
    auto self = shared_from_this();
    socket_.async_receive_from(
        asio::buffer(buffer_), sender_, [self](const boost::system::error_code& ec, std::size_t n) {
          // After Finish, the receive still pending completes aborted or sees finished_, and the
          // loop stops without re-arming.
          if (self->finished_ || ec == asio::error::operation_aborted) return;
          // Other errors (an ICMP "port unreachable" of a unicast target)
          // concern one target; the others may still answer.
          if (!ec) {
            for (std::string& name : ParseServerResponse(std::string_view(self->buffer_.data(), n)))
              self->names_.push_back(std::move(name));
          }
          // Re-armed after errors too, so one unreachable target does not end the listing.
          self->Receive();
        });
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
    auto done = std::move(done_);
    // `done` is moved out before the call, so a second Finish finds nothing to run.
    if (done) done(FilterServerNames(names_));
  }

  udp::socket socket_;
  asio::steady_timer timer_;
  udp::endpoint sender_;
  std::array<char, 65536> buffer_{};
  std::vector<std::string> names_;
  std::function<void(std::vector<std::string>)> done_;
  bool finished_ = false;
};

}  // namespace

std::vector<std::string> ParseServerResponse(std::string_view datagram) {
  // Byte 0 is the type, and bytes 1 and 2 hold the payload length, low byte first: 05 10 00
  // announces 16 bytes.
  if (datagram.size() < 3 || static_cast<unsigned char>(datagram[0]) != kServerResponse) return {};
  const std::size_t size = static_cast<unsigned char>(datagram[1]) |
                           (static_cast<std::size_t>(static_cast<unsigned char>(datagram[2])) << 8);
  // The earlier size check keeps the subtraction from wrapping; bytes past the announced length
  // are ignored.
  if (size > datagram.size() - 3) return {};
  std::string data;
  try {
    data = AnsiToUtf8(datagram.substr(3, size));
  } catch (const CodePageError&) {
    return {};  // not text of this code page: not an answer we can show
  }
  std::vector<std::string> names;
  // Instances are separated by ";;"; each is a list of "key;value" pairs.
  for (const std::string& instance : Split(data, ";;")) {
    if (instance.empty()) continue;
    const std::vector<std::string> fields = Split(instance, ";");
    const std::string server = ValueOf(fields, "ServerName");
    const std::string name = ValueOf(fields, "InstanceName");
    if (server.empty()) continue;
    // The default instance shows as the bare server name; HOST with SQLEXPRESS becomes
    // "HOST\SQLEXPRESS".
    if (name.empty() || AsciiUpper(name) == "MSSQLSERVER") {
      names.push_back(server);
    } else {
      names.push_back(server + "\\" + name);
    }
  }
  return names;
}

std::vector<std::string> FilterServerNames(const std::vector<std::string>& reported) {
  std::vector<std::string> out;
  std::vector<std::string> taken;  // upper-case forms of `out`
  for (const std::string& name : reported) {
    if (name.empty()) continue;
    const std::string upper = AsciiUpper(name);
    // The upper-case form is tested, so "(local)" in any letter case is dropped.
    if (upper.find("(LOCAL)") != std::string::npos) continue;
    bool seen = false;
    for (const std::string& t : taken) seen = seen || t == upper;
    if (seen) continue;
    taken.push_back(upper);
    out.push_back(name);
  }
  return out;
}

void EnumerateSqlServers(asio::io_context& io, const ServerListOptions& options,
                         std::function<void(std::vector<std::string> names)> done) {
  auto fail = [](const std::string& reason) {
    return std::runtime_error("Cannot list the SQL Servers: " + reason);
  };
  std::vector<udp::endpoint> targets;
  if (options.targets.empty()) {
    targets.emplace_back(asio::ip::address_v4::broadcast(), options.port);
  }
  for (const std::string& target : options.targets) {
    const std::string address = ResolveHostAddress(target);
    // An empty target is refused here, because ResolveHostAddress("") would stand for this
    // machine.
    if (target.empty() || address.empty()) throw fail("unknown host '" + target + "'");
    targets.emplace_back(asio::ip::make_address_v4(address), options.port);
  }
  auto listing = std::make_shared<Listing>(io, std::move(done));
  boost::system::error_code ec;
  listing->socket().open(udp::v4(), ec);
  if (!ec) listing->socket().set_option(asio::socket_base::broadcast(true), ec);
  if (ec) throw fail(ec.message());
  const std::string request(1, static_cast<char>(kClientBroadcastEx));
  for (const udp::endpoint& target : targets) {
    // Sends block; a failure part-way through throws before Start, so the targets already asked go
    // unheard.
    listing->socket().send_to(asio::buffer(request), target, 0, ec);
    if (ec) throw fail(target.address().to_string() + ": " + ec.message());
  }
  listing->Start(options.window);
}

}  // namespace tillbase::directory
