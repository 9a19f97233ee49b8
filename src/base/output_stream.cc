#include "base/output_stream.h"

#include <cerrno>

#include "base/console.h"
#include "base/main_thread_activity.h"

namespace {

bool IsHighSurrogate(OLECHAR unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(OLECHAR unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// U+000B..U+00FF: copied as its own byte after a single test. NUL, LF and the controls below it
// take the slower branch, which writes them as their own byte too (LF with a CR before it).
bool IsFastPathByte(OLECHAR unit) { return unit - 0x0Bu <= 0xFFu - 0x0Bu; }

// Writes the first units of `text` that are bytes of their own (U+000B..U+00FF), up to four, to
// `next` and returns how many. A unit is read only after the one before it proved to be no NUL.
int CopyPlainUnits(const OLECHAR* text, char* next) {
  if (!IsFastPathByte(text[0])) return 0;
  next[0] = static_cast<char>(text[0]);
  if (!IsFastPathByte(text[1])) return 1;
  next[1] = static_cast<char>(text[1]);
  if (!IsFastPathByte(text[2])) return 2;
  next[2] = static_cast<char>(text[2]);
  if (!IsFastPathByte(text[3])) return 3;
  next[3] = static_cast<char>(text[3]);
  return 4;
}

// U+0020..U+007F: one byte of the same value in UTF-8.
bool IsPlainAscii(OLECHAR unit) { return unit - 0x20u <= 0x7Fu - 0x20u; }

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// The two to four bytes of a character from U+0080 on.
char* Utf8Bytes(std::uint32_t code, char* next) {
  if (code < 0x800) {
    *next++ = static_cast<char>(0xC0 | (code >> 6));
  } else if (code < 0x10000) {
    *next++ = static_cast<char>(0xE0 | (code >> 12));
    *next++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  } else {
    *next++ = static_cast<char>(0xF0 | (code >> 18));
    *next++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *next++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  }
  *next++ = static_cast<char>(0x80 | (code & 0x3F));
  return next;
}

}  // namespace

OutputStream::OutputStream(std::FILE* file, bool flush_each_print, bool check_writes)
    : file_(file),
      flush_each_print_(flush_each_print),
      check_writes_(check_writes),
      buffer_(new char[kBufferSize]),
      next_(buffer_.get()),
      end_(buffer_.get() + kBufferSize) {
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

void OutputStream::Narrow(const char* text) {
  if (text == nullptr) text = "(null)";
  for (; *text != '\0'; ++text) Char(*text);
}

// The hot path of a large export: every item ID and field passes through here, from `next`, the
// stream's cursor or a step past it. The loop checks for room (four units make at most eight
// bytes) against locals: the cursor and the end kept in members would be reloaded after every
// byte stored, since a char may alias them. The common unit, U+000B..U+00FF, is a byte of its own
// and takes a single test; up to four of them are taken a turn. The rest, control characters and
// LF among them, take the slower way, one a turn.
inline void OutputStream::WideUnits(const OLECHAR* text, char* next) {
  for (;;) {
    char* const last = end_ - 7;
    while (next < last) {
      const int plain = CopyPlainUnits(text, next);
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
        if (IsHighSurrogate(unit) && IsLowSurrogate(*text)) ++text;
      }
    }
    next_ = next;
    Drain();
    next = next_;
  }
}

// A branch per text, not per unit: the standard form's loop stays as it is.
inline void OutputStream::FormUnits(const OLECHAR* text) {
  if (text_form_ == TextForm::kUtf8) {
    WideAsUtf8(text);
  } else {
    WideUnits(text, next_);
  }
}

void OutputStream::Wide(const OLECHAR* text) {
  if (text == nullptr) {
    Narrow("(null)");
    return;
  }
  FormUnits(text);
}

// One call for a field's tab and its text: in the standard form, the tab goes in before the loop
// over the units, through the loop's own cursor.
void OutputStream::WideAfter(char first, const OLECHAR* text) {
  if (text_form_ == TextForm::kUtf8) {
    Reserve(1);
    *next_++ = first;
    WideAsUtf8(text);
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

// A unit below U+0080 other than tab, CR and LF is its own byte, the first test of the loop; a
// character takes at most four bytes (a surrogate pair, two units).
void OutputStream::WideAsUtf8(const OLECHAR* text) {
  for (;;) {
    char* next = next_;
    char* const last = end_ - 3;
    while (next < last) {
      const OLECHAR unit = *text++;
      if (IsPlainAscii(unit)) {
        *next++ = static_cast<char>(unit);
      } else if (unit == 0) {
        next_ = next;
        return;
      } else if (unit == '\t' || unit == '\r' || unit == '\n') {
        *next++ = ' ';
      } else if (unit < 0x80) {
        *next++ = static_cast<char>(unit);
      } else {
        std::uint32_t code = unit;
        if (IsHighSurrogate(unit) && IsLowSurrogate(*text)) {
          code = 0x10000 + ((code - 0xD800) << 10) + (*text++ - 0xDC00u);
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
          code = kReplacementCharacter;
        }
        next = Utf8Bytes(code, next);
      }
    }
    next_ = next;
    Drain();
  }
}

void OutputStream::Hex8(std::uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  Reserve(8);
  for (int shift = 28; shift >= 0; shift -= 4) *next_++ = kDigits[(value >> shift) & 0xF];
}

OutputStream::~OutputStream() {
  // Whatever the owner did not flush: a run that did not get so far has no status left to
  // report a failure with.
  check_writes_ = false;
  Flush();
}

void OutputStream::Flush() {
  Drain();
  if (write_error_ != 0) return;
  errno = 0;
  if (std::fflush(file_) != 0) Failed(errno);
}

// After a refused write, bytes are dropped: the run is ending, and a later hand-over could only
// put a piece of the table after a gap.
void OutputStream::Drain() {
  const std::size_t length = static_cast<std::size_t>(next_ - buffer_.get());
  next_ = buffer_.get();
  if (length == 0 || write_error_ != 0) return;
  int error = 0;
  {
    const OutsideServerCall writing;
    error = WriteAll(file_, buffer_.get(), length);
  }
  if (error != 0) Failed(error);
}

void OutputStream::Failed(int error) {
  if (!check_writes_) return;
  // Some C run times refuse a flush without saying why; EIO stands for that.
  write_error_ = error != 0 ? error : EIO;
  throw WriteFailure(write_error_);
}
