// Exports each named server's table twice, as tagsift does (the discovery walk, the columns, the
// export walk), once remembering the texts of converted values and once converting every value,
// and compares the two byte for byte. Run against the demo plant, whose descriptive values
// repeat as in a real plant, it shows that the memo changes nothing but the cost, on our
// substitute and (built for Windows, under Wine) on the system's oleaut32.
//
//   memo_plant ProgID [ProgID ...]
//
// Exit status 0 when every table came out the same both ways, else 1 after a line naming the
// first line that differs or the call that failed.
#include <cstdio>
#include <string>

#include "base/failure.h"
#include "base/output_stream.h"
#include "base/test_stream_file.h"
#include "columns/column_list.h"
#include "columns/discovery_pass.h"
#include "export/export_pass.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "server/server_activation.h"

namespace {

std::string Export(const ComPtr<IOPCBrowseServerAddressSpace>& browse, DWORD namespace_type,
                   ColumnList& columns, ValueTexts value_texts) {
  TestStreamFile file;
  {
    OutputStream stream(file.get(), false);
    WriteItemLines(stream, browse, namespace_type, columns.count(), columns.ids(), value_texts);
  }
  return file.Contents();
}

// The number of the first line in which the two tables differ, counting from 1.
std::size_t FirstDifferentLine(const std::string& a, const std::string& b) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '\n') ++line;
  }
  return line;
}

bool SameBothWays(const char* progid) {
  ServerReferences references;
  const ComPtr<IOPCBrowseServerAddressSpace>& browse = references.browse;
  DWORD namespace_type = 0;
  ActivateServer(progid, &references);
  QueryOrganization(browse, &namespace_type);
  PropertyNameMap column_set;
  DiscoverColumns(column_set, browse, namespace_type);
  CompleteColumnSet(column_set);
  ColumnList columns(column_set);
  const std::string remembered = Export(browse, namespace_type, columns, ValueTexts::kRemembered);
  const std::string converted =
      Export(browse, namespace_type, columns, ValueTexts::kCoerceEveryValue);
  std::size_t lines = 0;
  for (char c : converted) lines += c == '\n';
  if (remembered != converted) {
    std::printf("%s: line %zu differs with the memo\n", progid,
                FirstDifferentLine(remembered, converted));
    return false;
  }
  std::printf("%s: %zu item lines, the same bytes with and without the memo\n", progid, lines);
  return lines > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Usage: memo_plant ProgID [ProgID ...]\n", stderr);
    return 1;
  }
  if (FAILED(CoInitialize(nullptr))) return 1;
  bool same = true;
  for (int i = 1; i < argc; ++i) {
    try {
      same = SameBothWays(argv[i]) && same;
    } catch (const Failure& failure) {
      std::printf("%s: %s failed with %08X\n", argv[i], gOperationLabel,
                  static_cast<unsigned>(failure.Error()));
      same = false;
    }
  }
  CoUninitialize();
  return same ? 0 : 1;
}
