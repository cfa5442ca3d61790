// A message box without pixels: what the console shows to the operator (and
// the server writes to standard error when nobody watches).
#pragma once

#include <string>

namespace tillbase::host {

inline constexpr const char* kIconError = "error";
inline constexpr const char* kIconInformation = "information";
inline constexpr const char* kIconQuestion = "question";

struct Notice {
  std::string text;
  std::string caption;
  std::string icon;  // kIconError | kIconInformation | kIconQuestion
  friend bool operator==(const Notice&, const Notice&) = default;
};

}  // namespace tillbase::host
