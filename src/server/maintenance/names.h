// The names that maintenance puts into paths and SQL text, and how they are
// checked and quoted there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tillbase::maintenance {

// The longest account-set database name (the width of KeppaPosZt.dbname).
inline constexpr size_t kMaxDatabaseNameLength = 50;

// A name that stays one file inside its directory and can head a catalogue
// section: not empty, not "." or "..", no "/" or "\", no control
// character, no "]", no blank at either end.
bool IsPlainFileName(std::string_view name);

// A regular identifier of SQL Server's without brackets: ASCII letters,
// digits and "_", not starting with a digit, at most `max_length` bytes.
bool IsPlainIdentifier(std::string_view name, size_t max_length = kMaxDatabaseNameLength);

// The text with every single quote doubled, for inside a string literal.
std::string DoubleQuotes(std::string_view text);
// A string literal: the text in single quotes, each quote inside doubled.
std::string QuotedStr(std::string_view text);

}  // namespace tillbase::maintenance
