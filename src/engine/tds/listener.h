// The engine's TDS listener: accepts TCP connections and serves each with a
// Session on a thread of its own.
//
// It listens on loopback unless told otherwise. An address beyond loopback
// needs ListenerOptions::allow_remote, and even then the listener refuses
// to start while "sa" can log in with an empty password: a database open
// to the network must not be open to anyone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/engine.h"

namespace tillbase::engine::tds {

struct ListenerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 1433;  // 0: a free port, see Listener::port()
  bool allow_remote = false;
  std::string server_name;  // what messages name; the engine's host name when empty
};

class Listener {
 public:
  // Binds and starts accepting. Throws std::runtime_error when the address
  // cannot be used or is refused (see above).
  Listener(std::shared_ptr<Engine> engine, ListenerOptions options);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  uint16_t port() const;
  std::string address() const;
  // Stops accepting, ends every connection and waits for their threads.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "host:port", "[v6]:port", "port" or "host" (port 1433) into its parts;
// throws std::invalid_argument on anything else.
void ParseListenAddress(const std::string& text, std::string* host, uint16_t* port);

}  // namespace tillbase::engine::tds
