// Tokens of the server's tabular-result messages, written into a buffer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/tds/values.h"
#include "engine/tds/wire.h"

namespace tillbase::engine::tds {

// The first byte of each token in the response stream.
enum Token : uint8_t {
  kTokenColMetadata = 0x81,
  kTokenReturnStatus = 0x79,
  kTokenReturnValue = 0xAC,
  kTokenLoginAck = 0xAD,
  kTokenError = 0xAA,
  kTokenInfo = 0xAB,
  kTokenRow = 0xD1,
  kTokenEnvChange = 0xE3,
  kTokenDone = 0xFD,
  kTokenDoneProc = 0xFE,
  kTokenDoneInProc = 0xFF,
};

// Bits combined with OR into a DONE token's status. kDoneFinal is zero and means that none is set;
// for example, kDoneMore | kDoneCount is 0x11.
enum DoneStatus : uint16_t {
  kDoneFinal = 0x00,
  kDoneMore = 0x01,
  kDoneError = 0x02,
  kDoneInTransaction = 0x04,
  kDoneCount = 0x10,
  kDoneAttention = 0x20,
};

// The first byte of an ENVCHANGE body, telling which setting changed.
enum EnvChangeType : uint8_t {
  kEnvDatabase = 1,
  kEnvLanguage = 2,
  kEnvPacketSize = 4,
  kEnvCollation = 7,
  kEnvBeginTransaction = 8,
  kEnvCommitTransaction = 9,
  kEnvRollbackTransaction = 10,
};

// The current statement kinds DONE reports (CurCmd).
constexpr uint16_t kCmdSelect = 0xC1;
constexpr uint16_t kCmdOther = 0x00;

void WriteEnvChange(Writer& w, EnvChangeType type, std::string_view new_value,
                    std::string_view old_value);
// The byte form, for values written as raw bytes rather than as text.
void WriteEnvChangeBytes(Writer& w, EnvChangeType type, std::string_view new_value,
                         std::string_view old_value);
// Both version numbers are written big-endian, unlike the rest of the token stream.
void WriteLoginAck(Writer& w, uint32_t tds_version, std::string_view program, uint32_t version);
// ERROR for errors (severity 11 and above), INFO for the rest.
void WriteMessage(Writer& w, const Message& m, std::string_view server_name);
// The token byte is written as given, so pass kTokenDone, kTokenDoneProc or kTokenDoneInProc.
// status is a DoneStatus combination, and count takes eight bytes.
void WriteDone(Writer& w, uint8_t token, uint16_t status, uint16_t command, uint64_t count);
void WriteColMetadata(Writer& w, const std::vector<Column>& columns,
                      const std::vector<WireType>& types, const Collation& collation);
void WriteRow(Writer& w, const std::vector<Value>& row, const std::vector<WireType>& types,
              const Collation& collation);
void WriteReturnStatus(Writer& w, int32_t status);
void WriteReturnValue(Writer& w, uint16_t ordinal, std::string_view name, const WireType& type,
                      const Value& value, const Collation& collation);

}  // namespace tillbase::engine::tds
