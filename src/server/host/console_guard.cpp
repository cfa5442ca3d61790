/*
 * Enforces the console's access rules. Admit looks at where a request comes from, Authorized
 * checks its session cookie, and CheckSameOrigin checks that a state-changing request was sent by
 * the console's own page. Login creates a session, and Logout removes one. The sessions map (token
 * to last use) and the pause after a wrong password are shared across threads and read and written
 * only under mutex_, while the clock comes from the injected now_ so tests can set time. A session
 * exists only after a Login with the right password, and it lapses when Authorized finds it idle
 * too long or when Login evicts it to make room.
 */
#include "server/host/console_guard.h"

#include <sys/random.h>

#include <boost/json.hpp>
#include <cstdio>
#include <stdexcept>

#include "rpc/server_options.h"

namespace tillbase::host {
namespace {

// The host name of a Host header ("127.0.0.1:8211", "[::1]:8211",
// "localhost").
std::string HostName(std::string_view host) {
  if (host.starts_with('[')) {
    auto end = host.find(']');
    return std::string(host.substr(0, end == std::string_view::npos ? host.size() : end + 1));
  }
  return std::string(host.substr(0, host.find(':')));
}

std::string NewToken() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so it is called again for the rest until all
  // 32 are filled; an error ends the login with an exception instead of issuing a weak token.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) throw std::runtime_error("no random bytes for a console session");
    got += static_cast<std::size_t>(n);
  }
  std::string token;
  char hex[3];
  // Each byte becomes two lowercase hex digits, so a token is always 64 characters; hex holds the
  // two digits and the terminator.
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

std::string SessionCookie(const std::string& value, bool expire) {
  std::string cookie =
      std::string(kConsoleCookie) + "=" + value + "; Path=/console; HttpOnly; SameSite=Strict";
  // Max-Age=0 tells the browser to drop the cookie at once; Logout uses this with an empty value.
  if (expire) cookie += "; Max-Age=0";
  return cookie;
}

}  // namespace

rpc::HttpResponse ConsoleError(int status, const std::string& kind, const std::string& message) {
  rpc::HttpResponse response;
  response.status = status;
  response.body =
      boost::json::serialize(boost::json::object{{"error", kind}, {"message", message}}) + "\n";
  // no-store keeps browsers and proxies from caching an error answer.
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

ConsoleGuard::ConsoleGuard(std::string admin_password, Now now)
    : password_(std::move(admin_password)), now_(std::move(now)) {}

std::optional<rpc::HttpResponse> ConsoleGuard::Admit(const rpc::HttpRequest& request) const {
  // With a password configured, any peer is admitted here and Authorized does the checking
  // instead.
  if (PasswordRequired()) return std::nullopt;
  if (!rpc::IsLoopbackAddress(request.remote_address)) {
    return ConsoleError(403, "forbidden",
                        "the console answers only on this machine (loopback); configure "
                        "[CONSOLE] AdminPassword in CONFIG.INI to reach it from elsewhere");
  }
  if (!rpc::IsLoopbackAddress(HostName(request.Header("Host")))) {
    return ConsoleError(403, "forbidden",
                        "open the console under a loopback address, such as "
                        "http://127.0.0.1:<port>/console/");
  }
  return std::nullopt;
}

std::string ConsoleGuard::SessionOf(const rpc::HttpRequest& request) const {
  std::string_view cookies = request.Header("Cookie");
  const std::string name = std::string(kConsoleCookie) + "=";
  // Cookies are split on ';' with leading spaces trimmed, and the first one named kConsoleCookie
  // wins: "a=1; tillbase_console=ab" gives "ab". With no such cookie the result is empty.
  while (!cookies.empty()) {
    auto end = cookies.find(';');
    std::string_view part = cookies.substr(0, end);
    while (part.starts_with(' ')) part.remove_prefix(1);
    if (part.starts_with(name)) return std::string(part.substr(name.size()));
    if (end == std::string_view::npos) break;
    cookies.remove_prefix(end + 1);
  }
  return "";
}

bool ConsoleGuard::Authorized(const rpc::HttpRequest& request) {
  if (!PasswordRequired()) return true;
  const std::string token = SessionOf(request);
  if (token.empty()) return false;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return false;
  const auto now = now_();
  // A session unused for more than kSessionIdle is erased when next presented, so stale tokens
  // leave the map even if nobody logs out; a valid one gets its last-use time moved to now.
  if (now - it->second > kSessionIdle) {
    sessions_.erase(it);
    return false;
  }
  it->second = now;
  return true;
}

std::optional<rpc::HttpResponse> ConsoleGuard::CheckSameOrigin(
    const rpc::HttpRequest& request) const {
  // A header of its own: a page of another site cannot add it to a request
  // here without a preflight, which this server never approves.
  if (request.Header(kConsoleRequestHeader) != "1") {
    return ConsoleError(
        403, "cross_site",
        std::string("a console request must carry the header ") + kConsoleRequestHeader + ": 1");
  }
  std::string_view origin = request.Header("Origin");
  if (!origin.empty()) {
    std::string_view host = request.Header("Host");
    if (origin != "http://" + std::string(host) && origin != "https://" + std::string(host)) {
      return ConsoleError(403, "cross_site",
                          "the request comes from another site (" + std::string(origin) + ")");
    }
  }
  std::string_view site = request.Header("Sec-Fetch-Site");
  // "none" is a request the user started directly, such as a typed address; an absent header
  // (older clients) is let through.
  if (!site.empty() && site != "same-origin" && site != "none") {
    return ConsoleError(403, "cross_site", "the request comes from another site");
  }
  return std::nullopt;
}

rpc::HttpResponse ConsoleGuard::Login(const std::string& password) {
  if (!PasswordRequired()) {
    return rpc::HttpResponse{200, "{\"ok\":true}\n", "application/json", {}};
  }
  std::lock_guard lock(mutex_);
  const auto now = now_();
  // During the pause even the right password gets 429, so guesses are limited to one per
  // kLoginPause; each wrong one restarts the pause from now.
  if (now < paused_until_) {
    return ConsoleError(429, "too_many_attempts", "wait a moment before trying again");
  }
  if (!rpc::ConstantTimeEquals(password, password_)) {
    paused_until_ = now + kLoginPause;
    return ConsoleError(401, "wrong_password", "the administrator password is wrong");
  }
  // The map is full, so the session with the oldest last use is found by a linear scan (at most
  // kMaxSessions entries) and dropped before the new one is added.
  if (sessions_.size() >= kMaxSessions) {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->second < oldest->second) oldest = it;
    }
    sessions_.erase(oldest);
  }
  std::string token = NewToken();
  sessions_[token] = now;
  rpc::HttpResponse response{200, "{\"ok\":true}\n", "application/json", {}};
  response.headers.emplace_back("Set-Cookie", SessionCookie(token, false));
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

rpc::HttpResponse ConsoleGuard::Logout(const rpc::HttpRequest& request) {
  const std::string token = SessionOf(request);
  {
    std::lock_guard lock(mutex_);
    // Erasing a token that is absent, or empty, changes nothing, and the answer is 200 with an
    // expiring cookie either way.
    sessions_.erase(token);
  }
  rpc::HttpResponse response{200, "{\"ok\":true}\n", "application/json", {}};
  response.headers.emplace_back("Set-Cookie", SessionCookie("", true));
  return response;
}

}  // namespace tillbase::host
