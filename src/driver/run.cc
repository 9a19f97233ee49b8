#include "driver/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/failure.h"
#include "base/output_stream.h"
#include "columns/column_list.h"
#include "columns/discovery_pass.h"
#include "columns/property_catalogue.h"
#include "base/console.h"
#include "export/export_pass.h"
#include "opc/opc_da.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "server/server_activation.h"

namespace {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileClose>;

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
// error object, before COM is uninitialised.
HRESULT RunGuarded(const char* server_argument, OutputStream& table, OutputStream& errors) {
  bool com_initialized = false;
  HRESULT status;
  try {
    status = ExportTable(server_argument, table, &com_initialized);
  } catch (const Failure& failure) {
    WriteErrorLine(errors, failure);
    status = failure.Error();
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
  FileHandle file;
  if (argc >= 3) {
    file.reset(std::fopen(argv[2], "wb"));
    if (!file) {
      const int error = errno;
      errors.Narrow("Could not open output file: ");
      errors.Narrow(std::strerror(error));
      errors.Char('\n');
      errors.Flush();
      return 2;
    }
  }
  std::FILE* const table_file = file ? file.get() : out;
  HRESULT status;
  {
    OutputStream table(table_file, IsConsole(table_file));
    status = RunGuarded(argv[1], table, errors);
  }
  file.reset();
  return status;
}
