/*
 * Collects trace lines in memory and appends them to a file. A TraceLine gathers its text
 * privately, and Emit hands it to Append, which adds it to the shared buffer under g_mutex. The
 * buffer is written out once it reaches kFlushSize, on an explicit flush, on a change of file and
 * at unload. The destination comes from the environment or from SetTraceFile, whichever settles it
 * first; later SetTraceFile calls can still change it.
 */
#include "sim/trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "opc/opc_da.h"
#include "sim/counts.h"
#include "sim/text.h"

namespace sim {
namespace {

constexpr std::size_t kFlushSize = 64 * 1024;

// Held by the callers of the functions ending in Locked, which must not take it again since it is
// not recursive.
std::mutex g_mutex;
bool g_configured = false;
bool g_enabled = false;
std::string g_path;
std::string g_buffer;

void ConfigureLocked() {
  if (g_configured) return;
  g_configured = true;
  const char* path = std::getenv("TAGSIFT_SIM_TRACE");
  g_path = path == nullptr ? "" : path;
  g_enabled = !g_path.empty();
}

void FlushLocked() {
  if (g_buffer.empty() || g_path.empty()) return;
  // Append mode keeps earlier flushes, and closing each time leaves the file free to be removed in
  // between.
  if (std::FILE* file = std::fopen(g_path.c_str(), "ab")) {
    std::fwrite(g_buffer.data(), 1, g_buffer.size(), file);
    std::fclose(file);
  }
  // Cleared even when the file could not be opened, so the buffer does not grow without bound;
  // those lines are lost.
  g_buffer.clear();
}

void Append(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_buffer += line;
  g_buffer += '\n';
  if (g_buffer.size() >= kFlushSize) FlushLocked();
}

struct KnownInterface {
  const IID* iid;
  const char* name;
};

// Defined after the buffer, path and mutex, so it is destroyed before them and can still use them.
struct AtUnload {
  ~AtUnload() { FlushTrace(); }
} g_at_unload;

}  // namespace

bool TraceEnabled() {
  // Initialization of a local static runs once even with several threads; later calls skip the
  // lock.
  static const bool once = [] {
    std::lock_guard<std::mutex> lock(g_mutex);
    ConfigureLocked();
    return true;
  }();
  (void)once;
  return g_enabled;
}

void SetTraceFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Must precede the change of path, so that lines already buffered go to the old file.
  FlushLocked();
  // Keeps a later first call of TraceEnabled from replacing this path with the environment's.
  g_configured = true;
  g_path = path;
  g_enabled = !path.empty();
}

void FlushTrace() {
  std::lock_guard<std::mutex> lock(g_mutex);
  FlushLocked();
}

void FlushTraceIfIdle() {
  if (TraceEnabled() && LiveObjects() == 0) FlushTrace();
}

std::string InterfaceName(REFIID riid) {
  static const KnownInterface kKnown[] = {
      {&IID_IUnknown, "IUnknown"},
      {&IID_IClassFactory, "IClassFactory"},
      {&IID_IOPCServer, "IOPCServer"},
      {&IID_IOPCBrowseServerAddressSpace, "IOPCBrowseServerAddressSpace"},
      {&IID_IOPCItemProperties, "IOPCItemProperties"},
      {&IID_IRunnableObject, "IRunnableObject"},
      {&IID_ISupportErrorInfo, "ISupportErrorInfo"},
      {&IID_IEnumString, "IEnumString"},
      {&IID_IDispatch, "IDispatch"},
      {&IID_IErrorInfo, "IErrorInfo"},
  };
  for (const KnownInterface& known : kKnown) {
    if (*known.iid == riid) return known.name;
  }
  // The braced form takes 38 characters and a terminator.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(riid.Data1), riid.Data2, riid.Data3, riid.Data4[0],
                riid.Data4[1], riid.Data4[2], riid.Data4[3], riid.Data4[4], riid.Data4[5],
                riid.Data4[6], riid.Data4[7]);
  return text;
}

TraceLine::TraceLine(const char* method) noexcept : enabled_(TraceEnabled()) {
  Build([&] { text_ = method; });
}

// Steps come as callables so that a disabled line does no formatting. After a throw the line stays
// disabled, so later steps and Emit do nothing and no partial line is written.
template <class Step>
TraceLine& TraceLine::Build(Step step) noexcept {
  if (!enabled_) return *this;
  try {
    step();
  } catch (...) {
    // Out of memory: the line goes unwritten rather than the call failing for it.
    enabled_ = false;
    text_.clear();
  }
  return *this;
}

TraceLine& TraceLine::Word(const char* word) noexcept {
  return Build([&] {
    text_ += ' ';
    text_ += word;
  });
}

TraceLine& TraceLine::Word(const std::string& word) noexcept { return Word(word.c_str()); }

TraceLine& TraceLine::Interface(REFIID riid) noexcept {
  return Build([&] {
    text_ += ' ';
    text_ += InterfaceName(riid);
  });
}

TraceLine& TraceLine::Number(std::uint64_t number) noexcept {
  return Build([&] {
    text_ += ' ';
    text_ += std::to_string(number);
  });
}

TraceLine& TraceLine::Text(const OLECHAR* text) noexcept {
  return Build([&] {
    text_ += ' ';
    AppendQuoted(text, &text_);
  });
}

TraceLine& TraceLine::Text(const OLECHAR* text, std::size_t length) noexcept {
  return Build([&] {
    text_ += ' ';
    AppendQuoted(text, length, &text_);
  });
}

TraceLine& TraceLine::Status(HRESULT status) noexcept {
  return Build([&] {
    text_ += " -> ";
    AppendStatus(status, &text_);
  });
}

// Adds no space before the text, unlike Word; the caller supplies any separator.
TraceLine& TraceLine::Raw(const std::string& text) noexcept {
  return Build([&] { text_ += text; });
}

// Runs through Build so that a failure to grow the buffer does not escape. The text is kept, so a
// second call would write the line again.
void TraceLine::Emit() noexcept {
  Build([&] { Append(text_); });
}

}  // namespace sim
