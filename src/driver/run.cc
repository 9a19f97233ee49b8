#include "driver/run.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/console.h"
#include "base/exit_status.h"
#include "base/failure.h"
#include "base/output_stream.h"
#include "base/progress_line.h"
#include "base/table_output.h"
#include "base/version.h"
#include "columns/column_list.h"
#include "columns/discovery_pass.h"
#include "driver/command_line.h"
#include "driver/settings.h"
#include "export/export_pass.h"
#include "opc/opc_da.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "server/call_watch.h"
#include "server/discovered_items.h"
#include "server/server_activation.h"
#include "server/server_call.h"
#include "server/server_status.h"

namespace {

// The help text names the settings' defaults; they change together.
static_assert(RunSettings{}.startup_wait == std::chrono::seconds(30) &&
                  RunSettings{}.busy_retry == std::chrono::seconds(10) &&
                  RunSettings{}.call_timeout == std::chrono::seconds(120),
              "the help text names the defaults");

constexpr char kAbout[] =
    "Writes every item of the OPC DA server opcserver (a ProgID, or a CLSID in braces) as one\n"
    "line of a tab-separated table: its item ID and its properties, under a header line. The\n"
    "table goes to csvfile, created or emptied, or else to standard output. tagsift-servers\n"
    "lists the servers registered on this computer.\n";

constexpr char kStatusesAndSettings[] =
    "Exit status: 0 when the table is complete; 1 for the usage line; 2 when csvfile cannot be\n"
    "opened or the table cannot be written whole; otherwise the HRESULT of the call that\n"
    "failed, named in one line on standard error.\n"
    "\n"
    "It waits up to TAGSIFT_STARTUP_WAIT seconds (30) for a server that is still starting, up to\n"
    "TAGSIFT_BUSY_RETRY (10) for one that is busy, and gives up on a call that takes longer than\n"
    "TAGSIFT_CALL_TIMEOUT (120); 0 turns each off.\n"
    "\n"
    "The guide: README.txt and docs/usage.md in the release.\n";

std::string HelpText() {
  return Synopsis() + "\n" + kAbout + "\nOptions (before opcserver; -- ends them):\n" +
         OptionsHelp() + "\n" + kStatusesAndSettings;
}

constexpr char kVersion[] = "tagsift " TAGSIFT_VERSION "\n";

// The usage line: on standard output when nothing was asked, on standard error after a mistake.
int WriteUsageLine(std::FILE* stream) {
  OutputStream usage(stream, IsConsole(stream));
  usage.Narrow(UsageLine().c_str());
  usage.EndPrint();
  return kUsageStatus;
}

// The tool's own descriptions are ASCII: each byte is one UTF-16 unit.
OleString AsciiText(const char* text) {
  return OleString(text, text + std::char_traits<char>::length(text));
}

// E_CHANGED_STATE: what a run reports when the server's address space changed under it.
constexpr HRESULT kAddressSpaceChanged = static_cast<HRESULT>(0x8000000Cu);

// An item of the table that the discovery walk did not meet (the server added, moved or renamed
// it while the walks ran) was never asked which properties it has: the table may lack columns
// for it, so it need not be the one the server's answers describe. Items that only the discovery
// met leave every column in place.
OleString UnseenItemsDescription(const DiscoveredItems& items) {
  const bool one = items.unseen_count() == 1;
  char several[64];
  std::snprintf(several, sizeof several, "%llu items of the table, the first \"",
                static_cast<unsigned long long>(items.unseen_count()));
  return AsciiText(one ? "The item \"" : several) + items.first_unseen() +
         AsciiText(one ? "\" was not listed when the columns were found: the server's address "
                         "space changed in between, and the table may lack columns for it. "
                         "Export again."
                       : "\", were not listed when the columns were found: the server's address "
                         "space changed in between, and the table may lack columns for them. "
                         "Export again.");
}

void CheckItemsDiscovered(const DiscoveredItems& items) {
  if (items.unseen_count() == 0) return;
  gOperationLabel = kCompareItemIdsLabel;
  RaiseFailureWithDescription(kAddressSpaceChanged, UnseenItemsDescription(items).c_str());
}

// What the error line says of a call that outlived the time limit.
OleString TimeOutDescription(std::chrono::milliseconds limit) {
  char text[160];
  std::snprintf(text, sizeof text,
                "The server did not answer within %g s, the time limit that TAGSIFT_CALL_TIMEOUT "
                "sets.",
                static_cast<double>(limit.count()) / 1000);
  return AsciiText(text);
}

// What a complete table holds, for the closing line.
struct ExportSummary {
  std::uint64_t items = 0;
  std::uint64_t columns = 0;
};

// The byte-order mark tells Excel and PowerShell that the text is UTF-8. It comes with the header
// line, so that a run that fails before it leaves the file empty, as the standard form does.
void BeginUtf8Table(OutputStream& table) {
  table.set_text_form(TextForm::kUtf8);
  table.Narrow("\xEF\xBB\xBF");
}

// Steps from COM initialisation to the end of the export. The holders are declared in the order
// progress line, watch, server, browse, columns, so that leaving this function, normally or by a
// failure, frees the columns, then releases the browse reference, then the server reference, all
// under the time limit, then stops the watch. The columns belong to this run alone. The progress
// line, when `console` is given, goes last, so it is erased before any error line is written.
HRESULT ExportTable(const char* server_argument, const TableForms& forms,
                    const RunSettings& settings, TableOutput& output, OutputStream& errors,
                    bool* com_initialized, OutputStream* console, ExportSummary* summary) {
  OutputStream& table = output.stream();
  std::optional<ProgressLine> progress;
  if (console != nullptr) progress.emplace(*console);
  ProgressLine* const shown = progress ? &*progress : nullptr;

  gOperationLabel = kCoInitializeLabel;
  const HRESULT initialized = CoInitialize(nullptr);
  if (FAILED(initialized)) RaiseFailure(initialized);
  *com_initialized = true;
  SetBusyBudget(settings.busy_retry);
  const BusyMessageFilter busy_message_filter;

  const OleString time_out = TimeOutDescription(settings.call_timeout);
  CallWatch watch(output, errors, time_out.c_str(), shown);
  watch.Start(settings.call_timeout);
  ServerReferences references;
  ActivateServer(server_argument, &references);
  const ComPtr<IOPCServer>& server = references.server;
  const ComPtr<IOPCBrowseServerAddressSpace>& browse = references.browse;
  DWORD namespace_type = 0;
  QueryOrganization(browse, &namespace_type);
  WaitWhileServerStarts(server, settings.startup_wait);

  PropertyNameMap column_set;
  DiscoveredItems items;
  const std::uint64_t discovered =
      DiscoverColumns(column_set, browse, namespace_type, &items, shown);
  if (shown != nullptr) shown->BeginExport(discovered);
  CompleteColumnSet(column_set);
  ColumnList columns(column_set);
  if (forms.utf8) BeginUtf8Table(table);
  WriteHeaderLine(table, columns, column_set);
  const std::uint64_t exported = WriteItemLines(
      table, browse, namespace_type, columns.count(), columns.ids(), ValueTexts::kRemembered, shown,
      &items, forms.invariant ? NumberForm::kInvariant : NumberForm::kUserLocale);
  CheckItemsDiscovered(items);
  summary->items = exported;
  summary->columns = columns.count();
  return S_OK;
}

// The progress line is for a person watching standard error on a console, while the table goes
// elsewhere: on that console, or on a file that names it, it would stand between the table's
// lines.
bool ShowsProgress(const TableOutput& table, std::FILE* err) {
  return IsConsole(err) && !table.to_console();
}

// Where the progress line was shown, a complete table leaves one line that says what was
// written, so that the console does not end blank after a long run.
void WriteClosingLine(OutputStream& console, const ExportSummary& summary, const char* destination,
                      std::chrono::steady_clock::time_point began) {
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  console.Narrow(ClosingLineText(summary.items, summary.columns, destination, spent).c_str());
  console.Char('\n');
  console.Flush();
}

}  // namespace

int Run(int argc, char** argv) { return Run(argc, argv, stdout, stderr); }

int Run(int argc, char** argv, std::FILE* out, std::FILE* err) {
  UseBinaryMode(out);
  UseBinaryMode(err);
  const CommandLine line = ParseCommandLine(argc, argv);
  switch (line.request) {
    case Request::kNoArgument:
      return WriteUsageLine(out);
    case Request::kUsageError:
      return WriteUsageLine(err);
    case Request::kHelp:
      return WriteWholeText(HelpText().c_str(), out, err, 0);
    case Request::kVersion:
      return WriteWholeText(kVersion, out, err, 0);
    case Request::kExport:
      break;
  }
  OutputStream errors(err, IsConsole(err));
  // A setting that the run could only guess at ends it before anything is touched.
  RunSettings settings;
  std::string problem;
  if (!SettingsFromEnvironment(&settings, &problem)) {
    errors.Narrow(problem.c_str());
    errors.EndPrint();
    return kUsageStatus;
  }
  // The file is opened, and emptied, before COM or the server is touched.
  TableOutput table(line.output, out);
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
  OutputStream* const console = ShowsProgress(table, err) ? &errors : nullptr;
  const auto began = std::chrono::steady_clock::now();
  ExportSummary summary;
  const HRESULT status = table.Produce(errors, [&](OutputStream&) {
    return ExportTable(line.server, line.forms, settings, table, errors, &com_initialized, console,
                       &summary);
  });
  if (com_initialized) CoUninitialize();
  const HRESULT result = table.Finish(errors, status);
  if (console != nullptr && result == S_OK) WriteClosingLine(*console, summary, line.output, began);
  return result;
}
