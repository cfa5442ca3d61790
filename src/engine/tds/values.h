// The engine's types and values on the TDS wire: the TYPE_INFO that
// COLMETADATA and RETURNVALUE describe a column with, the value bytes of a
// ROW, and the typed parameter values of an RPC request.
//
// Columns always travel as the nullable ("N") variants of fixed types, text
// and binary of more than 8000 bytes (and (max)) as partially length-prefixed
// values. varchar text travels in the server collation's code page.
#pragma once

#include <optional>
#include <string>

#include "engine/engine.h"
#include "engine/tds/wire.h"
#include "shared/codepage.h"

namespace tillbase::engine::tds {

// TDS data type bytes.
enum TdsType : uint8_t {
  kNull = 0x1F,
  kInt1 = 0x30,
  kBit = 0x32,
  kInt2 = 0x34,
  kInt4 = 0x38,
  kDateTime4 = 0x3A,
  kFloat4 = 0x3B,
  kMoney = 0x3C,
  kDateTime = 0x3D,
  kFloat8 = 0x3E,
  kMoney4 = 0x7A,
  kInt8 = 0x7F,
  kGuid = 0x24,
  kIntN = 0x26,
  kDecimal = 0x37,
  kNumeric = 0x3F,
  kBitN = 0x68,
  kDecimalN = 0x6A,
  kNumericN = 0x6C,
  kFloatN = 0x6D,
  kMoneyN = 0x6E,
  kDateTimeN = 0x6F,
  kDateN = 0x28,
  kTimeN = 0x29,
  kDateTime2N = 0x2A,
  kDateTimeOffsetN = 0x2B,
  kChar = 0x2F,
  kVarChar = 0x27,
  kBinary = 0x2D,
  kVarBinary = 0x25,
  kBigVarBinary = 0xA5,
  kBigVarChar = 0xA7,
  kBigBinary = 0xAD,
  kBigChar = 0xAF,
  kNVarChar = 0xE7,
  kNChar = 0xEF,
  kXml = 0xF1,
  kUdt = 0xF0,
  kText = 0x23,
  kImage = 0x22,
  kNText = 0x63,
  kVariant = 0x62,
};

// The server's collation: its five bytes on the wire and the code page of
// its varchar text. Made from the process's ANSI code page.
struct Collation {
  uint8_t bytes[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};
  CodePage code_page{"CP1252"};
  static Collation ForAnsiCodePage();
};

// How a column of the engine's type is sent.
struct WireType {
  uint8_t type = kIntN;
  uint32_t length = 4;  // bytes; 0xFFFF for PLP kinds
  uint8_t precision = 0;
  uint8_t scale = 0;
  bool plp = false;
  bool has_collation = false;
  SqlType sql = SqlType::kInt;
};

WireType WireTypeOf(const TypeInfo& type, uint32_t tds_version);
void WriteTypeInfo(Writer& w, const WireType& t, const Collation& collation);
// Writes a value converted to the wire type. Values of another kind than
// the type's (a text in an int column) are converted as CAST would.
void WriteValue(Writer& w, const WireType& t, const Value& v, const Collation& collation);

// A parameter of an RPC request.
struct RpcParam {
  std::string name;  // "@x" or empty
  bool output = false;
  bool use_default = false;
  Value value;
  TypeInfo type;  // the declared type, as the engine knows it
};

// Reads ParamMetaData + ParamLenData.
RpcParam ReadRpcParam(Reader& r, const Collation& collation);

}  // namespace tillbase::engine::tds
