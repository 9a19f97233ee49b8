#include "driver/run.h"

#include <cstdio>

#include "base/console.h"
#include "base/exit_status.h"
#include "base/failure.h"
#include "base/output_stream.h"
#include "base/table_output.h"
#include "columns/column_list.h"
#include "columns/discovery_pass.h"
#include "export/export_pass.h"
#include "opc/opc_da.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "server/server_activation.h"

namespace {

// Steps from COM initialisation to the end of the export. The holders are declared in the order
// server, browse, columns, so that leaving this function, normally or by a failure, frees the
// columns, then releases the browse reference, then the server reference. The columns belong to
// this run alone.
HRESULT ExportTable(const char* server_argument, OutputStream& table, bool* com_initialized) {
  gOperationLabel = "CoInitialize";
  const HRESULT initialized = CoInitialize(nullptr);
  if (FAILED(initialized)) RaiseFailure(initialized);
  *com_initialized = true;

  ComPtr<IOPCServer> server;
  ComPtr<IOPCBrowseServerAddressSpace> browse;
  DWORD namespace_type = 0;
  ActivateServer(server_argument, &server, &browse, &namespace_type);

  PropertyNameMap column_set;
  DiscoverColumns(column_set, browse, namespace_type);
  CompleteColumnSet(column_set);
  ColumnList columns(column_set);
  WriteHeaderLine(table, columns, column_set);
  WriteItemLines(table, browse, namespace_type, columns.count(), columns.ids());
  return S_OK;
}

}  // namespace

int Run(int argc, char** argv) { return Run(argc, argv, stdout, stderr); }

int Run(int argc, char** argv, std::FILE* out, std::FILE* err) {
  UseBinaryMode(out);
  UseBinaryMode(err);
  if (argc < 2) {
    OutputStream usage(out, IsConsole(out));
    usage.Narrow("Usage: tagsift opcserver [csvfile]\n");
    usage.EndPrint();
    return kUsageStatus;
  }
  OutputStream errors(err, IsConsole(err));
  // The file is opened, and emptied, before COM or the server is touched.
  TableOutput table(argc >= 3 ? argv[2] : nullptr, out);
  if (!table.is_open()) {
    table.ReportOpenFailure(errors);
    return kOutputNotProduced;
  }
  // A failure, or a table that cannot be written, ends the export and releases everything on
  // the way; the carrier of a failure, and the server's error object with it, is gone before COM
  // is uninitialised. A table that did not reach its destination whole adds its own line, after
  // the error line of a failure that came first, and the status kOutputNotProduced unless that
  // failure has one.
  bool com_initialized = false;
  const HRESULT status = table.Produce(
      errors, [&](OutputStream& stream) { return ExportTable(argv[1], stream, &com_initialized); });
  if (com_initialized) CoUninitialize();
  return table.Finish(errors, status);
}
