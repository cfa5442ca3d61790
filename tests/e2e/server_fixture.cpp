/*
 * Launches the server binary as a child process with a private environment, and captures its
 * stdout and stderr through nonblocking pipes. TestRoot builds a per-test directory tree and the
 * environment map. Spawn merges that map into the inherited environment, can hand over a listening
 * socket as descriptor 3, and execs the binary. RunToEnd drains both pipes until the child exits
 * or 30 seconds pass. RunningServer drains them until stdout shows the listening port, then keeps
 * the pipes for Ended, Signal and WaitForEnd, caching the wait status because a child can be
 * reaped only once.
 */
#include "e2e/server_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

// Read directly so Spawn can copy the parent's whole environment into the child's envp.
extern char** environ;

namespace tillbase::e2e {
namespace fs = std::filesystem;
namespace {

// Suffix that keeps two TestRoots made in the same process from sharing a directory; being atomic,
// concurrent constructors still get distinct numbers.
std::atomic<int> counter{0};

// Never blocks: returns on 0 (writer closed) or -1 (empty nonblocking pipe, or any error),
// appending everything read before that. It relies on Spawn having set O_NONBLOCK on the read
// ends.
void ReadAvailable(int fd, std::string& into) {
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) return;
    into.append(buffer, static_cast<size_t>(n));
  }
}

// What Spawn hands back: the child's pid and the parent's read ends of its stdout and stderr
// pipes, which the caller must close.
struct Child {
  pid_t pid;
  int out_fd;
  int err_fd;
};

Child Spawn(const TestRoot& root, const std::vector<std::string>& args, int activation_socket) {
  int out[2], err[2];
  // O_CLOEXEC keeps these pipe ends out of the exec'd program; dup2 onto 1 and 2 makes copies
  // without the flag, so only the standard streams survive exec.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Inherited entries under names the root controls are dropped so that the root's values, added
    // next, are the only ones the server sees.
    if (name == "TILLBASE_HOME" || name.rfind("XDG_", 0) == 0 || name.rfind("LISTEN_", 0) == 0 ||
        name == "PATH") {
      continue;
    }
    env_text.push_back(entry);
  }
  // Appended after the filtered entries; because the filter removed TILLBASE_HOME, XDG_*, LISTEN_*
  // and PATH, the root's values for those names cannot meet an inherited duplicate.
  for (const auto& [k, v] : root.Environment()) env_text.push_back(k + "=" + v);
  // argv[0] doubles as the execve path, and execve does not search PATH, so this must name the
  // binary directly.
  std::vector<std::string> argv_text{TILLBASE_SERVER_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Socket activation convention: the socket sits at descriptor 3, LISTEN_FDS=1, and LISTEN_PID
    // names the process that execs, which is this forked child, so getpid() here gives the right
    // value.
    if (activation_socket >= 0) {
      // dup2 of a descriptor onto itself changes nothing and leaves FD_CLOEXEC set, so when the
      // socket already is 3 the flag is cleared explicitly; otherwise the dup2 copy comes without
      // it.
      if (activation_socket == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else {
        ::dup2(activation_socket, 3);
      }
      env_text.push_back("LISTEN_PID=" + std::to_string(::getpid()));
      env_text.push_back("LISTEN_FDS=1");
    }
    // Built only after the last push_back, so the data() pointers into the strings cannot be
    // invalidated by vector growth.
    std::vector<char*> argv, envp;
    for (auto& s : argv_text) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err[0], F_SETFL, O_NONBLOCK);
  // Closing the parent's write ends above lets reads see EOF once the child exits; O_NONBLOCK lets
  // ReadAvailable return on an empty pipe.
  return {pid, out[0], err[0]};
}

}  // namespace

// Builds <TempDir>/e2e_<pid>_<n> from scratch: a leftover directory of that name is removed first,
// then home, run, config and data are created, run gets mode 0700, and a default CONFIG.INI is
// written.
TestRoot::TestRoot() {
  root_ = fs::path(::testing::TempDir()) /
          ("e2e_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  fs::remove_all(root_);
  for (const char* d : {"home", "run", "config", "data"}) fs::create_directories(root_ / d);
  ::chmod((root_ / "run").c_str(), 0700);
  // Defaults that a test replaces by calling WriteConfig again, which truncates the file.
  WriteConfig({{"DBServerName", "(local)"}, {"LoginName", "sa"}, {"WindowsSecurity", "False"}});
}

TestRoot::~TestRoot() {
  std::error_code ec;
  // Errors go into ec so that the destructor never throws.
  fs::remove_all(root_, ec);
}

std::map<std::string, std::string> TestRoot::Environment() const {
  // PATH is taken from the test process, with /usr/bin:/bin when it is unset, because Spawn strips
  // the inherited PATH.
  const char* path = std::getenv("PATH");
  std::map<std::string, std::string> env{{"XDG_RUNTIME_DIR", run_dir().string()},
                                         {"XDG_CONFIG_HOME", (root_ / "config").string()},
                                         {"XDG_DATA_HOME", (root_ / "data").string()},
                                         {"PATH", path != nullptr ? path : "/usr/bin:/bin"}};
  // Overrides are applied in name order over the base map: a value adds or replaces, nullopt
  // removes, so a test can drop even PATH or an XDG directory.
  for (const auto& [name, value] : overrides_) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  return env;
}

void TestRoot::SetEnvironment(const std::string& name, std::optional<std::string> value) {
  // Only recorded; later Environment() calls, and therefore later spawns, see it. A second call
  // for the same name replaces the first.
  overrides_[name] = std::move(value);
}

void TestRoot::WriteConfig(const std::map<std::string, std::string>& server_keys) const {
  // Rewrites the whole file, so keys from earlier calls are lost; lines end in CRLF and the
  // DATABASE section comes last.
  std::ofstream ini(home() / "CONFIG.INI", std::ios::trunc);
  ini << "[SERVER]\r\n";
  for (const auto& [k, v] : server_keys) ini << k << "=" << v << "\r\n";
  ini << "[DATABASE]\r\nDriver=embedded\r\n";
}

void TestRoot::InstallCompanion() const {
  // The script takes a nonblocking flock on a file in XDG_RUNTIME_DIR. A copy that cannot get the
  // lock exits at once without logging; the holder appends its first argument to companion.log and
  // sleeps 600 seconds, keeping the lock.
  fs::path script = home() / "Parlet";
  std::ofstream out(script);
  out << "#!/bin/sh\n"
      << "exec 9>\"$XDG_RUNTIME_DIR/KeppaCRMServer\"\n"
      << "flock -n 9 || exit 0\n"
      << "printf '%s\\n' \"$1\" >> '" << (root_ / "companion.log").string() << "'\n"
      << "exec sleep 600\n";
  // Closed before chmod so the script is fully written before anything can run it.
  out.close();
  ::chmod(script.c_str(), 0755);
}

std::vector<std::string> TestRoot::CompanionLog() const {
  std::ifstream in(root_ / "companion.log");
  std::vector<std::string> lines;
  // A missing log gives an empty vector, since getline fails at once on the unopened stream.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Finished RunToEnd(const TestRoot& root, const std::vector<std::string>& args) {
  // Polls instead of blocking in waitpid so the pipes keep draining; a child that filled a pipe
  // buffer would otherwise stall before exiting.
  Child child = Spawn(root, args, -1);
  Finished result;
  int status = 0;
  // After 30 seconds the child is killed with SIGKILL and reaped, and exit_code comes out as -1.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    ReadAvailable(child.out_fd, result.out);
    ReadAvailable(child.err_fd, result.err);
    pid_t r = ::waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      break;
    }
    // Waits up to 20 ms for output; a timeout or EOF readiness simply loops back to the next drain
    // and waitpid check.
    pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
    ::poll(fds, 2, 20);
  }
  // Catches output written between the last read and the exit.
  ReadAvailable(child.out_fd, result.out);
  ReadAvailable(child.err_fd, result.err);
  ::close(child.out_fd);
  ::close(child.err_fd);
  // Death by a signal, the timeout kill included, maps to -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

RunningServer::RunningServer(const TestRoot& root, const std::vector<std::string>& args,
                             int activation_socket) {
  Child child = Spawn(root, args, activation_socket);
  pid_ = child.pid;
  out_fd_ = child.out_fd;
  err_fd_ = child.err_fd;
  static const std::regex kListening(R"(listening on http://[^ ]*:(\d+))");
  bool found = Eventually([&] {
    ReadAvailable(out_fd_, out_);
    ReadAvailable(err_fd_, err_);
    std::smatch m;
    if (std::regex_search(out_, m, kListening)) {
      port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
      return true;
    }
    // An exited child ends the wait early; found is then true but port_ stays 0, which the check
    // below turns into the error carrying the output.
    return Ended();
  });
  if (!found || port_ == 0) {
    throw std::runtime_error("the server did not start: out=" + out_ + " err=" + err_);
  }
}

RunningServer::~RunningServer() {
  // Only a child not yet reaped is killed and waited for; a cached status_ means waitpid already
  // succeeded and must not be repeated.
  if (!Ended()) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ::close(out_fd_);
  ::close(err_fd_);
}

bool RunningServer::Ended() {
  // Caches the wait status because a pid can be reaped only once; every later call answers from
  // status_ without calling waitpid.
  if (status_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_.has_value();
}

// Leaves status_ untouched; the outcome is seen through Ended or WaitForEnd.
void RunningServer::Signal(int signal) { ::kill(pid_, signal); }

Finished RunningServer::WaitForEnd() {
  // Drains both pipes within Eventually's 20-second bound; on timeout the child is killed and
  // reaped, that status is cached, and -1 is reported with the output gathered so far.
  Eventually([&] {
    ReadAvailable(out_fd_, out_);
    ReadAvailable(err_fd_, err_);
    return Ended();
  });
  if (!Ended()) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
    return {-1, out_, err_};
  }
  // Picks up output written after the last drain inside the wait.
  ReadAvailable(out_fd_, out_);
  ReadAvailable(err_fd_, err_);
  return {WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1, out_, err_};
}

int ListeningSocket(std::uint16_t& port) {
  // Binding port 0 on loopback lets the kernel pick a free port, which getsockname reads back into
  // port. The returned close-on-exec descriptor belongs to the caller and can be passed to
  // RunningServer as activation_socket.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0) {
    throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
  }
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace tillbase::e2e
