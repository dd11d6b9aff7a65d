// JSON string literals of the --json summaries.
#include <gtest/gtest.h>

#include <string>

#include "cli/Json.h"

namespace motionblend {
namespace {

TEST(JsonTest, StringsAreAlwaysValidJson) {
  const struct {
    std::string Text;
    const char* Utf8;    // JsonString: file names and messages
    const char* Latin1;  // JsonLatin1String
    const char* Name;    // JsonNameString: names read from BVH files, UTF-8 when valid
  } cases[] = {
      {"Hips", "\"Hips\"", "\"Hips\"", "\"Hips\""},
      {"a\"b\\c\n\r\t", R"("a\"b\\c\n\r\t")", R"("a\"b\\c\n\r\t")", R"("a\"b\\c\n\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")", R"("\u0001\u001f")", R"("\u0001\u001f")"},
      // Latin-1 bytes: no valid UTF-8, so escaped as the characters they stand for.
      {"H\xFC"
       "fte\xA0",
       R"("H\u00fcfte\u00a0")", R"("H\u00fcfte\u00a0")", R"("H\u00fcfte\u00a0")"},
      // UTF-8 "é" and "€": kept as they are in UTF-8 text, two and three Latin-1
      // characters in Latin-1 text.
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\"",
       R"("caf\u00c3\u00a9 \u00e2\u0082\u00ac")", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      // Valid UTF-8 beside a stray byte: the name is Latin-1 throughout.
      {"caf\xC3\xA9 \xFC", "\"caf\xC3\xA9 \\u00fc\"", R"("caf\u00c3\u00a9 \u00fc")",
       R"("caf\u00c3\u00a9 \u00fc")"},
      // Broken sequences: a lead byte without its continuation, an overlong form, a
      // surrogate, a continuation alone.
      {"\xC3(", R"("\u00c3(")", R"("\u00c3(")", R"("\u00c3(")"},
      {"\xC0\xAF", R"("\u00c0\u00af")", R"("\u00c0\u00af")", R"("\u00c0\u00af")"},
      {"\xED\xA0\x80", R"("\u00ed\u00a0\u0080")", R"("\u00ed\u00a0\u0080")",
       R"("\u00ed\u00a0\u0080")"},
      {"\x80", R"("\u0080")", R"("\u0080")", R"("\u0080")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", R"("\u00f0\u009f\u0098\u0080")",
       "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Utf8);
    EXPECT_EQ(JsonString(c.Text), c.Utf8);
    EXPECT_EQ(JsonLatin1String(c.Text), c.Latin1);
    EXPECT_EQ(JsonNameString(c.Text), c.Name);
  }
}

}  // namespace
}  // namespace motionblend
