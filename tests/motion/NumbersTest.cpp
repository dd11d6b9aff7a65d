/*
 * Checks number-to-text and text-to-number conversion, half-even rounding and trimming against
 * known results. The table tests run a row of inputs through one function and label a failure with
 * the input or its text. The refusal tests expect a TMessageError that quotes the input, and they
 * go on to the next case after a wrong acceptance. One test compares the 15-digit writer with the
 * standard library's rounding over chosen and pseudo-random doubles, and another joins the writer
 * to both readers at the largest value a file may hold.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "motion/Errors.h"
#include "motion/Numbers.h"

namespace motionblend {
namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();

// The choice between plain and exponent form follows the rounding: 999999999999999.4 keeps 15
// digits and stays plain, while 999999999999999.9 rounds up to a sixteenth digit and becomes 1E15.
// At the small end 0.0001 is still plain and 0.00001 is not. Negative zero loses its sign.
TEST(NumbersTest, FloatToStrWritesTheGeneralFifteenDigitFormat) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {0.5, "0.5"},
      {-12.25, "-12.25"},
      {100, "100"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e20, "1.5E20"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {0.1 + 0.2, "0.3"},
      {-0.00012345, "-0.00012345"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.4, "999999999999999"},
      {999999999999999.9, "1E15"},
      {1e15, "1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {-1.5e-7, "-1.5E-7"},
      {1e-300, "1E-300"},
      {5e-324, "4.94065645841247E-324"},
      {0.0083333, "0.0083333"},
      {std::nan(""), "NAN"},
      {Inf, "INF"},
      {-Inf, "-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
}

// The text always denotes the value correctly rounded to 15 significant digits, ties to
// even, as the library's own conversion rounds it; two texts of 15 digits that denote the
// same number read back as the same double. Values on and next to ties and powers of ten,
// at every scale, and a spread of random ones.
TEST(NumbersTest, FloatToStrRoundsToFifteenDigitsExactlyEverywhere) {
  const auto rounded = [](double value) {
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    return std::strtod(std::string(buffer, end.ptr).c_str(), nullptr);
  };
  std::vector<double> values = {123456789012345.5,  123456789012346.5,    999999999999999.5,
                                99999999999999.95,  0.000123456789012345, 2.675,
                                1.0000000000000005, 9.9999999999999995e-5};
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937_64 random(21);
  for (int i = 0; i < 200000; ++i) {
    // A 16-digit decimal ending in 5 (a tie before rounding) at a scale from 1e-7 to 1e16.
    const double digits = static_cast<double>(100000000000000ULL + random() % 900000000000000ULL);
    // The exponent runs from -22 to 1. The product is itself rounded to a double, so it may land
    // beside the tie instead of on it.
    const double tie = (digits * 10 + 5) * std::pow(10.0, static_cast<int>(random() % 24) - 22);
    values.push_back(tie);
    uint64_t bits = random();
    double any = 0;
    std::memcpy(&any, &bits, sizeof any);
    // Random bit patterns reach all magnitudes, subnormals included. NaN has to stay out because
    // it never compares equal, even to itself.
    if (std::isfinite(any)) values.push_back(any);
    values.push_back(std::ldexp(static_cast<double>(random() % 4000000) - 2000000.0,
                                static_cast<int>(random() % 80) - 60));
  }
  for (int e = -8; e <= 16; ++e) values.push_back(std::pow(10.0, e));
  for (const double base : std::vector<double>(values)) {
    for (const double value : {base, std::nextafter(base, 0.0), std::nextafter(base, Inf), -base}) {
      const std::string text = FloatToStr(value);
      // Numbers are compared, not texts, because the writer may choose plain form where the
      // reference is always scientific. It also lets "0" match a negative zero.
      ASSERT_EQ(std::strtod(text.c_str(), nullptr), rounded(value)) << text;
    }
  }
}

TEST(NumbersTest, FloatToStrUsesTheGivenDecimalSeparator) {
  EXPECT_EQ(FloatToStr(-0.5, ','), "-0,5");
  EXPECT_EQ(FloatToStr(1.25e20, ','), "1,25E20");
  EXPECT_EQ(FloatToStr(7, ','), "7");
}

TEST(NumbersTest, StrToFloatReadsDecimalNumbers) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {".0083333", 0.0083333},
      {"-.5", -0.5},
      {"5.", 5},
      {"+1.5", 1.5},
      {"  12 ", 12},
      {"\t-3\t", -3},
      {"0.000", 0},
      {"1e5", 1e5},
      {"1E-5", 1e-5},
      {"-1.25e+2", -125},
      {"007", 7},
      {"1e-400", 0},
      {"0e999999", 0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"123456789012345", 123456789012345.0},
      {"-1234567890.12345", -1234567890.12345},
      {"0.00000000000001", 1e-14},
      {"9007199254740993", 9007199254740993.0},
      {"0.1234567890123456789", 0.1234567890123456789},
  };
  // Equality is exact because the literals are rounded to the nearest double too: 9007199254740993
  // is 2^53 + 1, which no double holds, so both sides must become 9007199254740992.
  for (const auto& c : cases) EXPECT_EQ(StrToFloat(c.text), c.value) << c.text;
  // Zero and negative zero compare equal, so only signbit shows that the sign survives, even when
  // the value underflows.
  EXPECT_TRUE(std::signbit(StrToFloat("-1e-400")));
  EXPECT_TRUE(std::signbit(StrToFloat("-0.0")));
}

TEST(NumbersTest, StrToFloatRefusesOtherTextWithItsMessage) {
  const char* cases[] = {"",   " ",   "inf",   "nan", "0x1A", "1,5",   "--1", ".",   "e5",
                         "1e", "1e+", "1.2.3", "1 2", "+-1",  "1e999", "-.",  "12a", "1d5"};
  for (const char* text : cases) {
    try {
      StrToFloat(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const TMessageError& error) {
      // The std::string operand makes this a comparison of contents, not of pointers.
      EXPECT_EQ(error.what(), "'" + std::string(text) + "' is not a valid floating point value");
    }
  }
}

// Every value the writer writes reads back; the reading of files refuses exactly the values
// whose written form would not.
TEST(NumbersTest, EveryValueTheWriterWritesReadsBackAndLargerOnesAreRefused) {
  const double largest = LargestFileValue;
  EXPECT_EQ(FloatToStr(largest), "1.79769313486231E308");
  // The next double up rounds to a text above the largest double, about 1.79769313486231571E308,
  // so reading that text back would overflow.
  EXPECT_EQ(FloatToStr(std::nextafter(largest, INFINITY)), "1.79769313486232E308");
  EXPECT_THROW(StrToFloat("1.79769313486232E308"), TMessageError);
  const double written[] = {largest,
                            -largest,
                            1.79769313486231E308,
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            -4.9406564584124654e-324,
                            1e300,
                            123456789012345678.0,
                            0.1 + 0.2,
                            -1e-5};
  for (const double value : written) {
    SCOPED_TRACE(value);
    const std::string text = FloatToStr(value);
    const double back = StrToFileFloat(text);
    // Digits past the fifteenth are lost, so the double may change, but writing it again must give
    // the same text.
    EXPECT_EQ(FloatToStr(back), text);
    // Rounding to 15 digits moves a value by at most 5 parts in 10^15, within this bound. For the
    // smallest subnormals the bound itself underflows to zero, so they must come back exactly.
    EXPECT_LE(std::fabs(back - value), std::fabs(value) * 1e-14);
  }
  // The value decides, not the spelling: 1.7976931348623152E308 and 17976931348623152e292 are the
  // same number, and both round up to 1.79769313486232E308.
  for (const char* text : {"1.7976931348623157E308", "-1.7976931348623157e308",
                           "1.7976931348623152E308", "17976931348623152e292"}) {
    SCOPED_TRACE(text);
    EXPECT_NO_THROW(StrToFloat(text)) << "a double, but not one a file may hold";
    try {
      StrToFileFloat(text);
      ADD_FAILURE() << "accepted";
    } catch (const TMessageError& error) {
      EXPECT_EQ(error.what(), "'" + std::string(text) +
                                  "' is too large: written with 15 digits it would exceed the "
                                  "largest number (1.79769313486231E308)");
    }
  }
}

TEST(NumbersTest, StrToIntReadsSignedDecimalIntegers) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"120", 120},
               {" -7 ", -7},
               {"+5", 5},
               {"0", 0},
               {"2147483647", 2147483647},
               {"-2147483648", std::numeric_limits<int32_t>::min()}};
  for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(NumbersTest, StrToIntRefusesOtherTextWithItsMessage) {
  // 2147483648 and -2147483649 lie one past each end of the 32-bit range, and the 20-digit number
  // exceeds 64 bits as well, so overflow must be detected and not wrap.
  const char* cases[] = {"",    " ",   "-",   "2147483648", "-2147483649", "99999999999999999999",
                         "1.0", "12a", "--1", "0x10",       "1 2",         "s: 120"};
  for (const char* text : cases) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const TMessageError& error) {
      EXPECT_EQ(error.what(), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

// Two cases catch rounding done by adding 0.5 and taking the floor: 0.49999999999999994 would
// become 1, and 4503599627370497 (2^52 + 1) would become 4503599627370498. NaN gives 0, and values
// outside the 64-bit range stop at its nearest end.
TEST(NumbersTest, RoundHalfEvenRoundsHalvesToEvenAndSaturates) {
  const struct {
    double value;
    int64_t rounded;
  } cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-3.5, -4},
      {0.5, 0},
      {1.2, 1},
      {-1.7, -2},
      {0.49999999999999994, 0},
      {4503599627370497.0, 4503599627370497},
      {std::nan(""), 0},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-1e300, std::numeric_limits<int64_t>::min()},
      {Inf, std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c.value), c.rounded) << c.value;
}

TEST(NumbersTest, TrimRemovesControlCharactersAndSpacesAtBothEnds) {
  // The space after \x01 also ends the escape; an 'a' directly behind it would be read as another
  // hex digit. Inner spaces stay.
  EXPECT_EQ(Trim(" \t\r\x01 a b\x1f "), "a b");
  EXPECT_EQ(Trim(" \t "), "");
  EXPECT_EQ(Trim("x"), "x");
}

}  // namespace
}  // namespace motionblend
