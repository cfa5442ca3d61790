// What a client sends, parsed from one whole message: PRELOGIN, LOGIN7,
// SQL batches, RPC requests and transaction manager requests. Every parser
// raises ProtocolError on malformed input and reads nothing outside the
// message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tds/values.h"
#include "engine/tds/wire.h"

namespace tillbase::engine::tds {

struct PreloginRequest {
  uint8_t encryption = 0;  // 0 off, 1 on, 2 not supported, 3 required
};
PreloginRequest ParsePrelogin(std::string_view payload);
// The server's answer: version, no encryption, no MARS.
std::string BuildPreloginResponse(uint32_t server_version);

struct LoginRequest {
  uint32_t tds_version = 0;
  uint32_t packet_size = 4096;
  bool integrated = false;  // the client asks for an integrated (SSPI) login
  std::string host_name;
  std::string user_name;
  std::string password;
  std::string app_name;
  std::string server_name;
  std::string library_name;
  std::string language;
  std::string database;
};
LoginRequest ParseLogin7(std::string_view payload);
// Undoes the client's password obfuscation (nibbles swapped, then XOR 0xA5).
std::string DeobfuscatePassword(std::string_view bytes);

// The T-SQL text of a SQL batch.
std::string ParseSqlBatch(std::string_view payload, uint32_t tds_version);

enum ProcId : uint16_t {
  kProcCursor = 1,
  kProcExecuteSql = 10,
  kProcPrepare = 11,
  kProcExecute = 12,
  kProcPrepExec = 13,
  kProcPrepExecRpc = 14,
  kProcUnprepare = 15,
};

struct RpcCall {
  std::string name;  // empty when proc_id names the procedure
  uint16_t proc_id = 0;
  uint16_t options = 0;  // fWithRecomp, fNoMetaData, fReuseMetaData
  std::vector<RpcParam> params;
};
// An RPC message holds one or more calls.
std::vector<RpcCall> ParseRpc(std::string_view payload, uint32_t tds_version,
                              const Collation& collation);

struct TransactionRequest {
  enum Kind : uint16_t {
    kGetDtcAddress = 0,
    kPropagate = 1,
    kBegin = 5,
    kPromote = 6,
    kCommit = 7,
    kRollback = 8,
    kSave = 9
  };
  uint16_t kind = 0;
  std::string name;
  bool begin_after = false;  // commit or rollback that starts a new transaction
};
TransactionRequest ParseTransactionRequest(std::string_view payload, uint32_t tds_version);

// Skips ALL_HEADERS (TDS 7.2 and later) and returns what follows.
std::string_view SkipAllHeaders(std::string_view payload, uint32_t tds_version);

}  // namespace tillbase::engine::tds
