#include "cli/Json.h"

#include <cmath>
#include <cstdio>

#include "motion/Numbers.h"

namespace motionblend {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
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
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

void TJsonWriter::Separate() {
  if (needComma_) text_ += ',';
  needComma_ = false;
}

void TJsonWriter::Key(std::string_view key) {
  Separate();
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
