// The call trace: when the environment variable TAGSIFT_SIM_TRACE names a file, one line per
// call the server receives is appended to it, in the form sim/README.md gives:
//
//   GetItemID "TI101" -> 00000000 "Area1.TI101"
//
// Lines are buffered and written when the buffer fills, when the last object goes and when the
// library is unloaded. Without the variable, building a line costs one test of a flag.
#ifndef TAGSIFT_SIM_TRACE_H_
#define TAGSIFT_SIM_TRACE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com.h"

namespace sim {

bool TraceEnabled();

// Sends the trace to `path` from now on (empty: no trace). For tests; the server itself reads
// the environment variable once.
void SetTraceFile(const std::string& path);

// Writes what is buffered.
void FlushTrace();

// Writes what is buffered when no object of the server is left: called after each object goes,
// so that a client that never unloads the library still leaves a complete trace.
void FlushTraceIfIdle();

// The name the trace gives an interface identifier: "IOPCServer", or the identifier in braces.
std::string InterfaceName(REFIID riid);

// One trace line, written by Emit (the destructor does nothing): the method, arguments, "->",
// the status and results. Nothing here throws: a line that cannot be built for want of memory
// is left out of the trace, and the call goes on.
class TraceLine {
 public:
  explicit TraceLine(const char* method) noexcept;
  TraceLine& Word(const char* word) noexcept;
  TraceLine& Word(const std::string& word) noexcept;
  // The interface's name, as InterfaceName gives it.
  TraceLine& Interface(REFIID riid) noexcept;
  TraceLine& Number(std::uint64_t number) noexcept;
  TraceLine& Text(const OLECHAR* text) noexcept;
  TraceLine& Text(const OLECHAR* text, std::size_t length) noexcept;
  // Appends " -> XXXXXXXX"; results follow.
  TraceLine& Status(HRESULT status) noexcept;
  // Appends text that is already in trace form.
  TraceLine& Raw(const std::string& text) noexcept;
  void Emit() noexcept;
  bool enabled() const { return enabled_; }

 private:
  template <class Step>
  TraceLine& Build(Step step) noexcept;

  bool enabled_;
  std::string text_;
};

}  // namespace sim

#endif  // TAGSIFT_SIM_TRACE_H_
