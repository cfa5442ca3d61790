/*
 * Converts values between the engine's value variant and the shared Variant type, and engine type
 * info into column descriptions. ToVariant chooses a Variant by the declared column type and falls
 * back to NaturalVariant, which goes by the value's own kind. FromVariant and AssignFromVariant go
 * the other way, keyed on the Variant's tag. Exact decimals pass out through DecimalVariant or
 * CurrencyVariant and come back through EngineDecimal or a decimal parse. Dates pass through
 * OleDateOf and DateTimeOf, which both place the engine's day zero two OLE days after the OLE
 * epoch.
 */
#include "db/embedded/value_conversion.h"

#include <cmath>
#include <string>

#include "db/errors.h"

namespace tillbase::db::embedded {
namespace {

// 86,400 seconds a day times one million microseconds.
constexpr int64_t kMicrosPerDay = 86'400'000'000LL;
// 1899-12-30, the OLE epoch, lies two days before 1900-01-01.
constexpr int64_t kEpochOffsetDays = 2;

using Int128 = __int128;
using UInt128 = unsigned __int128;

// Splits the signed 128-bit unscaled value into a sign and a magnitude to fill the 96-bit Decimal.
// A negative magnitude is taken as -(v+1)+1 so that negating the most negative Int128 cannot
// overflow. A scale outside 0..28, or a magnitude wider than 96 bits, goes out as a custom FmtBcd
// variant carrying the decimal's text, which FromVariant parses back.
Variant DecimalVariant(const engine::Decimal& d) {
  const bool negative = d.unscaled < 0;
  const UInt128 magnitude =
      negative ? static_cast<UInt128>(-(d.unscaled + 1)) + 1 : static_cast<UInt128>(d.unscaled);
  if (d.scale < 0 || d.scale > 28 || (magnitude >> 96) != 0) {
    return Variant::Custom(kVarTypeFmtBcd, d.ToString());
  }
  Decimal out;
  out.negative = negative && magnitude != 0;
  out.scale = static_cast<uint8_t>(d.scale);
  // The check above leaves bits 96 and up at zero, so the low 64 bits and the next 32 bits hold
  // the whole magnitude.
  out.lo64 = static_cast<uint64_t>(magnitude);
  out.hi32 = static_cast<uint32_t>(magnitude >> 64);
  return Variant(out);
}

// Rescales to exactly four decimals: one multiply by ten per missing digit, or one division per
// extra digit (truncating toward zero). For example, 123.45 (12345, scale 2) becomes 1234500, and
// 1.234567 (scale 6) becomes 12345, which is 1.2345.
Variant CurrencyVariant(const engine::Decimal& d) {
  Int128 v = d.unscaled;
  int scale = d.scale;
  while (scale < 4) {
    v *= 10;
    ++scale;
  }
  while (scale > 4) {
    v /= 10;
    --scale;
  }
  Currency c;
  c.scaled = static_cast<int64_t>(v);
  return Variant(c);
}

bool IsMoney(engine::SqlType t) {
  return t == engine::SqlType::kMoney || t == engine::SqlType::kSmallMoney;
}

bool IsExact(engine::SqlType t) {
  return t == engine::SqlType::kDecimal || t == engine::SqlType::kNumeric || IsMoney(t);
}

// A value by its own kind, for sql_variant columns and mismatched values.
Variant NaturalVariant(const engine::Value& value) {
  struct Visitor {
    Variant operator()(std::monostate) const { return Variant::Null(); }
    Variant operator()(int64_t v) const {
      // Integers that fit 32 bits become a 32-bit variant and wider ones stay 64-bit, so
      // 3,000,000,000 remains int64.
      if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<int32_t>(v));
      return Variant(v);
    }
    Variant operator()(double v) const { return Variant(v); }
    Variant operator()(const engine::Decimal& v) const { return DecimalVariant(v); }
    Variant operator()(const std::string& v) const { return Variant(v); }
    Variant operator()(const engine::Bytes& v) const {
      return Variant(std::vector<uint8_t>(v.data.begin(), v.data.end()));
    }
    Variant operator()(const engine::DateTime& v) const { return Variant::FromDate(OleDateOf(v)); }
  };
  return std::visit(Visitor{}, value);
}

// Rebuilds the 128-bit magnitude from hi32 and lo64 and then applies the sign. This is the inverse
// of DecimalVariant for values that fit 96 bits.
engine::Decimal EngineDecimal(const Decimal& d) {
  UInt128 magnitude = (static_cast<UInt128>(d.hi32) << 64) | d.lo64;
  engine::Decimal out;
  out.unscaled = static_cast<Int128>(magnitude);
  if (d.negative) out.unscaled = -out.unscaled;
  out.scale = d.scale;
  return out;
}

}  // namespace

double OleDateOf(engine::DateTime value) {
  // C++ division truncates toward zero, so a negative micros value leaves a negative rest. The
  // adjustment below moves one day back and turns rest into the time of day. For example, -18
  // hours gives days 0 and rest -64.8e9, which becomes days -1 and rest 21.6e9 (06:00), giving OLE
  // 1.25.
  int64_t days = value.micros / kMicrosPerDay;
  int64_t rest = value.micros % kMicrosPerDay;
  if (rest < 0) {
    rest += kMicrosPerDay;
    --days;
  }
  // Engine day 0 is OLE day 2.
  const double ole_day = static_cast<double>(days + kEpochOffsetDays);
  const double fraction = static_cast<double>(rest) / static_cast<double>(kMicrosPerDay);
  // Before the epoch the integer part counts back and the fraction is still
  // the time of day: 1899-12-29 06:00 is -1.25.
  return ole_day < 0 ? ole_day - fraction : ole_day + fraction;
}

engine::DateTime DateTimeOf(double ole_date) {
  const double day = std::trunc(ole_date);
  const double fraction = std::fabs(ole_date - day);
  int64_t micros_of_day = std::llround(fraction * 86'400'000.0) * 1000;  // whole milliseconds
  engine::DateTime out;
  out.micros = (static_cast<int64_t>(day) - kEpochOffsetDays) * kMicrosPerDay + micros_of_day;
  return out;
}

// Lengths of zero or below pass through unchanged. A positive nchar or nvarchar length of 100
// bytes becomes 50.
SqlTypeDesc DescOf(const engine::TypeInfo& type) {
  SqlTypeDesc desc;
  desc.name = std::string(engine::SqlTypeName(type.type));
  desc.length = type.length;
  if (type.length > 0 &&
      (type.type == engine::SqlType::kNChar || type.type == engine::SqlType::kNVarChar)) {
    desc.length = type.length / 2;  // the engine counts bytes, fields count characters
  }
  desc.precision = type.precision;
  desc.scale = type.scale;
  return desc;
}

// NULL wins over any declared type. An integer is narrowed to the declared width by a cast that
// keeps its low bits. A decimal goes to Currency for money types, to double for float and real,
// and to Decimal otherwise. Every other kind goes by its own kind.
Variant ToVariant(const engine::Value& value, const engine::TypeInfo& type) {
  if (engine::IsNull(value)) return Variant::Null();
  using engine::SqlType;
  if (const int64_t* i = std::get_if<int64_t>(&value)) {
    switch (type.type) {
      case SqlType::kBit:
        return Variant(*i != 0);
      case SqlType::kTinyInt:
        return Variant(static_cast<uint8_t>(*i));
      case SqlType::kSmallInt:
        return Variant(static_cast<int16_t>(*i));
      case SqlType::kInt:
        return Variant(static_cast<int32_t>(*i));
      case SqlType::kBigInt:
        return Variant(*i);
      case SqlType::kFloat:
      case SqlType::kReal:
        return Variant(static_cast<double>(*i));
      default:
        if (IsExact(type.type)) {
          // An integer in a decimal, numeric or money column is treated as a scale-0 decimal, so 5
          // in a money column becomes 50000 currency units (5.0000).
          engine::Decimal d{*i, 0};
          return IsMoney(type.type) ? CurrencyVariant(d) : DecimalVariant(d);
        }
        return NaturalVariant(value);
    }
  }
  if (const engine::Decimal* d = std::get_if<engine::Decimal>(&value)) {
    if (IsMoney(type.type)) return CurrencyVariant(*d);
    if (type.type == SqlType::kFloat || type.type == SqlType::kReal) return Variant(d->ToDouble());
    return DecimalVariant(*d);
  }
  return NaturalVariant(value);
}

Variant ToVariant(engine::Value&& value, const engine::TypeInfo& type) {
  // Text becomes a string variant whatever the declared type, and its buffer is moved rather than
  // copied.
  if (std::string* text = std::get_if<std::string>(&value)) return Variant(std::move(*text));
  return ToVariant(static_cast<const engine::Value&>(value), type);
}

// Booleans become 0 or 1, every listed integer tag goes through ToInt64, and Currency becomes a
// decimal of scale 4. Tags the switch does not handle fall through to the byte-array, FmtBcd and
// custom checks below; anything left raises DbError.
engine::Value FromVariant(const Variant& value) {
  switch (value.type()) {
    case VT_EMPTY:
    case VT_NULL:
      return std::monostate{};
    case VT_BOOL:
      return int64_t{value.ToBool() ? 1 : 0};
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
      return value.ToInt64();
    case VT_R4:
    case VT_R8:
      return value.ToDouble();
    case VT_CY:
      return engine::Decimal{value.ToCurrency().scaled, 4};
    case VT_DECIMAL:
      return EngineDecimal(value.ToDecimal());
    case VT_DATE:
      return DateTimeOf(value.ToDate());
    case VT_BSTR:
      return value.StringValue();
    default:
      break;
  }
  if (value.IsByteArray()) {
    const std::vector<uint8_t>& bytes = value.Bytes();
    return engine::Bytes{std::string(bytes.begin(), bytes.end())};
  }
  // These are the FmtBcd variants DecimalVariant produces for out-of-range decimals, read back
  // from their decimal text.
  if (value.type() == kVarTypeFmtBcd) return engine::Decimal::Parse(value.StringValue());
  if (value.IsCustom()) return value.StringValue();
  throw DbError("A value of type (" + VarTypeAsText(value.type()) +
                ") cannot be passed to the database");
}

// When out already holds text, it is assigned to rather than replaced, so its existing buffer can
// be reused. Booleans and every other tag go through FromVariant and are moved into out.
void AssignFromVariant(const Variant& value, engine::Value& out) {
  switch (value.type()) {
    case VT_EMPTY:
    case VT_NULL:
      out.emplace<std::monostate>();
      return;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
      out.emplace<int64_t>(value.ToInt64());
      return;
    case VT_BSTR:
      if (auto* text = std::get_if<std::string>(&out)) {
        *text = value.StringValue();
      } else {
        out.emplace<std::string>(value.StringValue());
      }
      return;
    default:
      out = FromVariant(value);
  }
}

}  // namespace tillbase::db::embedded
