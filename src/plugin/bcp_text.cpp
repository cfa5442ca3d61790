/*
 * Formats query values as the text that bulk copy writes in character mode, and writes a whole
 * query result to a file in that form. AppendBcpField picks a helper by the variant's type.
 * ExportQueryToFile opens a connection from the command's server and login, runs the query, and
 * appends each row's fields to a block of text, with kFieldTerminator between fields and
 * kRowTerminator after each row. It writes the block and lets go of the records read every
 * kExportBlockRows rows. One Utf8Encoder serves all fields of an export, while BcpFieldText
 * formats a single field without one.
 */
#include "plugin/bcp_text.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "db/connection.h"
#include "db/query.h"
#include "plugin/transport_public.h"
#include "shared/codepage.h"
#include "shared/ole_date.h"
#include "shared/proc_params.h"

namespace tillbase::plugin {

namespace {

// Used both as the query's cache size and as the number of rows collected before a write, so each
// write is followed by dropping the records already read.
constexpr size_t kExportBlockRows = 1000;

// Only bytes of 0x80 and above make up multi-byte UTF-8 sequences, so text without them needs no
// conversion.
bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Text in the ANSI code page. ASCII reads the same in every ANSI code page;
// only other text needs the (comparatively slow) conversion.
void AppendAnsi(std::string_view utf8, Utf8Encoder* encoder, std::string& out) {
  if (IsAscii(utf8)) {
    out += utf8;
  } else if (encoder != nullptr) {
    encoder->Append(utf8, out);
  } else {
    out += Utf8ToAnsi(utf8);
  }
}

// to_chars without a format gives the shortest text that reads back to the same value, for example
// 0.1 gives "0.1"; 64 characters are enough for any double.
void AppendShortestDouble(double v, std::string& out) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// Decimal text padded to the scale (a longer fraction stays as it is).
void AppendAtScale(std::string_view text, int scale, std::string& out) {
  out += text;
  // A scale of zero or less leaves the text as it is. Examples: "1.5" at scale 3 becomes "1.500",
  // "7" at scale 2 becomes "7.00", and "1.23456" at scale 2 stays unchanged.
  if (scale <= 0) return;
  size_t dot = text.find('.');
  size_t have = 0;
  if (dot == std::string_view::npos) {
    out += '.';
  } else {
    have = text.size() - dot - 1;
  }
  if (have < static_cast<size_t>(scale)) out.append(static_cast<size_t>(scale) - have, '0');
}

// As AppendAtScale(d.ToString(), scale) without the intermediate texts, for
// the magnitudes and scales of the columns a store holds.
void AppendDecimal(const Decimal& d, int scale, std::string& out) {
  // Holds 10^0 through 10^18, each of which fits in uint64_t, and is indexed by the decimal's own
  // scale.
  static constexpr uint64_t kPowers[] = {1ULL,
                                         10ULL,
                                         100ULL,
                                         1000ULL,
                                         10000ULL,
                                         100000ULL,
                                         1000000ULL,
                                         10000000ULL,
                                         100000000ULL,
                                         1000000000ULL,
                                         10000000000ULL,
                                         100000000000ULL,
                                         1000000000000ULL,
                                         10000000000000ULL,
                                         100000000000000ULL,
                                         1000000000000000ULL,
                                         10000000000000000ULL,
                                         100000000000000000ULL,
                                         1000000000000000000ULL};
  // The fast path is used only when the magnitude fits in lo64 and the scale indexes the table.
  // Any other value takes the general route through ToString.
  if (d.hi32 != 0 || d.scale >= std::size(kPowers)) {
    AppendAtScale(d.ToString(), scale, out);
    return;
  }
  const uint64_t unit = kPowers[d.scale];
  const uint64_t whole = d.lo64 / unit;
  // Trailing zeros of the fraction are dropped. For example, lo64 12500 at scale 4 gives unit
  // 10000, whole 1 and fraction 2500, which is reduced to fraction 25 with 2 digits.
  uint64_t fraction = d.lo64 % unit;
  int digits = d.scale;
  while (digits > 0 && fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  // A negative zero is written without a sign.
  if (d.negative && !d.IsZero()) out += '-';
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, whole);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
  // A whole value in a column of scale 0 gets no decimal point.
  if (digits == 0 && scale <= 0) return;
  out += '.';
  if (digits > 0) {
    // The fraction's digits with the leading zeros it needs.
    char frac[24];
    auto f = std::to_chars(frac, frac + sizeof frac, fraction);
    // Restores the zeros between the point and the first significant digit. For example, lo64 1005
    // at scale 3 gives whole 1 and fraction 5 with 3 digits; "5" is one character long, so two
    // zeros are added, giving "1.005".
    out.append(static_cast<size_t>(digits - (f.ptr - frac)), '0');
    out.append(frac, static_cast<size_t>(f.ptr - frac));
  }
  // Pads to the column's scale, so 1.005 in a column of scale 4 becomes "1.0050". A fraction that
  // is already longer than the scale is never cut.
  if (digits < scale) out.append(static_cast<size_t>(scale - digits), '0');
}

void AppendDate(double ole_date, std::string& out) {
  DateTimeParts p = DecodeDateTime(ole_date);
  char buf[40];
  // The fixed-width fields always give a four-digit year and three-digit milliseconds for years of
  // up to four digits.
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month,
                        p.day, p.hour, p.minute, p.second, p.millisecond);
  out.append(buf, static_cast<size_t>(n));
}

void AppendInteger(int64_t v, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

}  // namespace

void AppendBcpField(const Variant& v, const db::FieldDef& def, Utf8Encoder* encoder,
                    std::string& out) {
  // NULL and empty values add no characters, so such a field is empty between its terminators.
  if (v.IsNull() || v.IsEmpty()) return;
  switch (v.type()) {
    case VT_BSTR: {
      if (v.StringValue().empty()) {
        out += '\0';
      } else {
        AppendAnsi(v.StringValue(), encoder, out);
      }
      return;
    }
    case VT_BOOL:
      out += v.ToBool() ? '1' : '0';
      return;
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
      AppendInteger(v.ToInt64(), out);
      return;
    case VT_R4:
      // Narrowing to float makes the shortest form the float's own, so 0.1f prints as "0.1" rather
      // than the digits of its double widening.
      AppendShortestDouble(static_cast<float>(v.ToDouble()), out);
      return;
    case VT_R8:
      // BCD columns that arrive as doubles get exactly def.scale decimals, so 2.5 at scale 2
      // becomes "2.50".
      if (def.data_type == ftBCD || def.data_type == ftFMTBcd) {
        char buf[64];
        int n = std::snprintf(buf, sizeof buf, "%.*f", def.scale, v.ToDouble());
        out.append(buf, static_cast<size_t>(n));
        return;
      }
      AppendShortestDouble(v.ToDouble(), out);
      return;
    case VT_CY: {
      char buf[64];
      // Currency always has four decimals, so 12.5 becomes "12.5000".
      int n = std::snprintf(buf, sizeof buf, "%.4f", v.ToDouble());
      out.append(buf, static_cast<size_t>(n));
      return;
    }
    case VT_DECIMAL:
      AppendDecimal(v.ToDecimal(), def.scale, out);
      return;
    case VT_DATE:
      AppendDate(v.ToDate(), out);
      return;
    case VT_ARRAY | VT_UI1: {
      static const char* hex = "0123456789ABCDEF";
      // Each byte becomes two digits, high nibble first, so 0x0A becomes "0A".
      for (uint8_t b : v.Bytes()) {
        out += hex[b >> 4];
        out += hex[b & 15];
      }
      return;
    }
    default:
      if (v.type() == kVarTypeFmtBcd) {
        // This variant carries its value as decimal text, which is only padded to the column's
        // scale.
        AppendAtScale(v.StringValue(), def.scale, out);
        return;
      }
      // Any other type goes through its own text form and the same ANSI path as strings.
      AppendAnsi(v.ToString(), encoder, out);
  }
}

std::string BcpFieldText(const Variant& v, const db::FieldDef& def) {
  std::string out;
  AppendBcpField(v, def, nullptr, out);
  return out;
}

void ExportQueryToFile(const ExportCommand& command, const ExportOptions& options) {
  db::Connection connection(options.driver);
  connection.SetProvider("sqloledb.1");
  connection.SetProperty("Data Source", command.server);
  connection.SetProperty("Initial Catalog", "master");
  connection.SetProperty("User Id", command.login);
  if (!command.password.empty()) connection.SetProperty("PASSWORD", command.password);
  const int limit = static_cast<int>(options.export_limit.count());
  // The same export_limit count serves as the connection, command and query timeout. The password
  // property is set only when a password is given.
  connection.SetConnectionTimeout(limit);
  connection.SetCommandTimeout(limit);
  connection.Open();
  db::Query query(&connection);
  query.SetCommandTimeout(limit);
  query.SetCacheSize(static_cast<int>(kExportBlockRows));
  query.SetSql(command.query);
  query.Open();
  // The file is opened with truncation only after the query has opened, so a failing query leaves
  // an existing file untouched.
  std::ofstream out(command.output_file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot write " + command.output_file);
  db::RecordSet& records = query.Records();
  const std::vector<db::FieldDef>& defs = records.FieldDefs();
  Utf8Encoder encoder(AnsiCodePage());
  // Rows are written in blocks, and the rows written are let go: the export
  // of a large view never holds it in memory as a whole.
  std::string block;
  size_t rows_in_block = 0;
  for (records.First(); !records.Eof(); records.Next()) {
    const std::vector<Variant>& row = *records.CurrentRow();
    // Only columns that have both a value and a definition are written; extra values or
    // definitions are skipped.
    for (size_t i = 0; i < row.size() && i < defs.size(); ++i) {
      if (i > 0) block += kFieldTerminator;
      AppendBcpField(row[i], defs[i], &encoder, block);
    }
    block += kRowTerminator;
    if (++rows_in_block == kExportBlockRows) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
      rows_in_block = 0;
      records.DropReadRecords();
    }
  }
  // Writes the last, partial block, which may be empty. Closing before the check makes a failed
  // write or flush raise the error as well.
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + command.output_file);
}

}  // namespace tillbase::plugin
