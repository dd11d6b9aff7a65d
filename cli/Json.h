#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace motionblend {

// A small writer of one-line JSON texts for the command-line tool's --json output.
class TJsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray(std::string_view key = {});
  void EndArray();
  // Starts a nested object as the value of key (or as an array element when key is empty).
  void BeginObject(std::string_view key);
  // A text field; the value is UTF-8 (file names, messages), and stray bytes above 127 are
  // escaped as Latin-1 characters.
  void Field(std::string_view key, std::string_view value);
  // A text field whose value is a name read from a BVH file (JsonNameString): UTF-8 when
  // its bytes are valid UTF-8, as current exporters write them, else Latin-1.
  void Latin1Field(std::string_view key, std::string_view value);
  void Field(std::string_view key, const char* value) { Field(key, std::string_view(value)); }
  void Field(std::string_view key, double value);
  void Field(std::string_view key, int64_t value);
  void Field(std::string_view key, uint64_t value);
  void Field(std::string_view key, int value) { Field(key, static_cast<int64_t>(value)); }
  void Field(std::string_view key, bool value);
  void NullField(std::string_view key);
  const std::string& Text() const { return text_; }

 private:
  void Key(std::string_view key);
  void Separate();
  std::string text_;
  bool needComma_ = false;
};

// The text as a JSON string literal, quotes included. Well-formed UTF-8 is kept; any other
// byte above 127 is read as Latin-1 and escaped as \u00XX, so the literal is always valid.
std::string JsonString(std::string_view text);
// The same for Latin-1 text: every byte above 127 is escaped as \u00XX.
std::string JsonLatin1String(std::string_view text);
// A name read from a BVH file: JsonString when the whole name is valid UTF-8, else
// JsonLatin1String (one stray byte means the file's names are not UTF-8).
std::string JsonNameString(std::string_view text);

}  // namespace motionblend
