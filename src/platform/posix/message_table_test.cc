#include <gtest/gtest.h>

#include <string>

#include "platform/com.h"

namespace {

constexpr DWORD kFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
constexpr DWORD kUserDefault = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

// The text as the tool asks for it; "<none>" when there is none.
std::string Lookup(std::uint32_t status, DWORD language = kUserDefault) {
  char* text = reinterpret_cast<char*>(1);
  DWORD length =
      FormatMessageA(kFlags, nullptr, status, language, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (length == 0) return "<none>";
  std::string result(text, length);
  EXPECT_EQ(result.size(), std::char_traits<char>::length(text));
  EXPECT_EQ(LocalFree(text), nullptr);
  return result;
}

TEST(FormatMessageATest, KnowsTheStatusesTheToolMeets) {
  struct Case {
    std::uint32_t status;
    const char* text;
  } cases[] = {
      // Every text as it stands, since each is a byte of an error line: worded as an English
      // Windows words it. No other source on the machine checks them: Wine words each of these
      // statuses otherwise ("Call failed." for 80004005) or has no text for it.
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
      // Statuses beside the table's entries, since the lookup is by the whole status.
      {0x80004000u, "<none>"},
      {0x80004006u, "<none>"},
      {0x80010105u, "<none>"},
      {0x80010107u, "<none>"},
      {0x80010109u, "<none>"},
      {0x8000000Bu, "<none>"},
      {0x00004005u, "<none>"},
      // Everything else has none, OPC statuses and successes included.
      {0x00000000u, "<none>"},
      {0x00000001u, "<none>"},
      {0x80040200u, "<none>"},
      {0x80040205u, "<none>"},
      {0xC0040007u, "<none>"},
      {0xC0040203u, "<none>"},
      {0x8002000Du, "<none>"},
      {0x0000007Eu, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.status));
    EXPECT_EQ(Lookup(c.status), c.text);
  }
}

TEST(FormatMessageATest, Languages) {
  EXPECT_EQ(Lookup(0x80004005u, 0), "Unspecified error\r\n");
  EXPECT_EQ(Lookup(0x80004005u, 0x0407), "<none>");  // German: no texts in it
}

TEST(FormatMessageATest, CallerBuffer) {
  char buffer[32];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x80004005u, 0, buffer,
                           sizeof buffer, nullptr),
            19u);
  EXPECT_STREQ(buffer, "Unspecified error\r\n");
  EXPECT_EQ(
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x80004005u, 0, buffer, 19, nullptr), 0u);
  // Without FROM_SYSTEM there is no table to look in.
  EXPECT_EQ(FormatMessageA(0, nullptr, 0x80004005u, 0, buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

}  // namespace
