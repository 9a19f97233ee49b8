#include <gtest/gtest.h>

#include <cstring>

#include "platform/com.h"

namespace {

TEST(BstrTest, LayoutIsLengthTextAndNul) {
  BSTR text = SysAllocString(u"h\u00E9llo");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 5u);
  EXPECT_EQ(SysStringByteLen(text), 10u);
  std::uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(text) - 4, 4);
  EXPECT_EQ(prefix, 10u);
  EXPECT_EQ(OleString(text, 6), OleString(u"h\u00E9llo\0", 6));
  SysFreeString(text);
}

TEST(BstrTest, ExplicitLengthsKeepInnerNuls) {
  BSTR text = SysAllocStringLen(u"a\0b\0", 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(OleString(text, 4), OleString(u"a\0b\0", 4));
  SysFreeString(text);

  BSTR bytes = SysAllocStringByteLen("abc", 3);  // an odd length still ends in a NUL unit
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(SysStringByteLen(bytes), 3u);
  EXPECT_EQ(SysStringLen(bytes), 1u);
  EXPECT_EQ(std::memcmp(bytes, "abc\0\0", 5), 0);
  // Scanning units for the NUL, as a reader of any BSTR may, stays inside the block (the
  // sanitizer build would see a read past it).
  std::size_t units = 0;
  while (bytes[units] != 0) ++units;
  EXPECT_EQ(units, 2u);
  SysFreeString(bytes);
}

TEST(BstrTest, NullAndEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);

  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);  // an empty BSTR is not a null one
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], 0);
  SysFreeString(empty);

  // No text to copy: room for the units, and the NUL after them.
  BSTR room = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(SysStringLen(room), 4u);
  EXPECT_EQ(room[4], 0);
  SysFreeString(room);
}

TEST(BstrTest, LengthsBeyondThe32BitPrefixFail) {
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
