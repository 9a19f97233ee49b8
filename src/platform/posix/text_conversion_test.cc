#include <gtest/gtest.h>

#include <string>

#include "platform/com.h"

namespace {

// Converts all of `bytes` (terminator not included) with the buffer that the first call says
// is needed.
std::u16string Convert(UINT codePage, const std::string& bytes) {
  int needed =
      MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string result(static_cast<std::size_t>(needed), u'?');
  int written = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    result.data(), needed);
  EXPECT_EQ(written, needed);
  return result;
}

TEST(MultiByteToWideCharTest, DecodesUtf8) {
  struct Case {
    std::string bytes;
    std::u16string expected;
  } cases[] = {
      {"Tagsift.Demo", u"Tagsift.Demo"},
      {"\xC2\xB0"
       "C",
       u"\u00B0C"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      // Each maximal ill-formed part is one U+FFFD.
      {"a\x80"
       "b",
       u"a\uFFFDb"},
      {"\xC3", u"\uFFFD"},  // cut short at the end
      {"\xE2\x82"
       "x",
       u"\uFFFDx"},                                       // cut short before an ASCII byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\xFF", u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(Convert(CP_UTF8, c.bytes), c.expected);
  }
}

TEST(MultiByteToWideCharTest, TheAnsiCodePagesAreUtf8AndOthersFail) {
  EXPECT_EQ(Convert(CP_ACP, "\xC2\xB0"), u"\u00B0");
  EXPECT_EQ(Convert(CP_THREAD_ACP, "\xC2\xB0"), u"\u00B0");
  OLECHAR buffer[4];
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, buffer, 4), 0);
  EXPECT_EQ(MultiByteToWideChar(1, 0, "abc", 3, buffer, 4), 0);  // CP_OEMCP
}

TEST(MultiByteToWideCharTest, LengthsAndBuffers) {
  OLECHAR buffer[8];
  // -1 reads through the terminator and counts it.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
  std::fill(std::begin(buffer), std::end(buffer), u'?');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, buffer, 8), 3);
  EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"ab\0?", 4));
  // An explicit length stops there, terminator or not.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", 2, buffer, 8), 2);
  // Too small a buffer fails; exactly enough succeeds.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, buffer, 2), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, buffer, 1), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, buffer, 2), 2);
  // Nothing to convert, or nonsense arguments.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", 0, buffer, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 2, buffer, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -2, buffer, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", 2, nullptr, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", 2, buffer, -1), 0);
}

TEST(MultiByteToWideCharTest, StrictModeRefusesIllFormedText) {
  constexpr DWORD kErrorOnInvalid = 0x08;  // MB_ERR_INVALID_CHARS
  OLECHAR buffer[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, kErrorOnInvalid, "a\x80", 2, buffer, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, kErrorOnInvalid, "ab", 2, buffer, 8), 2);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0x01, "ab", 2, buffer, 8), 0);  // MB_PRECOMPOSED
}

}  // namespace
