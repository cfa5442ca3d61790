// The TDS listener: the wire codec and request parsers on their own, then a
// listener on loopback reached by raw sockets (login, malformed packets,
// attention) and by FreeTDS's tsql.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/tds/listener.h"
#include "engine/tds/requests.h"
#include "engine/tds/ssrp.h"
#include "engine/tds/tokens.h"
#include "engine/tds/values.h"
#include "engine/tds/wire.h"
#include "support/command.h"

namespace tillbase::engine::tds {
namespace {

// ---- codec and parsers -----------------------------------------------------------

// A value written as a column value of its type reads back as the same
// value when sent as an RPC parameter of that type (the two share one
// layout for the types here).
TEST(TdsCodec, ValuesRoundTripThroughTheirWireTypes) {
  struct Case {
    TypeInfo type;
    Value value;
    Value expected;  // as it reads back
  };
  const Collation collation = Collation::ForAnsiCodePage();
  // Microseconds in a day (86,400 seconds times 1,000,000), so the DateTime values below count
  // microseconds: 3,723,000,000 is 1 hour 2 minutes 3 seconds, and 60,000,000 × 61 is 61 whole
  // minutes, kept whole for the minute-precision smalldatetime.
  const int64_t day = 86'400'000'000LL;
  // The fourth TypeInfo field is the scale: Decimal{5, 1} (0.5) written into a numeric of scale 2
  // reads back as Decimal{50, 2}, and Decimal{99, 2} into smallmoney (scale 4) as Decimal{9900,
  // 4}. The value is equal and only its scale follows the column.
  const std::vector<Case> cases = {
      {{SqlType::kInt, 0, 10, 0}, int64_t{-123456}, int64_t{-123456}},
      {{SqlType::kTinyInt, 0, 3, 0}, int64_t{255}, int64_t{255}},
      {{SqlType::kSmallInt, 0, 5, 0}, int64_t{-32768}, int64_t{-32768}},
      {{SqlType::kBigInt, 0, 19, 0}, int64_t{INT64_MIN}, int64_t{INT64_MIN}},
      {{SqlType::kBit, 0, 1, 0}, int64_t{1}, int64_t{1}},
      {{SqlType::kInt, 0, 10, 0}, Value{}, Value{}},
      {{SqlType::kDecimal, 0, 18, 4}, Decimal{-1234567, 4}, Decimal{-1234567, 4}},
      {{SqlType::kNumeric, 0, 38, 2}, Decimal{5, 1}, Decimal{50, 2}},
      {{SqlType::kMoney, 0, 19, 4}, Decimal{-123450, 4}, Decimal{-123450, 4}},
      {{SqlType::kSmallMoney, 0, 10, 4}, Decimal{99, 2}, Decimal{9900, 4}},
      {{SqlType::kFloat, 0, 53, 0}, 1.25e300, 1.25e300},
      {{SqlType::kReal, 0, 24, 0}, 0.5, 0.5},
      {{SqlType::kDateTime, 0, 0, 0},
       DateTime{45000 * day + 3'723'000'000LL},
       DateTime{45000 * day + 3'723'000'000LL}},
      {{SqlType::kDateTime, 0, 0, 0}, DateTime{-day}, DateTime{-day}},
      {{SqlType::kSmallDateTime, 0, 0, 0},
       DateTime{40000 * day + 60'000'000LL * 61},
       DateTime{40000 * day + 60'000'000LL * 61}},
      {{SqlType::kDate, 0, 0, 0}, DateTime{45291 * day}, DateTime{45291 * day}},
      {{SqlType::kVarChar, 20, 0, 0}, std::string("abc"), std::string("abc")},
      {{SqlType::kVarChar, -1, 0, 0}, std::string(20000, 'x'), std::string(20000, 'x')},
      {{SqlType::kNVarChar, 40, 0, 0}, std::string("苹果 é"), std::string("苹果 é")},
      {{SqlType::kNVarChar, -1, 0, 0}, Value{}, Value{}},
      {{SqlType::kNChar, 8, 0, 0}, std::string("ab  "), std::string("ab  ")},
      {{SqlType::kVarBinary, 10, 0, 0},
       Bytes{std::string("\x00\x01\xff", 3)},
       Bytes{std::string("\x00\x01\xff", 3)}},
      {{SqlType::kImage, 0, 0, 0},
       Bytes{std::string(70000, '\x7f')},
       Bytes{std::string(70000, '\x7f')}},
      {{SqlType::kUniqueIdentifier, 0, 0, 0},
       std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
       std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF")},
      // Values of another kind than their column are converted.
      {{SqlType::kInt, 0, 10, 0}, std::string("42"), int64_t{42}},
      {{SqlType::kNVarChar, 20, 0, 0}, int64_t{7}, std::string("7")},
  };
  for (const Case& c : cases) {
    // The trace names the type and its length so a failing case can be told apart from its
    // neighbours of the same type.
    SCOPED_TRACE(std::string(SqlTypeName(c.type.type)) + " " + std::to_string(c.type.length));
    const WireType wire = WireTypeOf(c.type, kTds74);
    Writer w;
    // The name and the status byte 0 make the written bytes the head of an RPC parameter, so
    // ReadRpcParam can read the type info and value that follow them.
    w.BVarChar("@p");
    w.U8(0);
    WriteTypeInfo(w, wire, collation);
    WriteValue(w, wire, c.value, collation);
    Reader r(w.buffer());
    RpcParam p = ReadRpcParam(r, collation);
    // AtEnd checks that the reader consumed exactly what the writer produced, no more and no less.
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(p.name, "@p");
    EXPECT_EQ(p.value, c.expected);
  }
}

// The inputs cover empty text, ASCII, a two-byte character, CJK and a character that needs a
// surrogate pair in UTF-16.
TEST(TdsCodec, Utf16ConversionsKeepEveryCharacter) {
  for (std::string text : {"", "plain", "é", "苹果", "😀 outside the BMP"}) {
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  }
  // An unpaired surrogate becomes U+FFFD rather than failing.
  EXPECT_EQ(Utf16ToUtf8(std::string("\x00\xd8", 2)), "\xef\xbf\xbd");
}

// What a client does to its password before sending it.
std::string ObfuscatePassword(std::string bytes) {
  // Swaps the two nibbles of each byte, then XORs with 0xA5: 0x12 becomes 0x21, then 0x84. It runs
  // over UTF-16 bytes, so the zero high byte of an ASCII character becomes 0xA5.
  for (char& c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    c = static_cast<char>((((b & 0x0F) << 4) | (b >> 4)) ^ 0xA5);
  }
  return bytes;
}

// Builds a LOGIN7 payload as a fixed part of 94 bytes followed by the UTF-16 strings it points at.
// Offsets count from the start of the payload, and lengths count UTF-16 units, not bytes.
std::string Login7(const std::string& user, const std::string& password,
                   const std::string& database, uint32_t version = kTds74) {
  const std::string fields[] = {"host", user,  password, "tds_test", "server",
                                "",     "lib", "",       database};
  Writer body;
  Writer fixed;
  // The strings start right after the fixed part, so the first offset is 94.
  size_t offset = 94;
  std::vector<std::pair<uint16_t, uint16_t>> where;
  for (size_t i = 0; i < 9; ++i) {
    std::string u16 = Utf8ToUtf16(fields[i]);
    if (i == 2) u16 = ObfuscatePassword(u16);
    if (i == 5) {
      where.emplace_back(0, 0);
      continue;
    }
    where.emplace_back(static_cast<uint16_t>(offset), static_cast<uint16_t>(u16.size() / 2));
    body.Bytes(u16);
    offset += u16.size();
  }
  // After the loop, offset is 94 plus all string bytes, which is the whole payload's length. For
  // Login7("sa", "x", "master") that is 94 + 60 = 154.
  fixed.U32(static_cast<uint32_t>(offset));
  fixed.U32(version);
  fixed.U32(4096);
  fixed.U32(7);
  fixed.U32(1234);
  fixed.U32(0);
  fixed.U8(0xE0);
  fixed.U8(0x03);
  fixed.U8(0);
  fixed.U8(0);
  fixed.U32(0);
  fixed.U32(0x409);
  // One offset/length pair per field gives nine four-byte pairs, filling bytes 36 to 71 of the
  // fixed part.
  for (auto [at, n] : where) {
    fixed.U16(at);
    fixed.U16(n);
  }
  fixed.Bytes(std::string(6, '\0'));         // client id
  for (int i = 0; i < 3; ++i) fixed.U32(0);  // SSPI, attach file, change password
  fixed.U32(0);                              // long SSPI
  // The fixed part sums to 94: six U32 (24), four U8 (28), two U32 (36), nine pairs (72), six id
  // bytes (78), three U32 (90) and one more U32 (94). Any change to a field must keep this sum.
  EXPECT_EQ(fixed.size(), 94u);
  return fixed.buffer() + body.buffer();
}

// The header block that leads batch, RPC and transaction manager payloads here, holding one
// transaction descriptor header. The total length 22 is 4 for itself plus the header's own length
// 18, which is 4 (length) + 2 (type) + 8 (descriptor) + 4 (the final U32 1).
std::string AllHeaders() {
  Writer w;
  w.U32(22);
  w.U32(18);
  w.U16(2);  // transaction descriptor
  w.U64(0);
  w.U32(1);
  return w.buffer();
}

TEST(TdsRequests, ParsesLoginAndRequests) {
  LoginRequest login = ParseLogin7(Login7("sa", "pässword", "shop"));
  EXPECT_EQ(login.user_name, "sa");
  EXPECT_EQ(login.password, "pässword");
  EXPECT_EQ(login.database, "shop");
  EXPECT_EQ(login.app_name, "tds_test");
  EXPECT_EQ(login.tds_version, kTds74);

  // The batch text follows the header block as UTF-16, and the parser must skip the headers by
  // their declared length.
  EXPECT_EQ(ParseSqlBatch(AllHeaders() + Utf8ToUtf16("SELECT 1"), kTds74), "SELECT 1");

  Writer rpc;
  rpc.Bytes(AllHeaders());
  // 0xFFFF in place of a name length means the procedure is given by the ProcID that follows. The
  // next U16 holds option flags, here none.
  rpc.U16(0xFFFF);
  rpc.U16(kProcExecuteSql);
  rpc.U16(0);
  const Collation collation = Collation::ForAnsiCodePage();
  // The first two unnamed parameters are the statement and its parameter declaration.
  for (auto [name, value] : {std::pair{"", "SELECT @a"}, std::pair{"", "@a int"}}) {
    rpc.BVarChar(name);
    rpc.U8(0);
    WireType t = WireTypeOf({SqlType::kNVarChar, -1, 0, 0}, kTds74);
    WriteTypeInfo(rpc, t, collation);
    WriteValue(rpc, t, std::string(value), collation);
  }
  rpc.BVarChar("@a");
  // Status 1 marks @a as an output parameter, which params[2].output must reflect.
  rpc.U8(1);
  WireType t = WireTypeOf({SqlType::kInt, 0, 10, 0}, kTds74);
  WriteTypeInfo(rpc, t, collation);
  WriteValue(rpc, t, int64_t{5}, collation);
  // ParseRpc returns a vector, so one payload may hold several calls; this payload holds exactly
  // one, with three parameters.
  std::vector<RpcCall> calls = ParseRpc(rpc.buffer(), kTds74, collation);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].proc_id, kProcExecuteSql);
  ASSERT_EQ(calls[0].params.size(), 3u);
  EXPECT_EQ(calls[0].params[0].value, Value(std::string("SELECT @a")));
  EXPECT_TRUE(calls[0].params[2].output);
  EXPECT_EQ(calls[0].params[2].value, Value(int64_t{5}));
}

TEST(TdsRequests, MalformedRequestsAreRefused) {
  const Collation collation = Collation::ForAnsiCodePage();
  std::string login = Login7("sa", "x", "master");
  std::string bad_offset = login;
  // The pairs start at byte 36, so byte 40 belongs to the second pair, the user name's offset.
  // Writing 0xF0 there moves that offset past the end of the 154-byte payload.
  bad_offset[40] = '\xF0';  // user name beyond the end
  std::string short_length = login;
  // Byte 0 lies in the total-length field at the head of the fixed part; per the case label, the
  // result is a length below 94.
  short_length[0] = 10;
  // Each parser call is wrapped in a lambda so that EXPECT_THROW can run them all in one loop
  // under a trace.
  struct Case {
    const char* what;
    std::function<void()> parse;
  };
  const std::vector<Case> cases = {
      {"empty login", [] { ParseLogin7(""); }},
      {"login shorter than its fixed part", [&] { ParseLogin7(login.substr(0, 60)); }},
      {"login length below the fixed part", [&] { ParseLogin7(short_length); }},
      {"login field outside", [&] { ParseLogin7(bad_offset); }},
      {"prelogin without terminator",
       [] { ParsePrelogin(std::string("\x00\x00\x05\x00\x01", 5)); }},
      {"prelogin option outside",
       [] { ParsePrelogin(std::string("\x01\x00\x40\x00\x01\xff", 6)); }},
      {"batch headers too long", [] { ParseSqlBatch(std::string("\xff\x00\x00\x00", 4), kTds74); }},
      {"batch of odd length", [] { ParseSqlBatch(AllHeaders() + "abc", kTds74); }},
      {"rpc without a name", [&] { ParseRpc(AllHeaders(), kTds74, collation); }},
      {"rpc name cut",
       [&] { ParseRpc(AllHeaders() + std::string("\x05\x00s\x00", 4), kTds74, collation); }},
      {"rpc parameter of an unknown type",
       [&] {
         ParseRpc(AllHeaders() + std::string("\xff\xff\x0a\x00\x00\x00\x00\x00\x99", 9), kTds74,
                  collation);
       }},
      {"rpc decimal of a bad precision",
       [&] {
         ParseRpc(
             AllHeaders() + std::string("\xff\xff\x0a\x00\x00\x00\x00\x00\x6a\x11\x50\x00\x00", 13),
             kTds74, collation);
       }},
      {"rpc plp value cut",
       [&] {
         ParseRpc(AllHeaders() +
                      std::string("\xff\xff\x0a\x00\x00\x00\x00\x00\xe7\xff\xff\x09\x04\xd0\x00\x34"
                                  "\x10\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00"
                                  "ab",
                                  30),
                  kTds74, collation);
       }},
      {"rpc datetime beyond the year 9999",
       [&] {
         ParseRpc(
             AllHeaders() +
                 std::string(
                     "\xff\xff\x0a\x00\x00\x00\x00\x00\x6f\x08\x08\x00\x00\x00\x30\x00\x00\x00\x00",
                     19),
             kTds74, collation);
       }},
      {"rpc decimal of more than 38 digits",
       [&] {
         ParseRpc(AllHeaders() +
                      std::string("\xff\xff\x0a\x00\x00\x00\x00\x00\x6a\x11\x26\x00\x11\x01", 14) +
                      std::string(16, '\xff'),
                  kTds74, collation);
       }},
      {"transaction request cut", [] { ParseTransactionRequest(AllHeaders() + "\x05", kTds74); }},
  };
  // Every case must throw ProtocolError itself; any other exception type, or no exception, fails
  // the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(c.parse(), ProtocolError);
  }
}

TEST(TdsListenerAddress, ParsesListenSettings) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1:1500", "127.0.0.1", 1500},
                                         {"1501", "127.0.0.1", 1501},
                                         {"0.0.0.0", "0.0.0.0", 1433},
                                         {"[::1]:1502", "::1", 1502},
                                         {":1503", "127.0.0.1", 1503}}) {
    std::string host;
    uint16_t port = 0;
    ParseListenAddress(c.text, &host, &port);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
  // A non-numeric port, a port above 65535 and an unclosed bracket must each throw
  // invalid_argument.
  for (const char* bad : {"host:port", "1.2.3.4:99999", "[::1"}) {
    std::string host;
    uint16_t port = 0;
    EXPECT_THROW(ParseListenAddress(bad, &host, &port), std::invalid_argument) << bad;
  }
}

// ---- a listener on loopback ------------------------------------------------------

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in tmpl's own buffer and creates the directory, so each test gets
  // its own empty data directory.
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tillbase-tds-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The sa password given to the engine in SetUp and used by every client login below.
constexpr const char* kPassword = "Tds#Secret1";

// A TDS client of raw packets, for what real clients never send.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // A safety net against a listener that stops answering: the test fails
    // instead of hanging. Nothing waits for it to expire.
    timeval tv{30, 0};
    // A receive timeout of 30 seconds, 0 microseconds.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect records a test failure but leaves the object in use; later sends and
    // receives then fail and return short.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
  }
  ~RawClient() { ::close(fd_); }

  void SendRaw(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed socket into an error return rather than a SIGPIPE
      // that would end the test process.
      ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may have closed already
      at += static_cast<size_t>(n);
    }
  }

  // Wraps the payload in one packet: the type, status 0x01 (the last-packet bit that Receive also
  // tests), the length including the 8-byte header written high byte first, then four fixed bytes.
  // The length field is 16 bits, so a payload must stay under 65,528 bytes.
  void Send(uint8_t type, const std::string& payload) {
    std::string packet;
    const size_t length = payload.size() + 8;
    packet += static_cast<char>(type);
    packet += '\x01';
    packet += static_cast<char>(length >> 8);
    packet += static_cast<char>(length & 0xFF);
    packet += std::string("\x00\x00\x01\x00", 4);
    SendRaw(packet + payload);
  }

  // The next whole message; empty when the server closed the connection.
  std::string Receive() {
    // Appends packet payloads until a status byte has bit 0 set. A header shorter than 8 bytes
    // means the peer closed, and whatever was gathered so far is returned.
    std::string message;
    for (;;) {
      std::string header = ReadN(8);
      if (header.size() < 8) return message;
      // Bytes 2 and 3 hold the packet length, high byte first, with the header included.
      const size_t length =
          (static_cast<uint8_t>(header[2]) << 8) | static_cast<uint8_t>(header[3]);
      message += ReadN(length - 8);
      if (header[1] & 1) return message;
    }
  }

  // Sends a prelogin, waits for its answer, then sends LOGIN7 as sa to master. Success means the
  // reply contains a LOGINACK byte and no ERROR byte, found by searching the raw bytes rather than
  // by parsing tokens.
  bool Login(const std::string& password, std::string* response = nullptr) {
    Send(kPrelogin, std::string("\x00\x00\x0b\x00\x06\x01\x00\x11\x00\x01\xff", 11) +
                        std::string("\x0b\x00\x00\x00\x00\x00\x00", 7));
    std::string pre = Receive();
    // An empty prelogin answer means the listener closed, so LOGIN7 is never sent.
    if (pre.empty()) return false;
    Send(kLogin7, Login7("sa", password, "master"));
    std::string r = Receive();
    // The raw reply is handed back so that a caller can read its error numbers.
    if (response) *response = r;
    return r.find(static_cast<char>(kTokenLoginAck)) != std::string::npos &&
           r.find(static_cast<char>(kTokenError)) == std::string::npos;
  }

 private:
  // Loops because recv may return fewer bytes than asked for. On close, error or the receive
  // timeout it stops and returns only what arrived, which is then shorter than n.
  std::string ReadN(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }

  int fd_ = -1;
};

// What a response without result sets carries: error numbers, the return
// status and output values (by parameter name).
struct Scan {
  // Error numbers in the order of their ERROR tokens.
  std::vector<int> errors;
  // Set only when the response holds a RETURNSTATUS token.
  std::optional<int> return_status;
  // Keyed by parameter name; a later value with the same name overwrites an earlier one.
  std::map<std::string, Value> outputs;
  std::vector<int> env_changes;  // their types, in order
};

// Walks the tokens from the start and stops at the first token it does not know, such as result
// set metadata. Only responses without result sets are therefore scanned to the end.
Scan ScanTokens(const std::string& response) {
  Scan out;
  const Collation collation = Collation::ForAnsiCodePage();
  Reader r(response);
  while (!r.AtEnd()) {
    const uint8_t token = r.U8();
    if (token == kTokenDone || token == kTokenDoneProc || token == kTokenDoneInProc) {
      // A DONE-type token has 12 bytes after its type: a 2-byte status, 2 more bytes and an 8-byte
      // row count. LastDoneStatus and LastDoneCount read this same layout from the end of a
      // response.
      r.Skip(12);
    } else if (token == kTokenReturnStatus) {
      out.return_status = static_cast<int32_t>(r.U32());
    } else if (token == kTokenReturnValue) {
      r.Skip(2);  // ordinal
      const std::string name = r.BVarChar();
      r.Skip(1 + 4 + 2);  // status, user type, flags
      // The rest reads as a parameter without name and status.
      const std::string rest = std::string("\0\0", 2) + std::string(r.Bytes(r.remaining()));
      Reader value(rest);
      out.outputs[name] = ReadRpcParam(value, collation).value;
      // The value's length is known only after reading it, so the outer reader is rebuilt on the
      // response's tail: the last value.remaining() bytes are exactly what follows this token.
      r = Reader(std::string_view(response).substr(response.size() - value.remaining()));
    } else if (token == kTokenError) {
      // The token length includes the 4-byte error number, so n - 4 bytes remain after reading it.
      const uint16_t n = r.U16();
      out.errors.push_back(static_cast<int>(r.U32()));
      r.Skip(n - 4);
    } else if (token == kTokenEnvChange) {
      const uint16_t n = r.U16();
      // The first body byte of an ENVCHANGE is its type, and n - 1 skips the rest.
      out.env_changes.push_back(r.U8());
      r.Skip(n - 1);
    } else if (token == kTokenInfo || token == kTokenLoginAck) {
      // INFO and LOGINACK bodies are skipped whole by their length.
      r.Skip(r.U16());
    } else {
      break;
    }
  }
  return out;
}

std::vector<int> ErrorNumbers(const std::string& response) { return ScanTokens(response).errors; }

// The status of the response's last DONE token.
uint16_t LastDoneStatus(const std::string& response) {
  // A DONE token is 13 bytes, type included. Anything shorter returns 0xFFFF, which has every
  // status bit set.
  if (response.size() < 13) return 0xFFFF;
  // Assumes the response ends in a DONE token, so its 2-byte status starts 12 bytes before the
  // end.
  Reader r(std::string_view(response).substr(response.size() - 12));
  return r.U16();
}

// Each test gets a fresh engine in its own temporary directory, with a known sa password and
// server name, and a listener started on that engine.
class TdsListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineOptions options;
    options.data_dir = dir_.path();
    options.sa_password = kPassword;
    options.server_name = "TILLTEST";
    engine_ = Engine::Open(options);
    ListenerOptions listen;
    // Port 0 lets the listener take a free port, which tests read from listener_->port().
    listen.port = 0;
    listener_ = std::make_unique<Listener>(engine_, listen);
  }
  // ClientsRunSideBySideAndStopEndsThem already calls Stop, so that test relies on a second Stop
  // being harmless.
  void TearDown() override { listener_->Stop(); }

  // Declared first, dir_ is constructed before, and destroyed after, the engine and listener that
  // use it.
  TempDir dir_;
  std::shared_ptr<Engine> engine_;
  std::unique_ptr<Listener> listener_;
};

TEST_F(TdsListenerTest, LogsInAndRefusesWrongPasswords) {
  RawClient good(listener_->port());
  EXPECT_TRUE(good.Login(kPassword));
  RawClient bad(listener_->port());
  std::string response;
  EXPECT_FALSE(bad.Login("wrong", &response));
  // The wrong password must yield exactly one error, 18456.
  EXPECT_EQ(ErrorNumbers(response), std::vector<int>{18456});
  EXPECT_EQ(bad.Receive(), "");  // and the connection ends
}

TEST_F(TdsListenerTest, MalformedPacketsEndTheConnectionWithAnError) {
  struct Case {
    const char* what;
    bool login_first;
    std::string bytes;
  };
  const std::string header_only("\x01\x01\x00\x08\x00\x00\x01\x00", 8);
  // Cases with login_first set are sent on an authenticated connection, the rest on a fresh one.
  // Each is a prebuilt packet, so the server sees exactly the bytes its label names.
  const std::vector<Case> cases = {
      {"packet length below its header", false, std::string("\x12\x01\x00\x04\x00\x00\x01\x00", 8)},
      {"request before login", false, header_only},
      {"login of garbage", false,
       std::string("\x10\x01\x00\x0c\x00\x00\x01\x00\xff\xff\xff\xff", 12)},
      {"unknown message type", true, std::string("\x55\x01\x00\x09\x00\x00\x01\x00\x00", 9)},
      {"batch with broken headers", true,
       std::string("\x01\x01\x00\x0c\x00\x00\x01\x00\xff\x00\x00\x00", 12)},
      {"rpc cut short", true,
       std::string("\x03\x01\x00\x0e\x00\x00\x01\x00\x04\x00\x00\x00\x09\x00", 14)},
      {"message types mixed", true,
       std::string("\x01\x00\x00\x08\x00\x00\x01\x00\x03\x01\x00\x08\x00\x00\x01\x00", 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(listener_->port());
    if (c.login_first) {
      ASSERT_TRUE(client.Login(kPassword));
    }
    client.SendRaw(c.bytes);
    std::string response = client.Receive();
    // The server may close without answering. When it does answer, the answer must hold an error
    // and be followed by the close.
    if (!response.empty()) {
      EXPECT_FALSE(ErrorNumbers(response).empty());
      EXPECT_EQ(client.Receive(), "");
    }
  }
  // The listener goes on serving.
  RawClient after(listener_->port());
  EXPECT_TRUE(after.Login(kPassword));
}

// Suites named *Concurrency also run under ThreadSanitizer.
class TdsListenerConcurrency : public TdsListenerTest {};

// The batch loops forever, so only the attention can end it.
TEST_F(TdsListenerConcurrency, AttentionInterruptsARunningBatch) {
  RawClient client(listener_->port());
  ASSERT_TRUE(client.Login(kPassword));
  client.Send(kSqlBatch, AllHeaders() + Utf8ToUtf16("DECLARE @i int SET @i = 0\n"
                                                    "WHILE 1 = 1 SET @i = @i + 1"));
  client.Send(kAttention, "");
  // The batch's own answer, then the acknowledgement (DONE with the
  // attention bit), possibly in one message.
  std::string response = client.Receive();
  if (!(LastDoneStatus(response) & kDoneAttention)) response = client.Receive();
  EXPECT_TRUE(LastDoneStatus(response) & kDoneAttention);
  // The connection is still usable.
  client.Send(kSqlBatch, AllHeaders() + Utf8ToUtf16("RAISERROR('still here', 16, 1)"));
  // RAISERROR with a message text reports error 50000, and that reply proves the session still
  // runs batches.
  EXPECT_EQ(ErrorNumbers(client.Receive()), std::vector<int>{50000});
}

// The count of the response's last DONE token.
uint64_t LastDoneCount(const std::string& response) {
  // Uses the same 13-byte floor as LastDoneStatus; the row count is the last 8 bytes of the DONE
  // token.
  if (response.size() < 13) return 0;
  Reader r(std::string_view(response).substr(response.size() - 8));
  return r.U64();
}

TEST_F(TdsListenerConcurrency, ClientsRunSideBySideAndStopEndsThem) {
  constexpr int kClients = 4;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  std::vector<int> good(kClients, 0);
  for (int c = 0; c < kClients; ++c) {
    // Each thread writes only its own element of good, so no counter is shared. A failed login
    // leaves that element at 0, which the final check catches.
    threads.emplace_back([this, c, &good] {
      RawClient client(listener_->port());
      if (!client.Login(kPassword)) return;
      // All four sessions create #t under the same name, and every insert must still count one
      // row.
      client.Send(kSqlBatch, AllHeaders() + Utf8ToUtf16("CREATE TABLE #t (a int)"));
      client.Receive();
      for (int i = 0; i < kRounds; ++i) {
        client.Send(kSqlBatch, AllHeaders() + Utf8ToUtf16("INSERT INTO #t VALUES (" +
                                                          std::to_string(i) + ")"));
        const std::string response = client.Receive();
        // A round counts only when the final DONE has the count bit set and a count of 1.
        if ((LastDoneStatus(response) & kDoneCount) && LastDoneCount(response) == 1) ++good[c];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(kClients, kRounds));

  // Clients still connected when the listener stops are disconnected.
  RawClient idle(listener_->port());
  ASSERT_TRUE(idle.Login(kPassword));
  // Stop must also close connections that are idle between requests; Receive then sees the close
  // and returns empty.
  listener_->Stop();
  EXPECT_EQ(idle.Receive(), "");
}

// Prepared statements by ProcID: sp_prepexec answers a handle and runs,
// sp_execute runs the handle again, sp_unprepare forgets it.
TEST_F(TdsListenerTest, PreparedStatementsByProcId) {
  RawClient client(listener_->port());
  ASSERT_TRUE(client.Login(kPassword));
  const Collation collation = Collation::ForAnsiCodePage();
  // Writes one RPC parameter: name, status byte (1 for output), type info and value, the same
  // layout the codec test reads back.
  auto param = [&](Writer& w, const std::string& name, const TypeInfo& type, const Value& v,
                   bool output) {
    w.BVarChar(name);
    w.U8(output ? 1 : 0);
    const WireType wire = WireTypeOf(type, kTds74);
    WriteTypeInfo(w, wire, collation);
    WriteValue(w, wire, v, collation);
  };
  const TypeInfo int_type{SqlType::kInt, 0, 10, 0};
  const TypeInfo text_type{SqlType::kNVarChar, -1, 0, 0};
  // Sends one call by ProcID with no option flags, then scans the whole reply; params writes the
  // parameters.
  auto call = [&](uint16_t proc, auto&& params) {
    Writer w;
    w.Bytes(AllHeaders());
    w.U16(0xFFFF);
    w.U16(proc);
    w.U16(0);
    params(w);
    client.Send(kRpc, w.buffer());
    return ScanTokens(client.Receive());
  };
  // sp_prepexec takes an output handle, the parameter declaration and the statement, then the
  // values; @a = 5 gives @o = 5 × 3 = 15.
  Scan first = call(kProcPrepExec, [&](Writer& w) {
    param(w, "@handle", int_type, Value{}, true);
    param(w, "", text_type, std::string("@a int, @o int OUTPUT"), false);
    param(w, "", text_type, std::string("SET @o = @a * 3"), false);
    param(w, "@a", int_type, int64_t{5}, false);
    param(w, "@o", int_type, Value{}, true);
  });
  ASSERT_TRUE(first.errors.empty());
  EXPECT_EQ(first.return_status, 0);
  EXPECT_EQ(first.outputs["@o"], Value(int64_t{15}));
  // The handle comes back as the output value named @handle, and it must be an integer for the
  // calls that follow.
  const Value handle = first.outputs["@handle"];
  ASSERT_TRUE(std::holds_alternative<int64_t>(handle));

  // sp_execute takes the handle first, unnamed; @a = 7 gives 21 from the same prepared statement.
  Scan again = call(kProcExecute, [&](Writer& w) {
    param(w, "", int_type, handle, false);
    param(w, "@a", int_type, int64_t{7}, false);
    param(w, "@o", int_type, Value{}, true);
  });
  EXPECT_TRUE(again.errors.empty());
  EXPECT_EQ(again.outputs["@o"], Value(int64_t{21}));

  EXPECT_TRUE(call(kProcUnprepare, [&](Writer& w) {
                param(w, "", int_type, handle, false);
              }).errors.empty());
  Scan gone = call(kProcExecute, [&](Writer& w) {
    param(w, "", int_type, handle, false);
    param(w, "@a", int_type, int64_t{7}, false);
  });
  // Once unprepared, the same handle must fail with error 8179.
  EXPECT_EQ(gone.errors, std::vector<int>{8179});

  // Server cursors are not offered.
  EXPECT_EQ(call(kProcCursor, [](Writer&) {}).errors, std::vector<int>{40517});
}

// Transaction manager requests begin, commit and roll back, each with the
// ENVCHANGE that tells the client; a batch's own BEGIN TRAN and USE do too.
TEST_F(TdsListenerTest, TransactionRequestsAndEnvironmentChanges) {
  RawClient client(listener_->port());
  ASSERT_TRUE(client.Login(kPassword));
  // The payload after the header block is: the request kind, an isolation level byte for begin
  // only, a name length of 0, and, for commit or rollback, a byte asking for a new transaction
  // afterwards.
  auto request = [&](uint16_t kind, bool begin_after = false) {
    Writer w;
    w.Bytes(AllHeaders());
    w.U16(kind);
    if (kind == TransactionRequest::kBegin) w.U8(0);  // isolation level
    w.U8(0);                                          // no name
    if (kind != TransactionRequest::kBegin) w.U8(begin_after ? 1 : 0);
    client.Send(kTransactionManager, w.buffer());
    return ScanTokens(client.Receive());
  };
  auto batch = [&](const std::string& sql) {
    client.Send(kSqlBatch, AllHeaders() + Utf8ToUtf16(sql));
    return ScanTokens(client.Receive());
  };
  batch("CREATE TABLE tm (a int)");
  EXPECT_EQ(request(TransactionRequest::kBegin).env_changes,
            std::vector<int>{kEnvBeginTransaction});
  batch("INSERT INTO tm VALUES (1)");
  EXPECT_EQ(request(TransactionRequest::kRollback).env_changes,
            std::vector<int>{kEnvRollbackTransaction});
  EXPECT_EQ(request(TransactionRequest::kBegin).env_changes,
            std::vector<int>{kEnvBeginTransaction});
  batch("INSERT INTO tm VALUES (2)");
  // Commit and begin the next one in the same request.
  EXPECT_EQ(request(TransactionRequest::kCommit, true).env_changes,
            (std::vector<int>{kEnvCommitTransaction, kEnvBeginTransaction}));
  EXPECT_EQ(request(TransactionRequest::kCommit).env_changes,
            std::vector<int>{kEnvCommitTransaction});
  // The row of the rolled back transaction is gone, the committed one kept.
  Scan count = batch(
      "DECLARE @n int SELECT @n = COUNT(*) FROM tm WHERE a = 1 IF @n = 0 RAISERROR('rolled back', "
      "16, 1)");
  EXPECT_EQ(count.errors, std::vector<int>{50000});
  Scan kept = batch(
      "DECLARE @n int SELECT @n = COUNT(*) FROM tm WHERE a = 2 IF @n = 1 RAISERROR('kept', 16, 1)");
  EXPECT_EQ(kept.errors, std::vector<int>{50000});
  // Distributed transactions are not offered.
  EXPECT_EQ(request(TransactionRequest::kPropagate).errors, std::vector<int>{40517});

  // Statements in a batch that start or end a transaction, or switch the database, must each
  // produce one ENVCHANGE of the matching type.
  EXPECT_EQ(batch("BEGIN TRANSACTION").env_changes, std::vector<int>{kEnvBeginTransaction});
  EXPECT_EQ(batch("COMMIT").env_changes, std::vector<int>{kEnvCommitTransaction});
  EXPECT_EQ(batch("USE tempdb").env_changes, std::vector<int>{kEnvDatabase});
}

// A client that leaves while its batch runs takes the batch with it: the
// statement is interrupted and the session ends, rather than running on
// for nobody.
TEST_F(TdsListenerConcurrency, ALeavingClientStopsItsBatch) {
  // The watcher connects to the engine directly, not through TDS, so it is not one of the
  // listener's sessions.
  ConnectOptions sa;
  sa.password = kPassword;
  std::unique_ptr<Connection> watcher = engine_->Connect(sa);
  // The number of rows sp_who returns, or 0 when it returns no result set.
  auto sessions = [&] {
    BatchResult who = watcher->ExecuteBatch("EXEC sp_who");
    return who.result_sets.empty() ? 0 : who.result_sets[0].rows.size();
  };
  {
    RawClient client(listener_->port());
    ASSERT_TRUE(client.Login(kPassword));
    client.Send(kSqlBatch, AllHeaders() + Utf8ToUtf16("DECLARE @i int SET @i = 0\n"
                                                      "WHILE 1 = 1 SET @i = @i + 1"));
    // Until the batch runs.
    for (bool running = false; !running;) {
      BatchResult who = watcher->ExecuteBatch("EXEC sp_who");
      for (const auto& row : who.result_sets[0].rows) {
        if (std::get<std::string>(row[2]).find("runnable") != std::string::npos &&
            std::get<std::string>(row[3]) != "" && row[0] != Value(int64_t{watcher->Spid()})) {
          running = true;
        }
      }
    }
  }  // the client closes its connection
  // Only the watcher is left once the listener's session has ended.
  while (sessions() > 1) {
  }
  SUCCEED();
}

TEST(TdsListenerSecurity, RefusesAddressesBeyondLoopbackUnlessAllowedWithAPassword) {
  TempDir dir;
  EngineOptions options;
  options.data_dir = dir.path();
  // No sa_password is set in these options.
  std::shared_ptr<Engine> open_engine = Engine::Open(options);  // sa without a password
  ListenerOptions remote;
  remote.address = "0.0.0.0";
  remote.port = 0;
  // Binding beyond loopback is refused when remote access is not allowed.
  EXPECT_THROW(Listener(open_engine, remote), std::runtime_error);
  remote.allow_remote = true;
  // Allowing remote access is not enough while sa has no password.
  EXPECT_THROW(Listener(open_engine, remote), std::runtime_error);
  auto c = open_engine->Connect({});
  // Once sa has a password, the same options succeed.
  c->ExecuteBatch("ALTER LOGIN sa WITH PASSWORD = 'Now#Set1'");
  Listener allowed(open_engine, remote);
  // Port 0 was asked for, so a non-zero port means the listener bound a real one.
  EXPECT_NE(allowed.port(), 0);
  allowed.Stop();
}

// ---- the resolution protocol ------------------------------------------------------

TEST(TdsResolution, AnswersForItsInstanceOnly) {
  SsrpOptions options;
  options.server_name = "STORE01";
  options.instance_name = "TILLBASE";
  options.tcp_port = 1500;
  const std::string answer =
      "ServerName;STORE01;InstanceName;TILLBASE;IsClustered;No;Version;16.0.0.0;tcp;1500;;";
  // The framed reply is byte 0x05, then the text length as two bytes, low byte first, then the
  // text. The answer is under 256 bytes, so the high byte is '\0'.
  const std::string framed =
      std::string("\x05", 1) + static_cast<char>(answer.size()) + '\0' + answer;
  struct Case {
    const char* what;
    std::string request;
    bool answered;
  };
  // Only a broadcast, a unicast or a request naming this instance, with or without a trailing NUL
  // and in any letter case, gets the answer. Every other request yields an empty string, meaning
  // no reply.
  for (const Case& c : std::vector<Case>{
           {"broadcast", std::string("\x02", 1), true},
           {"unicast", std::string("\x03", 1), true},
           {"this instance", std::string("\x04TILLBASE\0", 10), true},
           {"this instance in other letter case", std::string("\x04tillbase", 9), true},
           {"another instance", std::string("\x04SQLEXPRESS\0", 12), false},
           {"an instance name too long", std::string("\x04") + std::string(40, 'A'), false},
           {"a broadcast with trailing bytes", std::string("\x02xyz", 4), false},
           {"dedicated admin connection", std::string("\x0f\x01TILLBASE\0", 11), false},
           {"empty", std::string(), false},
       }) {
    EXPECT_EQ(SsrpAnswer(options, c.request), c.answered ? framed : std::string()) << c.what;
  }
}

TEST(TdsResolution, RespondsOverUdpOnLoopback) {
  SsrpOptions options;
  options.port = 0;
  options.instance_name = "TILLBASE";
  options.tcp_port = 1501;
  SsrpResponder responder(options);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{30, 0};  // a safety net only, as for RawClient
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(responder.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request("\x04TILLBASE\0", 10);
  ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  char buffer[1024];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  // A reply must be longer than its 3-byte header. recv returns -1 once the timeout expires, and
  // that also fails here.
  ASSERT_GT(n, 3);
  EXPECT_EQ(buffer[0], '\x05');
  const std::string text(buffer + 3, static_cast<size_t>(n) - 3);
  EXPECT_NE(text.find(";InstanceName;TILLBASE;"), std::string::npos) << text;
  EXPECT_NE(text.find(";tcp;1501;;"), std::string::npos) << text;
  responder.Stop();

  // The responder, like the listener, refuses to bind beyond loopback under these options.
  options.address = "0.0.0.0";
  EXPECT_THROW(SsrpResponder{options}, std::runtime_error);
}

// ---- FreeTDS's tsql ---------------------------------------------------------------

using testsupport::CommandOutput;

// Asks the shell whether the program is on PATH. command -v prints its path, which contains the
// name.
bool HaveProgram(const char* name) {
  return CommandOutput(std::string("command -v ") + name + " 2>/dev/null").find(name) !=
         std::string::npos;
}

TEST_F(TdsListenerTest, TsqlRunsBatches) {
  if (!HaveProgram("tsql")) GTEST_SKIP() << "FreeTDS's tsql is not installed";
  const std::string script = dir_.path() + "/script.sql";
  // The "go" lines split the script into batches, and tsql prints result rows with fields
  // separated by tabs.
  std::ofstream(script) << "CREATE TABLE t (id int PRIMARY KEY, name nvarchar(20), price money, "
                           "d datetime, ok bit)\n"
                           "INSERT INTO t VALUES (1, N'苹果', 3.5, '2024-03-05 14:07:00', 1)\n"
                           "INSERT INTO t VALUES (2, NULL, NULL, NULL, 0)\n"
                           "go\n"
                           "SELECT id, name, price, ok FROM t ORDER BY id\n"
                           "go\n"
                           "SELECT * FROM no_such_table\n"
                           "go\n"
                           "PRINT 'printed'\n"
                           "go\n"
                           "SELECT DB_NAME() AS db, @@SERVERNAME AS server\n"
                           "go\n";
  // stderr is merged into the output so that server messages such as Msg 208 can be searched for.
  const std::string out =
      CommandOutput("tsql -H 127.0.0.1 -p " + std::to_string(listener_->port()) + " -U sa -P '" +
                    kPassword + "' < " + script + " 2>&1");
  // Money prints with four decimals, so 3.5 shows as 3.5000.
  EXPECT_NE(out.find("1\t苹果\t3.5000\t1"), std::string::npos) << out;
  EXPECT_NE(out.find("2\tNULL\tNULL\t0"), std::string::npos) << out;
  EXPECT_NE(out.find("Msg 208"), std::string::npos) << out;
  EXPECT_NE(out.find("Invalid object name 'no_such_table'."), std::string::npos) << out;
  EXPECT_NE(out.find("printed"), std::string::npos) << out;
  // DB_NAME() is master, the login's database, and @@SERVERNAME is the server_name set in SetUp.
  EXPECT_NE(out.find("master\tTILLTEST"), std::string::npos) << out;
}

// tsql given a server with an instance name asks UDP 1434 where the
// instance listens. Skipped when that port is taken.
TEST_F(TdsListenerTest, TsqlFindsTheInstanceByName) {
  if (!HaveProgram("tsql")) GTEST_SKIP() << "FreeTDS's tsql is not installed";
  SsrpOptions options;
  // 1434 is the fixed UDP port tsql asks, so port 0 cannot be used here. A busy port makes the
  // constructor throw, and the test then skips.
  options.port = 1434;
  options.instance_name = "TILLTEST";
  options.tcp_port = listener_->port();
  std::unique_ptr<SsrpResponder> responder;
  try {
    responder = std::make_unique<SsrpResponder>(options);
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << e.what();
  }
  const std::string conf = dir_.path() + "/freetds-instance.conf";
  // The config gives a host and an instance but no port, so the port can only come from the
  // responder.
  std::ofstream(conf) << "[tillinst]\n\thost = 127.0.0.1\n\tinstance = TILLTEST\n"
                      << "\ttds version = 7.4\n";
  const std::string script = dir_.path() + "/instance.sql";
  std::ofstream(script) << "SELECT 6 * 7 AS answer\ngo\n";
  const std::string out = CommandOutput("FREETDSCONF=" + conf + " tsql -S tillinst -U sa -P '" +
                                        kPassword + "' < " + script + " 2>&1");
  EXPECT_NE(out.find("\n42\n"), std::string::npos) << out;
}

// freebcp copies a table and a query out, in character format, with the
// server named in a private freetds.conf.
TEST_F(TdsListenerTest, FreebcpCopiesOut) {
  if (!HaveProgram("freebcp")) GTEST_SKIP() << "FreeTDS's freebcp is not installed";
  ConnectOptions sa;
  sa.password = kPassword;
  // The table is filled through a direct engine connection, so only the copy out goes through the
  // listener.
  std::unique_ptr<Connection> c = engine_->Connect(sa);
  BatchResult setup = c->ExecuteBatch(
      "CREATE TABLE sales (id int, item nvarchar(20), price money, sold datetime)\n"
      "INSERT INTO sales VALUES (1, N'苹果', 3.5, '2024-03-05 14:07:00')\n"
      "INSERT INTO sales VALUES (2, N'pear', NULL, NULL)");
  ASSERT_FALSE(setup.HasError());
  const std::string conf = dir_.path() + "/freetds.conf";
  std::ofstream(conf) << "[tilltest]\n\thost = 127.0.0.1\n\tport = " << listener_->port()
                      << "\n\ttds version = 7.4\n";
  // -c selects character format.
  const std::string login = " -S tilltest -U sa -P '" + std::string(kPassword) + "' -c";
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string env = "FREETDSCONF=" + conf + " ";
  std::string out =
      CommandOutput(env + "freebcp master..sales out " + dir_.path() + "/t.txt" + login + " 2>&1");
  EXPECT_NE(out.find("2 rows copied"), std::string::npos) << out;
  // NULL columns come out as empty fields between tabs, datetime carries milliseconds and money
  // four decimals.
  EXPECT_EQ(read(dir_.path() + "/t.txt"),
            "1\t苹果\t3.5000\t2024-03-05 14:07:00.000\n2\tpear\t\t\n");
  out = CommandOutput(env + "freebcp \"SELECT item FROM sales ORDER BY id DESC\" queryout " +
                      dir_.path() + "/q.txt" + login + " 2>&1");
  EXPECT_NE(out.find("2 rows copied"), std::string::npos) << out;
  EXPECT_EQ(read(dir_.path() + "/q.txt"), "pear\n苹果\n");
}

// pymssql (through FreeTDS's db-library): parameters, a transaction, a
// procedure with an output parameter, an error number.
TEST_F(TdsListenerTest, PymssqlClient) {
  std::string python;
  // /usr/bin/python3 is tried before whatever python3 PATH finds; the first one that imports
  // pymssql and prints 1 is used.
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    if (CommandOutput(std::string(candidate) + " -c 'import pymssql; print(1)' 2>/dev/null") ==
        "1\n") {
      python = candidate;
      break;
    }
  }
  if (python.empty()) GTEST_SKIP() << "pymssql is not installed (python3-pymssql)";
  // The script gets the port and password as arguments. Its whole output is compared, so any extra
  // line, a warning on stderr included, fails the test.
  const std::string out =
      CommandOutput(python + " " TILLBASE_SOURCE_DIR "/tests/engine/clients/pymssql_client.py " +
                    std::to_string(listener_->port()) + " '" + kPassword + "' 2>&1");
  EXPECT_EQ(out, "row 1 苹果 2.50\nrow 2 pear None\ncallproc 42\nerror 208\n");
}

// tedious (Node.js, its own TDS implementation): a batch, sp_executesql
// with parameters, a procedure's output and return status, an error. The
// package is looked for in tests/engine/clients/node_modules (npm install
// there) or where TILLBASE_NODE_MODULES says.
TEST_F(TdsListenerTest, TediousClient) {
  const char* env = std::getenv("TILLBASE_NODE_MODULES");
  // TILLBASE_NODE_MODULES, when set, replaces the default modules directory under the source tree.
  const std::string modules =
      env != nullptr ? env : TILLBASE_SOURCE_DIR "/tests/engine/clients/node_modules";
  const std::string node = "NODE_PATH='" + modules + "' node";
  // A node that cannot load tedious prints nothing on stdout, so the test skips rather than fails.
  if (CommandOutput(node + " -e \"require('tedious'); console.log(1)\" 2>/dev/null") != "1\n") {
    GTEST_SKIP() << "node or the npm package tedious is not installed";
  }
  const std::string out =
      CommandOutput(node + " " TILLBASE_SOURCE_DIR "/tests/engine/clients/tedious_client.js " +
                    std::to_string(listener_->port()) + " '" + kPassword + "' 2>&1");
  EXPECT_EQ(out, "batch [[1,\"苹果\",2.5]]\nparams [[42,\"é\"]]\nproc 42 9\nerror 208\n");
}

}  // namespace
}  // namespace tillbase::engine::tds
