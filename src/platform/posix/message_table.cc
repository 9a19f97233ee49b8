// FormatMessageA's system message table: our own texts for the statuses the tool meets.
#include <cstdlib>
#include <cstring>

#include "platform/com.h"

namespace {

// `status` is the full 32-bit value. "Access is denied" is found under 0x80070005, while the bare
// Win32 code 5 has no entry.
struct Message {
  std::uint32_t status;
  const char* text;
};

// Each ends in CR LF as the system's texts do; callers trim that.
constexpr Message kMessages[] = {
    {0x80004001u, "Not implemented\r\n"},
    {0x80004002u, "No such interface supported\r\n"},
    {0x80004003u, "Invalid pointer\r\n"},
    {0x80004004u, "Operation aborted\r\n"},
    {0x80004005u, "Unspecified error\r\n"},
    {0x8000FFFFu, "Catastrophic failure\r\n"},
    {0x80070005u, "Access is denied\r\n"},
    {0x80070006u, "Invalid handle\r\n"},
    {0x8007000Eu, "Not enough memory\r\n"},
    {0x80070057u, "The parameter is incorrect\r\n"},
    {0x8007007Eu, "The specified module could not be found\r\n"},
    {0x8007007Fu, "The specified procedure could not be found\r\n"},
    {0x800703E9u, "Recursion too deep; the stack overflowed\r\n"},
    {0x80020005u, "Type mismatch\r\n"},
    {0x8002000Au, "Out of present range\r\n"},
    {0x80020008u, "Bad variable type\r\n"},
    {0x80040110u, "Class does not support aggregation\r\n"},
    {0x80040111u, "ClassFactory cannot supply requested class\r\n"},
    {0x80040150u, "Could not read key from registry\r\n"},
    {0x80040154u, "Class not registered\r\n"},
    {0x800401F0u, "CoInitialize has not been called\r\n"},
    {0x800401F3u, "Invalid class string\r\n"},
    {0x800401F8u, "DLL for class not found\r\n"},
    {0x800401F9u, "Error in the DLL\r\n"},
    {0x80010106u, "Cannot change thread mode after it is set\r\n"},
    {0x8000000Cu,
     "A concurrent or interleaved operation changed the state of the object, invalidating this "
     "operation\r\n"},
    {0x80010108u, "The object invoked has disconnected from its clients\r\n"},
    {0x8001010Au, "The message filter indicated that the application is busy\r\n"},
    {0x8001011Fu, "This operation returned because the timeout period expired\r\n"},
    {0x800401FDu, "Object is not connected to server\r\n"},
    {0x800706BAu, "The RPC server is unavailable\r\n"},
    {0x800706BEu, "The remote procedure call failed\r\n"},
};

// Searches in table order and returns null for an unknown status. The texts are string literals,
// so the pointer stays valid and must not be freed.
const char* FindMessage(DWORD status) {
  for (const Message& message : kMessages) {
    if (message.status == status) return message.text;
  }
  return nullptr;
}

// The user's default language and "any language" find the texts; they are in no other.
bool IsKnownLanguage(DWORD languageId) {
  // MAKELANGID puts the sublanguage above the low ten bits, so the user's default is 0x0400.
  return languageId == 0 || languageId == MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
}

}  // namespace

// Returns the text's length without the terminator, or 0 whenever no text is delivered. The texts
// have no inserts, so the argument list is ignored.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     LPSTR buffer, DWORD size, va_list*) {
  (void)source;  // only used with FORMAT_MESSAGE_FROM_STRING or FROM_HMODULE
  // The system flag is required even if others are set, and `buffer` must not be null in either
  // mode, as both write through it.
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr ||
      !IsKnownLanguage(languageId)) {
    return 0;
  }
  const char* text = FindMessage(messageId);
  if (text == nullptr) return 0;
  std::size_t length = std::strlen(text);
  // In this mode the caller receives a block of its own, to be given back through LocalFree.
  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
    // `buffer` is really a char**, and `size` the least number of bytes to allocate.
    std::size_t bytes = length + 1 > size ? length + 1 : size;
    // "Invalid handle" with CR LF has 16 characters and needs 17 bytes: a `size` of 0 allocates
    // 17, a `size` of 64 allocates 64.
    auto* allocated = static_cast<char*>(std::malloc(bytes));
    // Leaves before the caller's pointer is written, so it keeps its old value.
    if (allocated == nullptr) return 0;
    // The extra byte is the terminator.
    std::memcpy(allocated, text, length + 1);
    *reinterpret_cast<char**>(buffer) = allocated;
  } else {
    // A text is not cut to fit: those 16 characters with a `size` of 16 return 0 and leave the
    // buffer as it was.
    if (length + 1 > size) return 0;
    std::memcpy(buffer, text, length + 1);
  }
  // Counts the closing CR LF, so callers that trim it end up with a shorter text than this says.
  return static_cast<DWORD>(length);
}

// Must stay paired with the malloc in FormatMessageA: changing one allocator means changing the
// other. Null is accepted, because free ignores it.
HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  // Null is how LocalFree reports success.
  return nullptr;
}
