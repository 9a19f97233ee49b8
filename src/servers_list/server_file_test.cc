/*
 * Compares the names that WindowsServerFileNames returns with a table of key texts and expected
 * lists. The DLL rows expect one name or none; the program rows cover quoted, unclosed, unquoted
 * and blank command lines.
 */
#include "servers_list/server_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct NamesCase {
  ClassServer::Kind kind;
  const char16_t* text;
  // Order counts, as vectors compare element by element: the ".exe" form precedes the bare one.
  std::vector<OleString> names;
};

constexpr ClassServer::Kind kDll = ClassServer::Kind::kInProcess;
constexpr ClassServer::Kind kExe = ClassServer::Kind::kLocal;

TEST(ServerFileTest, NamesThatWindowsGivesTheFile) {
  // In the unquoted "-Embedding" row only the first cut, "C:\Program", gets an ".exe" form; the
  // two longer ones have a dot after their last separator.
  const NamesCase cases[] = {
      {kDll, u"C:\\Vendor\\da.dll", {u"C:\\Vendor\\da.dll"}},
      {kDll, u"C:\\Program Files\\Vendor\\da.dll", {u"C:\\Program Files\\Vendor\\da.dll"}},
      {kDll, u"\"C:\\Program Files\\Vendor\\da.dll\"", {u"C:\\Program Files\\Vendor\\da.dll"}},
      {kDll, u"da", {u"da"}},  // LoadLibrary adds ".dll" itself
      {kDll, u"", {}},
      {kDll, u"\"\"", {}},
      {kExe, u"\"C:\\Program Files\\V\\s.exe\" -Embedding", {u"C:\\Program Files\\V\\s.exe"}},
      {kExe, u"  \"C:\\V\\s\" /auto", {u"C:\\V\\s.exe", u"C:\\V\\s"}},
      {kExe, u"\"C:\\V\\unclosed.exe", {u"C:\\V\\unclosed.exe"}},
      {kExe, u"C:\\V\\s.exe", {u"C:\\V\\s.exe"}},
      {kExe,
       u"C:\\Program Files\\V\\s.exe -Embedding",
       {u"C:\\Program.exe", u"C:\\Program", u"C:\\Program Files\\V\\s.exe",
        u"C:\\Program Files\\V\\s.exe -Embedding"}},
      {kExe,
       u"C:\\V.1\\s\t/x",
       {u"C:\\V.1\\s.exe", u"C:\\V.1\\s", u"C:\\V.1\\s\t/x.exe", u"C:\\V.1\\s\t/x"}},
      {kExe, u"C:\\a  b", {u"C:\\a.exe", u"C:\\a", u"C:\\a  b.exe", u"C:\\a  b"}},
      {kExe, u"   ", {}},
      {kExe, u"", {}},
  };
  for (const NamesCase& c : cases) {
    // The message narrows each UTF-16 unit to a char, which keeps these ASCII texts readable.
    EXPECT_EQ(WindowsServerFileNames(c.kind, c.text), c.names)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)).c_str();
  }
}

}  // namespace
