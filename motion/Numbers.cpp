#include "motion/Numbers.h"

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

  // 15 significant digits, correctly rounded: "-d.dddddddddddddde+xx".
  char buffer[40];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
  const char* p = buffer;
  const bool negative = *p == '-';
  if (negative) ++p;
  // The significant digits without the point, trailing zeros dropped (one digit at least).
  char digits[16];
  int digitCount = 0;
  for (; *p != 'e'; ++p) {
    if (IsDigit(*p)) digits[digitCount++] = *p;
  }
  while (digitCount > 1 && digits[digitCount - 1] == '0') --digitCount;
  ++p;  // past 'e'
  const bool negativeExponent = *p == '-';
  ++p;  // past the exponent's sign
  int exponent = 0;
  std::from_chars(p, result.ptr, exponent);
  if (negativeExponent) exponent = -exponent;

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
