/*
 * Parses client messages from whole payloads and builds the PRELOGIN answer. Each parser walks the
 * payload with a Reader. Before slicing any field that an offset points to, it checks that offset
 * against the payload size. The batch, RPC and transaction parsers first pass through
 * SkipAllHeaders, which removes ALL_HEADERS for TDS 7.2 and later.
 */
#include "engine/tds/requests.h"

namespace tillbase::engine::tds {

namespace {

constexpr uint8_t kPreloginVersion = 0;
constexpr uint8_t kPreloginEncryption = 1;
constexpr uint8_t kPreloginInstance = 2;
constexpr uint8_t kPreloginThreadId = 3;
constexpr uint8_t kPreloginMars = 4;
constexpr uint8_t kPreloginTerminator = 0xFF;

// LOGIN7's fixed part in bytes. A declared length below this cannot hold the fields and offset
// table read below.
constexpr size_t kLogin7FixedSize = 94;

}  // namespace

PreloginRequest ParsePrelogin(std::string_view payload) {
  PreloginRequest out;
  Reader options(payload);
  // The option table is a run of 5-byte entries: a token, then a big-endian offset and length,
  // ended by 0xFF. guard allows at most 65 entries before the terminator, so a table with no
  // terminator cannot loop long.
  for (int guard = 0;; ++guard) {
    if (guard > 64) throw ProtocolError("PRELOGIN has too many options.");
    const uint8_t token = options.U8();
    if (token == kPreloginTerminator) break;
    const uint16_t offset = options.U16Be();
    const uint16_t length = options.U16Be();
    // Offsets count from the start of the payload. Only the encryption byte is kept; the other
    // options are checked for bounds and ignored.
    if (static_cast<size_t>(offset) + length > payload.size())
      throw ProtocolError("A PRELOGIN option lies outside the message.");
    if (token == kPreloginEncryption && length >= 1)
      out.encryption = static_cast<uint8_t>(payload[offset]);
  }
  return out;
}

// The table has five entries plus the terminator, 5 * 5 + 1 = 26 bytes, and the data follows in
// table order. Version sits at 26 (6 bytes), encryption at 32, instance at 33, thread id at 34
// with length 0, and MARS at 34, for 35 bytes in all.
std::string BuildPreloginResponse(uint32_t server_version) {
  struct Option {
    uint8_t token;
    std::string data;
  };
  std::string version;
  // The version goes out big-endian, most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8)
    version.push_back(static_cast<char>(server_version >> shift));
  version.append(2, '\0');  // sub-build
  const Option options[] = {
      {kPreloginVersion, version},
      {kPreloginEncryption, std::string(1, '\x02')},  // not supported
      {kPreloginInstance, std::string(1, '\0')},
      {kPreloginThreadId, std::string()},
      {kPreloginMars, std::string(1, '\0')},
  };
  Writer w;
  size_t offset = std::size(options) * 5 + 1;
  for (const Option& o : options) {
    w.U8(o.token);
    w.U16Be(static_cast<uint16_t>(offset));
    w.U16Be(static_cast<uint16_t>(o.data.size()));
    offset += o.data.size();
  }
  w.U8(kPreloginTerminator);
  for (const Option& o : options) w.Bytes(o.data);
  return std::move(w.buffer());
}

// Each byte is XORed with 0xA5 and then has its nibbles swapped. For example, 0xB3 XOR 0xA5 is
// 0x16, which becomes 0x61.
std::string DeobfuscatePassword(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) {
    uint8_t b = static_cast<uint8_t>(c) ^ 0xA5;
    c = static_cast<char>(((b & 0x0F) << 4) | (b >> 4));
  }
  return out;
}

// Fields are read in LOGIN7's fixed order. Each variable field is an offset and a count of UTF-16
// units, so it spans twice as many bytes as its count.
LoginRequest ParseLogin7(std::string_view payload) {
  Reader r(payload);
  LoginRequest out;
  const uint32_t length = r.U32();
  if (length < kLogin7FixedSize || length > payload.size())
    throw ProtocolError("LOGIN7 has a bad length.");
  // Cut to the declared length, so field offsets are checked against it and not against any
  // trailing bytes.
  payload = payload.substr(0, length);
  out.tds_version = r.U32();
  out.packet_size = r.U32();
  r.Skip(4 + 4 + 4);  // client program version, process id, connection id
  r.Skip(1);          // option flags 1
  const uint8_t flags2 = r.U8();
  // The top bit of the second option-flags byte asks for an integrated login.
  out.integrated = (flags2 & 0x80) != 0;
  r.Skip(1 + 1 + 4 + 4);  // type flags, option flags 3, time zone, LCID
  auto text = [&](std::string* dest, bool password) {
    const uint16_t offset = r.U16();
    const uint16_t chars = r.U16();
    // A zero count leaves the field at its default.
    if (chars == 0) return;
    // The sum is computed in size_t, where even offset 65535 plus 65535 * 2 bytes cannot wrap.
    if (static_cast<size_t>(offset) + chars * 2u > payload.size())
      throw ProtocolError("A LOGIN7 field lies outside the message.");
    std::string_view raw = payload.substr(offset, chars * 2u);
    *dest = password ? Utf16ToUtf8(DeobfuscatePassword(raw)) : Utf16ToUtf8(raw);
  };
  std::string unused;
  text(&out.host_name, false);
  text(&out.user_name, false);
  text(&out.password, true);
  text(&out.app_name, false);
  text(&out.server_name, false);
  r.Skip(4);  // extension (feature data: none is acknowledged)
  text(&out.library_name, false);
  text(&out.language, false);
  text(&out.database, false);
  return out;
}

std::string_view SkipAllHeaders(std::string_view payload, uint32_t tds_version) {
  // Before 7.2 there is no ALL_HEADERS block, and the payload is returned as it is.
  if (tds_version < kTds72) return payload;
  Reader r(payload);
  // The total counts its own 4 bytes. For example, a total of 22 leaves 18 bytes of headers and
  // returns everything from byte 22 on.
  const uint32_t total = r.U32();
  if (total < 4 || total > payload.size()) throw ProtocolError("ALL_HEADERS has a bad length.");
  // Each header: its length (itself included), its type, its data.
  Reader headers(payload.substr(4, total - 4));
  while (!headers.AtEnd()) {
    const uint32_t n = headers.U32();
    // A header must hold at least its own length and type fields, 6 bytes. Skip then steps over
    // the type and data.
    if (n < 6) throw ProtocolError("A header has a bad length.");
    headers.Skip(n - 4);
  }
  return payload.substr(total);
}

std::string ParseSqlBatch(std::string_view payload, uint32_t tds_version) {
  std::string_view text = SkipAllHeaders(payload, tds_version);
  // UTF-16 text always has an even number of bytes.
  if (text.size() % 2 != 0) throw ProtocolError("A SQL batch has an odd length.");
  return Utf16ToUtf8(text);
}

std::vector<RpcCall> ParseRpc(std::string_view payload, uint32_t tds_version,
                              const Collation& collation) {
  Reader r(SkipAllHeaders(payload, tds_version));
  std::vector<RpcCall> calls;
  while (!r.AtEnd()) {
    RpcCall call;
    const uint16_t name_length = r.U16();
    // 0xFFFF in the name length means a ProcID follows in place of a name.
    if (name_length == 0xFFFF) {
      call.proc_id = r.U16();
    } else {
      call.name = r.Ucs2(name_length);
    }
    call.options = r.U16();
    // Parameters are read until a separator byte or the end. The copy peek looks at the next byte
    // without consuming it from r.
    while (!r.AtEnd()) {
      // 0x80 (TDS 7.1) or 0xFF (7.2 and later) separates calls.
      Reader peek = r;
      const uint8_t next = peek.U8();
      if (next == 0x80 || next == 0xFF) {
        r.Skip(1);
        break;
      }
      call.params.push_back(ReadRpcParam(r, collation));
    }
    calls.push_back(std::move(call));
  }
  // A payload that is empty after the headers yields no calls and is rejected.
  if (calls.empty()) throw ProtocolError("An RPC request names no procedure.");
  return calls;
}

TransactionRequest ParseTransactionRequest(std::string_view payload, uint32_t tds_version) {
  Reader r(SkipAllHeaders(payload, tds_version));
  TransactionRequest out;
  // Kinds other than begin, commit, rollback and save come back with only kind set. The session
  // answers those it does not run with an error.
  out.kind = r.U16();
  switch (out.kind) {
    case TransactionRequest::kBegin:
      r.Skip(1);  // isolation level
      out.name = r.BVarChar();
      break;
    case TransactionRequest::kCommit:
    case TransactionRequest::kRollback:
      out.name = r.BVarChar();
      // The flags byte is optional; its bit 0 asks for a new transaction right after.
      if (!r.AtEnd()) {
        const uint8_t flags = r.U8();
        out.begin_after = (flags & 0x01) != 0;
      }
      break;
    case TransactionRequest::kSave:
      out.name = r.BVarChar();
      break;
    default:
      break;
  }
  return out;
}

}  // namespace tillbase::engine::tds
