#include "base/output_stream.h"

#include <cerrno>

#include "base/console.h"
#include "base/main_thread_activity.h"

using output_stream_internal::IsHighSurrogate;
using output_stream_internal::IsLowSurrogate;

namespace {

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

// WideAfter's way in the UTF-8 form.
void OutputStream::WideAfterAsUtf8(char first, const OLECHAR* text) {
  Reserve(1);
  *next_++ = first;
  WideAsUtf8(text);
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
