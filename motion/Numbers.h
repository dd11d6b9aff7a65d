#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace motionblend {

// Text and number conversions used by BVH files and by the window's edit fields. All of
// them use "." as the decimal separator whatever the process locale.

// Removes every leading and trailing character with a code up to and including 32
// (spaces, tabs and other control characters).
std::string_view Trim(std::string_view text);

// Converts a decimal integer with an optional sign; spaces around it are tolerated.
// Throws TMessageError "'<text>' is not a valid integer value" when the text is not such
// a number or does not fit a 32-bit signed integer.
int32_t StrToInt(std::string_view text);

// Converts a decimal number: optional sign, digits, optional fraction, optional exponent
// "E" or "e" with optional sign; a number may start or end with the point (".5", "5.").
// Spaces around it are tolerated. Throws TMessageError
// "'<text>' is not a valid floating point value" otherwise.
double StrToFloat(std::string_view text);

// The general number format with up to 15 significant digits: trailing zeros dropped,
// plain notation for decimal exponents -5 < x < 15, otherwise scientific ("1E-5",
// "1.5E20"); zero is "0". decimalSeparator is "." for files; the viewer's caption passes
// the locale's separator.
std::string FloatToStr(double value, char decimalSeparator = '.');

// Rounds to the nearest integer, halves to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
// Values beyond the 64-bit range saturate; NaN gives 0.
int64_t RoundHalfEven(double value);

}  // namespace motionblend
