// TableOutput: where a program's table goes, standard output or the file named on its command
// line, and the checked stream that writes it. Exit status 0 promises a table that reached its
// destination whole, so every hand-over, the final flush and the close are checked.
#ifndef TAGSIFT_BASE_TABLE_OUTPUT_H_
#define TAGSIFT_BASE_TABLE_OUTPUT_H_

#include <cstdio>
#include <memory>

#include "base/exit_status.h"
#include "base/failure.h"
#include "base/output_stream.h"
#include "platform/com.h"

class TableOutput {
 public:
  // With `path` null the table goes to `out`, which is never closed here. Otherwise the file is
  // opened at once, which creates it or empties it: do this before anything else is touched.
  TableOutput(const char* path, std::FILE* out);
  TableOutput(const TableOutput&) = delete;
  TableOutput& operator=(const TableOutput&) = delete;
  ~TableOutput();

  bool is_open() const { return stream_ != nullptr; }
  // The table's stream, while is_open() and before Finish.
  OutputStream& stream() { return *stream_; }
  // True when the table goes to a console: standard output on one, or a file that names it
  // (CON, CONOUT$, /dev/tty, /dev/stderr on a terminal).
  bool to_console() const { return to_console_; }
  // Writes "Could not open output file: <the C run time's reason>" and a line end to `errors`.
  void ReportOpenFailure(OutputStream& errors) const;

  // The program's one catch point, while is_open(): runs `body`, which writes the table to the
  // stream it is given and returns the run's status. A Failure that it raises becomes the error
  // line on `errors`, and its status the run's; the first write of the table that the system
  // refuses (WriteFailure) ends it too, and Finish reports that. The carrier is gone when this
  // returns, so the caller may uninitialise COM afterwards.
  template <class Body>
  HRESULT Produce(OutputStream& errors, Body body);

  // Hands on the last bytes and closes the file, and returns the run's status: `status`, unless a
  // write, the flush or the close failed (an earlier one included). Then "Could not write output
  // file: <reason>" (or "Could not write standard output: <reason>") and a line end go to
  // `errors`, and the status is kOutputNotProduced unless Produce reported a failure first.
  HRESULT Finish(OutputStream& errors, HRESULT status);
  // Finish after the error line of a failure that was reported without Produce: the status stays
  // `status` whatever the table's writes did.
  HRESULT FinishAfterFailure(OutputStream& errors, HRESULT status);

 private:
  struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  bool to_file_;
  bool to_console_ = false;
  std::unique_ptr<std::FILE, FileClose> file_;
  int open_error_ = 0;
  std::unique_ptr<OutputStream> stream_;
  bool failure_reported_ = false;
};

template <class Body>
HRESULT TableOutput::Produce(OutputStream& errors, Body body) {
  try {
    return body(*stream_);
  } catch (const Failure& failure) {
    WriteErrorLine(errors, failure);
    failure_reported_ = true;
    return failure.Error();
  } catch (const WriteFailure&) {
    return kOutputNotProduced;
  }
}

// Writes `text` to `out` as a table is written, for an answer that promises status 0 (--help,
// --version): `status` when every byte reached `out`, else the line of Finish on `err` and
// kOutputNotProduced.
int WriteWholeText(const char* text, std::FILE* out, std::FILE* err, int status);

// "<prefix>: <the C run time's text for error>" and a line end, straight to the system.
void WriteSystemError(OutputStream& errors, const char* prefix, int error);

#endif  // TAGSIFT_BASE_TABLE_OUTPUT_H_
