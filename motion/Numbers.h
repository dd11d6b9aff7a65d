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
// The room FormatFloat may need.
inline constexpr size_t FormattedFloatRoom = 32;
// Writes FloatToStr's text at `out` (FormattedFloatRoom chars of room) and returns its end,
// without allocating.
char* FormatFloat(double value, char* out, char decimalSeparator = '.');

// The largest magnitude a number in a BVH file may have: FloatToStr writes every value up to
// it in a form that reads back (1.79769313486231E308 for this one); the 15-digit form of
// anything larger rounds above the largest double and could not be read again.
inline constexpr double LargestFileValue = 0x1.ffffffffffffbp+1023;

// StrToFloat for the numbers of a file. Also throws TMessageError "'<text>' is too large:
// written with 15 digits it would exceed the largest number (1.79769313486231E308)" for a
// value beyond LargestFileValue, so that everything read can be written back and read again.
double StrToFileFloat(std::string_view text);

// Throws the "too large" TMessageError of StrToFileFloat for text when |value| exceeds
// LargestFileValue; returns value.
double CheckFileValue(double value, std::string_view text);

// Rounds to the nearest integer, halves to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
// Values beyond the 64-bit range saturate; NaN gives 0.
int64_t RoundHalfEven(double value);

}  // namespace motionblend
