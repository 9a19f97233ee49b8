// tagsift-servers: lists the OPC Data Access servers registered on this machine, so that a user
// can find the ProgID to give tagsift. It activates none of them.
//
//   tagsift-servers [file]     the table on standard output, or in the file
//   tagsift-servers --version  the version
//
// Exit status: 0 with the table; 1 for the usage line; 2 when the file cannot be opened; the
// failed call's status after an error line in tagsift's form.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/console.h"
#include "base/failure.h"
#include "base/output_stream.h"
#include "base/version.h"
#include "servers_list/registered_classes.h"
#include "servers_list/server_table.h"

namespace {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileClose>;

constexpr char kUsage[] = "Usage: tagsift-servers [--version] [file]\n";

int Say(const char* text, int status) {
  OutputStream out(stdout, IsConsole(stdout));
  out.Narrow(text);
  out.EndPrint();
  return status;
}

bool IsHelp(const char* argument) {
  return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
         std::strcmp(argument, "/?") == 0;
}

// The table reaches `table` only once every view has been read, so a failure leaves the
// destination empty.
HRESULT ListServers(OutputStream& table, OutputStream& errors) {
  gOperationLabel = "CoInitialize";
  const HRESULT initialized = CoInitialize(nullptr);
  HRESULT status = S_OK;
  try {
    if (FAILED(initialized)) RaiseFailure(initialized);
    std::unique_ptr<RegisteredClasses> registry = MachineRegisteredClasses();
    WriteServerTable(*registry, table);
  } catch (const Failure& failure) {
    WriteErrorLine(errors, failure);
    status = failure.Error();
  }
  if (SUCCEEDED(initialized)) CoUninitialize();
  return status;
}

int Run(int argc, char** argv) {
  UseBinaryMode(stdout);
  UseBinaryMode(stderr);
  if (argc > 2) return Say(kUsage, 1);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    return Say("tagsift-servers " TAGSIFT_VERSION "\n", 0);
  }
  if (argc == 2 && IsHelp(argv[1])) return Say(kUsage, 0);
  if (argc == 2 && argv[1][0] == '-') return Say(kUsage, 1);

  OutputStream errors(stderr, IsConsole(stderr));
  FileHandle file;
  if (argc == 2) {
    file.reset(std::fopen(argv[1], "wb"));
    if (!file) {
      const int error = errno;
      errors.Narrow("Could not open output file: ");
      errors.Narrow(std::strerror(error));
      errors.Char('\n');
      errors.Flush();
      return 2;
    }
  }
  std::FILE* const table_file = file ? file.get() : stdout;
  HRESULT status;
  {
    OutputStream table(table_file, IsConsole(table_file));
    status = ListServers(table, errors);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) { return ProcessExitStatus(Run(argc, argv)); }
