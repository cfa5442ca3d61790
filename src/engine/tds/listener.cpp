/*
 * Runs the TDS listener. The constructor checks the address and binds, listens and starts one
 * io_context thread that serves a chain of asynchronous accepts. An address beyond loopback is
 * refused unless remote connections are allowed and "sa" cannot log in with an empty password.
 * Each accepted socket becomes a Client whose own thread runs a Session over a SocketStream, with
 * a receive time-out that lasts until the session reports a login. Finished clients are joined by
 * Reap on the next accept, under the mutex that also guards stopped. Stop closes the acceptor on
 * the io thread, joins that thread, then shuts down and joins every remaining client.
 */
#include "engine/tds/listener.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/tds/session.h"
#include "engine/tds/ssrp.h"

namespace tillbase::engine::tds {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The connection's socket, read and written with plain system calls: the
// reader and the worker use it from two threads at once (one reading, one
// writing), and a receive time-out must end a blocked read, which Asio's
// synchronous reads would wait out.
class SocketStream : public Stream {
 public:
  // Keeps only the descriptor, so the tcp::socket must outlive the stream; the Client that owns
  // the socket is kept alive by the client thread's own shared_ptr.
  explicit SocketStream(tcp::socket& socket) : fd_(socket.native_handle()) {}

  size_t ReadSome(char* data, size_t n) override {
    for (;;) {
      // A result of 0 is an orderly close, which the session's reader takes as end of input. EINTR
      // retries the read. EAGAIN or EWOULDBLOCK is what recv reports when SO_RCVTIMEO expires, so
      // it is turned into the login time-out error.
      const ssize_t got = ::recv(fd_, data, n, 0);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) throw std::runtime_error("login time-out");
      throw std::runtime_error(std::strerror(errno));
    }
  }

  void WriteAll(std::string_view data) override {
    size_t at = 0;
    while (at < data.size()) {
      // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
      // Partial sends advance at until every byte is out. Any result of zero or below, other than
      // EINTR, throws with errno's text.
      const ssize_t sent = ::send(fd_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) throw std::runtime_error(std::strerror(errno));
      at += static_cast<size_t>(sent);
    }
  }

  // The descriptor stays open (the listener closes it after the thread
  // ends), so shutting it down from another thread is safe.
  void Shutdown() override { ::shutdown(fd_, SHUT_RDWR); }

  // A client has kLoginSeconds to log in; a logged-in one may stay idle.
  void LimitHandshake() { SetReceiveTimeout(kLoginSeconds); }
  // A zero timeval removes the limit, so after login a receive may wait for as long as it takes.
  void LoggedIn() override { SetReceiveTimeout(0); }

 private:
  static constexpr int kLoginSeconds = 60;

  void SetReceiveTimeout(int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  const int fd_;
};

// One accepted connection: its socket, the thread serving it, and done. The thread sets done as
// its last step, so Reap joins only threads that have already left their session.
struct Client {
  explicit Client(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::thread thread;
  std::atomic<bool> done{false};
};

}  // namespace

void ParseListenAddress(const std::string& text, std::string* host, uint16_t* port) {
  std::string h = text;
  std::string p;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos)
      throw std::invalid_argument("Bad listen address '" + text + "'");
    // For "[::1]" close is 4, so the host is the 3 characters between the brackets. "[::1]:"
    // leaves p empty and so gets port 1433.
    h = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') throw std::invalid_argument("Bad listen address '" + text + "'");
      p = text.substr(close + 2);
    }
  } else if (text.find_first_not_of("0123456789") == std::string::npos && !text.empty()) {
    h = "127.0.0.1";
    p = text;
  } else {
    const size_t colon = text.rfind(':');
    // Splits only when there is exactly one colon, so a bare IPv6 address is never cut at one of
    // its own colons.
    if (colon != std::string::npos && text.find(':') == colon) {
      h = text.substr(0, colon);
      p = text.substr(colon + 1);
    }
  }
  if (h.empty()) h = "127.0.0.1";
  *port = 1433;
  if (!p.empty()) {
    // The length test keeps stoi from overflowing before the range test runs. "99999" passes the
    // length test and fails against 65535, "123456" fails on length, and "0" is accepted.
    if (p.find_first_not_of("0123456789") != std::string::npos || p.size() > 5 ||
        std::stoi(p) > 65535) {
      throw std::invalid_argument("Bad port in listen address '" + text + "'");
    }
    *port = static_cast<uint16_t>(std::stoi(p));
  }
  *host = h;
}

struct Listener::Impl {
  std::shared_ptr<Engine> engine;
  ListenerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::mutex mutex;  // guards clients and stopped
  std::list<std::shared_ptr<Client>> clients;
  bool stopped = false;
  uint16_t port = 0;

  void Accept() {
    // Each completion queues the next accept, so at most one accept is pending at a time. An
    // error, which is what closing the acceptor in Stop produces, ends the chain, and io.run can
    // then return.
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;  // closed by Stop
      boost::system::error_code ignored;
      // Turns off Nagle so that small response packets go out at once. A failure here is ignored.
      socket.set_option(tcp::no_delay(true), ignored);
      auto client = std::make_shared<Client>(std::move(socket));
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Finished clients are joined on each new connection, so the list holds only live clients
        // plus those that ended since the last accept.
        Reap();
        // After Stop no client is added. The socket closes when the local shared_ptr goes, and the
        // chain is not re-armed.
        if (stopped) return;
        clients.push_back(client);
        client->thread = std::thread([this, client] {
          SocketStream stream(client->socket);
          stream.LimitHandshake();
          SessionOptions session_options;
          session_options.server_name = options.server_name;
          try {
            Session session(engine, stream, session_options);
            session.Run();
          } catch (const std::exception&) {
            // The engine refused before the session could answer; the
            // connection just ends.
          }
          // Shut down before done is set, so the peer sees the end. The descriptor itself closes
          // only when the Client is destroyed, after Reap or Stop has joined this thread.
          stream.Shutdown();
          client->done.store(true);
        });
      }
      Accept();
    });
  }

  // Joins the threads of clients that have left. Under mutex.
  void Reap() {
    for (auto it = clients.begin(); it != clients.end();) {
      if ((*it)->done.load()) {
        (*it)->thread.join();
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
  }
};

Listener::Listener(std::shared_ptr<Engine> engine, ListenerOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->engine = std::move(engine);
  impl_->options = std::move(options);
  if (impl_->options.server_name.empty()) impl_->options.server_name = LocalServerName();
  boost::system::error_code ec;
  // make_address parses an IP literal only, so a host name such as "localhost" is rejected here.
  const asio::ip::address address = asio::ip::make_address(impl_->options.address, ec);
  if (ec) throw std::runtime_error("Bad listen address '" + impl_->options.address + "'");
  if (!address.is_loopback()) {
    if (!impl_->options.allow_remote) {
      throw std::runtime_error("The TDS listener listens beyond loopback (" +
                               impl_->options.address +
                               ") only when remote connections are allowed");
    }
    // Tries "sa" with an empty password. An EngineError from Connect means that login was refused,
    // which is the only outcome that lets a non-loopback listener start.
    bool open_sa = false;
    try {
      ConnectOptions sa;
      sa.login = "sa";
      sa.password = "";
      impl_->engine->Connect(sa);
      open_sa = true;
    } catch (const EngineError&) {
    }
    if (open_sa) {
      throw std::runtime_error(
          "The TDS listener refuses remote connections while sa has an empty password");
    }
  }
  tcp::endpoint endpoint(address, impl_->options.port);
  impl_->acceptor.open(endpoint.protocol());
  // SO_REUSEADDR lets a restarted listener bind a port whose earlier connections are still in
  // TIME_WAIT.
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint, ec);
  if (ec) {
    throw std::runtime_error("Cannot listen on " + impl_->options.address + ":" +
                             std::to_string(impl_->options.port) + ": " + ec.message());
  }
  impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("Cannot listen: " + ec.message());
  // Read back from the acceptor, so a requested port 0 reports the port the system chose.
  impl_->port = impl_->acceptor.local_endpoint().port();
  // The first accept is queued before run starts; with no pending work, io.run would return at
  // once.
  impl_->Accept();
  impl_->accept_thread = std::thread([this] { impl_->io.run(); });
}

Listener::~Listener() { Stop(); }

uint16_t Listener::port() const { return impl_->port; }

std::string Listener::address() const { return impl_->options.address; }

void Listener::Stop() {
  // A second call, such as the destructor after an explicit Stop, returns here because the joined
  // thread is no longer joinable.
  if (!impl_->accept_thread.joinable()) return;
  // The acceptor is closed on the io thread so the close cannot race the accept handler. The
  // pending accept then completes with an error and run returns.
  asio::post(impl_->io, [this] {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
  });
  impl_->accept_thread.join();
  std::list<std::shared_ptr<Client>> clients;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopped = true;
    // Taking the list under the mutex lets the client threads be shut down and joined without
    // holding the lock.
    clients.swap(impl_->clients);
  }
  // Shutting down every socket first ends each blocked recv, so each session leaves its loop and
  // the joins below do not wait on idle clients.
  for (auto& c : clients) ::shutdown(c->socket.native_handle(), SHUT_RDWR);
  for (auto& c : clients) c->thread.join();
}

}  // namespace tillbase::engine::tds
