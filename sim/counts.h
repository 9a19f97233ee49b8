// Counts of what the server hands out: every block of the task allocator (through an IMallocSpy
// that watches only the allocations marked below) and every live object. When the library is
// unloaded, whatever has not come back is written to standard error:
//
//   tagsift-sim: not returned: <n> blocks, <m> objects
//
// and one line per block or object, so that an end-to-end test comparing standard error fails.
#ifndef TAGSIFT_SIM_COUNTS_H_
#define TAGSIFT_SIM_COUNTS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com.h"

namespace sim {

// What a handed-out block holds; the report names it (and shows the text of a string).
enum class BlockKind : unsigned char {
  kNone = 0,
  kBrowseName,
  kItemId,
  kDescription,
  kPropertyIds,
  kDescriptions,
  kDataTypes,
  kValues,
  kErrors,
  kValueText,   // a BSTR inside a value
  kValueArray,  // a SAFEARRAY inside a value
  kServerStatus,
  kVendorInfo,  // the vendor text inside the server status
};

// While alive, task-allocator blocks that this thread allocates are counted as `kind`.
// Allocations of other parties (the client, the COM library itself) are not marked and so not
// counted.
class HandOut {
 public:
  explicit HandOut(BlockKind kind);
  ~HandOut();
  HandOut(const HandOut&) = delete;
  HandOut& operator=(const HandOut&) = delete;

 private:
  BlockKind previous_;
};

// Allocates `size` bytes (at least one, so that even an empty array is a block the client must
// free) with the task allocator, counted as `kind`.
void* HandOutBlock(std::size_t size, BlockKind kind);

// Copies a text (NULs included) into a task-allocator string, counted as `kind`.
OLECHAR* HandOutText(const OleString& text, BlockKind kind);

// Base of every object the server hands out: counted from construction to destruction.
class CountedObject {
 public:
  explicit CountedObject(const char* kind);
  virtual ~CountedObject();
  CountedObject(const CountedObject&) = delete;
  CountedObject& operator=(const CountedObject&) = delete;
  const char* kind() const { return kind_; }

 private:
  friend class ObjectList;
  const char* kind_;
  CountedObject* previous_ = nullptr;
  CountedObject* next_ = nullptr;
};

// Registers the malloc spy, once; called when the first object is created.
void StartCounting();

// From now on, every task-allocator request of at least `min_bytes` (not 0) that is not one of
// the server's hand-outs fails, as a spy fails it: the client's allocations (and those of the
// COM library) run out of memory while the server's still succeed. The first `after` of those
// requests still succeed. Needs the spy. `min_bytes` 0 refuses nothing.
void RefuseClientAllocations(std::size_t min_bytes, std::uint64_t after = 0);

// Makes every BSTR freed in the process go back through the task allocator (platform file):
// a BSTR cache would keep the blocks the server handed out from being seen to come back.
void DisableBstrCache();

std::size_t LiveObjects();
std::size_t UnreturnedBlocks();

// The report of what has not come back: empty when everything did.
std::string UnreturnedReport();

// Revokes the spy and writes the report to standard error; at unload.
void StopCounting();

// Class factory locks (IClassFactory::LockServer) and live factories, for DllCanUnloadNow.
void LockModule();
void UnlockModule();
bool ModuleLocked();
// The count behind ModuleLocked, objects aside: one per live factory and per LockServer lock.
int ModuleLocks();

}  // namespace sim

#endif  // TAGSIFT_SIM_COUNTS_H_
