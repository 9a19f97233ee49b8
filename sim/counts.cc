#include "sim/counts.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com_object.h"
#include "sim/text.h"

namespace sim {
namespace {

// What this thread is doing with the allocator. One object, since the spy's hooks run on every
// allocation of the process, and in a library each thread-local variable may cost a call to find
// it (on Windows; elsewhere the build gives this file the initial-exec model, a plain load).
struct ThreadMarks {
  BlockKind marking = BlockKind::kNone;
  // The block a Realloc is moving, between PreRealloc and PostRealloc.
  void* realloc_from = nullptr;
  BlockKind realloc_kind = BlockKind::kNone;
  std::size_t realloc_size = 0;
};
thread_local ThreadMarks t_marks;

// Guards the table of blocks. Whoever holds it only looks up or changes one entry (the report at
// unload aside), and the hooks that take it run on every allocation and free: on one thread a
// single atomic exchange costs far less than a mutex.
class SpinLock {
 public:
  void lock() {
    while (held_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() { held_.clear(std::memory_order_release); }

 private:
  std::atomic_flag held_ = ATOMIC_FLAG_INIT;
};

// The blocks handed out and not yet freed: an open-addressing table of pointers, so that
// tracking a block costs no allocation of its own. Only a few dozen are out at any time (a
// client may keep a description per column for a whole walk). The table stays at most a
// sixteenth full: a removal walks the run of entries after its block, and in a fuller table
// those runs grow with every block the client holds on to, a cost that the client's own
// measurements would then carry. (A quarter full cost an export some 150 instructions an item.)
class BlockTable {
 public:
  // Returns whether `block` was not in the table before.
  bool Insert(void* block, BlockKind kind) {
    if ((count_ + 1) * 16 > slots_.size()) Grow();
    std::size_t i = Home(block);
    while (slots_[i].block != nullptr && slots_[i].block != block) i = (i + 1) & Mask();
    const bool added = slots_[i].block == nullptr;
    if (added) ++count_;
    slots_[i] = {block, kind};
    return added;
  }

  // Removes `block`; returns its kind, or kNone when it is not in the table.
  BlockKind Remove(void* block) {
    if (count_ == 0 || block == nullptr) return BlockKind::kNone;
    std::size_t i = Home(block);
    while (slots_[i].block != block) {
      if (slots_[i].block == nullptr) return BlockKind::kNone;
      i = (i + 1) & Mask();
    }
    const BlockKind kind = slots_[i].kind;
    // Backward-shift deletion keeps every probe sequence unbroken without tombstones.
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & Mask(); slots_[j].block != nullptr; j = (j + 1) & Mask()) {
      const std::size_t home = Home(slots_[j].block);
      if (((j - home) & Mask()) >= ((j - hole) & Mask())) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = {nullptr, BlockKind::kNone};
    --count_;
    return kind;
  }

  std::size_t size() const { return count_; }

  template <class F>
  void ForEach(F f) const {
    for (const Slot& slot : slots_) {
      if (slot.block != nullptr) f(slot.block, slot.kind);
    }
  }

 private:
  struct Slot {
    void* block;
    BlockKind kind;
  };

  std::size_t Mask() const { return slots_.size() - 1; }
  std::size_t Home(void* block) const {
    std::uint64_t bits = reinterpret_cast<std::uintptr_t>(block);
    bits *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(bits >> 20) & Mask();
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{nullptr, BlockKind::kNone});
    count_ = 0;
    for (const Slot& slot : old) {
      if (slot.block != nullptr) Insert(slot.block, slot.kind);
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// How many blocks of the table fall into each cell of the address's hash: a free whose cell
// holds none is of no block handed out, and answers without the lock. Most frees of the process
// are the client's own. A block's count is raised before its address leaves the allocator, so
// whoever frees it sees the count, on any thread. Only the holder of the table's lock changes a
// count, so a change is a plain load and store, without the bus lock of an atomic increment.
class BlockCells {
 public:
  void Add(void* block) { Change(CellOf(block), +1); }
  void Remove(void* block) { Change(CellOf(block), -1); }
  bool MayHold(void* block) const {
    return cells_[CellOf(block)].load(std::memory_order_relaxed) != 0;
  }

 private:
  static constexpr std::size_t kCells = 1024;
  void Change(std::size_t cell, int by) {
    const std::uint32_t count = cells_[cell].load(std::memory_order_relaxed);
    cells_[cell].store(count + static_cast<std::uint32_t>(by), std::memory_order_relaxed);
  }
  static std::size_t CellOf(void* block) {
    const std::uint64_t bits = reinterpret_cast<std::uintptr_t>(block) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(bits >> 54) & (kCells - 1);
  }

  std::atomic<std::uint32_t> cells_[kCells] = {};
};

SpinLock g_blocks_lock;
BlockTable g_blocks;
BlockCells g_block_cells;
std::atomic<std::size_t> g_block_count{0};

std::mutex g_objects_mutex;
CountedObject* g_first_object = nullptr;
std::size_t g_object_count = 0;

std::atomic<int> g_module_locks{0};

void Track(void* block, BlockKind kind) {
  std::lock_guard<SpinLock> lock(g_blocks_lock);
  if (g_blocks.Insert(block, kind)) g_block_cells.Add(block);
  g_block_count.store(g_blocks.size(), std::memory_order_relaxed);
}

BlockKind UntrackFromTable(void* block) {
  std::lock_guard<SpinLock> lock(g_blocks_lock);
  const BlockKind kind = g_blocks.Remove(block);
  if (kind != BlockKind::kNone) {
    g_block_cells.Remove(block);
    g_block_count.store(g_blocks.size(), std::memory_order_relaxed);
  }
  return kind;
}

// Most frees in the process are not ours: they end at the cell, without a call.
inline BlockKind Untrack(void* block) {
  return g_block_cells.MayHold(block) ? UntrackFromTable(block) : BlockKind::kNone;
}

// The client's requests of at least this many bytes fail (RefuseClientAllocations); 0: none.
std::atomic<std::size_t> g_refuse_client_from{0};
// How many of those requests still succeed before the refusals begin.
std::atomic<std::uint64_t> g_client_requests_spared{0};

// A request that the server does not mark as a hand-out is the client's (or the COM library's).
bool RefusesClient(SIZE_T requested) {
  const std::size_t from = g_refuse_client_from.load(std::memory_order_relaxed);
  if (from == 0 || requested < from || t_marks.marking != BlockKind::kNone) return false;
  std::uint64_t spared = g_client_requests_spared.load(std::memory_order_relaxed);
  while (spared != 0) {
    if (g_client_requests_spared.compare_exchange_weak(spared, spared - 1)) return false;
  }
  return true;
}

// Watches the task allocator. It adds no header to the blocks, so it may be revoked at any time
// and never needs to know which blocks were allocated while it watched.
class Spy : public StaticComUnknown<IMallocSpy> {
 public:
  constexpr Spy() : StaticComUnknown(IID_IMallocSpy) {}

  // A spy fails a request by asking for no bytes.
  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T requested) override {
    return RefusesClient(requested) ? 0 : requested;
  }
  void* STDMETHODCALLTYPE PostAlloc(void* actual) override {
    const BlockKind marking = t_marks.marking;
    if (marking != BlockKind::kNone && actual != nullptr) Track(actual, marking);
    return actual;
  }
  void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override {
    Untrack(request);
    return request;
  }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T requested, void** new_request,
                                      BOOL) override {
    *new_request = request;
    // Refused before anything is noted: Windows then calls no PostRealloc.
    if (RefusesClient(requested)) return 0;
    ThreadMarks& marks = t_marks;
    marks.realloc_from = request;
    marks.realloc_size = requested;
    marks.realloc_kind = Untrack(request);
    if (marks.realloc_kind == BlockKind::kNone) marks.realloc_kind = marks.marking;
    return requested;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override {
    ThreadMarks& marks = t_marks;
    if (marks.realloc_kind != BlockKind::kNone) {
      if (actual != nullptr) {
        Track(actual, marks.realloc_kind);
      } else if (marks.realloc_size != 0 && marks.realloc_from != nullptr) {
        Track(marks.realloc_from, marks.realloc_kind);  // a failed Realloc leaves it as it was
      }
    }
    marks.realloc_kind = BlockKind::kNone;
    marks.realloc_from = nullptr;
    return actual;
  }
  void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}
};

Spy g_spy;
std::once_flag g_spy_once;
bool g_spy_registered = false;

const char* KindName(BlockKind kind) {
  switch (kind) {
    case BlockKind::kBrowseName:
      return "browse name";
    case BlockKind::kItemId:
      return "item ID";
    case BlockKind::kDescription:
      return "description";
    case BlockKind::kPropertyIds:
      return "property ID array";
    case BlockKind::kDescriptions:
      return "description array";
    case BlockKind::kDataTypes:
      return "data type array";
    case BlockKind::kValues:
      return "value array";
    case BlockKind::kErrors:
      return "error array";
    case BlockKind::kValueText:
      return "BSTR in a value";
    case BlockKind::kValueArray:
      return "SAFEARRAY in a value";
    case BlockKind::kServerStatus:
      return "server status";
    case BlockKind::kVendorInfo:
      return "vendor info";
    case BlockKind::kNone:
      break;
  }
  return "block";
}

bool HoldsText(BlockKind kind) {
  return kind == BlockKind::kBrowseName || kind == BlockKind::kItemId ||
         kind == BlockKind::kDescription || kind == BlockKind::kVendorInfo;
}

}  // namespace

class ObjectList {
 public:
  static void Add(CountedObject* object) {
    std::lock_guard<std::mutex> lock(g_objects_mutex);
    object->next_ = g_first_object;
    if (g_first_object != nullptr) g_first_object->previous_ = object;
    g_first_object = object;
    ++g_object_count;
  }
  static void Remove(CountedObject* object) {
    std::lock_guard<std::mutex> lock(g_objects_mutex);
    if (object->previous_ != nullptr) object->previous_->next_ = object->next_;
    if (object->next_ != nullptr) object->next_->previous_ = object->previous_;
    if (g_first_object == object) g_first_object = object->next_;
    --g_object_count;
  }
  static std::vector<const char*> Kinds() {
    std::lock_guard<std::mutex> lock(g_objects_mutex);
    std::vector<const char*> kinds;
    for (CountedObject* o = g_first_object; o != nullptr; o = o->next_) kinds.push_back(o->kind_);
    std::reverse(kinds.begin(), kinds.end());  // oldest first
    return kinds;
  }
};

HandOut::HandOut(BlockKind kind) : previous_(t_marks.marking) { t_marks.marking = kind; }
HandOut::~HandOut() { t_marks.marking = previous_; }

void* HandOutBlock(std::size_t size, BlockKind kind) {
  HandOut marking(kind);
  return CoTaskMemAlloc(size == 0 ? 1 : size);
}

OLECHAR* HandOutText(const OleString& text, BlockKind kind) {
  auto* copy = static_cast<OLECHAR*>(HandOutBlock((text.size() + 1) * sizeof(OLECHAR), kind));
  if (copy == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(OLECHAR));
  copy[text.size()] = 0;
  return copy;
}

CountedObject::CountedObject(const char* kind) : kind_(kind) { ObjectList::Add(this); }
CountedObject::~CountedObject() { ObjectList::Remove(this); }

void StartCounting() {
  std::call_once(g_spy_once, [] {
    DisableBstrCache();
    // Another spy may be registered already (CO_E_OBJISREG): then blocks go uncounted.
    g_spy_registered = SUCCEEDED(CoRegisterMallocSpy(&g_spy));
  });
}

void RefuseClientAllocations(std::size_t min_bytes, std::uint64_t after) {
  g_client_requests_spared.store(after, std::memory_order_relaxed);
  g_refuse_client_from.store(min_bytes, std::memory_order_relaxed);
}

std::size_t LiveObjects() {
  std::lock_guard<std::mutex> lock(g_objects_mutex);
  return g_object_count;
}

std::size_t UnreturnedBlocks() { return g_block_count.load(); }

std::string UnreturnedReport() {
  std::vector<std::string> blocks;
  {
    std::lock_guard<SpinLock> lock(g_blocks_lock);
    g_blocks.ForEach([&](void* block, BlockKind kind) {
      std::string line = "  block: ";
      line += KindName(kind);
      if (HoldsText(kind)) {
        line += ' ';
        AppendQuoted(static_cast<const OLECHAR*>(block), &line);
      }
      blocks.push_back(std::move(line));
    });
  }
  const std::vector<const char*> objects = ObjectList::Kinds();
  if (blocks.empty() && objects.empty()) return std::string();
  std::sort(blocks.begin(), blocks.end());  // the table's order is the hash's
  std::string report = "tagsift-sim: not returned: " + std::to_string(blocks.size()) + " blocks, " +
                       std::to_string(objects.size()) + " objects\n";
  for (const std::string& line : blocks) report += line + "\n";
  for (const char* kind : objects) report += std::string("  object: ") + kind + "\n";
  return report;
}

void StopCounting() {
  if (g_spy_registered) {
    CoRevokeMallocSpy();
    g_spy_registered = false;
  }
  const std::string report = UnreturnedReport();
  if (!report.empty()) {
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
  }
}

void LockModule() { ++g_module_locks; }
void UnlockModule() { --g_module_locks; }
bool ModuleLocked() { return g_module_locks.load() != 0 || LiveObjects() != 0; }
int ModuleLocks() { return g_module_locks.load(); }

namespace {
// Declared after the tables above, so destroyed before them: the report runs when the library
// is unloaded (dlclose, FreeLibrary) or the process ends.
struct AtUnload {
  ~AtUnload() { StopCounting(); }
} g_at_unload;
}  // namespace

}  // namespace sim
