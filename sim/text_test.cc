/*
 * Checks the UTF-8 decoder on valid and malformed input, and the quoting and status forms of the
 * trace.
 */
#include "sim/text.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(TextTest, Utf8ToUtf16) {
  struct Case {
    std::string utf8;
    std::vector<unsigned> units;
  };
  // The text with a NUL carries its length, or the string would end there. The last literal is
  // split because "A" would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"A", {0x41}},
      {std::string("a\0b", 3), {0x61, 0, 0x62}},
      {"\xC2\xB0", {0xB0}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"\xC0\xAF", {0xFFFD}},      // overlong
      {"\xED\xA0\x80", {0xFFFD}},  // an encoded surrogate
      {"\xE2\x82", {0xFFFD}},      // cut short
      {"\xFF"
       "A",
       {0xFFFD, 0x41}},
  };
  for (const Case& c : cases) {
    const OleString text = Utf8ToOle(c.utf8);
    std::vector<unsigned> units(text.begin(), text.end());
    EXPECT_EQ(units, c.units) << c.utf8;
  }
}

TEST(TextTest, TraceQuoting) {
  const OLECHAR text[] = {'a', '\t', '\r', '\n', '\\', '"', 0, 0x7F, 0xB0, 0xD800, '~'};
  std::string out;
  // The length is passed because the array holds a NUL and has no terminator.
  AppendQuoted(text, sizeof text / sizeof text[0], &out);
  EXPECT_EQ(out, R"("a\t\r\n\\\"\0\u007F\u00B0\uD800~")");
  out.clear();
  AppendQuoted(nullptr, &out);
  EXPECT_EQ(out, "null");
  out.clear();
  AppendStatus(static_cast<HRESULT>(0xC0040007u), &out);
  EXPECT_EQ(out, "C0040007");
}

}  // namespace
}  // namespace sim
