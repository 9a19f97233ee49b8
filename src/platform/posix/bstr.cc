// BSTR: a 32-bit byte length, the text, a NUL unit, all in one block of the task allocator (so
// that a malloc spy sees BSTRs as it does on Windows). No cache: each free returns the block.
#include <cstring>

#include "platform/com.h"

namespace {

using LengthPrefix = std::uint32_t;

// A block for `bytes` bytes of text and the NUL unit after them; null when too long. An odd byte
// length gets one more zero byte, so that the unit holding the last byte is followed by a whole
// NUL unit inside the block: a reader that scans units for the NUL stays in the block.
BSTR AllocateBytes(std::size_t bytes) {
  const std::size_t terminator = sizeof(OLECHAR) + (bytes % sizeof(OLECHAR));
  if (bytes > UINT32_MAX - sizeof(LengthPrefix) - terminator) return nullptr;
  auto* block = static_cast<char*>(CoTaskMemAlloc(sizeof(LengthPrefix) + bytes + terminator));
  if (block == nullptr) return nullptr;
  LengthPrefix length = static_cast<LengthPrefix>(bytes);
  std::memcpy(block, &length, sizeof length);
  // Two or three bytes, stored one by one: a memset of a size known only here would be a call.
  char* const end = block + sizeof(LengthPrefix) + bytes;
  end[0] = 0;
  end[1] = 0;
  if (terminator > sizeof(OLECHAR)) end[2] = 0;
  return reinterpret_cast<BSTR>(block + sizeof(LengthPrefix));
}

char* BlockOf(BSTR text) { return reinterpret_cast<char*>(text) - sizeof(LengthPrefix); }

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  if (length > UINT32_MAX / sizeof(OLECHAR)) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  BSTR result = AllocateBytes(static_cast<std::size_t>(length) * sizeof(OLECHAR));
  if (result != nullptr && text != nullptr) {
    std::memcpy(result, text, static_cast<std::size_t>(length) * sizeof(OLECHAR));
  }
  return result;
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) {
  BSTR result = AllocateBytes(length);
  if (result != nullptr && bytes != nullptr) std::memcpy(result, bytes, length);
  return result;
}

void SysFreeString(BSTR text) {
  if (text != nullptr) CoTaskMemFree(BlockOf(text));
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  LengthPrefix length;
  std::memcpy(&length, BlockOf(text), sizeof length);
  return length;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }
