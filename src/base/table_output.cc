/*
 * Ties a run's status to whether the system accepted the table's bytes. The constructor makes the
 * stream, Produce fills it, and Finish flushes, closes and settles the status; after a failed open
 * there is no stream, and ReportOpenFailure is the call to make instead. failure_reported_ lets an
 * earlier failure's status stand over a write error met in Finish.
 */
#include "base/table_output.h"

#include <cerrno>
#include <cstring>

#include "base/console.h"

TableOutput::TableOutput(const char* path, std::FILE* out) : to_file_(path != nullptr) {
  std::FILE* destination = out;
  if (to_file_) {
    file_.reset(std::fopen(path, "wb"));
    if (!file_) {
      // Kept at once, since later calls may change errno before ReportOpenFailure runs.
      open_error_ = errno;
      return;
    }
    destination = file_.get();
  }
  to_console_ = IsConsole(destination);
  stream_ = std::make_unique<OutputStream>(destination, to_console_, /*check_writes=*/true);
}

// A run that ended without Finish (a failure that nothing caught) leaves what it wrote.
TableOutput::~TableOutput() = default;

void TableOutput::ReportOpenFailure(OutputStream& errors) const {
  WriteSystemError(errors, "Could not open output file", open_error_);
}

HRESULT TableOutput::Finish(OutputStream& errors, HRESULT status) {
  int error = 0;
  try {
    // A refusal here can be swallowed because the stream keeps the error for write_error.
    stream_->Flush();
  } catch (const WriteFailure&) {
  }
  error = stream_->write_error();
  stream_.reset();
  // Standard output is never closed here; a file's last bytes may only now be refused.
  if (to_file_) {
    // Cleared so that a stale value is not taken for the close's reason. release keeps the deleter
    // from closing the file a second time.
    errno = 0;
    if (std::fclose(file_.release()) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  }
  if (error == 0) return status;
  WriteSystemError(
      errors, to_file_ ? "Could not write output file" : "Could not write standard output", error);
  return failure_reported_ ? status : kOutputNotProduced;
}

HRESULT TableOutput::FinishAfterFailure(OutputStream& errors, HRESULT status) {
  failure_reported_ = true;
  return Finish(errors, status);
}

void WriteSystemError(OutputStream& errors, const char* prefix, int error) {
  errors.Narrow(prefix);
  errors.Narrow(": ");
  errors.Narrow(std::strerror(error));
  errors.Char('\n');
  errors.Flush();
}

int WriteWholeText(const char* text, std::FILE* out, std::FILE* err, int status) {
  OutputStream errors(err, IsConsole(err));
  TableOutput output(nullptr, out);
  const HRESULT written = output.Produce(errors, [&](OutputStream& stream) {
    stream.Narrow(text);
    stream.EndPrint();
    return static_cast<HRESULT>(status);
  });
  return output.Finish(errors, written);
}
