// tagsift-servers: lists the OPC Data Access servers registered on this machine, so that a user
// can find the ProgID to give tagsift. It activates none of them.
//
//   tagsift-servers [file]     the table on standard output, or in the file
//   tagsift-servers --version  the version
//
// Exit status: 0 with the table; 1 for the usage line; 2 when the file cannot be opened or the
// table cannot be written; the failed call's status after an error line in tagsift's form.
#include <cstring>
#include <memory>

#include "base/console.h"
#include "base/exit_status.h"
#include "base/failure.h"
#include "base/output_stream.h"
#include "base/table_output.h"
#include "base/version.h"
#include "servers_list/registered_classes.h"
#include "servers_list/server_table.h"

namespace {

constexpr char kUsage[] = "Usage: tagsift-servers [--version] [file]\n";

// The usage line after a mistake: its status already says the run did nothing.
int SayUsage() {
  OutputStream out(stdout, IsConsole(stdout));
  out.Narrow(kUsage);
  out.EndPrint();
  return kUsageStatus;
}

bool IsHelp(const char* argument) {
  return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
         std::strcmp(argument, "/?") == 0;
}

// The table reaches `table` only once every view has been read, so a failure leaves the
// destination empty.
HRESULT ListServers(OutputStream& table) {
  std::unique_ptr<RegisteredClasses> registry = MachineRegisteredClasses();
  WriteServerTable(*registry, table);
  return S_OK;
}

int Run(int argc, char** argv) {
  UseBinaryMode(stdout);
  UseBinaryMode(stderr);
  if (argc > 2) return SayUsage();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    return WriteWholeText("tagsift-servers " TAGSIFT_VERSION "\n", stdout, stderr, 0);
  }
  if (argc == 2 && IsHelp(argv[1])) return WriteWholeText(kUsage, stdout, stderr, 0);
  if (argc == 2 && argv[1][0] == '-') return SayUsage();

  OutputStream errors(stderr, IsConsole(stderr));
  // As tagsift does: the file is opened, and emptied, before COM is touched.
  TableOutput table(argc == 2 ? argv[1] : nullptr, stdout);
  if (!table.is_open()) {
    table.ReportOpenFailure(errors);
    return kOutputNotProduced;
  }
  gOperationLabel = "CoInitialize";
  const HRESULT initialized = CoInitialize(nullptr);
  const HRESULT status = table.Produce(errors, [&](OutputStream& stream) {
    if (FAILED(initialized)) RaiseFailure(initialized);
    return ListServers(stream);
  });
  if (SUCCEEDED(initialized)) CoUninitialize();
  return table.Finish(errors, status);
}

}  // namespace

int main(int argc, char** argv) { return ProcessExitStatus(Run(argc, argv)); }
