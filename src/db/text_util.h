// Small text helpers of the data-access layer.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "shared/ascii.h"

namespace tillbase::db {

using tillbase::AsciiUpper;
using tillbase::AsciiUpperChar;
using tillbase::EqualsNoCase;

inline std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// A command text of several lines as the database receives it: each line
// ended by CR LF.
inline std::string CrLfLines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace tillbase::db
