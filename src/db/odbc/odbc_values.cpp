/*
 * Converts between ODBC column and parameter data and the program's variants, keyed by T-SQL type
 * name. KindOfType picks a ValueKind, and ReadColumn fetches a column in the C type for that kind,
 * going through ReadPieces for text and binary. ParamBindings owns one Bound buffer per bound
 * parameter, binds it with SQLBindParameter, and after execution ReadOutputs decodes those same
 * buffers back into the parameter list. The bindings must therefore outlive execution and be read
 * only after it. Driver failures go through ThrowDiagnostic, which picks a message from the
 * handle's diagnostic records.
 */
#include "db/odbc/odbc_values.h"

#include <sqlucode.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "db/errors.h"
#include "db/field_types.h"
#include "db/odbc/odbc_types.h"
#include "db/text_util.h"
#include "shared/ole_date.h"

namespace tillbase::db::odbc {
namespace {

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Copies code units one by one into a UTF-16 string; surrogate pairs pass through untouched for
// Utf16ToUtf8 to combine.
std::u16string ToU16(const SQLWCHAR* text, size_t chars) {
  std::u16string out;
  out.reserve(chars);
  for (size_t i = 0; i < chars; ++i) out.push_back(static_cast<char16_t>(text[i]));
  return out;
}

// Reads a long value in pieces; false for NULL.
bool ReadPieces(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, std::string* bytes) {
  // Each SQLGetData call fills at most one chunk, and the loop appends pieces until the driver
  // reports the value is complete.
  constexpr SQLLEN kChunk = 8192;
  std::vector<char> chunk(static_cast<size_t>(kChunk));
  // The driver ends every wide-character piece with a NUL code unit, so a full text piece carries
  // kChunk minus one SQLWCHAR of data; binary pieces have no terminator.
  const SQLLEN terminator = c_type == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 0;
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(stmt, column, c_type, chunk.data(), kChunk, &indicator);
    // SQL_NO_DATA means every piece has already been taken. If it comes on the first call, the
    // result is an empty value, not NULL.
    if (rc == SQL_NO_DATA) return true;
    if (!Ok(rc)) ThrowDiagnostic(SQL_HANDLE_STMT, stmt, "Could not read a column value");
    if (indicator == SQL_NULL_DATA) return false;
    // Once a piece is truncated, the indicator holds the bytes still remaining, or SQL_NO_TOTAL.
    // Only a remainder that fits this chunk is exact. Example: 20000 bytes of binary arrive as
    // 8192, then 8192 (indicator 11808), then 3616 with SQL_SUCCESS.
    SQLLEN got = kChunk - terminator;
    if (indicator != SQL_NO_TOTAL && indicator <= kChunk - terminator) got = indicator;
    bytes->append(chunk.data(), static_cast<size_t>(got));
    if (rc == SQL_SUCCESS) return true;
  }
}

// Copies into a SQLWCHAR vector so the units are properly aligned; an odd trailing byte is
// dropped.
std::string Utf8OfWide(const std::string& bytes) {
  const size_t chars = bytes.size() / sizeof(SQLWCHAR);
  std::vector<SQLWCHAR> wide(chars);
  if (chars > 0) std::memcpy(wide.data(), bytes.data(), chars * sizeof(SQLWCHAR));
  return Utf16ToUtf8(ToU16(wide.data(), chars));
}

// Produces the raw SQLWCHAR bytes in host byte order with no terminator, as a text parameter
// buffer expects them.
std::string WideBytesOf(std::string_view utf8) {
  std::u16string u16 = Utf8ToUtf16(utf8);
  std::string out(u16.size() * sizeof(SQLWCHAR), '\0');
  for (size_t i = 0; i < u16.size(); ++i) {
    SQLWCHAR w = static_cast<SQLWCHAR>(u16[i]);
    std::memcpy(out.data() + i * sizeof(SQLWCHAR), &w, sizeof w);
  }
  return out;
}

// Every integer column is fetched as a 64-bit value and narrowed here to the width its type name
// implies; bigint and unknown names stay 64-bit.
Variant IntegerVariant(int64_t v, const std::string& type_name) {
  if (type_name == "bit") return Variant(v != 0);
  if (type_name == "tinyint") return Variant(static_cast<uint8_t>(v));
  if (type_name == "smallint") return Variant(static_cast<int16_t>(v));
  if (type_name == "int") return Variant(static_cast<int32_t>(v));
  return Variant(v);
}

Variant TimestampVariant(const SQL_TIMESTAMP_STRUCT& ts) {
  DateTimeParts parts;
  parts.year = ts.year;
  parts.month = ts.month;
  parts.day = ts.day;
  parts.hour = ts.hour;
  parts.minute = ts.minute;
  parts.second = ts.second;
  // ODBC fractions are nanoseconds, so dividing by a million truncates to milliseconds: 123456789
  // ns becomes 123 ms.
  parts.millisecond = static_cast<int>(ts.fraction / 1000000);
  return Variant::FromDate(EncodeDateTime(parts));
}

// The fractional seconds are split off and added afterwards. Example: "12:34:56.1234567" gives
// 0.1234567 * 1000 = 123.4567 ms, rounded to 123, then added as 123 / 86,400,000 of a day.
Variant TimeVariant(const std::string& text) {
  std::string t(TrimBlanks(text));
  size_t dot = t.find('.');
  double fraction_ms = 0;
  if (dot != std::string::npos) {
    fraction_ms = std::atof(("0" + t.substr(dot)).c_str()) * 1000.0;
    t = t.substr(0, dot);
  }
  std::optional<double> parsed = TryParseDateTime(t);
  // Text that does not parse is kept as it came, untrimmed, as a string variant.
  if (!parsed) return Variant(text);
  return Variant::FromDate(*parsed + std::round(fraction_ms) / 86'400'000.0);
}

SQL_TIMESTAMP_STRUCT TimestampOf(const Variant& value) {
  DateTimeParts parts = DecodeDateTime(value.ToDate());
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(parts.year);
  ts.month = static_cast<SQLUSMALLINT>(parts.month);
  ts.day = static_cast<SQLUSMALLINT>(parts.day);
  ts.hour = static_cast<SQLUSMALLINT>(parts.hour);
  ts.minute = static_cast<SQLUSMALLINT>(parts.minute);
  ts.second = static_cast<SQLUSMALLINT>(parts.second);
  // Milliseconds scaled back up to the nanoseconds the timestamp struct carries.
  ts.fraction = static_cast<SQLUINTEGER>(parts.millisecond) * 1000000u;
  return ts;
}

// The text of an exact value for the driver to convert: no exponent.
std::string ExactText(const Variant& value, int scale) {
  if (value.type() == VT_R4 || value.type() == VT_R8) {
    char buffer[64];
    // Fixed notation with exactly `scale` decimals, so 2.5 at scale 2 becomes "2.50" and large
    // doubles print every digit; a negative scale is treated as 0.
    std::snprintf(buffer, sizeof buffer, "%.*f", scale > 0 ? scale : 0, value.ToDouble());
    return buffer;
  }
  if (value.type() == VT_BOOL) return value.ToBool() ? "1" : "0";
  return value.ToString();
}

// Linear lookup by exact name. Any name not listed, such as "time" or "rowversion", binds as
// SQL_WVARCHAR.
SQLSMALLINT SqlTypeOf(const std::string& name) {
  static const std::pair<const char*, SQLSMALLINT> kCodes[] = {
      {"bit", SQL_BIT},
      {"tinyint", SQL_TINYINT},
      {"smallint", SQL_SMALLINT},
      {"int", SQL_INTEGER},
      {"bigint", SQL_BIGINT},
      {"decimal", SQL_DECIMAL},
      {"numeric", SQL_NUMERIC},
      {"money", SQL_DECIMAL},
      {"smallmoney", SQL_DECIMAL},
      {"float", SQL_DOUBLE},
      {"real", SQL_REAL},
      {"char", SQL_CHAR},
      {"varchar", SQL_VARCHAR},
      {"text", SQL_LONGVARCHAR},
      {"nchar", SQL_WCHAR},
      {"nvarchar", SQL_WVARCHAR},
      {"sysname", SQL_WVARCHAR},
      {"ntext", SQL_WLONGVARCHAR},
      {"datetime", SQL_TYPE_TIMESTAMP},
      {"smalldatetime", SQL_TYPE_TIMESTAMP},
      {"datetime2", SQL_TYPE_TIMESTAMP},
      {"date", SQL_TYPE_TIMESTAMP},
      {"uniqueidentifier", SQL_GUID},
      {"binary", SQL_BINARY},
      {"varbinary", SQL_VARBINARY},
      {"image", SQL_LONGVARBINARY},
      {"timestamp", SQL_BINARY},
  };
  for (const auto& [n, code] : kCodes) {
    if (name == n) return code;
  }
  return SQL_WVARCHAR;
}

}  // namespace

Diagnostic ReadDiagnostic(SQLSMALLINT handle_type, SQLHANDLE handle) {
  Diagnostic out;
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR message[2048] = {};
  SQLSMALLINT length = 0;
  // Walks records from 1 until SQLGetDiagRecW stops succeeding. With no records at all, the result
  // has empty text and native error 0.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLRETURN rc =
        SQLGetDiagRecW(handle_type, handle, record, state, &native, message,
                       static_cast<SQLSMALLINT>(sizeof message / sizeof message[0]), &length);
    if (!Ok(rc)) break;
    // `length` counts characters of the whole message, which may exceed the buffer; the count is
    // capped at what was actually stored, minus the terminator.
    const size_t chars =
        std::min<size_t>(static_cast<size_t>(length), sizeof message / sizeof message[0] - 1);
    std::string text = CleanDiagnostic(Utf16ToUtf8(ToU16(message, chars)));
    std::string sql_state = Utf16ToUtf8(ToU16(state, 5));
    // The first record is the one to report; informational ones ("01...")
    // give way to an error that follows.
    if (out.text.empty() || (out.sql_state.rfind("01", 0) == 0 && sql_state.rfind("01", 0) != 0)) {
      out.text = text;
      out.native_error = static_cast<int>(native);
      out.sql_state = sql_state;
    }
    // Scanning stops as soon as the kept state is not informational. Example: states 01000, 01003,
    // 42S02 keep 01000, then replace it with 42S02 and stop.
    if (out.sql_state.rfind("01", 0) != 0) break;
  }
  return out;
}

void ThrowDiagnostic(SQLSMALLINT handle_type, SQLHANDLE handle, const std::string& fallback) {
  Diagnostic d = ReadDiagnostic(handle_type, handle);
  // The fallback text is used only when the driver left no message.
  throw DatabaseError(d.text.empty() ? fallback : d.text, d.native_error);
}

// Names are compared exactly, so callers pass normalised names. Anything unlisted,
// uniqueidentifier included, is handled as text.
ValueKind KindOfType(const std::string& name) {
  if (name == "bit" || name == "tinyint" || name == "smallint" || name == "int" ||
      name == "bigint") {
    return ValueKind::kInteger;
  }
  if (name == "float" || name == "real") return ValueKind::kDouble;
  if (name == "money" || name == "smallmoney") return ValueKind::kMoney;
  if (name == "decimal" || name == "numeric") return ValueKind::kExact;
  if (name == "datetime" || name == "smalldatetime" || name == "datetime2" || name == "date") {
    return ValueKind::kTimestamp;
  }
  if (name == "time") return ValueKind::kTime;
  if (name == "binary" || name == "varbinary" || name == "image" || name == "timestamp" ||
      name == "rowversion") {
    return ValueKind::kBinary;
  }
  return ValueKind::kText;
}

Variant ExactFromText(const std::string& text, bool money) {
  std::string_view t = TrimBlanks(text);
  if (money) {
    // Money has four decimals and fits 64 bits scaled by 10000.
    bool negative = !t.empty() && t.front() == '-';
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
    int64_t whole = 0, fraction = 0;
    int fraction_digits = 0;
    bool in_fraction = false;
    // Any character other than a digit or '.' is skipped, and decimals past the fourth are
    // truncated, not rounded.
    for (char c : t) {
      if (c == '.') {
        in_fraction = true;
      } else if (c >= '0' && c <= '9') {
        if (in_fraction) {
          if (fraction_digits < 4) {
            fraction = fraction * 10 + (c - '0');
            ++fraction_digits;
          }
        } else {
          whole = whole * 10 + (c - '0');
        }
      }
    }
    // Pads the fraction to four digits. Example: "-12.3" yields whole 12 and fraction 3, padded to
    // 3000, scaled to 12 * kScale + 3000, then negated.
    while (fraction_digits < 4) {
      fraction *= 10;
      ++fraction_digits;
    }
    Currency c;
    c.scaled = whole * Currency::kScale + fraction;
    if (negative) c.scaled = -c.scaled;
    return Variant(c);
  }
  try {
    return Variant(Decimal::Parse(t));
  } catch (const VariantError&) {
    // Text that Decimal cannot hold is kept verbatim under the custom BCD type instead of failing.
    return Variant::Custom(kVarTypeFmtBcd, std::string(t));  // beyond 29 digits
  }
}

Variant ReadColumn(SQLHSTMT stmt, SQLUSMALLINT column, ValueKind kind,
                   const std::string& type_name) {
  SQLLEN indicator = 0;
  SQLRETURN rc = SQL_SUCCESS;
  switch (kind) {
    case ValueKind::kInteger: {
      int64_t v = 0;
      // Errors are checked before the NULL indicator, so a failed read raises instead of yielding
      // NULL.
      rc = SQLGetData(stmt, column, SQL_C_SBIGINT, &v, sizeof v, &indicator);
      if (!Ok(rc)) ThrowDiagnostic(SQL_HANDLE_STMT, stmt, "Could not read a column value");
      if (indicator == SQL_NULL_DATA) return Variant::Null();
      return IntegerVariant(v, type_name);
    }
    case ValueKind::kDouble: {
      double v = 0;
      rc = SQLGetData(stmt, column, SQL_C_DOUBLE, &v, sizeof v, &indicator);
      if (!Ok(rc)) ThrowDiagnostic(SQL_HANDLE_STMT, stmt, "Could not read a column value");
      if (indicator == SQL_NULL_DATA) return Variant::Null();
      return Variant(v);
    }
    case ValueKind::kTimestamp: {
      SQL_TIMESTAMP_STRUCT ts{};
      rc = SQLGetData(stmt, column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator);
      if (!Ok(rc)) ThrowDiagnostic(SQL_HANDLE_STMT, stmt, "Could not read a column value");
      if (indicator == SQL_NULL_DATA) return Variant::Null();
      return TimestampVariant(ts);
    }
    case ValueKind::kBinary: {
      std::string bytes;
      if (!ReadPieces(stmt, column, SQL_C_BINARY, &bytes)) return Variant::Null();
      return Variant(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    case ValueKind::kExact:
    case ValueKind::kMoney:
    case ValueKind::kTime:
    case ValueKind::kText: {
      std::string bytes;
      // Exact, money, time and text columns all come as wide text and are converted after
      // decoding, which avoids the driver's own numeric conversions.
      if (!ReadPieces(stmt, column, SQL_C_WCHAR, &bytes)) return Variant::Null();
      std::string text = Utf8OfWide(bytes);
      if (kind == ValueKind::kText) return Variant(std::move(text));
      if (kind == ValueKind::kTime) return TimeVariant(text);
      return ExactFromText(text, kind == ValueKind::kMoney);
    }
  }
  // Reached only for a kind outside the listed enumerators.
  return Variant::Null();
}

ParamBindings::ParamBindings(SQLHSTMT stmt, const std::vector<Parameter>& params) {
  // Trailing inputs with a declared default that were given no value are
  // left out of the call, so that they take their defaults as the embedded
  // driver gives them (an explicit Null is still sent).
  size_t end = params.size();
  // `end > 1` keeps index 0, the return value, bound even when every parameter is trimmed.
  while (end > 1) {
    const Parameter& p = params[end - 1];
    if (p.direction != 1 || !p.value.IsEmpty() || !p.has_default) break;
    --end;
  }
  // The return value first, then positions 1..n in order.
  for (size_t i = 0; i < end; ++i) {
    const Parameter& p = params[i];
    // Entries past index 0 with direction 4 get no marker at all. Binding numbers come from
    // bound_.size(), so skipping leaves no gaps, while `position` still records the index in
    // `params`.
    if (i > 0 && p.direction == 4) continue;
    // Each Bound sits behind its own allocation because ODBC keeps the buffer and indicator
    // addresses until execution; growing bound_ must not move them.
    auto b = std::make_unique<Bound>();
    b->position = i;
    b->type_name = i == 0 ? "int" : NormaliseTypeName(p.sql_type.name);
    b->kind = KindOfType(b->type_name);
    b->output = i == 0 || p.direction == 2 || p.direction == 3;
    // Index 0 and direction-2 entries never send a value. Null and Empty values are both sent as
    // SQL_NULL_DATA.
    const bool has_value = i > 0 && p.direction != 2 && !p.value.IsNull() && !p.value.IsEmpty();
    SQLSMALLINT c_type = SQL_C_WCHAR;
    SQLSMALLINT sql_type = i == 0 ? SQL_INTEGER : SqlTypeOf(b->type_name);
    SQLULEN column_size = 0;
    SQLSMALLINT digits = 0;
    const int length = p.sql_type.length;
    try {
      switch (b->kind) {
        case ValueKind::kInteger: {
          c_type = SQL_C_SBIGINT;
          b->buffer.resize(sizeof(int64_t));
          int64_t v = 0;
          if (has_value)
            v = p.value.type() == VT_BOOL ? (p.value.ToBool() ? 1 : 0) : p.value.ToInt64();
          std::memcpy(b->buffer.data(), &v, sizeof v);
          b->indicator = has_value ? 0 : SQL_NULL_DATA;
          break;
        }
        case ValueKind::kDouble: {
          c_type = SQL_C_DOUBLE;
          b->buffer.resize(sizeof(double));
          double v = has_value ? p.value.ToDouble() : 0.0;
          std::memcpy(b->buffer.data(), &v, sizeof v);
          b->indicator = has_value ? 0 : SQL_NULL_DATA;
          break;
        }
        case ValueKind::kTimestamp: {
          c_type = SQL_C_TYPE_TIMESTAMP;
          sql_type = SQL_TYPE_TIMESTAMP;
          // Column size 23 with 3 fractional digits matches the "yyyy-mm-dd hh:mm:ss.fff" form,
          // i.e. millisecond precision.
          column_size = 23;
          digits = 3;
          b->buffer.resize(sizeof(SQL_TIMESTAMP_STRUCT));
          SQL_TIMESTAMP_STRUCT ts{};
          if (has_value) ts = TimestampOf(p.value);
          std::memcpy(b->buffer.data(), &ts, sizeof ts);
          b->indicator = has_value ? 0 : SQL_NULL_DATA;
          break;
        }
        case ValueKind::kBinary: {
          c_type = SQL_C_BINARY;
          std::string bytes;
          if (has_value) {
            if (!p.value.IsByteArray())
              throw VariantError::Conversion(VarTypeAsText(p.value.type()), "Bytes");
            bytes.assign(p.value.Bytes().begin(), p.value.Bytes().end());
          }
          // The buffer is at least the declared length, or 8000 when none is given, so an output
          // value has room to come back.
          size_t capacity = std::max<size_t>(bytes.size(), length > 0 ? length : 8000);
          b->buffer.assign(capacity, '\0');
          std::memcpy(b->buffer.data(), bytes.data(), bytes.size());
          column_size = std::max<size_t>(capacity, 1);
          b->indicator = has_value ? static_cast<SQLLEN>(bytes.size()) : SQL_NULL_DATA;
          break;
        }
        case ValueKind::kExact:
        case ValueKind::kMoney: {
          c_type = SQL_C_CHAR;
          // Money always binds as 19 digits with 4 decimals; decimal and numeric take the
          // parameter's own precision (at least 1) and scale.
          column_size = b->kind == ValueKind::kMoney ? 19 : std::max(p.precision, 1);
          digits = static_cast<SQLSMALLINT>(b->kind == ValueKind::kMoney ? 4 : p.scale);
          std::string text = has_value ? ExactText(p.value, digits) : std::string();
          // At least 64 bytes, so an output value returned as text fits even when the input was
          // empty.
          b->buffer.assign(std::max<size_t>(text.size() + 1, 64), '\0');
          std::memcpy(b->buffer.data(), text.data(), text.size());
          b->indicator = has_value ? SQL_NTS : SQL_NULL_DATA;
          break;
        }
        case ValueKind::kTime:
        case ValueKind::kText: {
          // An input text travels as Unicode whatever the parameter's
          // type, and the server converts it into a char or varchar
          // parameter by that parameter's collation. As char data its size
          // would count bytes of the server's code page, which a count of
          // characters cuts short for multi-byte text. An output keeps the
          // declared type, which its value comes back in (char padding
          // counts bytes), sized for the text given in as UTF-8, which is
          // never shorter than in a code page the server can hold it in.
          const bool narrow =
              sql_type == SQL_CHAR || sql_type == SQL_VARCHAR || sql_type == SQL_LONGVARCHAR;
          const std::string text = has_value ? p.value.ToString() : std::string();
          std::string wide = WideBytesOf(text);
          const size_t chars = wide.size() / sizeof(SQLWCHAR);
          if (narrow && !b->output) {
            sql_type = sql_type == SQL_CHAR      ? SQL_WCHAR
                       : sql_type == SQL_VARCHAR ? SQL_WVARCHAR
                                                 : SQL_WLONGVARCHAR;
          }
          // Beyond the 4000 characters of an nvarchar, a long Unicode type.
          if (!b->output && chars > 4000 && (sql_type == SQL_WVARCHAR || sql_type == SQL_WCHAR))
            sql_type = SQL_WLONGVARCHAR;
          size_t capacity_chars = chars;
          if (b->output) capacity_chars = std::max<size_t>(chars, length > 0 ? length : 4000);
          // One extra SQLWCHAR leaves room for the NUL the driver writes after an output value.
          b->buffer.assign((capacity_chars + 1) * sizeof(SQLWCHAR), '\0');
          std::memcpy(b->buffer.data(), wide.data(), wide.size());
          column_size = std::max<size_t>(capacity_chars, 1);
          // A narrow output's size must also cover the UTF-8 byte count. Example: "é" with
          // declared length 1 is 1 character but 2 bytes, so the column size becomes 2.
          if (narrow && b->output) column_size = std::max<size_t>(column_size, text.size());
          // A uniqueidentifier travels as its 36-character text form.
          if (sql_type == SQL_GUID) column_size = 36;
          b->indicator = has_value ? static_cast<SQLLEN>(wide.size()) : SQL_NULL_DATA;
          break;
        }
      }
    } catch (const std::exception& e) {
      // Conversion failures, including the byte-array check above, are rethrown naming the
      // parameter; bind failures below are raised directly by ThrowDiagnostic.
      throw DbError("Parameter '" + p.name + "': " + e.what());
    }
    // Only the return value is bound output-only; every other output also sends its value in.
    const SQLSMALLINT io = !b->output ? SQL_PARAM_INPUT
                           : i == 0   ? SQL_PARAM_OUTPUT
                                      : SQL_PARAM_INPUT_OUTPUT;
    SQLRETURN rc = SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(bound_.size() + 1), io, c_type,
                                    sql_type, column_size, digits, b->buffer.data(),
                                    static_cast<SQLLEN>(b->buffer.size()), &b->indicator);
    if (!Ok(rc)) ThrowDiagnostic(SQL_HANDLE_STMT, stmt, "Could not bind parameter " + p.name);
    bound_.push_back(std::move(b));
  }
}

void ParamBindings::ReadOutputs(std::vector<Parameter>& params) const {
  for (const std::unique_ptr<Bound>& b : bound_) {
    // The position check skips any binding whose index is beyond the list passed in.
    if (!b->output || b->position >= params.size()) continue;
    Parameter& p = params[b->position];
    if (b->indicator == SQL_NULL_DATA) {
      p.value = Variant::Null();
      continue;
    }
    switch (b->kind) {
      case ValueKind::kInteger: {
        int64_t v = 0;
        std::memcpy(&v, b->buffer.data(), sizeof v);
        p.value = IntegerVariant(v, b->type_name);
        break;
      }
      case ValueKind::kDouble: {
        double v = 0;
        std::memcpy(&v, b->buffer.data(), sizeof v);
        p.value = Variant(v);
        break;
      }
      case ValueKind::kTimestamp: {
        SQL_TIMESTAMP_STRUCT ts{};
        std::memcpy(&ts, b->buffer.data(), sizeof ts);
        p.value = TimestampVariant(ts);
        break;
      }
      case ValueKind::kBinary: {
        // After a binary output the indicator may report more bytes than the buffer holds, so the
        // copy is clipped to the buffer.
        size_t n = std::min<size_t>(static_cast<size_t>(b->indicator), b->buffer.size());
        p.value = Variant(std::vector<uint8_t>(b->buffer.begin(), b->buffer.begin() + n));
        break;
      }
      case ValueKind::kExact:
      case ValueKind::kMoney:
        // The driver wrote NUL-ended narrow text here, so the string stops at the first NUL.
        p.value = ExactFromText(std::string(b->buffer.data()), b->kind == ValueKind::kMoney);
        break;
      case ValueKind::kTime:
      case ValueKind::kText: {
        // The indicator counts bytes and is capped so the terminator slot is never read as data.
        size_t n = std::min<size_t>(static_cast<size_t>(b->indicator),
                                    b->buffer.size() - sizeof(SQLWCHAR));
        std::string text = Utf8OfWide(std::string(b->buffer.data(), n));
        p.value = b->kind == ValueKind::kTime ? TimeVariant(text) : Variant(std::move(text));
        break;
      }
    }
  }
}

}  // namespace tillbase::db::odbc
