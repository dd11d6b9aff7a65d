#include "motion/Numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "motion/Errors.h"

namespace motionblend {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void FailFloat(std::string_view text) {
  throw TMessageError("'" + std::string(text) + "' is not a valid floating point value");
}

[[noreturn]] void FailInt(std::string_view text) {
  throw TMessageError("'" + std::string(text) + "' is not a valid integer value");
}

// The decimal magnitude of a syntactically valid number whose conversion fell outside the
// double range: the power of ten of its first non-zero digit. Positive means overflow,
// negative underflow. A mantissa of zeros only reports 0 in zeroMantissa.
int64_t DecimalMagnitude(std::string_view number, bool& zeroMantissa) {
  size_t i = (number[0] == '+' || number[0] == '-') ? 1 : 0;
  int64_t position = 0;  // digits before the point, counted from the first non-zero one
  int64_t leadingFractionZeros = 0;
  bool seenNonZero = false;
  bool inFraction = false;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    const char c = number[i];
    if (c == '.') {
      inFraction = true;
    } else if (!inFraction) {
      seenNonZero = seenNonZero || c != '0';
      if (seenNonZero) ++position;
    } else if (!seenNonZero) {
      if (c == '0') {
        ++leadingFractionZeros;
      } else {
        seenNonZero = true;
      }
    }
  }
  zeroMantissa = !seenNonZero;
  int64_t exponent = 0;
  if (i < number.size()) {
    ++i;
    bool negative = false;
    if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
    for (; i < number.size(); ++i) {
      exponent = std::min<int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  return (position > 0 ? position : -leadingFractionZeros) + exponent;
}

// Checks the number syntax by hand: optional sign, digits, optional fraction (at least one
// digit in all), optional exponent with optional sign and at least one digit.
bool IsDecimalNumber(std::string_view t) {
  size_t i = 0;
  const size_t n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && IsDigit(t[i])) ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && IsDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < n && IsDigit(t[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == n;
}

}  // namespace

std::string_view Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

int32_t StrToInt(std::string_view text) {
  const std::string_view t = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) FailInt(text);
  int64_t value = 0;
  for (; i < t.size(); ++i) {
    if (!IsDigit(t[i])) FailInt(text);
    value = value * 10 + (t[i] - '0');
    if (value > int64_t{1} << 31) FailInt(text);
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) FailInt(text);
  return static_cast<int32_t>(value);
}

double StrToFloat(std::string_view text) {
  const std::string_view t = Trim(text);
  // Fast path for the plain decimals BVH files are made of: at most 15 digits and no
  // exponent. The digits form an exact integer below 2^53 and the power of ten is exact,
  // so one division gives the correctly rounded value, as the general conversion would.
  {
    constexpr double powersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    size_t i = 0;
    const size_t n = t.size();
    const bool negative = n > 0 && t[0] == '-';
    if (n > 0 && (t[0] == '-' || t[0] == '+')) ++i;
    uint64_t mantissa = 0;
    int digits = 0;
    int fractionDigits = 0;
    for (; i < n && IsDigit(t[i]); ++i, ++digits) mantissa = mantissa * 10 + (t[i] - '0');
    if (i < n && t[i] == '.') {
      for (++i; i < n && IsDigit(t[i]); ++i, ++digits, ++fractionDigits) {
        mantissa = mantissa * 10 + (t[i] - '0');
      }
    }
    if (i == n && digits > 0 && digits <= 15) {
      const double value = static_cast<double>(mantissa) / powersOfTen[fractionDigits];
      return negative ? -value : value;
    }
  }
  if (!IsDecimalNumber(t)) FailFloat(text);
  // from_chars takes no leading "+"; the syntax check above has done the rest.
  const char* first = t.data() + (t[0] == '+' ? 1 : 0);
  const char* last = t.data() + t.size();
  double value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc::result_out_of_range) {
    bool zeroMantissa = false;
    const int64_t magnitude = DecimalMagnitude(t, zeroMantissa);
    if (!zeroMantissa && magnitude > 0) FailFloat(text);
    // Too small for a double: the number becomes a zero of its sign.
    return t[0] == '-' ? -0.0 : 0.0;
  }
  if (error != std::errc() || end != last) FailFloat(text);
  return value;
}

double CheckFileValue(double value, std::string_view text) {
  if (std::fabs(value) <= LargestFileValue) return value;
  throw TMessageError("'" + std::string(Trim(text)) +
                      "' is too large: written with 15 digits it would exceed the largest "
                      "number (1.79769313486231E308)");
}

double StrToFileFloat(std::string_view text) { return CheckFileValue(StrToFloat(text), text); }

namespace {

// 10^k for k = 0 ... 19, each exact in a long double of 64 significant bits.
constexpr long double PowersOfTen[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                       1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                       1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L};

// The 15 significant digits of a (positive) and the decimal exponent of the first, correctly
// rounded, for 1e-5 <= a < 1e15, the values the files mostly hold; false where this quick
// way cannot be sure, and the caller then takes the exact conversion. a x 10^(14 - e) is
// formed in a long double with one rounding (a has 53 bits, the power is exact), so its
// fraction is known to within 2^-14: any fraction that far from one half rounds the same
// way as the exact product.
bool FifteenDigits(double a, char* digits, int& exponent) {
  if constexpr (std::numeric_limits<long double>::digits < 64) {
    return false;
  } else {
    if (!(a >= 1e-5 && a < 1e15)) return false;
    // The exponent by the powers of ten as doubles (at most one off next to a power, which
    // the product below puts right).
    static constexpr double Bounds[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,  1e4, 1e5,
                                        1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14};
    int e = -5 + static_cast<int>(std::upper_bound(std::begin(Bounds), std::end(Bounds), a) -
                                  std::begin(Bounds));
    long double m = static_cast<long double>(a) * PowersOfTen[14 - e];
    if (m < 1e14L && e > -5) {
      --e;
      m = static_cast<long double>(a) * PowersOfTen[14 - e];
    } else if (m >= 1e15L && e < 14) {
      ++e;
      m = static_cast<long double>(a) * PowersOfTen[14 - e];
    }
    // Near the ends of the range the rounded product may sit on the wrong side of them.
    if (!(m >= 1e14L + 1 && m < 1e15L - 1)) return false;
    const int64_t whole = static_cast<int64_t>(m);  // m < 2^50: truncated exactly
    const long double fraction = m - static_cast<long double>(whole);
    if (std::fabs(fraction - 0.5L) < 1.0L / 1024) return false;
    uint64_t n = static_cast<uint64_t>(whole) + (fraction > 0.5L ? 1 : 0);
    if (n >= 1000000000000000u) return false;
    for (int i = 14; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    exponent = e;
    return true;
  }
}

}  // namespace

char* FormatFloat(double value, char* out, char decimalSeparator) {
  const auto put = [&out](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  if (std::isnan(value)) {
    put("NAN");
    return out;
  }
  if (std::isinf(value)) {
    put(value > 0 ? "INF" : "-INF");
    return out;
  }
  if (value == 0) {
    *out++ = '0';
    return out;
  }

  const bool negative = value < 0;
  // The significant digits (15 at most, trailing zeros dropped, one at least) and the decimal
  // exponent of the first, correctly rounded to 15 digits.
  char digits[16];
  int digitCount = 0;
  int exponent = 0;
  if (!FifteenDigits(std::fabs(value), digits, exponent)) {
    // "-d.dddddddddddddde+xx", correctly rounded.
    char buffer[40];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    const char* p = buffer + (negative ? 1 : 0);
    for (; *p != 'e'; ++p) {
      if (IsDigit(*p)) digits[digitCount++] = *p;
    }
    ++p;  // past 'e'
    const bool negativeExponent = *p == '-';
    ++p;  // past the exponent's sign
    std::from_chars(p, result.ptr, exponent);
    if (negativeExponent) exponent = -exponent;
  } else {
    digitCount = 15;
  }
  while (digitCount > 1 && digits[digitCount - 1] == '0') --digitCount;

  if (negative) *out++ = '-';
  const auto putDigits = [&out, &digits](int from, int to) {
    std::memcpy(out, digits + from, static_cast<size_t>(to - from));
    out += to - from;
  };
  if (exponent > -5 && exponent < 15) {
    if (exponent >= 0) {
      const int integerDigits = exponent + 1;
      if (digitCount <= integerDigits) {
        putDigits(0, digitCount);
        std::memset(out, '0', static_cast<size_t>(integerDigits - digitCount));
        out += integerDigits - digitCount;
      } else {
        putDigits(0, integerDigits);
        *out++ = decimalSeparator;
        putDigits(integerDigits, digitCount);
      }
    } else {
      *out++ = '0';
      *out++ = decimalSeparator;
      std::memset(out, '0', static_cast<size_t>(-exponent - 1));
      out += -exponent - 1;
      putDigits(0, digitCount);
    }
  } else {
    *out++ = digits[0];
    if (digitCount > 1) {
      *out++ = decimalSeparator;
      putDigits(1, digitCount);
    }
    *out++ = 'E';
    out = std::to_chars(out, out + 8, exponent).ptr;
  }
  return out;
}

std::string FloatToStr(double value, char decimalSeparator) {
  char buffer[FormattedFloatRoom];
  return std::string(buffer, FormatFloat(value, buffer, decimalSeparator));
}

int64_t RoundHalfEven(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; every double at or beyond it saturates.
  constexpr double limit = 9223372036854775808.0;
  if (value >= limit) return std::numeric_limits<int64_t>::max();
  if (value <= -limit) return std::numeric_limits<int64_t>::min();
  const double below = std::floor(value);
  const double fraction = value - below;  // exact for doubles
  double rounded = below;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0)) rounded = below + 1;
  return static_cast<int64_t>(rounded);
}

}  // namespace motionblend
