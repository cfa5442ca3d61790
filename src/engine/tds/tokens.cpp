/*
 * Serializes the tokens of a server response into a Writer, each function appending one token that
 * starts with its type byte. Tokens whose body carries a two-byte length declare a Sized guard
 * before writing the body; the guard patches the length when it is destroyed at the function's
 * end. The other tokens have a fixed layout or carry counts. Column descriptions and values are
 * delegated to WriteTypeInfo and WriteValue with the same collation, so the WireType list given to
 * the metadata must also be the one used for the rows that follow.
 */
#include "engine/tds/tokens.h"

namespace tillbase::engine::tds {

namespace {

// A token with a two-byte length: the length is patched in once the body
// is written.
class Sized {
 public:
  // Writes the token byte, then reserves the length with zero and remembers where it is.
  Sized(Writer& w, uint8_t token) : w_(w) {
    w_.U8(token);
    at_ = w_.size();
    w_.U16(0);
  }
  // Counts the bytes written after the two length bytes. Example: at_ 10 and a final size of 30
  // give a length of 18.
  ~Sized() { w_.PatchU16(at_, static_cast<uint16_t>(w_.size() - at_ - 2)); }

 private:
  Writer& w_;
  size_t at_ = 0;
};

// Nullable sets bit 0x0001 and identity sets bit 0x0010; bit 0x0008 is always set.
void WriteColumnFlags(Writer& w, const Column& c, const WireType& t) {
  w.U32(0);  // user type
  uint16_t flags = 0;
  if (c.nullable) flags |= 0x0001;
  flags |= 0x0008;  // updateability unknown
  if (c.identity) flags |= 0x0010;
  w.U16(flags);
}

}  // namespace

void WriteEnvChange(Writer& w, EnvChangeType type, std::string_view new_value,
                    std::string_view old_value) {
  Sized s(w, kTokenEnvChange);
  w.U8(type);
  w.BVarChar(new_value);
  w.BVarChar(old_value);
}

void WriteEnvChangeBytes(Writer& w, EnvChangeType type, std::string_view new_value,
                         std::string_view old_value) {
  Sized s(w, kTokenEnvChange);
  w.U8(type);
  // Each value goes as raw bytes after a one-byte byte count, unlike the BVarChar form used by
  // WriteEnvChange.
  w.U8(static_cast<uint8_t>(new_value.size()));
  w.Bytes(new_value);
  w.U8(static_cast<uint8_t>(old_value.size()));
  w.Bytes(old_value);
}

void WriteLoginAck(Writer& w, uint32_t tds_version, std::string_view program, uint32_t version) {
  Sized s(w, kTokenLoginAck);
  w.U8(1);  // T-SQL interface
  w.U32Be(tds_version);
  w.BVarChar(program);
  w.U32Be(version);
}

void WriteMessage(Writer& w, const Message& m, std::string_view server_name) {
  // Message::IsError chooses the token; both tokens share this layout.
  Sized s(w, m.IsError() ? kTokenError : kTokenInfo);
  w.U32(static_cast<uint32_t>(m.number));
  w.U8(static_cast<uint8_t>(m.state));
  w.U8(static_cast<uint8_t>(m.severity));
  w.UsVarChar(m.text);
  w.BVarChar(server_name);
  w.BVarChar(m.procedure);
  w.U32(static_cast<uint32_t>(m.line));
}

void WriteDone(Writer& w, uint8_t token, uint16_t status, uint16_t command, uint64_t count) {
  w.U8(token);
  w.U16(status);
  w.U16(command);
  w.U64(count);
}

void WriteColMetadata(Writer& w, const std::vector<Column>& columns,
                      const std::vector<WireType>& types, const Collation& collation) {
  // types must hold at least one entry per column, in the same order as columns.
  w.U8(kTokenColMetadata);
  w.U16(static_cast<uint16_t>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    WriteColumnFlags(w, columns[i], types[i]);
    WriteTypeInfo(w, types[i], collation);
    w.BVarChar(columns[i].name);
  }
}

void WriteRow(Writer& w, const std::vector<Value>& row, const std::vector<WireType>& types,
              const Collation& collation) {
  w.U8(kTokenRow);
  // Columns past the row's end are written as NULL, so every row carries as many values as the
  // metadata has columns.
  static const Value kNullValue;
  for (size_t i = 0; i < types.size(); ++i) {
    WriteValue(w, types[i], i < row.size() ? row[i] : kNullValue, collation);
  }
}

void WriteReturnStatus(Writer& w, int32_t status) {
  w.U8(kTokenReturnStatus);
  w.U32(static_cast<uint32_t>(status));
}

void WriteReturnValue(Writer& w, uint16_t ordinal, std::string_view name, const WireType& type,
                      const Value& value, const Collation& collation) {
  w.U8(kTokenReturnValue);
  w.U16(ordinal);
  w.BVarChar(name);
  // The status byte marks an output parameter; the 0x0001 flags below match the nullable bit of
  // WriteColumnFlags.
  w.U8(0x01);  // an output parameter
  w.U32(0);    // user type
  w.U16(0x0001);
  WriteTypeInfo(w, type, collation);
  WriteValue(w, type, value, collation);
}

}  // namespace tillbase::engine::tds
