// Values as the bulk-copy tool writes them in character mode (-c): every
// field as text in the ANSI code page, NULL as nothing, the empty text as
// one NUL byte.
#pragma once

#include <string>

#include "db/record_set.h"
#include "shared/codepage.h"
#include "shared/variant.h"

namespace tillbase::plugin {

inline constexpr const char* kFieldTerminator = "@~@~@";
// The tool's default row terminator in character mode.
inline constexpr const char* kRowTerminator = "\r\n";

// One field's text (ANSI code page). Numbers: integers in decimal, floats in
// their shortest exact form, money with four decimals, exact decimals at the
// column's scale; bit as 1/0; dates "yyyy-mm-dd hh:nn:ss.zzz"; binary as
// upper-case hex digits.
std::string BcpFieldText(const Variant& value, const db::FieldDef& def);
// The same text appended to `out`; non-ASCII text goes through `encoder`
// (one per export) when given, else through a conversion of its own.
void AppendBcpField(const Variant& value, const db::FieldDef& def, Utf8Encoder* encoder,
                    std::string& out);

}  // namespace tillbase::plugin
