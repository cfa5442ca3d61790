// Who may use the web console. Without an administrator password it answers
// only on loopback: the peer must be a loopback address and the page must
// have been opened under a loopback name (so that a web page whose name was
// rebound to 127.0.0.1 gets nothing). With a password any peer may open the
// page, and everything beyond the page itself and the login needs a session
// of a successful login (a cookie). Requests that change something must
// also come from the console's own page: they carry a header that other
// sites cannot send without the server's consent, and a foreign Origin is
// refused. Any thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "rpc/http_message.h"

namespace tillbase::host {

inline constexpr const char* kConsoleRequestHeader = "X-Tillbase-Console";
inline constexpr const char* kConsoleCookie = "tillbase_console";

class ConsoleGuard {
 public:
  using Clock = std::chrono::steady_clock;
  // A login stays valid this long after it was last used.
  static constexpr std::chrono::hours kSessionIdle{8};
  // At most this many logins are kept; the least recently used goes first.
  static constexpr std::size_t kMaxSessions = 32;
  // After a wrong password, further attempts are refused this long.
  static constexpr std::chrono::seconds kLoginPause{1};

  using Now = std::function<Clock::time_point()>;
  explicit ConsoleGuard(std::string admin_password, Now now = Clock::now);

  bool PasswordRequired() const { return !password_.empty(); }

  // nullopt when the peer may reach the console at all; otherwise the
  // refusal to send.
  std::optional<rpc::HttpResponse> Admit(const rpc::HttpRequest& request) const;
  // True when the request may use the console's data and actions: no
  // password is configured, or it carries a valid session. Refreshes it.
  bool Authorized(const rpc::HttpRequest& request);
  // nullopt when a state-changing request comes from the console's page.
  std::optional<rpc::HttpResponse> CheckSameOrigin(const rpc::HttpRequest& request) const;

  // Checks the password (in time that does not depend on where it differs).
  // The answer: 200 with the session cookie, 401 for a wrong password, 429
  // while attempts are paused.
  rpc::HttpResponse Login(const std::string& password);
  // Ends the request's session; answers with an expired cookie.
  rpc::HttpResponse Logout(const rpc::HttpRequest& request);

 private:
  std::string SessionOf(const rpc::HttpRequest& request) const;

  const std::string password_;
  const Now now_;
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> sessions_;  // token -> last use
  Clock::time_point paused_until_{};
};

// A JSON answer {"error": kind, "message": message}.
rpc::HttpResponse ConsoleError(int status, const std::string& kind, const std::string& message);

}  // namespace tillbase::host
