// One client connection of the TDS listener: the login handshake, then
// requests (SQL batches, RPC calls, transaction manager requests) run on
// one engine connection, and attention (cancel) from the client.
//
// Threads: Run() reads the client's messages on the calling thread and
// hands requests to a thread of the session's own, which runs them and
// writes the answers, so that an attention can interrupt a running request
// (Connection::Cancel is the one call another thread may make). Both end
// before Run() returns.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace tillbase::engine::tds {

// The byte stream to one client.
class Stream {
 public:
  virtual ~Stream() = default;
  // Up to n bytes; 0 when the client has closed. Throws on failure.
  virtual size_t ReadSome(char* data, size_t n) = 0;
  // Writes everything; throws on failure.
  virtual void WriteAll(std::string_view data) = 0;
  // Ends the connection in both directions; a blocked ReadSome returns.
  // Called from the session's worker while Run() may be reading.
  virtual void Shutdown() = 0;
  // The client has logged in: a time limit on the handshake ends here.
  virtual void LoggedIn() {}
};

struct SessionOptions {
  std::string server_name;  // what ERROR and INFO tokens name
  int command_timeout = 0;  // seconds per request; 0: no limit
  // When the client closes: false interrupts the running request and drops
  // the ones not started (nobody is left to read their answers); true runs
  // them to their end (a stream that closes right after its requests).
  bool finish_after_close = false;
};

class Session {
 public:
  Session(std::shared_ptr<Engine> engine, Stream& stream, SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Serves the client until it leaves, breaks the protocol (answered with
  // an error before the connection ends) or the stream fails.
  void Run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tillbase::engine::tds
