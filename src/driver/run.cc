#include "driver/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/console.h"
#include "base/failure.h"
#include "base/output_stream.h"
#include "columns/column_list.h"
#include "columns/discovery_pass.h"
#include "columns/property_catalogue.h"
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

// The status of a run whose table could not be produced: its file not opened, or not written.
constexpr HRESULT kOutputNotProduced = 2;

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

// "<prefix>: <the C run time's text for error>" and a line end, straight to the system.
void WriteSystemError(OutputStream& errors, const char* prefix, int error) {
  errors.Narrow(prefix);
  errors.Narrow(": ");
  errors.Narrow(std::strerror(error));
  errors.Char('\n');
  errors.Flush();
}

// Hands the rest of the table to the system; the error number of the first write or flush that
// failed, or 0.
int FlushTable(OutputStream& table) {
  try {
    table.Flush();
  } catch (const WriteFailure&) {
  }
  return table.write_error();
}

// Closes the table's file, whose last bytes may only now be refused; the error number, or 0.
int CloseTable(FileHandle file) {
  errno = 0;
  if (std::fclose(file.release()) == 0) return 0;
  return errno != 0 ? errno : EIO;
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
  const bool to_file = argc >= 3;
  FileHandle file;
  if (to_file) {
    file.reset(std::fopen(argv[2], "wb"));
    if (!file) {
      WriteSystemError(errors, "Could not open output file", errno);
      return kOutputNotProduced;
    }
  }
  std::FILE* const table_file = to_file ? file.get() : out;
  // A table that did not reach its destination whole ends the run with its own line, after the
  // error line of a failure that came first, and with status 2 unless that failure has one.
  bool failure_reported = false;
  HRESULT status;
  int write_error;
  {
    OutputStream table(table_file, IsConsole(table_file), /*check_writes=*/true);
    status = RunGuarded(argv[1], table, errors, &failure_reported);
    write_error = FlushTable(table);
  }
  // Standard output is never closed by the tool.
  if (to_file) {
    const int close_error = CloseTable(std::move(file));
    if (write_error == 0) write_error = close_error;
  }
  if (write_error != 0) {
    WriteSystemError(errors,
                     to_file ? "Could not write output file" : "Could not write standard output",
                     write_error);
    if (!failure_reported) status = kOutputNotProduced;
  }
  return status;
}
