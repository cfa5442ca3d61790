// The client side of the directory server: the server registers its alias
// there so that clients on the Internet can find it. One short TCP
// conversation per registration, in the ANSI code page, run asynchronously
// on the caller's io_context so that the main loop keeps serving while it
// waits. Also the host-name resolution the main window shows, and the list
// of SQL Servers that answer on the network (SQL Server Resolution
// Protocol), which the connection settings offer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace tillbase::directory {

// The directory server's TCP port.
inline constexpr std::uint16_t kDirectoryPort = 2828;
// How long an exchange waits for the connection and the reply together.
inline constexpr std::chrono::seconds kDefaultRegisterTimeout{10};

// The answers of a registration exchange. An empty answer means that no
// reply was obtained (unresolvable address, refused, reset, closed, timed
// out).
inline constexpr const char* kAnswerOk = "连接成功";
inline constexpr const char* kAnswerError = "连接错误";
inline constexpr const char* kAnswerRepeat = "服务器别名重复";
inline constexpr const char* kAnswerBadAddress = "服务器地址不正确";

// The first IPv4 address of the host, dotted ("%d.%d.%d.%d"). The empty
// name is this machine (its first IPv4 address, the one the main window
// shows); dotted text is itself; a name that cannot be resolved, or has no
// IPv4 address, gives "". Blocks for a name lookup: the main loop uses it
// only for the empty name and dotted text; RegisterServerAlias resolves
// asynchronously.
std::string ResolveHostAddress(const std::string& name);

// The registration request, as bytes of the ANSI code page:
// "{#Connect}{#N}" alias "{##N}{#P}" password "{##P}", alias and password
// inserted as they are. Raises CodePageError when the alias or the password
// holds a character the code page cannot represent.
std::string RegistrationRequest(const std::string& alias, const std::string& password);

// The answer for the bytes of the first read after the request, compared
// exactly: "{@OK}", "{@ERROR}", "{@REPEAT}", anything else (a reply cut in
// pieces too) is "服务器地址不正确".
std::string AnswerForReply(std::string_view reply);

// One registration exchange with the directory server at `address` (host
// name or dotted IPv4; "" is this machine, as ResolveHostAddress says).
// Resolves, connects to `port`, sends the request, takes the first read
// whole as the reply and closes the connection. Every socket error, the
// server closing without a reply, and the time-out (connection and reply
// together) end the exchange with the empty answer; nothing is reported.
// `done` runs exactly once, on io's thread, never inside this call.
// Exchanges may overlap: each has its own connection and answer.
// Raises CodePageError at once, before anything is sent, for an alias or a
// password the ANSI code page cannot represent.
void RegisterServerAlias(boost::asio::io_context& io, const std::string& address,
                         const std::string& alias, const std::string& password,
                         std::chrono::milliseconds timeout,
                         std::function<void(std::string answer)> done,
                         std::uint16_t port = kDirectoryPort);

// The SQL Server Resolution Protocol's UDP port.
inline constexpr std::uint16_t kSqlBrowserPort = 1434;

// Where the SQL Server list asks and how long it collects answers.
struct ServerListOptions {
  // Addresses (dotted IPv4 or host names) asked by unicast. Empty: the
  // limited broadcast address 255.255.255.255, as the list on a network does.
  std::vector<std::string> targets;
  std::uint16_t port = kSqlBrowserPort;
  // Answers arriving within this time after the request count.
  std::chrono::milliseconds window{std::chrono::seconds(2)};
};

// The server names of one SVR_RESP datagram, in its order: "SERVER" for
// the default instance (MSSQLSERVER), "SERVER\INSTANCE" for a named one.
// A datagram that is not a well-formed SVR_RESP gives no names.
std::vector<std::string> ParseServerResponse(std::string_view datagram);

// In order: skips empty names, names whose upper-case form contains
// "(LOCAL)", and names already taken (compared without regard to letter
// case; the first spelling stays).
std::vector<std::string> FilterServerNames(const std::vector<std::string>& reported);

// Sends CLNT_BCAST_EX (0x02) to the targets and collects the SVR_RESP
// answers for options.window; `done` gets the names, filtered by
// FilterServerNames (filtering again changes nothing), on io's thread.
// Raises std::runtime_error "Cannot list the SQL Servers: <reason>" at once
// when the request cannot be sent (no socket, no route, unresolvable
// target).
void EnumerateSqlServers(boost::asio::io_context& io, const ServerListOptions& options,
                         std::function<void(std::vector<std::string> names)> done);

}  // namespace tillbase::directory
