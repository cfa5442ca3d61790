/*
 * Converts between engine values and their TDS wire encodings in both directions. For results,
 * WireTypeOf maps an engine column type to a wire type that the client's TDS version can carry,
 * WriteTypeInfo writes its description, and WriteValue writes each value after Normalize has
 * brought it to the type the wire form expects. For RPC requests, ReadRpcParam reads a parameter's
 * name, status and TYPE_INFO (through ReadInTypeInfo) and then its value. Integers become int64_t,
 * money and decimals become Decimal, dates and times become DateTime microseconds counted from
 * 1900-01-01, and text is decoded through the given collation. Collation::ForAnsiCodePage picks
 * the collation that text columns carry.
 */
#include "engine/tds/values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/sql/convert.h"

namespace tillbase::engine::tds {
namespace {

// Microseconds in a day. DateTime values count microseconds from 1900-01-01, so FloorDiv by this
// constant gives the day number.
constexpr int64_t kMicrosPerDay = 86'400'000'000LL;
// Days from 0001-01-01 to 1900-01-01: date, datetime2 and datetimeoffset
// count from the former, the engine from the latter.
constexpr int64_t kDaysTo1900 = 693595;
// The eight-byte total length, with all bits set, that marks a NULL PLP value.
constexpr uint64_t kPlpNull = ~0ULL;

// These groups let Normalize check whether a value already holds the variant alternative that its
// type uses.
bool IsIntKind(SqlType t) {
  return t == SqlType::kBit || t == SqlType::kTinyInt || t == SqlType::kSmallInt ||
         t == SqlType::kInt || t == SqlType::kBigInt;
}
bool IsDecimalKind(SqlType t) {
  return t == SqlType::kDecimal || t == SqlType::kNumeric || t == SqlType::kMoney ||
         t == SqlType::kSmallMoney;
}
bool IsDateKind(SqlType t) {
  return t == SqlType::kDateTime || t == SqlType::kSmallDateTime || t == SqlType::kDate;
}
bool IsBinaryKind(SqlType t) {
  return t == SqlType::kBinary || t == SqlType::kVarBinary || t == SqlType::kImage;
}

// Bytes of a decimal value on the wire: one sign byte plus 4, 8, 12 or 16 bytes of magnitude. For
// example, precision 10 needs 9 bytes.
int DecimalBytes(int precision) {
  if (precision <= 9) return 5;
  if (precision <= 19) return 9;
  if (precision <= 28) return 13;
  return 17;
}

// The value as the column's type holds it; NULL when it does not convert
// (a result column's values are of its type; this covers the exceptions,
// such as sql_variant, without ending the response).
Value Normalize(const Value& v, const TypeInfo& type) {
  // A NULL value needs no conversion, whatever the type.
  if (IsNull(v)) return v;
  const SqlType t = type.type;
  bool fits = false;
  if (IsIntKind(t))
    fits = std::holds_alternative<int64_t>(v);
  else if (t == SqlType::kFloat || t == SqlType::kReal)
    fits = std::holds_alternative<double>(v);
  else if (IsDecimalKind(t))
    fits = std::holds_alternative<Decimal>(v);
  else if (IsDateKind(t))
    fits = std::holds_alternative<DateTime>(v);
  else if (IsBinaryKind(t))
    fits = std::holds_alternative<Bytes>(v);
  else
    fits = std::holds_alternative<std::string>(v);
  // A value that already has the right alternative is returned unchanged; only other values go
  // through the engine's conversion.
  if (fits) return v;
  try {
    // The value is converted through its stored form; a conversion failure turns it into NULL
    // rather than ending the response.
    return sql::ToValue(sql::ToStored(v, type), type);
  } catch (const EngineError&) {
    return Value{};
  }
}

// Moves a decimal's unscaled integer to the given scale. Scaling up multiplies by ten per digit;
// scaling down divides with rounding half away from zero. Example: 12.345 (12345 at scale 3) to
// scale 2 drops a 5 and gives 1235, and -12.345 gives -1235.
__int128 Rescale(const Decimal& d, int scale) {
  __int128 u = d.unscaled;
  int s = d.scale;
  // Decimals of the engine hold at most 38 digits; the guard only keeps a
  // value beyond that from overflowing.
  constexpr __int128 kLimit = static_cast<__int128>(1) << 120;
  while (s < scale && u < kLimit && u > -kLimit) {
    u *= 10;
    ++s;
  }
  while (s > scale) {
    const __int128 rest = u % 10;
    u /= 10;
    // The C++ remainder takes the sign of the dividend, so negative values round through the
    // second test.
    if (rest >= 5) ++u;
    if (rest <= -5) --u;
    --s;
  }
  return u;
}

// Turns GUID text into its 16 wire bytes and ignores every non-hex character, such as dashes and
// braces. Any count other than 32 hex digits yields 16 zero bytes.
std::string GuidBytes(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
  }
  std::string raw(16, '\0');
  if (hex.size() != 32) return raw;
  // Each pair of hex digits becomes one byte in text order; the reversals below then swap the
  // first three groups.
  for (int i = 0; i < 16; ++i)
    raw[i] = static_cast<char>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  // The first three groups are little-endian on the wire.
  std::reverse(raw.begin(), raw.begin() + 4);
  std::reverse(raw.begin() + 4, raw.begin() + 6);
  std::reverse(raw.begin() + 6, raw.begin() + 8);
  return raw;
}

// Inverse of GuidBytes: undoes the swap of the first three groups and prints the bytes as
// upper-case hex in 8-4-4-4-12 groups. raw must hold 16 bytes.
std::string GuidText(std::string_view raw) {
  std::string b(raw);
  std::reverse(b.begin(), b.begin() + 4);
  std::reverse(b.begin() + 4, b.begin() + 6);
  std::reverse(b.begin() + 6, b.begin() + 8);
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[static_cast<uint8_t>(b[i]) >> 4]);
    out.push_back(kHex[static_cast<uint8_t>(b[i]) & 0xF]);
  }
  return out;
}

// Division that rounds toward negative infinity, so times before 1900 land on the previous day.
// Example: -1 microsecond over kMicrosPerDay gives -1, where plain division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Writes a PLP value: the total length in eight bytes, then chunks each led by a four-byte length,
// then a zero-length terminator. Example: 70000 bytes go as chunks of 32768, 32768 and 4464. An
// empty value is just a total of 0 and the terminator.
void WritePlp(Writer& w, std::string_view data) {
  w.U64(data.size());
  // One chunk per 32 KB keeps the chunk length well inside its four bytes
  // and lets a client allocate in steps.
  constexpr size_t kChunk = 32768;
  for (size_t at = 0; at < data.size(); at += kChunk) {
    const size_t n = std::min(kChunk, data.size() - at);
    w.U32(static_cast<uint32_t>(n));
    w.Bytes(data.substr(at, n));
  }
  w.U32(0);
}

// Produces the wire bytes of a text value: UTF-16 for the N types, otherwise the collation's code
// page.
std::string EncodeText(const std::string& utf8, bool unicode, const Collation& collation) {
  if (unicode) return Utf8ToUtf16(utf8);
  try {
    return collation.code_page.FromUtf8(utf8);
  } catch (const CodePageError&) {
    // A character the code page lacks: as SQL Server stores it in a
    // varchar column of that code page.
    std::string out;
    // ASCII bytes pass through unchanged. Each UTF-8 lead byte becomes one '?' and its
    // continuation bytes are dropped, so "é" (C3 A9) becomes a single '?'.
    for (unsigned char c : utf8) {
      if (c < 0x80)
        out.push_back(static_cast<char>(c));
      else if ((c & 0xC0) != 0x80)
        out.push_back('?');
    }
    return out;
  }
}

std::string DecodeText(std::string_view bytes, bool unicode, const Collation& collation) {
  if (unicode) return Utf16ToUtf8(bytes);
  try {
    return collation.code_page.ToUtf8(bytes);
  } catch (const CodePageError&) {
    std::string out;
    // Without the code page, each non-ASCII byte becomes its own '?'.
    for (unsigned char c : bytes) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
}

}  // namespace

// Chooses the collation sent with text from the process's ANSI code page. The name is upper-cased
// first, so any spelling of a listed code page matches.
Collation Collation::ForAnsiCodePage() {
  struct Known {
    const char* name;  // the ANSI code page, as iconv names it
    uint16_t lcid;
    const char* wire;  // the code page a client decodes that collation's text with
  };
  // Windows collations (sort id 0), case-insensitive, accent-sensitive,
  // kana- and width-insensitive, of the locale whose code page it is. A
  // superset such as GB18030 travels as the collation's own code page, so
  // that what the client decodes is what was meant.
  static const Known kKnown[] = {{"CP936", 0x0804, "CP936"},  {"GBK", 0x0804, "CP936"},
                                 {"GB2312", 0x0804, "CP936"}, {"GB18030", 0x0804, "CP936"},
                                 {"CP950", 0x0404, "CP950"},  {"BIG5", 0x0404, "CP950"},
                                 {"CP932", 0x0411, "CP932"},  {"SHIFT_JIS", 0x0411, "CP932"},
                                 {"CP949", 0x0412, "CP949"},  {"CP1252", 0x0409, "CP1252"}};
  Collation c;
  std::string name = AnsiCodePage().name();
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const Known& k : kKnown) {
    if (name == k.name) {
      // The collation's first four bytes are this value in little-endian order: the LCID in the
      // low bits, with the same higher bits for every entry. The fifth byte, the sort id, is 0.
      const uint32_t info = k.lcid | (0x0Du << 20);
      c.bytes[0] = static_cast<uint8_t>(info);
      c.bytes[1] = static_cast<uint8_t>(info >> 8);
      c.bytes[2] = static_cast<uint8_t>(info >> 16);
      c.bytes[3] = static_cast<uint8_t>(info >> 24);
      c.bytes[4] = 0;
      // Text is then encoded with the listed wire code page rather than the process's own, so
      // GB18030 text, for example, goes as CP936.
      c.code_page = CodePage(k.wire);
      return c;
    }
  }
  // Any other code page: Latin-1 text (SQL_Latin1_General_CP1_CI_AS).
  return c;
}

// Chooses how a column of the engine type travels to a client of the given TDS version. w.sql is
// the engine type that values will be normalized to. It differs from type.type where the wire has
// no matching type: text goes as varchar, for example, and date goes as datetime before TDS 7.3.
WireType WireTypeOf(const TypeInfo& type, uint32_t tds_version) {
  WireType w;
  w.sql = type.type;
  const bool plp_ok = tds_version >= kTds72;
  // Handles variable-length types. A length of 0 or less, or one beyond the limit, means a long
  // value: from TDS 7.2 it is sent as PLP with length 0xFFFF, and before that it is cut to the
  // limit. Example: varchar with length -1 becomes PLP on 7.2 and 8000 on earlier versions.
  auto variable = [&](uint8_t tds_type, int length, int limit, bool collation) {
    w.type = tds_type;
    w.has_collation = collation;
    if (length <= 0 || length > limit) {
      if (plp_ok) {
        w.plp = true;
        w.length = 0xFFFF;
        return;
      }
      length = limit;
    }
    w.length = static_cast<uint32_t>(length);
  };
  switch (type.type) {
    case SqlType::kBit:
      w.type = kBitN;
      w.length = 1;
      break;
    case SqlType::kTinyInt:
      w.type = kIntN;
      w.length = 1;
      break;
    case SqlType::kSmallInt:
      w.type = kIntN;
      w.length = 2;
      break;
    case SqlType::kInt:
      w.type = kIntN;
      w.length = 4;
      break;
    case SqlType::kBigInt:
      w.type = kIntN;
      w.length = 8;
      break;
    case SqlType::kDecimal:
    case SqlType::kNumeric: {
      w.type = type.type == SqlType::kDecimal ? kDecimalN : kNumericN;
      // A precision outside 1..38 falls back to 18, and the scale is clamped into 0..precision.
      // For example, precision 0 with scale 4 gives 18 and 4, and precision 5 with scale 9 gives 5
      // and 5.
      w.precision =
          static_cast<uint8_t>(type.precision >= 1 && type.precision <= 38 ? type.precision : 18);
      w.scale = static_cast<uint8_t>(std::clamp(type.scale, 0, static_cast<int>(w.precision)));
      w.length = static_cast<uint32_t>(DecimalBytes(w.precision));
      break;
    }
    case SqlType::kMoney:
      w.type = kMoneyN;
      w.length = 8;
      break;
    case SqlType::kSmallMoney:
      w.type = kMoneyN;
      w.length = 4;
      break;
    case SqlType::kFloat:
      w.type = kFloatN;
      w.length = 8;
      break;
    case SqlType::kReal:
      w.type = kFloatN;
      w.length = 4;
      break;
    case SqlType::kDateTime:
      w.type = kDateTimeN;
      w.length = 8;
      break;
    case SqlType::kSmallDateTime:
      w.type = kDateTimeN;
      w.length = 4;
      break;
    case SqlType::kDate:
      // Clients before TDS 7.3 have no date type, so a date goes as an eight-byte datetime.
      if (tds_version >= kTds73) {
        w.type = kDateN;
        w.length = 3;
      } else {
        w.type = kDateTimeN;
        w.length = 8;
        w.sql = SqlType::kDateTime;
      }
      break;
    case SqlType::kUniqueIdentifier:
      w.type = kGuid;
      w.length = 16;
      break;
    case SqlType::kChar:
      variable(kBigChar, type.length, 8000, true);
      break;
    case SqlType::kVarChar:
    case SqlType::kText:
      variable(kBigVarChar, type.length, 8000, true);
      w.sql = SqlType::kVarChar;
      break;
    case SqlType::kNChar:
      variable(kNChar, type.length, 8000, true);
      break;
    case SqlType::kNVarChar:
    case SqlType::kNText:
    case SqlType::kSqlVariant:
      // ntext and sql_variant always pass -1, so they are always long, and sql_variant travels as
      // nvarchar text.
      variable(kNVarChar, type.type == SqlType::kNVarChar ? type.length : -1, 8000, true);
      w.sql = SqlType::kNVarChar;
      break;
    case SqlType::kBinary:
      variable(kBigBinary, type.length, 8000, false);
      break;
    case SqlType::kVarBinary:
    case SqlType::kImage:
      variable(kBigVarBinary, type.length, 8000, false);
      w.sql = SqlType::kVarBinary;
      break;
  }
  return w;
}

// Writes the TYPE_INFO after the type byte. Date has nothing more; decimals get length, precision
// and scale; the big character types get a two-byte length plus the five collation bytes; the rest
// get a one-byte length. A PLP column's length is 0xFFFF.
void WriteTypeInfo(Writer& w, const WireType& t, const Collation& collation) {
  w.U8(t.type);
  switch (t.type) {
    case kDateN:
      return;
    case kDecimalN:
    case kNumericN:
      w.U8(static_cast<uint8_t>(t.length));
      w.U8(t.precision);
      w.U8(t.scale);
      return;
    case kBigChar:
    case kBigVarChar:
    case kNChar:
    case kNVarChar:
    case kBigBinary:
    case kBigVarBinary:
      w.U16(static_cast<uint16_t>(t.length));
      if (t.has_collation)
        w.Bytes(std::string_view(reinterpret_cast<const char*>(collation.bytes), 5));
      return;
    default:
      w.U8(static_cast<uint8_t>(t.length));
      return;
  }
}

// The engine type is rebuilt from the wire type so that Normalize converts to what the wire form
// below expects, and money always has scale 4. Each branch writes NULL in its own form: a zero
// length byte for fixed-size types, an all-ones total for PLP, and 0xFFFF for the other variable
// types.
void WriteValue(Writer& w, const WireType& t, const Value& raw, const Collation& collation) {
  TypeInfo engine_type;
  engine_type.type = t.sql;
  engine_type.length = t.plp ? -1 : static_cast<int>(t.length);
  engine_type.precision = t.precision;
  engine_type.scale = t.type == kMoneyN ? 4 : t.scale;
  const Value v = Normalize(raw, engine_type);
  const bool null = IsNull(v);
  switch (t.type) {
    case kIntN:
    case kBitN: {
      if (null) return w.U8(0);
      int64_t i = std::get<int64_t>(v);
      // Any non-zero integer is sent as bit 1.
      if (t.type == kBitN) i = i != 0;
      w.U8(static_cast<uint8_t>(t.length));
      // The value goes little-endian in as many bytes as the declared length; for example, int 258
      // with length 4 is 02 01 00 00.
      for (uint32_t k = 0; k < t.length; ++k)
        w.U8(static_cast<uint8_t>(static_cast<uint64_t>(i) >> (8 * k)));
      return;
    }
    case kFloatN: {
      if (null) return w.U8(0);
      const double d = std::get<double>(v);
      w.U8(static_cast<uint8_t>(t.length));
      if (t.length == 4) {
        // Out of real's range is infinite (a plain conversion would be
        // undefined).
        constexpr float kInf = std::numeric_limits<float>::infinity();
        float f = kInf;
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
          f = d > 0 ? kInf : -kInf;
        } else {
          f = static_cast<float>(d);
        }
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        w.U32(bits);
      } else {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        w.U64(bits);
      }
      return;
    }
    case kDecimalN:
    case kNumericN: {
      if (null) return w.U8(0);
      // Layout: a length byte, a sign byte (1 for zero and positive, 0 for negative), then the
      // magnitude little-endian in length - 1 bytes. Example: 12.35 with precision 5 and scale 2
      // is 05 01 D3 04 00 00, since 1235 is 0x04D3.
      __int128 u = Rescale(std::get<Decimal>(v), t.scale);
      w.U8(static_cast<uint8_t>(t.length));
      w.U8(u < 0 ? 0 : 1);
      unsigned __int128 mag = static_cast<unsigned __int128>(u < 0 ? -u : u);
      for (uint32_t k = 0; k + 1 < t.length; ++k) w.U8(static_cast<uint8_t>(mag >> (8 * k)));
      return;
    }
    case kMoneyN: {
      if (null) return w.U8(0);
      // Money is an integer count of ten-thousandths (1.5 is 15000); the eight-byte form sends its
      // high 32 bits first.
      const int64_t m = static_cast<int64_t>(Rescale(std::get<Decimal>(v), 4));
      w.U8(static_cast<uint8_t>(t.length));
      if (t.length == 4) {
        w.U32(static_cast<uint32_t>(static_cast<int32_t>(m)));
      } else {
        w.U32(static_cast<uint32_t>(static_cast<uint64_t>(m) >> 32));
        w.U32(static_cast<uint32_t>(m));
      }
      return;
    }
    case kDateTimeN: {
      if (null) return w.U8(0);
      const int64_t micros = std::get<DateTime>(v).micros;
      // Splits the value into days since 1900-01-01 and a time of day. FloorDiv keeps rest within
      // one day even for times before 1900.
      int64_t days = FloorDiv(micros, kMicrosPerDay);
      const int64_t rest = micros - days * kMicrosPerDay;
      w.U8(static_cast<uint8_t>(t.length));
      if (t.length == 4) {
        // Rounds to the nearest minute. 23:59:30 gives 1440, which the next lines carry into the
        // following day.
        int64_t minutes = (rest + 30'000'000) / 60'000'000;
        if (minutes >= 1440) {
          ++days;
          minutes -= 1440;
        }
        w.U16(static_cast<uint16_t>(days));
        w.U16(static_cast<uint16_t>(minutes));
      } else {
        // Converts microseconds to rounded 1/300 s ticks: 1 s gives (3,000,000 + 5000) / 10000 =
        // 300. A day is 86400 × 300 = 25,920,000 ticks, so a full day of ticks carries over into
        // the next day.
        int64_t ticks = (rest * 3 + 5000) / 10000;  // 1/300 s
        if (ticks >= 25'920'000) {
          ++days;
          ticks -= 25'920'000;
        }
        w.U32(static_cast<uint32_t>(static_cast<int32_t>(days)));
        w.U32(static_cast<uint32_t>(ticks));
      }
      return;
    }
    case kDateN: {
      if (null) return w.U8(0);
      // The date type counts days from 0001-01-01 in three little-endian bytes.
      const int64_t days = FloorDiv(std::get<DateTime>(v).micros, kMicrosPerDay) + kDaysTo1900;
      w.U8(3);
      w.U8(static_cast<uint8_t>(days));
      w.U8(static_cast<uint8_t>(days >> 8));
      w.U8(static_cast<uint8_t>(days >> 16));
      return;
    }
    case kGuid: {
      if (null) return w.U8(0);
      w.U8(16);
      // The value is GUID text; GuidBytes gives its wire byte order.
      w.Bytes(GuidBytes(std::get<std::string>(v)));
      return;
    }
    default:
      break;
  }
  // Text and binary.
  std::string data;
  // Binary values are sent as they are. Text is encoded for the wire, so its byte count may differ
  // from its character count.
  if (!null) {
    if (std::holds_alternative<Bytes>(v)) {
      data = std::get<Bytes>(v).data;
    } else {
      data =
          EncodeText(std::get<std::string>(v), t.type == kNChar || t.type == kNVarChar, collation);
    }
  }
  if (t.plp) {
    if (null) return w.U64(kPlpNull);
    return WritePlp(w, data);
  }
  // A non-PLP variable type writes NULL as the length 0xFFFF.
  if (null) return w.U16(0xFFFF);
  // A value longer than its column says (metadata the engine could not
  // know exactly) is cut so that the stream stays well formed.
  if (data.size() > t.length) {
    size_t keep = t.length;
    // For UTF-16 types an even byte count is kept so that no code unit is split; for example, a
    // length of 7 keeps 6 bytes.
    if (t.type == kNChar || t.type == kNVarChar) keep &= ~size_t{1};
    data.resize(keep);
  }
  w.U16(static_cast<uint16_t>(data.size()));
  w.Bytes(data);
}

// ---- RPC parameters -----------------------------------------------------------

namespace {

// The TYPE_INFO of an RPC parameter as read. length is the declared maximum, not the length of the
// value.
struct InType {
  uint8_t type = 0;
  uint32_t length = 0;  // declared maximum
  uint8_t precision = 0;
  uint8_t scale = 0;
  bool plp = false;
};

// Reads TYPE_INFO. Fixed types imply their length; the nullable N types and the old short types
// carry a one-byte maximum; decimals add precision and scale; time types carry a scale; the big
// types carry a two-byte maximum, where 0xFFFF marks PLP; the long text types carry a four-byte
// maximum. Collation bytes of character types are skipped.
InType ReadInTypeInfo(Reader& r) {
  InType t;
  t.type = r.U8();
  switch (t.type) {
    case kNull:
      t.length = 0;
      break;
    case kInt1:
    case kBit:
      t.length = 1;
      break;
    case kInt2:
      t.length = 2;
      break;
    case kInt4:
    case kDateTime4:
    case kFloat4:
    case kMoney4:
      t.length = 4;
      break;
    case kMoney:
    case kDateTime:
    case kFloat8:
    case kInt8:
      t.length = 8;
      break;
    case kGuid:
    case kIntN:
    case kBitN:
    case kFloatN:
    case kMoneyN:
    case kDateTimeN:
    case kChar:
    case kVarChar:
    case kBinary:
    case kVarBinary:
      t.length = r.U8();
      break;
    case kDecimal:
    case kNumeric:
    case kDecimalN:
    case kNumericN:
      t.length = r.U8();
      t.precision = r.U8();
      t.scale = r.U8();
      break;
    case kDateN:
      t.length = 3;
      break;
    case kTimeN:
    case kDateTime2N:
    case kDateTimeOffsetN:
      t.scale = r.U8();
      // The scale decides the value's byte count in TimeBytes, so any scale above 7 is refused
      // here.
      if (t.scale > 7) throw ProtocolError("A time scale is out of range.");
      break;
    case kBigVarChar:
    case kBigChar:
    case kNVarChar:
    case kNChar:
      t.length = r.U16();
      r.Skip(5);  // collation: text is read in the server's
      t.plp = t.length == 0xFFFF;
      break;
    case kBigVarBinary:
    case kBigBinary:
      t.length = r.U16();
      t.plp = t.length == 0xFFFF;
      break;
    case kText:
    case kNText:
    case kImage: {
      t.length = r.U32();
      if (t.type != kImage) r.Skip(5);
      break;
    }
    default:
      throw ProtocolError("A parameter has a data type the server does not take.");
  }
  return t;
}

// Reads a PLP value by joining chunks until a zero-length one arrives; the eight-byte total is
// used only to detect NULL.
std::string ReadPlp(Reader& r, bool* null) {
  const uint64_t total = r.U64();
  *null = total == kPlpNull;
  std::string out;
  if (*null) return out;
  for (;;) {
    const uint32_t n = r.U32();
    if (n == 0) break;
    out.append(r.Bytes(n));
  }
  return out;
}

// Reads a little-endian signed integer of up to 8 bytes, sign-extended from its top byte. FF gives
// -1; FF 7F gives 32767.
int64_t ReadLe(std::string_view b) {
  uint64_t v = 0;
  for (size_t i = 0; i < b.size(); ++i)
    v |= static_cast<uint64_t>(static_cast<uint8_t>(b[i])) << (8 * i);
  if (b.size() < 8 && !b.empty() && (static_cast<uint8_t>(b.back()) & 0x80)) {
    v |= ~0ULL << (8 * b.size());  // sign-extend
  }
  return static_cast<int64_t>(v);
}

// Reads a little-endian unsigned integer; bytes past the eighth are ignored.
uint64_t ReadULe(std::string_view b) {
  uint64_t v = 0;
  for (size_t i = 0; i < b.size() && i < 8; ++i)
    v |= static_cast<uint64_t>(static_cast<uint8_t>(b[i])) << (8 * i);
  return v;
}

// Time of day in units of 10^-scale s as microseconds.
int64_t TimeMicros(uint64_t units, int scale) {
  // Scale 7 divides with rounding: 12345675 units at scale 7 give 1234568 microseconds. Scales
  // below 6 multiply: 1500 at scale 3 gives 1,500,000.
  if (scale >= 6) {
    uint64_t div = 1;
    for (int i = 6; i < scale; ++i) div *= 10;
    return static_cast<int64_t>((units + div / 2) / div);
  }
  int64_t mul = 1;
  for (int i = scale; i < 6; ++i) mul *= 10;
  return static_cast<int64_t>(units) * mul;
}

// Bytes of a time value at the given scale: 3 for 0-2, 4 for 3-4, 5 for 5-7.
int TimeBytes(int scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

}  // namespace

// Reads one RPC parameter: its name, its status bits (0x01 output, 0x02 use default), its
// TYPE_INFO and then its value. A NULL value returns with the type set and p.value left at its
// default.
RpcParam ReadRpcParam(Reader& r, const Collation& collation) {
  RpcParam p;
  p.name = r.BVarChar();
  const uint8_t status = r.U8();
  p.output = (status & 0x01) != 0;
  p.use_default = (status & 0x02) != 0;
  const InType t = ReadInTypeInfo(r);
  TypeInfo& ti = p.type;
  auto int_type = [&](uint32_t n) {
    ti.type = n == 1   ? SqlType::kTinyInt
              : n == 2 ? SqlType::kSmallInt
              : n == 4 ? SqlType::kInt
                       : SqlType::kBigInt;
  };
  switch (t.type) {
    case kNull:
      // A parameter of the null type carries no value bytes and is taken as an int NULL.
      ti.type = SqlType::kInt;
      return p;
    case kInt1:
    case kInt2:
    case kInt4:
    case kInt8:
    case kBit: {
      int_type(t.length);
      if (t.type == kBit) ti.type = SqlType::kBit;
      int64_t i = ReadLe(r.Bytes(t.length));
      // tinyint is unsigned, so this undoes ReadLe's sign extension and FF stays 255.
      if (t.type == kInt1) i &= 0xFF;
      p.value = i;
      return p;
    }
    case kIntN:
    case kBitN: {
      // The declared maximum must be an integer size and decides the engine type. The value's own
      // length byte follows, where 0 means NULL.
      if (t.length != 1 && t.length != 2 && t.length != 4 && t.length != 8)
        throw ProtocolError("An integer has a bad length.");
      int_type(t.length);
      if (t.type == kBitN) ti.type = SqlType::kBit;
      const uint8_t n = r.U8();
      if (n == 0) return p;
      if (n != 1 && n != 2 && n != 4 && n != 8) throw ProtocolError("An integer has a bad length.");
      int64_t i = ReadLe(r.Bytes(n));
      if (n == 1) i &= 0xFF;
      if (t.type == kBitN) i = i != 0;
      p.value = i;
      return p;
    }
    case kFloat4:
    case kFloat8:
    case kFloatN: {
      // The type follows the declared length, so an eight-byte value under a four-byte FLTN
      // declaration is still real.
      ti.type = t.length == 4 ? SqlType::kReal : SqlType::kFloat;
      const uint32_t n = t.type == kFloatN ? r.U8() : t.length;
      if (n == 0) return p;
      if (n == 4) {
        uint32_t bits = r.U32();
        float f;
        std::memcpy(&f, &bits, 4);
        p.value = static_cast<double>(f);
      } else if (n == 8) {
        uint64_t bits = r.U64();
        double d;
        std::memcpy(&d, &bits, 8);
        p.value = d;
      } else {
        throw ProtocolError("A float has a bad length.");
      }
      return p;
    }
    case kMoney:
    case kMoney4:
    case kMoneyN: {
      // smallmoney has 10 digits and money 19, both with 4 decimals.
      ti.type = t.length == 4 ? SqlType::kSmallMoney : SqlType::kMoney;
      ti.precision = t.length == 4 ? 10 : 19;
      ti.scale = 4;
      const uint32_t n = t.type == kMoneyN ? r.U8() : t.length;
      if (n == 0) return p;
      int64_t m = 0;
      if (n == 4) {
        m = static_cast<int32_t>(r.U32());
      } else if (n == 8) {
        const uint64_t hi = r.U32();
        const uint64_t lo = r.U32();
        // The high half comes first, then the low half: hi 0 and lo 15000 give 1.5.
        m = static_cast<int64_t>((hi << 32) | lo);
      } else {
        throw ProtocolError("A money value has a bad length.");
      }
      p.value = Decimal{m, 4};
      return p;
    }
    case kDecimal:
    case kNumeric:
    case kDecimalN:
    case kNumericN: {
      ti.type = (t.type == kNumeric || t.type == kNumericN) ? SqlType::kNumeric : SqlType::kDecimal;
      // Precision must be 1..38 and scale no larger than precision before the value is read.
      if (t.precision < 1 || t.precision > 38 || t.scale > t.precision)
        throw ProtocolError("A decimal has a bad precision.");
      ti.precision = t.precision;
      ti.scale = t.scale;
      const uint8_t n = r.U8();
      if (n == 0) return p;
      // The value is a sign byte plus 1 to 16 magnitude bytes.
      if (n < 2 || n > 17) throw ProtocolError("A decimal has a bad length.");
      const bool positive = r.U8() != 0;
      std::string_view mag = r.Bytes(n - 1u);
      unsigned __int128 u = 0;
      // The magnitude is little-endian, so it is built from the last byte down.
      for (size_t i = mag.size(); i-- > 0;) u = (u << 8) | static_cast<uint8_t>(mag[i]);
      // At most 38 digits.
      unsigned __int128 limit = 1;
      for (int i = 0; i < 38; ++i) limit *= 10;
      if (u >= limit) throw ProtocolError("A decimal has more than 38 digits.");
      __int128 s = static_cast<__int128>(u);
      // A sign byte of 0 means negative.
      p.value = Decimal{positive ? s : -s, t.scale};
      return p;
    }
    case kDateTime:
    case kDateTime4:
    case kDateTimeN: {
      ti.type = t.length == 4 ? SqlType::kSmallDateTime : SqlType::kDateTime;
      const uint32_t n = t.type == kDateTimeN ? r.U8() : t.length;
      if (n == 0) return p;
      int64_t micros = 0;
      if (n == 4) {
        const int64_t days = r.U16();
        const int64_t minutes = r.U16();
        // A day has 1440 minutes; more would spill into another day.
        if (minutes >= 1440) throw ProtocolError("A smalldatetime is out of range.");
        micros = days * kMicrosPerDay + minutes * 60'000'000;
      } else if (n == 8) {
        const int64_t days = static_cast<int32_t>(r.U32());
        const int64_t ticks = r.U32();
        // 1753-01-01 to 9999-12-31, and less than a day of 1/300 s.
        if (days < -53690 || days > 2958463 || ticks >= 25'920'000)
          throw ProtocolError("A datetime is out of range.");
        // Converts 1/300 s ticks to rounded microseconds: 300 ticks give (3,000,000 + 1) / 3 =
        // 1,000,000, and one tick gives 3333.
        micros = days * kMicrosPerDay + (ticks * 10000 + 1) / 3;
      } else {
        throw ProtocolError("A datetime has a bad length.");
      }
      p.value = DateTime{micros};
      return p;
    }
    case kDateN:
    case kTimeN:
    case kDateTime2N:
    case kDateTimeOffsetN: {
      // time, datetime2 and datetimeoffset all become datetime, and a time alone lands on day 0 of
      // the engine's count. The length must match the scale: datetime2(7) is 5 + 3 = 8 bytes, and
      // datetimeoffset(7) is 10.
      ti.type = t.type == kDateN ? SqlType::kDate : SqlType::kDateTime;
      const uint8_t n = r.U8();
      if (n == 0) return p;
      const int tb = t.type == kDateN ? 0 : TimeBytes(t.scale);
      const int db = t.type == kTimeN ? 0 : 3;
      const int ob = t.type == kDateTimeOffsetN ? 2 : 0;
      if (n != tb + db + ob) throw ProtocolError("A date or time has a bad length.");
      int64_t micros = 0;
      if (tb > 0) micros = TimeMicros(ReadULe(r.Bytes(tb)), t.scale);
      if (db > 0)
        micros += (static_cast<int64_t>(ReadULe(r.Bytes(3))) - kDaysTo1900) * kMicrosPerDay;
      if (ob > 0) micros += static_cast<int16_t>(r.U16()) * 60'000'000LL;  // UTC to local time
      p.value = DateTime{micros};
      return p;
    }
    case kGuid: {
      ti.type = SqlType::kUniqueIdentifier;
      const uint8_t n = r.U8();
      if (n == 0) return p;
      if (n != 16) throw ProtocolError("A uniqueidentifier has a bad length.");
      // The value is kept as upper-case GUID text.
      p.value = GuidText(r.Bytes(16));
      return p;
    }
    default:
      break;
  }
  // Text and binary.
  const bool unicode = t.type == kNVarChar || t.type == kNChar || t.type == kNText;
  const bool binary = t.type == kBigVarBinary || t.type == kBigBinary || t.type == kVarBinary ||
                      t.type == kBinary || t.type == kImage;
  switch (t.type) {
    case kBigVarChar:
    case kVarChar:
    case kText:
      ti.type = SqlType::kVarChar;
      break;
    case kBigChar:
    case kChar:
      ti.type = SqlType::kChar;
      break;
    case kNVarChar:
    case kNText:
      ti.type = SqlType::kNVarChar;
      break;
    case kNChar:
      ti.type = SqlType::kNChar;
      break;
    case kBigVarBinary:
    case kVarBinary:
    case kImage:
      ti.type = SqlType::kVarBinary;
      break;
    default:
      ti.type = SqlType::kBinary;
      break;
  }
  // text, ntext, image and PLP values have no length limit, marked as -1.
  const bool long_kind = t.plp || t.type == kText || t.type == kNText || t.type == kImage;
  ti.length = long_kind ? -1 : static_cast<int>(t.length);
  std::string data;
  bool null = false;
  if (t.plp) {
    data = ReadPlp(r, &null);
  } else if (t.type == kText || t.type == kNText || t.type == kImage) {
    const uint32_t n = r.U32();
    null = n == 0xFFFFFFFF;
    if (!null) data = std::string(r.Bytes(n));
  } else if (t.type == kChar || t.type == kVarChar || t.type == kBinary || t.type == kVarBinary) {
    const uint8_t n = r.U8();
    null = n == 0xFF;
    if (!null) data = std::string(r.Bytes(n));
  } else {
    const uint16_t n = r.U16();
    null = n == 0xFFFF;
    if (!null) data = std::string(r.Bytes(n));
  }
  if (null) return p;
  if (binary) {
    p.value = Bytes{std::move(data)};
  } else {
    // Text is decoded with the collation passed in, because ReadInTypeInfo skipped the one the
    // client sent.
    p.value = DecodeText(data, unicode, collation);
  }
  return p;
}

}  // namespace tillbase::engine::tds
