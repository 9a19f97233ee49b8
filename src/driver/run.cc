#include "driver/run.h"

#include <cstdio>

#include "base/console.h"
#include "base/failure.h"
#include "base/output_stream.h"
#include "base/table_output.h"
#include "columns/column_list.h"
#include "columns/discovery_pass.h"
#include "columns/property_catalogue.h"
#include "export/export_pass.h"
#include "opc/opc_da.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "server/server_activation.h"

namespace {

// Steps from COM initialisation to the end of the export. The holders are declared in the order
// server, browse, columns, so that leaving this function, normally or by a failure, frees the
// columns, then releases the browse reference, then the server reference.
HRESULT ExportTable(const char* server_argument, OutputStream& table, bool* com_initialized) {
  gOperationLabel = "CoInitialize";
  const HRESULT initialized = CoInitialize(nullptr);
  if (FAILED(initialized)) RaiseFailure(initialized);
  *com_initialized = true;

  ComPtr<IOPCServer> server;
  ComPtr<IOPCBrowseServerAddressSpace> browse;
  DWORD namespace_type = 0;
  const HRESULT result = ActivateServer(server_argument, &server, &browse, &namespace_type);

  FillStandardPropertyNames();
  DiscoverColumns(gColumnSet, browse, namespace_type);
  CompleteColumnSet(gColumnSet, gStandardPropertyNames);
  ColumnList columns(gColumnSet);
  WriteHeaderLine(table, columns, gColumnSet);
  WriteItemLines(table, browse, namespace_type, columns.count(), columns.ids());
  return result;
}

// The guarded stretch and its one catch point. The carrier is destroyed, releasing the server's
// error object, before COM is uninitialised. A table that cannot be written ends the stretch
// too, releasing everything on the way; the stream keeps the reason, which Run reports once the
// table is closed. `failure_reported` says whether an error line was written.
HRESULT RunGuarded(const char* server_argument, OutputStream& table, OutputStream& errors,
                   bool* failure_reported) {
  bool com_initialized = false;
  HRESULT status = kOutputNotProduced;
  try {
    status = ExportTable(server_argument, table, &com_initialized);
  } catch (const Failure& failure) {
    WriteErrorLine(errors, failure);
    status = failure.Error();
    *failure_reported = true;
  } catch (const WriteFailure&) {
  }
  if (com_initialized) CoUninitialize();
  return status;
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
    return 1;
  }
  OutputStream errors(err, IsConsole(err));
  // The file is opened, and emptied, before COM or the server is touched.
  TableOutput table(argc >= 3 ? argv[2] : nullptr, out);
  if (!table.is_open()) {
    table.ReportOpenFailure(errors);
    return kOutputNotProduced;
  }
  // A table that did not reach its destination whole ends the run with its own line, after the
  // error line of a failure that came first, and with status 2 unless that failure has one.
  bool failure_reported = false;
  HRESULT status = RunGuarded(argv[1], table.stream(), errors, &failure_reported);
  if (!table.Finish(errors) && !failure_reported) status = kOutputNotProduced;
  return status;
}
