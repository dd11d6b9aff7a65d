/*
 * Builds JSON by appending to one string, without a tree. Fields and opening brackets go through
 * Key, which first writes a comma if one is due; a finished value or closing bracket sets
 * needComma_, so the comma comes before the next item and never after the last. No nesting is
 * recorded, so the caller must pair each Begin with its End. Text passes through Quote, whose flag
 * decides whether UTF-8 sequences are kept.
 */
#include "cli/Json.h"

#include <cmath>
#include <cstdio>

#include "motion/Numbers.h"

namespace motionblend {

namespace {

// The length of the well-formed UTF-8 sequence that starts text[at], or 0 when the bytes
// there are not one (a lone byte above 127, as Latin-1 text has them).
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  // Past the end this gives 0, which is no continuation byte, so a sequence cut off by the end of
  // the text fails without a length check.
  const auto byte = [&](size_t k) {
    return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
  };
  const auto continuation = [&](size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(k) >= low && byte(k) <= high;
  };
  const unsigned lead = byte(0);
  // 0xC0 and 0xC1 could only start overlong forms, so the range begins at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // The second byte is narrowed after 0xE0 to shut out overlong forms, and after 0xED to shut
    // out the surrogates D800 to DFFF.
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // These limits keep the code point between 0x10000 and 0x10FFFF.
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

void AppendEscaped(std::string& out, unsigned code) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
  out += escaped;
}

// Quotes text; bytes above 127 are kept where they form UTF-8 (when keepUtf8) and are
// otherwise read as Latin-1 characters and escaped as \u00XX, so the result is always
// valid JSON.
std::string Quote(std::string_view text, bool keepUtf8) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    // Unsigned, because a signed char above 127 would be negative and pass the test for control
    // characters.
    const auto code = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (code < 0x20) {
          AppendEscaped(out, code);
        } else if (code < 0x80) {
          out += ch;
        } else if (const size_t length = keepUtf8 ? Utf8SequenceLength(text, i) : 0) {
          out.append(text.substr(i, length));
          // The loop's own ++i takes the last step of the sequence.
          i += length - 1;
        } else {
          AppendEscaped(out, code);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string JsonString(std::string_view text) { return Quote(text, true); }

std::string JsonLatin1String(std::string_view text) { return Quote(text, false); }

std::string JsonNameString(std::string_view text) {
  // The whole name is tested before anything is quoted, so that one name never mixes both
  // readings.
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) < 0x80) continue;
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return JsonLatin1String(text);
    i += length - 1;
  }
  return JsonString(text);
}

void TJsonWriter::Latin1Field(std::string_view key, std::string_view value) {
  Key(key);
  text_ += JsonNameString(value);
  needComma_ = true;
}

void TJsonWriter::Separate() {
  if (needComma_) text_ += ',';
  needComma_ = false;
}

void TJsonWriter::Key(std::string_view key) {
  Separate();
  // An empty key writes the bare value, which is how array elements are made.
  if (!key.empty()) text_ += JsonString(key) + ':';
}

void TJsonWriter::BeginObject() { BeginObject({}); }

void TJsonWriter::BeginObject(std::string_view key) {
  Key(key);
  text_ += '{';
}

void TJsonWriter::EndObject() {
  text_ += '}';
  needComma_ = true;
}

void TJsonWriter::BeginArray(std::string_view key) {
  Key(key);
  text_ += '[';
}

void TJsonWriter::EndArray() {
  text_ += ']';
  needComma_ = true;
}

void TJsonWriter::Field(std::string_view key, std::string_view value) {
  Key(key);
  text_ += JsonString(value);
  needComma_ = true;
}

void TJsonWriter::Field(std::string_view key, double value) {
  Key(key);
  // JSON has no infinities or NaN; the general format is otherwise valid JSON.
  text_ += std::isfinite(value) ? FloatToStr(value) : "null";
  needComma_ = true;
}

void TJsonWriter::Field(std::string_view key, int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  needComma_ = true;
}

void TJsonWriter::Field(std::string_view key, uint64_t value) {
  Key(key);
  text_ += std::to_string(value);
  needComma_ = true;
}

void TJsonWriter::Field(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  needComma_ = true;
}

void TJsonWriter::NullField(std::string_view key) {
  Key(key);
  text_ += "null";
  needComma_ = true;
}

}  // namespace motionblend
