/*
 * Sends texts through an OutputStream into a temporary file and compares the bytes that arrive.
 * Tables of short texts pin down the rules of the Latin-1 and UTF-8 forms, while texts longer than
 * the stream's 64 KiB buffer force it to drain in the middle of a text. Where a test reads the
 * file after an inner block, the block matters: the stream's destructor hands on the buffered
 * bytes, and before that the file may lack them. The last two tests look at the hand-over itself,
 * first its moment and then its refusal by the system.
 */
#include "base/output_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/test_stream_file.h"

namespace {

std::string WideBytes(const OLECHAR* text, TextForm form = TextForm::kLatin1) {
  TestStreamFile file;
  {
    OutputStream stream(file.get(), false);
    stream.set_text_form(form);
    stream.Wide(text);
  }
  return file.Contents();
}

// A field that is not empty goes through WideAfter, which places the tab itself and enters the
// unit loop one byte further on; an empty one is a single Char. Neither way passes through Wide,
// so both need checking. The text must not be null, as Field reads its first unit untested.
std::string FieldBytes(const OLECHAR* text) {
  TestStreamFile file;
  {
    OutputStream stream(file.get(), false);
    stream.Field(text);
  }
  return file.Contents();
}

struct WideCase {
  const char* what;
  OleString text;
  std::string bytes;
};

TEST(OutputStreamTest, WideTextBecomesOneBytePerUnit) {
  // Some expected literals are split, as in "25 \xB0" "C", because a hexadecimal escape would
  // swallow the C as another digit. In the case of two highs and a low, the first high has no low
  // behind it and gives one '?', then the pair gives the second.
  const WideCase cases[] = {
      {"plain ASCII", OLESTR("Area1.TI101"), "Area1.TI101"},
      {"Latin-1 units keep their value",
       {0x32, 0x35, 0x20, 0xB0, 0x43},
       "25 \xB0"
       "C"},
      {"U+00FF is still a byte", {0xFF, 0x01}, "\xFF\x01"},
      {"control units keep their value", {0x01, 0x09, 0x0B, 0x0C}, "\x01\t\x0B\x0C"},
      {"LF becomes CR LF", OLESTR("a\nb"), "a\r\nb"},
      {"CR LF becomes CR CR LF", OLESTR("a\r\nb"), "a\r\r\nb"},
      {"a lone CR stays", OLESTR("a\rb"), "a\rb"},
      {"tab stays", OLESTR("a\tb"), "a\tb"},
      {"'%' is no format", OLESTR("100%s"), "100%s"},
      {"a unit above U+00FF is '?' and the text goes on", {0x41, 0x42, 0x2103, 0x43}, "AB?C"},
      {"U+0100 is the first unit without a byte", {0x100}, "?"},
      {"a surrogate pair is one '?'", {0x41, 0xD83D, 0xDE00, 0x42}, "A?B"},
      {"a lone high surrogate is one '?'", {0x41, 0xD83D, 0x42}, "A?B"},
      {"a lone low surrogate is one '?'", {0x41, 0xDE00, 0x42}, "A?B"},
      {"a high surrogate at the end is one '?'", {0x41, 0xD83D}, "A?"},
      {"two highs then a low: the second pairs", {0xD83D, 0xD83D, 0xDE00}, "??"},
      {"a low then a high: two lone ones", {0xDE00, 0xD83D}, "??"},
      {"non-Latin text is all '?'", {0x65E5, 0x672C}, "??"},
      {"empty text writes nothing", OLESTR(""), ""},
  };
  for (const WideCase& c : cases) {
    EXPECT_EQ(WideBytes(c.text.c_str()), c.bytes) << c.what;
    // The same table serves for fields: the bytes must be those of Wide, with one tab in front.
    EXPECT_EQ(FieldBytes(c.text.c_str()), "\t" + c.bytes) << "a field: " << c.what;
  }
}

TEST(OutputStreamTest, Utf8FormWritesEveryCharacterAndKeepsTextsOnOneLine) {
  // Worked example: 0xD83D 0xDD25 is 0x10000 + (0x3D << 10) + 0x125 = 0x1F525, written as F0 9F 94
  // A5. Tab, CR and LF become one space each, so a CR LF leaves two.
  const WideCase cases[] = {
      {"plain ASCII", OLESTR("Area1.TI101"), "Area1.TI101"},
      {"Latin-1 takes two bytes",
       {0x32, 0x35, 0x20, 0xB0, 0x43},
       "25 \xC2\xB0"
       "C"},
      {"U+007F is one byte, U+0080 two", {0x7F, 0x80}, "\x7F\xC2\x80"},
      {"U+07FF is the last of two bytes, U+0800 the first of three",
       {0x7FF, 0x800},
       "\xDF\xBF\xE0\xA0\x80"},
      {"Polish, Greek, Cyrillic, Chinese",
       {0x142, 0x3A9, 0x416, 0x6E29},
       "\xC5\x82\xCE\xA9\xD0\x96\xE6\xB8\xA9"},
      {"U+FFFF is three bytes", {0xFFFF}, "\xEF\xBF\xBF"},
      {"a surrogate pair is one character",
       {0x41, 0xD83D, 0xDD25, 0x42},
       "A\xF0\x9F\x94\xA5"
       "B"},
      {"the last character of all", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
      {"a lone high surrogate is U+FFFD",
       {0x41, 0xD83D, 0x42},
       "A\xEF\xBF\xBD"
       "B"},
      {"a lone low surrogate is U+FFFD", {0xDE00}, "\xEF\xBF\xBD"},
      {"a high surrogate at the end is U+FFFD", {0x41, 0xD83D}, "A\xEF\xBF\xBD"},
      {"two highs then a low: the second pairs",
       {0xD83D, 0xD83D, 0xDE00},
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"a low then a high: two lone ones", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"tab, CR and LF are spaces", OLESTR("a\tb\r\nc\nd\re"), "a b  c d e"},
      {"other control units keep their value", {0x01, 0x0B, 0x0C, 0x1F}, "\x01\x0B\x0C\x1F"},
      {"'%' is no format", OLESTR("100%s"), "100%s"},
  };
  for (const WideCase& c : cases) {
    EXPECT_EQ(WideBytes(c.text.c_str(), TextForm::kUtf8), c.bytes) << c.what;
  }
}

// Each character is written whole into the buffer, wherever the buffer fills.
TEST(OutputStreamTest, Utf8FormSplitsNoCharacterAcrossBufferEnds) {
  // Mixes characters of one, three and four bytes to about 174,000 bytes, so the 65536-byte buffer
  // fills twice within the text. The writer drains once fewer than four bytes are free, which
  // leaves room for the longest character.
  OleString text;
  std::string bytes;
  for (int i = 0; i < 60000; ++i) {
    text += static_cast<OLECHAR>(i % 3 == 0 ? 0x41 : 0x6E29);
    bytes += i % 3 == 0 ? "A" : "\xE6\xB8\xA9";
    if (i % 7 == 0) {
      text += {0xD83D, 0xDD25};
      bytes += "\xF0\x9F\x94\xA5";
    }
  }
  EXPECT_EQ(WideBytes(text.c_str(), TextForm::kUtf8), bytes);
}

TEST(OutputStreamTest, WideTextEndsAtItsFirstNul) {
  // The second NUL bounds the array, so that a loop that missed the first would print the 'c' and
  // still stop.
  const OLECHAR text[] = {'a', 'b', 0, 'c', 0};
  EXPECT_EQ(WideBytes(text), "ab");
}

TEST(OutputStreamTest, NullTextsPrintAsNull) {
  TestStreamFile file;
  {
    OutputStream stream(file.get(), false);
    stream.Wide(nullptr);
    stream.Char('|');
    stream.Narrow(nullptr);
  }
  EXPECT_EQ(file.Contents(), "(null)|(null)");
}

TEST(OutputStreamTest, NarrowTextIsWrittenByteForByteWithCrLfLineEnds) {
  TestStreamFile file;
  {
    OutputStream stream(file.get(), false);
    // The CR already in the text is kept and the LF gets its own, hence "\r\r\n". The "%d" must
    // come out as it is, since the text is never used as a format.
    stream.Narrow("Label: \xE9\x80\r\n%d\n");
    stream.Char('\n');
    stream.Hex8(0x0000ABCDu);
    stream.Char(' ');
    stream.Hex8(0xC0040007u);
  }
  EXPECT_EQ(file.Contents(), "Label: \xE9\x80\r\r\n%d\r\n\r\n0000ABCD C0040007");
}

// Line feeds straddling the buffer's end must not lose or split their CR.
TEST(OutputStreamTest, TextLongerThanTheBufferArrivesWhole) {
  const OleString lines(200000, OLECHAR('\n'));
  std::string expected = "xxx";
  for (std::size_t i = 0; i < lines.size(); ++i) expected += "\r\n";
  TestStreamFile file;
  {
    OutputStream stream(file.get(), false);
    // Three bytes in front put each CR LF pair at an odd offset. The buffer's size is even, so a
    // writer that filled it to the last byte would cut between a CR and its LF.
    stream.Narrow("xxx");
    stream.Wide(lines.c_str());
  }
  EXPECT_EQ(file.Contents(), expected);
}

// Plain text, whose units are taken four a turn, at every offset from the buffer's end.
TEST(OutputStreamTest, PlainTextAcrossBufferEndsArrivesWhole) {
  OleString text;
  for (int i = 0; i < 70000; ++i) text.push_back(static_cast<OLECHAR>('a' + i % 26));
  const std::string text_bytes(text.begin(), text.end());
  // The unit loop drains once fewer than eight bytes are free and takes plain units four a turn.
  // Starting from 0 to 7 bytes in shifts where the last turn before the drain ends.
  for (std::size_t before = 0; before < 8; ++before) {
    TestStreamFile file;
    {
      OutputStream stream(file.get(), false);
      stream.Narrow(std::string(before, '>').c_str());
      stream.Wide(text.c_str());
      // Follows in the same stream, so the field starts in a partly filled buffer and crosses its
      // end too.
      stream.Field(text.c_str());
    }
    EXPECT_EQ(file.Contents(), std::string(before, '>') + text_bytes + "\t" + text_bytes) << before;
  }
}

// Every kind of unit at every offset from the buffer's end: a pair split by a drain would come
// out as two '?', a lost byte would shift the rest.
TEST(OutputStreamTest, MixedTextAcrossBufferEndsKeepsEveryRule) {
  // Seven units that give seven bytes: the LF becomes two and the surrogate pair one. The closing
  // low surrogate is alone, as an 'a' or the end follows it. 30000 pieces make 210,000 bytes,
  // enough to fill the buffer three times.
  const OleString piece = {'a', '\n', 0xD83D, 0xDE00, 0xE9, 0x2103, 0xDE00};
  const std::string piece_bytes = "a\r\n?\xE9??";
  OleString text;
  std::string expected;
  for (int i = 0; i < 30000; ++i) {
    text += piece;
    expected += piece_bytes;
  }
  EXPECT_EQ(WideBytes(text.c_str()), expected);
}

TEST(OutputStreamTest, ConsoleStreamHandsOnEachPrintCallAtOnce) {
  // The files are declared before the streams, so they are destroyed after them; each stream still
  // flushes into its file at its end.
  TestStreamFile console_file;
  TestStreamFile block_file;
  OutputStream console(console_file.get(), true);
  OutputStream block(block_file.get(), false);
  for (OutputStream* stream : {&console, &block}) {
    stream->Narrow("ItemID");
    stream->EndPrint();
  }
  EXPECT_EQ(console_file.Contents(), "ItemID");
  // Six bytes are far from filling the buffer, and EndPrint does not flush this stream, so nothing
  // has left it yet.
  EXPECT_EQ(block_file.Contents(), "");
  block.Flush();
  EXPECT_EQ(block_file.Contents(), "ItemID");
}

// A checked stream (the table) throws at the first hand-over that the system refuses, whether
// the buffer filled or was flushed, and keeps the reason; after it, what it is given is dropped
// without another throw. An unchecked stream (standard error) never throws.
TEST(OutputStreamTest, CheckedStreamThrowsAtTheFirstRefusedWrite) {
  // This Linux device opens normally and refuses each write with ENOSPC, as a full disk does.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  struct Case {
    const char* what;
    std::size_t units;  // written before the flush
    bool refused_before_flush;
  };
  // Ten units stay in the buffer until Flush; 100000 exceed its 65536 bytes, so Wide itself has to
  // drain and throws.
  const Case cases[] = {
      {"at the flush", 10, false},
      {"when the buffer fills", 100000, true},
  };
  for (const Case& c : cases) {
    OutputStream stream(full, false, /*check_writes=*/true);
    bool flushed = false;
    try {
      stream.Wide(OleString(c.units, OLECHAR('x')).c_str());
      // Reached only when Wide returned, so the flag tells which of the two calls threw.
      flushed = true;
      stream.Flush();
      ADD_FAILURE() << c.what << ": no failure raised";
    } catch (const WriteFailure& failure) {
      EXPECT_EQ(failure.error(), ENOSPC) << c.what;
    }
    EXPECT_EQ(flushed, !c.refused_before_flush) << c.what;
    EXPECT_EQ(stream.write_error(), ENOSPC) << c.what;
    // Overfills the buffer again. Drain now empties it without writing, because the error is
    // noted; a throw from this line would escape and fail the test.
    stream.Wide(OleString(100000, OLECHAR('y')).c_str());
    EXPECT_NO_THROW(stream.Flush()) << c.what;
  }
  {
    OutputStream unchecked(full, false);
    unchecked.Wide(OleString(100000, OLECHAR('z')).c_str());
    EXPECT_NO_THROW(unchecked.Flush());
    // An unchecked stream does not even note the error, so 0 here does not mean that the bytes
    // arrived.
    EXPECT_EQ(unchecked.write_error(), 0);
  }
  // Closed last: the streams do not own the file, and their destructors still flush it.
  std::fclose(full);
}

}  // namespace
