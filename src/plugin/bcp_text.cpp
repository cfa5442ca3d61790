#include "plugin/bcp_text.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "db/connection.h"
#include "db/query.h"
#include "plugin/transport_public.h"
#include "shared/codepage.h"
#include "shared/ole_date.h"
#include "shared/proc_params.h"

namespace tillbase::plugin {

namespace {

// ASCII reads the same in every ANSI code page; only other text needs the
// (comparatively slow) conversion.
std::string ToAnsi(const std::string& utf8) {
  for (unsigned char c : utf8) {
    if (c >= 0x80) return Utf8ToAnsi(utf8);
  }
  return utf8;
}

std::string ShortestDouble(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Decimal text padded (or cut) to the scale.
std::string AtScale(std::string text, int scale) {
  if (scale <= 0) return text;
  size_t dot = text.find('.');
  if (dot == std::string::npos) {
    text += '.';
    dot = text.size() - 1;
  }
  size_t have = text.size() - dot - 1;
  if (have < static_cast<size_t>(scale)) text.append(static_cast<size_t>(scale) - have, '0');
  return text;
}

std::string DateText(double ole_date) {
  DateTimeParts p = DecodeDateTime(ole_date);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.millisecond);
  return buf;
}

}  // namespace

std::string BcpFieldText(const Variant& v, const db::FieldDef& def) {
  if (v.IsNull() || v.IsEmpty()) return "";
  switch (v.type()) {
    case VT_BSTR: {
      if (v.StringValue().empty()) return std::string(1, '\0');
      return ToAnsi(v.StringValue());
    }
    case VT_BOOL:
      return v.ToBool() ? "1" : "0";
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
      return std::to_string(v.ToInt64());
    case VT_R4:
      return ShortestDouble(static_cast<float>(v.ToDouble()));
    case VT_R8:
      if (def.data_type == ftBCD || def.data_type == ftFMTBcd) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", def.scale, v.ToDouble());
        return buf;
      }
      return ShortestDouble(v.ToDouble());
    case VT_CY: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.4f", v.ToDouble());
      return buf;
    }
    case VT_DECIMAL:
      return AtScale(v.ToDecimal().ToString(), def.scale);
    case VT_DATE:
      return DateText(v.ToDate());
    case VT_ARRAY | VT_UI1: {
      static const char* hex = "0123456789ABCDEF";
      std::string out;
      for (uint8_t b : v.Bytes()) {
        out += hex[b >> 4];
        out += hex[b & 15];
      }
      return out;
    }
    default:
      if (v.type() == kVarTypeFmtBcd) return AtScale(v.StringValue(), def.scale);
      return ToAnsi(v.ToString());
  }
}

void ExportQueryToFile(const ExportCommand& command, const ExportOptions& options) {
  db::Connection connection(options.driver);
  connection.SetProvider("sqloledb.1");
  connection.SetProperty("Data Source", command.server);
  connection.SetProperty("Initial Catalog", "master");
  connection.SetProperty("User Id", command.login);
  if (!command.password.empty()) connection.SetProperty("PASSWORD", command.password);
  const int limit = static_cast<int>(options.export_limit.count());
  connection.SetConnectionTimeout(limit);
  connection.SetCommandTimeout(limit);
  connection.Open();
  db::Query query(&connection);
  query.SetCommandTimeout(limit);
  query.SetCacheSize(1000);
  query.SetSql(command.query);
  query.Open();
  std::ofstream out(command.output_file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot write " + command.output_file);
  db::RecordSet& records = query.Records();
  const std::vector<db::FieldDef>& defs = records.FieldDefs();
  std::string line;
  for (records.First(); !records.Eof(); records.Next()) {
    line.clear();
    for (int i = 0; i < records.FieldCount(); ++i) {
      if (i > 0) line += kFieldTerminator;
      line += BcpFieldText(records.Fields(i).Value(), defs[static_cast<size_t>(i)]);
    }
    line += kRowTerminator;
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  out.close();
  if (!out) throw std::runtime_error("Cannot write " + command.output_file);
}

}  // namespace tillbase::plugin
