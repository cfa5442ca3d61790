// Byte-level building blocks of the TDS protocol: bounds-checked reading of
// client messages, little-endian writing, and UTF-16 text as TDS carries it.
// Everything a client sends passes through Reader, which raises
// ProtocolError instead of reading past the end, so a malformed packet ends
// the connection and nothing else.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tillbase::engine::tds {

class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Message types of the packet header.
enum PacketType : uint8_t {
  kSqlBatch = 1,
  kRpc = 3,
  kTabularResult = 4,
  kAttention = 6,
  kBulkLoad = 7,
  kTransactionManager = 14,
  kLogin7 = 16,
  kPrelogin = 18,
};

constexpr size_t kHeaderSize = 8;
constexpr uint8_t kStatusEndOfMessage = 0x01;
constexpr uint8_t kStatusIgnore = 0x02;

// TDS versions as LOGIN7 and LOGINACK give them.
constexpr uint32_t kTds72 = 0x72090002;
constexpr uint32_t kTds73 = 0x730B0003;
constexpr uint32_t kTds74 = 0x74000004;

// UTF-16LE bytes <-> UTF-8. Unpaired surrogates become U+FFFD, so any
// input converts.
std::string Utf16ToUtf8(std::string_view utf16le);
std::string Utf8ToUtf16(std::string_view utf8);

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  size_t remaining() const { return data_.size() - pos_; }
  size_t position() const { return pos_; }
  bool AtEnd() const { return pos_ >= data_.size(); }

  uint8_t U8() { return static_cast<uint8_t>(Take(1)[0]); }
  uint16_t U16() { return static_cast<uint16_t>(Le(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Le(4)); }
  uint64_t U64() { return Le(8); }
  uint16_t U16Be() {
    std::string_view b = Take(2);
    return static_cast<uint16_t>((static_cast<uint8_t>(b[0]) << 8) | static_cast<uint8_t>(b[1]));
  }
  std::string_view Bytes(size_t n) { return Take(n); }
  void Skip(size_t n) { Take(n); }
  // Text of `chars` UTF-16 code units.
  std::string Ucs2(size_t chars) { return Utf16ToUtf8(Take(chars * 2)); }
  std::string BVarChar() { return Ucs2(U8()); }
  std::string UsVarChar() { return Ucs2(U16()); }

 private:
  std::string_view Take(size_t n) {
    if (n > remaining()) throw ProtocolError("The message ends too early.");
    std::string_view out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  uint64_t Le(size_t n) {
    std::string_view b = Take(n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
      v |= static_cast<uint64_t>(static_cast<uint8_t>(b[i])) << (8 * i);
    return v;
  }

  std::string_view data_;
  size_t pos_ = 0;
};

class Writer {
 public:
  std::string& buffer() { return out_; }
  size_t size() const { return out_.size(); }

  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) { Le(v, 2); }
  void U32(uint32_t v) { Le(v, 4); }
  void U64(uint64_t v) { Le(v, 8); }
  void U16Be(uint16_t v) {
    U8(static_cast<uint8_t>(v >> 8));
    U8(static_cast<uint8_t>(v));
  }
  void U32Be(uint32_t v) {
    U16Be(static_cast<uint16_t>(v >> 16));
    U16Be(static_cast<uint16_t>(v));
  }
  void Bytes(std::string_view b) { out_.append(b); }
  // Text with a one-byte or two-byte count of UTF-16 code units; longer text
  // is cut at the count's limit.
  void BVarChar(std::string_view utf8) { CountedUcs2(utf8, 1); }
  void UsVarChar(std::string_view utf8) { CountedUcs2(utf8, 2); }
  // Patches a two-byte little-endian value written earlier.
  void PatchU16(size_t at, uint16_t v) {
    out_[at] = static_cast<char>(v & 0xFF);
    out_[at + 1] = static_cast<char>(v >> 8);
  }

 private:
  void Le(uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void CountedUcs2(std::string_view utf8, int count_bytes) {
    std::string u16 = Utf8ToUtf16(utf8);
    size_t limit = count_bytes == 1 ? 0xFF : 0xFFFF;
    size_t chars = std::min(u16.size() / 2, limit);
    if (count_bytes == 1) {
      U8(static_cast<uint8_t>(chars));
    } else {
      U16(static_cast<uint16_t>(chars));
    }
    out_.append(u16, 0, chars * 2);
  }

  std::string out_;
};

}  // namespace tillbase::engine::tds
