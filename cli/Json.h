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
  void Field(std::string_view key, std::string_view value);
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

// The text as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

}  // namespace motionblend
