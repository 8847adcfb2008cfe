// The number parsing and formatting of the settings entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "ui/settings.h"

namespace {

// Returned for every rejected text.
constexpr int64_t kIntDef = 7;

struct IntCase {
  const char* text;
  int64_t want;
};

// One optional sign, decimal digits and surrounding white space only; anything outside the int64
// range falls back, e.g. "9223372036854775808" is one past the maximum while
// "-9223372036854775808" is exactly the minimum.
TEST(AtoiDefault, ReadsOnlyASignAndDecimalDigits) {
  const IntCase cases[] = {
      {"42", 42},
      {" 42 ", 42},
      {"+42", 42},
      {"-42", -42},
      {"\t-0\n", 0},
      {"007", 7},
      {"\xE3\x80\x80"
       "5\xE3\x80\x80",
       5},  // ideographic spaces are white space too
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", kIntDef},
      {"-9223372036854775809", kIntDef},
      {"99999999999999999999999", kIntDef},
      {"", kIntDef},
      {"   ", kIntDef},
      {"abc", kIntDef},
      {"1e3", kIntDef},  // integers take no exponent
      {"1.5", kIntDef},
      {"1.0", kIntDef},
      {"+-1", kIntDef},
      {"-+1", kIntDef},
      {"--1", kIntDef},
      {"+", kIntDef},
      {"-", kIntDef},
      {"12a", kIntDef},
      {"0x10", kIntDef},
      {"1 2", kIntDef},
      {"1_000", kIntDef},
      {"\xD9\xA1\xD9\xA2", kIntDef},  // Arabic-Indic digits are not decimal digits here
  };
  // The failing text is printed so a broken case can be found in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(ui::atoiDefault(c.text, kIntDef), c.want) << "text: \"" << c.text << "\"";
  }
}

// Exactly representable, so the exact comparisons below can tell the fallback apart.
constexpr double kFloatDef = -1.25;
const double kInf = std::numeric_limits<double>::infinity();

struct FloatCase {
  const char* text;
  double want;
};

// Overflow falls back while underflow rounds: "4.9e-324" rounds to the smallest subnormal,
// "2e-324" to zero. Hexadecimal needs a p exponent: "0x1.8p1" is 1.5 × 2 = 3. Leading zeros in an
// exponent are allowed, so "1e0000000000000000000001" is 10.
TEST(AtofDefault, ReadsDecimalHexadecimalAndTheSpecialWords) {
  const FloatCase cases[] = {
      {"0.5", 0.5},
      {" 0.5 ", 0.5},
      {"+.5", 0.5},
      {"5.", 5},
      {"00012", 12},
      {"-1e3", -1000},
      {"1E+3", 1000},
      {"1e-05", 1e-05},
      {"1e0000000000000000000001", 10},
      {"0.3", 0.3},
      {"0x1.8p1", 3},
      {"0X1P-2", 0.25},
      {"-0x.8p0", -0.5},
      {"0x1p-1074", 4.9406564584124654e-324},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"4.9e-324", 4.9406564584124654e-324},
      {"inf", kInf},
      {"+Infinity", kInf},
      {"-INF", -kInf},
      {"iNfInItY", kInf},
      // Too large fails, too small rounds to zero.
      {"1e400", kFloatDef},
      {"-1e400", kFloatDef},
      {"1e99999999999", kFloatDef},
      {"1.8e308", kFloatDef},
      {"0x1p1024", kFloatDef},
      {"1e-400", 0},
      {"1e-99999999999", 0},
      {"0x1p-1080", 0},
      {"2e-324", 0},
      // Not numbers.
      {"", kFloatDef},
      {" ", kFloatDef},
      {".", kFloatDef},
      {"+", kFloatDef},
      {"e5", kFloatDef},
      {"1e", kFloatDef},
      {"1e+", kFloatDef},
      {"1.2.3", kFloatDef},
      {"1,5", kFloatDef},
      {"abc", kFloatDef},
      {"1 2", kFloatDef},
      {"1f", kFloatDef},
      {"1_000", kFloatDef},
      {"0x1.8", kFloatDef},  // hexadecimal needs its binary exponent
      {"0x", kFloatDef},
      {"0xp1", kFloatDef},
      {"0x1.8p1f", kFloatDef},
      {"0x1e3", kFloatDef},
      {"infin", kFloatDef},
      {"infinityy", kFloatDef},
      {"+nan", kFloatDef},
      {"-nan", kFloatDef},
      {"nan(1)", kFloatDef},
      {"\xD9\xA1", kFloatDef},
  };
  // Exact equality; NaN never compares equal, so it is checked in its own test.
  for (const auto& c : cases) {
    const double got = ui::atofDefault(c.text, kFloatDef);
    EXPECT_EQ(got, c.want) << "text: \"" << c.text << "\"";
  }
  // Signed zero survives.
  EXPECT_TRUE(std::signbit(ui::atofDefault("-1e-400", kFloatDef)));
  // -0 compares equal to 0, so only signbit shows the sign was kept.
  EXPECT_TRUE(std::signbit(ui::atofDefault("-0", kFloatDef)));
}

// Any letter case and surrounding white space are accepted, while a signed NaN or the "nan(1)"
// form falls back.
TEST(AtofDefault, ReadsNaNInAnyLetterCase) {
  for (const char* t : {"nan", "NaN", "NAN", "nAn", " NaN "}) {
    EXPECT_TRUE(std::isnan(ui::atofDefault(t, kFloatDef))) << t;
  }
}

struct FormatCase {
  double v;
  const char* want;
};

// Shortest digits that read back to the same value, e.g. 0.1 + 0.2 keeps 17 digits. A decimal
// exponent below -4 or at least 6 switches to exponent form with two or more exponent digits: 1e-4
// stays plain, 1e-5 is "1e-05", 999999 stays plain, 1e6 is "1e+06".
TEST(FormatNumber, ShortestRoundTripWithExponentsOutsideTheUsualRange) {
  const FormatCase cases[] = {
      {2, "2"},
      {0.3, "0.3"},
      {0.7, "0.7"},
      {0, "0"},
      {-0.0, "-0"},
      {-2.5, "-2.5"},
      {1e-5, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e-4, "0.0001"},
      {0.00012345, "0.00012345"},
      {999999, "999999"},
      {123456.5, "123456.5"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::formatNumber(c.v), c.want) << c.v;
  }
}

// A fixed seed makes the 20000 random bit patterns repeatable; they reach subnormals, negatives
// and extremes. The fallback is NaN, so a rejected string can never match a finite value.
TEST(FormatNumber, ReadsBackAsTheSameDouble) {
  std::mt19937_64 gen(12345);
  std::uniform_int_distribution<uint64_t> bits;
  int checked = 0;
  while (checked < 20000) {
    const uint64_t b = bits(gen);
    double v;
    static_assert(sizeof v == sizeof b);
    std::memcpy(&v, &b, sizeof v);
    // Only finite values count toward the total.
    if (!std::isfinite(v)) continue;
    const std::string text = ui::formatNumber(v);
    const double back = ui::atofDefault(text, std::numeric_limits<double>::quiet_NaN());
    // Byte comparison tells -0 from +0, which == would not.
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    checked++;
  }
}

}  // namespace
