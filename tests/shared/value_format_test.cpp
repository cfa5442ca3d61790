/*
 * Tests how numbers are written as text, and the parsers and formatting helpers used to build SQL
 * and to read client text. FormatG writes at most 15 significant digits. It uses fixed form for
 * decimal exponents from -4 to 14, and exponent form with at least three exponent digits
 * otherwise. FloatToStr uses the same digits with a bare exponent and names the non-finite values.
 * GeneralFloatText is checked against a printf-based reference over many generated values. The
 * remaining tests cover integer and float parsing, SQL quoting, lenient and strict readings of
 * client text, and the printf-like Format with its error cases.
 */
#include "shared/value_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "shared/number_text.h"

namespace tillbase {
namespace {

// One expected text per double, compared as an exact string.
struct GCase {
  double value;
  const char* text;
};

TEST(FormatG, GeneralFormWithThreeDigitExponent) {
  const GCase cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {12.5, "12.5"},
      {100, "100"},
      {-12.5, "-12.5"},
      {0.000001, "1E-006"},
      {0.00009, "9E-005"},
      {1.5e20, "1.5E020"},
      {-1.5e20, "-1.5E020"},
      // Fixed notation from 0.0001 up to below 1e15.
      {0.0001, "0.0001"},
      {-0.0001, "-0.0001"},
      {0.00012345, "0.00012345"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E015"},
      {-1e15, "-1E015"},
      {1.25e15, "1.25E015"},
      // Rounding happens before the choice: this rounds up to 1e15.
      {999999999999999.9, "1E015"},
      {0.000099999999999999999, "0.0001"},
      // 15 significant digits.
      {0.1 + 0.2, "0.3"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {123456789.123456789, "123456789.123457"},
      {1234567890123456789.0, "1.23456789012346E018"},
      {1e100, "1E100"},
      {1e-300, "1E-300"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {5e-324, "4.94065645841247E-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatG(c.value), c.text) << c.value;
}

// The general text takes the shortest round-trip digits where they are the
// correctly rounded ones; it must write what rounding the exact binary
// value with printf writes, for values as uploads send them (cents, eighths,
// whole numbers), near powers of ten and for arbitrary bit patterns.
TEST(FormatG, ShortestDigitsAgreeWithPrintfRounding) {
  // The reference lets printf's %e round the exact binary value to the given number of significant
  // digits. It collects those digits without the point, trims trailing zeros, and places them by
  // the %g rule. Example: 1/3 at precision 15 prints 3.33333333333333e-01, giving digits
  // 333333333333333 and exponent -1, then "0." followed by the digits.
  auto reference = [](double value, int precision) {
    // Zero and negative zero both give "0", as FormatG does.
    if (value == 0) return std::string("0");
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, std::fabs(value));
    std::string digits;
    const char* p = buffer;
    for (; *p != 'e'; ++p) {
      if (*p != '.') digits.push_back(*p);
    }
    const int exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = value < 0 ? "-" : "";
    if (exponent >= -4 && exponent < precision) {
      // For a negative exponent in fixed range, -exponent-1 zeros follow the point. Exponent -4
      // with digits 12345 gives 0.00012345.
      if (exponent < 0) return out + "0." + std::string(-exponent - 1, '0') + digits;
      const size_t int_digits = static_cast<size_t>(exponent) + 1;
      // When there are no more digits than integer places, zeros pad the right. 100 has digits "1"
      // and exponent 2, so three places give "100".
      if (digits.size() <= int_digits)
        return out + digits + std::string(int_digits - digits.size(), '0');
      return out + digits.substr(0, int_digits) + "." + digits.substr(int_digits);
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    // The exponent is padded to at least three digits: -6 becomes E-006, and 308 stays as it is.
    std::string e = std::to_string(std::abs(exponent));
    return out + "E" + (exponent < 0 ? "-" : "") +
           std::string(e.size() < 3 ? 3 - e.size() : 0, '0') + e;
  };
  std::vector<double> values;
  // A shift-and-xor generator with a fixed seed, so every run checks the same values.
  uint64_t seed = 88172645463325252ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 20000; ++i) {
    // n spans about -1e9 to 1e9. Dividing by 100, 8 and 3, and multiplying by 1000003, yields
    // cents, exact eighths, inexact thirds and large whole numbers.
    const auto n = static_cast<int64_t>(next() % 2000000000) - 1000000000;
    values.push_back(static_cast<double>(n) / 100);
    values.push_back(static_cast<double>(n) / 8);
    values.push_back(static_cast<double>(n) * 1000003);
    values.push_back(static_cast<double>(n) / 3);
    double bits_value;
    // Random 64-bit patterns read as doubles reach every exponent, including subnormals. NaN and
    // infinities are skipped.
    const uint64_t bits = next();
    std::memcpy(&bits_value, &bits, sizeof bits_value);
    if (std::isfinite(bits_value)) values.push_back(bits_value);
  }
  for (int e = -310; e <= 308; ++e) {
    const double p = std::pow(10.0, e);
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, 1e309), 9.5 * p,
                                 0.99999999999999994 * p});
  }
  for (double v : values) {
    if (!std::isfinite(v)) continue;  // 9.5e308: the text is for finite values only
    // ASSERT stops at the first mismatch. The hexfloat output shows the exact bits of the failing
    // value. Both 15 and 7 significant digits are checked.
    ASSERT_EQ(GeneralFloatText(v, 15, 3), reference(v, 15)) << std::hexfloat << v;
    ASSERT_EQ(GeneralFloatText(v, 7, 3), reference(v, 7)) << std::hexfloat << v;
  }
}

TEST(FormatG, NonFiniteValuesAreRefused) {
  // FormatG throws on non-finite values, while FloatToStr, tested below, writes names for them.
  EXPECT_THROW(FormatG(std::numeric_limits<double>::quiet_NaN()), FormatError);
  EXPECT_THROW(FormatG(std::numeric_limits<double>::infinity()), FormatError);
}

TEST(FloatToStr, ExponentHasOnlyTheDigitsItNeeds) {
  const GCase cases[] = {{1e20, "1E20"},   {0.000001, "1E-6"}, {12.5, "12.5"},
                         {-1e15, "-1E15"}, {0, "0"},           {1.0 / 3.0, "0.333333333333333"}};
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), "-INF");
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::quiet_NaN()), "NAN");
}

TEST(FormatD, SignedDecimal) {
  EXPECT_EQ(FormatD(0), "0");
  EXPECT_EQ(FormatD(-42), "-42");
  // The most negative int32 has no positive counterpart, so its sign cannot come from negating it.
  EXPECT_EQ(FormatD(std::numeric_limits<int32_t>::min()), "-2147483648");
  EXPECT_EQ(FormatD(std::numeric_limits<int32_t>::max()), "2147483647");
}

TEST(QuoteSql, DoublesEverySingleQuote) {
  EXPECT_EQ(QuoteSql(""), "''");
  EXPECT_EQ(QuoteSql("abc"), "'abc'");
  EXPECT_EQ(QuoteSql("O'Brien"), "'O''Brien'");
  // The leading quote is doubled, so the parenthesis, the semicolon and the rest stay inside one
  // literal.
  EXPECT_EQ(QuoteSql("'); drop table x --"), "'''); drop table x --'");
  EXPECT_EQ(QuoteSql("''"), "''''''");
  // Multibyte UTF-8 passes through unchanged; only the apostrophe is doubled.
  EXPECT_EQ(QuoteSql("商品'一"), "'商品''一'");
}

struct IntCase {
  const char* text;
  bool ok;
  int32_t value;
};

// Leading spaces and a sign are accepted, but trailing spaces are not. $, 0x and x all start hex.
// Hex reads a 32-bit pattern, so $FFFFFFFF is -1 while nine hex digits are refused.
TEST(TryStrToInt, DecimalAndHexForms) {
  const IntCase cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"  42", true, 42},
      {"+7", true, 7},
      {"-7", true, -7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, std::numeric_limits<int32_t>::min()},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$1F", true, 31},
      {"0x1f", true, 31},
      {"x10", true, 16},
      {"$FFFFFFFF", true, -1},
      {"$100000000", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"42 ", false, 0},
      {"4 2", false, 0},
      {"1.0", false, 0},
      {"1e3", false, 0},
      {"abc", false, 0},
      {"$", false, 0},
  };
  for (const auto& c : cases) {
    // The preset value is checked only on success, so these cases fix nothing about what a failed
    // parse leaves in it.
    int32_t value = 12345;
    EXPECT_EQ(TryStrToInt(c.text, &value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
  }
  int64_t big = 0;
  // The int64 parser accepts its minimum and refuses one past its maximum.
  EXPECT_TRUE(TryStrToInt64("-9223372036854775808", &big));
  EXPECT_EQ(big, std::numeric_limits<int64_t>::min());
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", &big));
}

TEST(TryStrToFloat, PlainDecimalFormsOnly) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Unlike the integer parser, spaces are allowed on both sides. An exponent needs digits. inf,
  // nan, hex and a decimal comma are refused. Underflow to zero succeeds, while overflow fails.
  const Case cases[] = {
      {"12.5", true, 12.5}, {" -12.5 ", true, -12.5}, {"1.5E-3", true, 0.0015}, {"1e3", true, 1000},
      {".5", true, 0.5},    {"5.", true, 5},          {"", false, 0},           {".", false, 0},
      {"1e", false, 0},     {"inf", false, 0},        {"nan", false, 0},        {"0x10", false, 0},
      {"1,5", false, 0},    {"1e-400", true, 0},      {"1e400", false, 0},
  };
  for (const auto& c : cases) {
    double value = -1;
    EXPECT_EQ(TryStrToFloat(c.text, &value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.value) << '"' << c.text << '"';
    }
  }
}

TEST(ClientTextReadings, IntStrictIntFlagAndPattern) {
  struct Case {
    const char* text;
    int32_t int_of;
    bool flag;
  };
  // IntOf reads 0 for anything that is not an integer. FlagOf is true only when the integer's
  // lowest eight bits are not all zero: 257 is true, 256 and $100 (also 256) are false, and -1 is
  // true.
  const Case cases[] = {
      {"", 0, false},      {"abc", 0, false}, {"12", 12, true},  {"-1", -1, true},
      {"256", 256, false},  // lowest eight bits all zero
      {"257", 257, true},  {"0", 0, false},   {"1.5", 0, false}, {"$100", 256, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IntOf(c.text), c.int_of) << '"' << c.text << '"';
    EXPECT_EQ(FlagOf(c.text), c.flag) << '"' << c.text << '"';
  }
  // StrictIntOf reads an empty text as 0, but a space or trailing letters throw FormatError with
  // the text quoted in the message.
  EXPECT_EQ(StrictIntOf(""), 0);
  EXPECT_EQ(StrictIntOf("7"), 7);
  try {
    StrictIntOf("7a");
    FAIL() << "no error";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "'7a' is not a valid integer value");
  }
  EXPECT_THROW(StrictIntOf(" "), FormatError);
  // The text is wrapped in % signs for LIKE. An empty text gives "%%", which matches any value.
  EXPECT_EQ(PatternOf("abc"), "%abc%");
  EXPECT_EQ(PatternOf(""), "%%");
}

TEST(Format, FillsPlaceholdersAndQuotesText) {
  // %s inside quotes doubles embedded quotes as QuoteSql does, so a'b becomes a''b. %g uses
  // FormatG's form, so 0.000001 becomes 1E-006.
  EXPECT_EQ(Format("values (%d, %g, '%s')", {Variant(12), Variant(0.000001), Variant("a'b")}),
            "values (12, 1E-006, 'a''b')");
  // Null reads as 0 for numbers and "" for text, as record fields do.
  EXPECT_EQ(Format("%d %g '%s'", {Variant::Null(), Variant::Null(), Variant::Null()}), "0 0 ''");
  // %% writes one percent sign and takes no argument.
  EXPECT_EQ(Format("100%% '%s'", {Variant("x")}), "100% 'x'");
  // A bare %s is a trusted fragment and goes in as it is.
  EXPECT_EQ(Format("select %s", {Variant("1")}), "select 1");
  // Numbers from text convert like the record field would.
  EXPECT_EQ(Format("%d,%g", {Variant("42"), Variant("12.50")}), "42,12.5");
}

TEST(Format, MismatchedTemplatesAreRefused) {
  // The message quotes the whole template, not just the placeholder that failed.
  const std::string message = "Format '%d %d' invalid or incompatible with argument";
  try {
    Format("%d %d", {Variant(1)});
    FAIL() << "no error";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.what(), message);
  }
  // Too many arguments, an unknown conversion and a lone trailing % all throw FormatError. A
  // non-numeric text for %d throws VariantError instead, from converting the value.
  EXPECT_THROW(Format("%d", {Variant(1), Variant(2)}), FormatError);
  EXPECT_THROW(Format("%x", {Variant(1)}), FormatError);
  EXPECT_THROW(Format("50%", {}), FormatError);
  EXPECT_THROW(Format("%d", {Variant("abc")}), VariantError);
}

}  // namespace
}  // namespace tillbase
