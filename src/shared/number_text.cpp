#include "shared/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tillbase {

std::string GeneralFloatText(double value, int precision, int exponent_digits) {
  if (value == 0) return "0";  // negative zero too
  // The digits of the value rounded correctly to `precision` significant
  // digits, and its exponent; the decision between fixed and scientific is
  // taken on the rounded value, so 999999999999999.9 becomes 1E015 and not
  // 1000000000000000.
  //
  // The shortest digits that read back as the same double lie within half
  // a unit in the last place of the exact binary value of a normal double
  // (at most 2^-53 of it), which is less than half a unit in the 15th
  // significant digit (at least 5 * 10^-16 of it). So when there are at most
  // `precision` of them and `precision` is at most 15, they are the
  // correctly rounded digits printf would give, only found much faster (an
  // upload writes thousands).
  char buffer[64];
  std::string digits;
  int exponent = 0;
  // One byte kept for the NUL that atoi below reads up to (the shortest
  // text takes at most 24 bytes).
  auto shortest = std::to_chars(buffer, buffer + sizeof buffer - 1, std::fabs(value),
                                std::chars_format::scientific);
  *shortest.ptr = '\0';
  const char* p = buffer;
  for (; p != shortest.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits.push_back(*p);
  }
  if (precision <= 15 && digits.size() <= static_cast<size_t>(precision) && p != shortest.ptr &&
      std::fabs(value) >= std::numeric_limits<double>::min()) {
    exponent = std::atoi(p + 1);
  } else {
    // printf rounds the exact binary value correctly to `precision` digits.
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, std::fabs(value));
    digits.clear();
    for (p = buffer; *p != 'e'; ++p) {
      if (*p != '.') digits.push_back(*p);
    }
    exponent = std::atoi(p + 1);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = value < 0 ? "-" : "";
  if (exponent >= -4 && exponent < precision) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      size_t int_digits = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_digits) {
        out += digits;
        out.append(int_digits - digits.size(), '0');
      } else {
        out += digits.substr(0, int_digits);
        out += '.';
        out += digits.substr(int_digits);
      }
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'E';
  if (exponent < 0) out += '-';
  std::string exp_text = std::to_string(std::abs(exponent));
  if (static_cast<int>(exp_text.size()) < exponent_digits) {
    out.append(static_cast<size_t>(exponent_digits) - exp_text.size(), '0');
  }
  out += exp_text;
  return out;
}

double RoundHalfEven(double value) {
  // Independent of the thread's rounding mode, which a library might change.
  double floor_value = std::floor(value);
  double diff = value - floor_value;
  if (diff > 0.5) return floor_value + 1;
  if (diff < 0.5) return floor_value;
  return std::fmod(floor_value, 2.0) == 0 ? floor_value : floor_value + 1;
}

}  // namespace tillbase
