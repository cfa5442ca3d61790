// ASCII letter case: names of methods, switches, settings, providers and
// instances match without regard to the case of A-Z only; every other byte
// (UTF-8 and code-page text included) must be equal as it is, whatever the
// process's locale.
#pragma once

#include <string>
#include <string_view>

namespace tillbase {

inline char AsciiUpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpperChar(a[i]) != AsciiUpperChar(b[i])) return false;
  }
  return true;
}

inline std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpperChar(c);
  return out;
}

}  // namespace tillbase
