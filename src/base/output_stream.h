// OutputStream: the one writer through which all of tagsift's text reaches a stream, so that
// every platform produces the same bytes.
//
// - Every LF becomes CR LF; nothing else changes (a CR LF in the text comes out as CR CR LF).
//   No byte-order mark, no end-of-file marker.
// - Narrow text is written byte for byte.
// - UTF-16 text is written one byte per code unit for U+0001..U+00FF. A unit above U+00FF has no
//   byte of its own and is written as '?': one '?' for a surrogate pair, one for each lone
//   surrogate. The text ends at its first NUL unit.
// - A null text, narrow or wide, is written as "(null)".
// - In the UTF-8 form (set_text_form), UTF-16 text is written as UTF-8 instead: a surrogate pair
//   is one character, a lone surrogate U+FFFD; a tab, CR or LF inside the text is a space, so
//   that a text never adds a field or a line. Narrow text is written as before.
//
// The stream collects bytes in a large buffer of its own and hands them on when it fills, at
// Flush() and when it is destroyed. A stream made with `flush_each_print` (a console) hands them
// on at every EndPrint(), which ends one print call, so console text appears in the order it was
// printed.
//
// A stream made with `check_writes` (the table) throws WriteFailure at the first hand-over that
// the system refuses (a full disk, a closed pipe on Windows); from then on it drops what it is
// given. Without it (standard error, the usage line) write failures are not looked at.
#ifndef TAGSIFT_BASE_OUTPUT_STREAM_H_
#define TAGSIFT_BASE_OUTPUT_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/com.h"

// The units loop's tests, inline in OutputStream::WideUnits.
namespace output_stream_internal {

inline bool IsHighSurrogate(OLECHAR unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(OLECHAR unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// U+000B..U+00FF: copied as its own byte after a single test. NUL, LF and the controls below it
// take the slower branch, which writes them as their own byte too (LF with a CR before it).
inline bool IsFastPathByte(OLECHAR unit) { return unit - 0x0Bu <= 0xFFu - 0x0Bu; }

// Writes the first units of `text` that are bytes of their own (U+000B..U+00FF), up to four, to
// `next` and returns how many. A unit is read only after the one before it proved to be no NUL.
// Each unit's byte is stored before its test, so that the test may use up the unit's register
// instead of a copy of it: a byte stored for a unit that fails the test lies past the count
// returned, within the room the caller made for four, and the slower way writes over it or the
// cursor never reaches it. The unit is read into a local first, since the byte may alias it.
inline int CopyPlainUnits(const OLECHAR* text, char* next) {
  const OLECHAR first = text[0];
  next[0] = static_cast<char>(first);
  if (!IsFastPathByte(first)) return 0;
  const OLECHAR second = text[1];
  next[1] = static_cast<char>(second);
  if (!IsFastPathByte(second)) return 1;
  const OLECHAR third = text[2];
  next[2] = static_cast<char>(third);
  if (!IsFastPathByte(third)) return 2;
  const OLECHAR fourth = text[3];
  next[3] = static_cast<char>(fourth);
  if (!IsFastPathByte(fourth)) return 3;
  return 4;
}

}  // namespace output_stream_internal

// Raised by a checked OutputStream when the system refuses its bytes: the C run time's error
// number (errno) of the first write or flush that failed.
class WriteFailure {
 public:
  explicit WriteFailure(int error) : error_(error) {}
  int error() const { return error_; }

 private:
  int error_;
};

// How Wide() writes UTF-16 text.
enum class TextForm { kLatin1, kUtf8 };

class OutputStream {
 public:
  // `file` stays the caller's and must outlive the stream; it should be in binary mode (see
  // UseBinaryMode). Its own buffering is switched off, since this stream buffers.
  OutputStream(std::FILE* file, bool flush_each_print, bool check_writes = false);
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  // Hands on what is left without throwing; a checked stream's owner calls Flush() first.
  ~OutputStream();

  void Char(char c) {
    Reserve(2);
    if (c == '\n') *next_++ = '\r';
    *next_++ = c;
  }
  void Narrow(const char* text);
  void Wide(const OLECHAR* text);
  // A tab, then `text` (not null) as Wide writes it: a table's field. Most fields of a large
  // table are empty.
  void Field(const OLECHAR* text) {
    if (*text == 0) {
      Char('\t');
    } else {
      WideAfter('\t', text);
    }
  }
  void set_text_form(TextForm form) { text_form_ = form; }
  // Eight upper-case hexadecimal digits, zero-padded.
  void Hex8(std::uint32_t value);

  // Ends one print call.
  void EndPrint() {
    if (flush_each_print_) Flush();
  }
  // Hands every byte on to the system and flushes the file.
  void Flush();
  // Whether EndPrint flushes: a writer of many print calls in a row may test it once for all.
  bool flushes_each_print() const { return flush_each_print_; }

  // The file the stream writes to, the caller's.
  std::FILE* file() const { return file_; }

  // The error number of the first write that failed, 0 while none has. Only a checked stream
  // notes it.
  int write_error() const { return write_error_; }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  void Reserve(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - next_) < bytes) Drain();
  }
  void Drain();
  // `first`, then Wide(text) of a text that is not null. In the standard form, the tab goes in
  // before the loop over the units, through the loop's own cursor. Inline in a table's writer:
  // every field that is not empty comes here.
  void WideAfter(char first, const OLECHAR* text) {
    if (text_form_ == TextForm::kUtf8) {
      WideAfterAsUtf8(first, text);
      return;
    }
    char* next = next_;
    if (next == end_) {
      Drain();
      next = next_;
    }
    *next = first;
    WideUnits(text, next + 1);
  }
  void WideAfterAsUtf8(char first, const OLECHAR* text);
  // `text` is not null: in the stream's form, the Latin-1 form, the UTF-8 form.
  void FormUnits(const OLECHAR* text);
  // The hot path of a large export: every item ID and field passes through here, from `next`, the
  // stream's cursor or a step past it. The loop checks for room (four units make at most eight
  // bytes) against locals: the cursor and the end kept in members would be reloaded after every
  // byte stored, since a char may alias them. The common unit, U+000B..U+00FF, is a byte of its own
  // and takes a single test; up to four of them are taken a turn. The rest, control characters and
  // LF among them, take the slower way, one a turn.
  void WideUnits(const OLECHAR* text, char* next) {
    for (;;) {
      char* const last = end_ - 7;
      while (next < last) {
        const int plain = output_stream_internal::CopyPlainUnits(text, next);
        next += plain;
        text += plain;
        if (plain == 4) continue;
        const OLECHAR unit = *text++;
        if (unit == 0) {
          next_ = next;
          return;
        } else if (unit <= 0xFF) {
          if (unit == '\n') *next++ = '\r';
          *next++ = static_cast<char>(unit);
        } else {
          *next++ = '?';
          if (output_stream_internal::IsHighSurrogate(unit) &&
              output_stream_internal::IsLowSurrogate(*text))
            ++text;
        }
      }
      next_ = next;
      Drain();
      next = next_;
    }
  }
  void WideAsUtf8(const OLECHAR* text);

  // A checked stream notes a refused write and throws WriteFailure.
  void Failed(int error);

  std::FILE* file_;
  bool flush_each_print_;
  bool check_writes_;
  TextForm text_form_ = TextForm::kLatin1;
  int write_error_ = 0;
  std::unique_ptr<char[]> buffer_;
  char* next_;
  char* end_;
};

#endif  // TAGSIFT_BASE_OUTPUT_STREAM_H_
