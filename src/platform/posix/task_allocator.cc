// The task allocator: malloc with a small header that remembers each block's size, and the
// malloc spy of IMallocSpy. A free must tell the spy whether the block is one of its own
// (`spyed`: allocated while it watched). The header says so for a block whose address the spy
// left alone, which is what nearly every spy does; a spy may also move the pointer that the
// caller sees (PostAlloc), and only such moved blocks are remembered in a set, by the pointer
// their owner holds, since in front of them lies the spy's data rather than our header.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/com.h"
#include "platform/com_object.h"

namespace {

// Keeps the caller's part of each block aligned as malloc aligns; the padding that this
// leaves after the size holds the spy's mark.
struct alignas(std::max_align_t) BlockHeader {
  SIZE_T size;
  bool spyed;  // allocated by the current spy and handed out at this very address
};

void* RawAlloc(SIZE_T size) {
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (header == nullptr) return nullptr;
  header->size = size;
  header->spyed = false;
  return header + 1;
}

BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

void RawFree(void* block) {
  if (block != nullptr) std::free(HeaderOf(block));
}

// The mark travels with the block: realloc copies the header.
void* RawRealloc(void* block, SIZE_T size) {
  if (block == nullptr) return RawAlloc(size);
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  auto* header =
      static_cast<BlockHeader*>(std::realloc(HeaderOf(block), sizeof(BlockHeader) + size));
  if (header == nullptr) return nullptr;
  header->size = size;
  return header + 1;
}

SIZE_T RawSize(void* block) {
  return block == nullptr ? static_cast<SIZE_T>(-1) : HeaderOf(block)->size;
}

// Serializes the spy's hooks and the bookkeeping around them. A spy may allocate from inside its
// own hooks, so the owner may lock again. Most users of the spy (the simulation server's counts)
// run on one thread, where a mutex would cost more than the hooks themselves: this lock takes
// one compare-and-swap when free and yields while another thread holds it.
class SpyLock {
 public:
  void lock() {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id seen;
    while (!owner_.compare_exchange_weak(seen, self, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      // Only this thread ever stores its own id, so seeing it means holding the lock.
      if (seen == self) {
        ++depth_;
        return;
      }
      seen = std::thread::id();
      std::this_thread::yield();
    }
    depth_ = 1;
  }
  void unlock() {
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_release);
  }

 private:
  std::atomic<std::thread::id> owner_{};
  unsigned depth_ = 0;  // only the owner touches it
};

// The spy and the blocks it saw allocated. A revoked spy that still has blocks out stays (as
// `revoked`) until the last of them is freed, so that it sees every free of its blocks.
struct SpyState {
  SpyLock mutex;
  IMallocSpy* spy = nullptr;
  bool revoked = false;
  std::size_t spyed = 0;            // the spy's blocks that are still out
  std::unordered_set<void*> moved;  // those of them whose address the spy moved
  // Set while there is a spy at all: without one the allocator takes no lock.
  std::atomic<bool> active{false};
};

// The state, once a spy was ever registered. Every allocation and free looks here first, so a
// process that never registers one pays one load for it.
std::atomic<SpyState*> g_spy_state{nullptr};

SpyState& Spy() {
  // Never destroyed: blocks are freed during exit too.
  static SpyState* state = [] {
    auto* created = new SpyState;
    g_spy_state.store(created, std::memory_order_release);
    return created;
  }();
  return *state;
}

// The state while a spy watches; null while none does.
inline SpyState* WatchingSpy() {
  SpyState* state = g_spy_state.load(std::memory_order_acquire);
  return state != nullptr && state->active.load(std::memory_order_acquire) ? state : nullptr;
}

// Called with the lock held: whether `block`, a block of this allocator, is the spy's.
bool IsSpyed(SpyState& state, void* block) {
  if (!state.moved.empty() && state.moved.count(block) != 0) return true;
  return HeaderOf(block)->spyed;
}

// Called with the lock held: `block` is what the spy made of the block `actual` (null when
// the spy made it up).
void RememberSpyed(SpyState& state, void* actual, void* block) {
  if (block == actual) {
    HeaderOf(actual)->spyed = true;
  } else {
    if (actual != nullptr) HeaderOf(actual)->spyed = false;
    state.moved.insert(block);
  }
}

// Called with the lock held, after a spied block went away.
void ReleaseRevokedSpyWhenDone(SpyState& state) {
  if (state.revoked && state.spyed == 0) {
    IMallocSpy* spy = state.spy;
    state.spy = nullptr;
    state.revoked = false;
    state.active.store(false);
    spy->Release();
  }
}

void* SpiedAlloc(SpyState& state, SIZE_T size) {
  std::lock_guard<SpyLock> lock(state.mutex);
  if (state.spy == nullptr || state.revoked) return RawAlloc(size);
  SIZE_T actual_size = state.spy->PreAlloc(size);
  // A spy fails an allocation by asking for no bytes.
  void* actual = (actual_size == 0 && size != 0) ? nullptr : RawAlloc(actual_size);
  void* block = state.spy->PostAlloc(actual);
  if (block != nullptr) {
    RememberSpyed(state, actual, block);
    ++state.spyed;
  }
  return block;
}

void SpiedFree(SpyState& state, void* block) {
  std::lock_guard<SpyLock> lock(state.mutex);
  if (state.spy == nullptr) return RawFree(block);
  const bool spyed = IsSpyed(state, block);
  if (state.revoked && !spyed) return RawFree(block);
  if (spyed) {
    if (!state.moved.empty()) state.moved.erase(block);
    --state.spyed;
  }
  RawFree(state.spy->PreFree(block, spyed ? TRUE : FALSE));
  state.spy->PostFree(spyed ? TRUE : FALSE);
  ReleaseRevokedSpyWhenDone(state);
}

void* SpiedRealloc(SpyState& state, void* block, SIZE_T size) {
  std::lock_guard<SpyLock> lock(state.mutex);
  if (state.spy == nullptr) return RawRealloc(block, size);
  const bool spyed = IsSpyed(state, block);
  if (state.revoked && !spyed) return RawRealloc(block, size);
  void* request = nullptr;
  SIZE_T actual_size = state.spy->PreRealloc(block, size, &request, spyed ? TRUE : FALSE);
  void* actual = (actual_size == 0 && size != 0) ? nullptr : RawRealloc(request, actual_size);
  void* result = state.spy->PostRealloc(actual, spyed ? TRUE : FALSE);
  // A failed reallocation leaves the old block as it was, still the spy's.
  if (spyed && result != nullptr) {
    if (!state.moved.empty()) state.moved.erase(block);
    RememberSpyed(state, actual, result);
  }
  return result;
}

void* TaskAlloc(SIZE_T size) {
  SpyState* state = WatchingSpy();
  if (state == nullptr) return RawAlloc(size);
  return SpiedAlloc(*state, size);
}

void TaskFree(void* block) {
  if (block == nullptr) return;
  SpyState* state = WatchingSpy();
  if (state == nullptr) return RawFree(block);
  SpiedFree(*state, block);
}

// As on Windows: a null block is allocated afresh, a size of 0 frees the block.
void* TaskRealloc(void* block, SIZE_T size) {
  if (block == nullptr) return TaskAlloc(size);
  if (size == 0) {
    TaskFree(block);
    return nullptr;
  }
  SpyState& state = Spy();
  if (!state.active.load(std::memory_order_acquire)) return RawRealloc(block, size);
  return SpiedRealloc(state, block, size);
}

SIZE_T TaskGetSize(void* block) {
  if (block == nullptr) return static_cast<SIZE_T>(-1);
  SpyState& state = Spy();
  if (!state.active.load(std::memory_order_acquire)) return RawSize(block);
  std::lock_guard<SpyLock> lock(state.mutex);
  if (state.spy == nullptr) return RawSize(block);
  BOOL spyed = IsSpyed(state, block) ? TRUE : FALSE;
  SIZE_T size = RawSize(state.spy->PreGetSize(block, spyed));
  return state.spy->PostGetSize(size, spyed);
}

// The one allocator of the process; it is never destroyed, so counting references is moot.
class TaskMalloc final : public StaticComUnknown<IMalloc> {
 public:
  constexpr TaskMalloc() : StaticComUnknown(IID_IMalloc) {}

  void* STDMETHODCALLTYPE Alloc(SIZE_T size) override { return TaskAlloc(size); }
  void* STDMETHODCALLTYPE Realloc(void* block, SIZE_T size) override {
    return TaskRealloc(block, size);
  }
  void STDMETHODCALLTYPE Free(void* block) override { TaskFree(block); }
  SIZE_T STDMETHODCALLTYPE GetSize(void* block) override { return TaskGetSize(block); }
  // Whether a block is ours cannot be told safely from its address: -1, "cannot say". For the
  // same reason no header is read here, so the spy hears that a block is its own only when it
  // moved the block's address itself.
  int STDMETHODCALLTYPE DidAlloc(void* block) override {
    SpyState& state = Spy();
    if (!state.active.load(std::memory_order_acquire)) return -1;
    std::lock_guard<SpyLock> lock(state.mutex);
    if (state.spy == nullptr) return -1;
    BOOL spyed = state.moved.count(block) != 0 ? TRUE : FALSE;
    state.spy->PreDidAlloc(block, spyed);
    return state.spy->PostDidAlloc(block, spyed, -1);
  }
  void STDMETHODCALLTYPE HeapMinimize() override {
    SpyState& state = Spy();
    if (!state.active.load(std::memory_order_acquire)) return;
    std::lock_guard<SpyLock> lock(state.mutex);
    if (state.spy == nullptr) return;
    state.spy->PreHeapMinimize();
    state.spy->PostHeapMinimize();
  }
};

TaskMalloc task_malloc;

}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T size) { return TaskAlloc(size); }
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) { return TaskRealloc(block, size); }
void CoTaskMemFree(LPVOID block) { TaskFree(block); }

constexpr DWORD kMemoryContextTask = 1;  // MEMCTX_TASK, the only context there is

HRESULT CoGetMalloc(DWORD context, IMalloc** malloc) {
  if (malloc == nullptr) return E_INVALIDARG;
  if (context != kMemoryContextTask) {
    *malloc = nullptr;
    return E_INVALIDARG;
  }
  *malloc = &task_malloc;
  return S_OK;
}

HRESULT CoRegisterMallocSpy(IMallocSpy* spy) {
  if (spy == nullptr) return E_INVALIDARG;
  SpyState& state = Spy();
  std::lock_guard<SpyLock> lock(state.mutex);
  if (state.spy != nullptr) return CO_E_OBJISREG;
  IMallocSpy* held = nullptr;
  if (FAILED(spy->QueryInterface(IID_IMallocSpy, reinterpret_cast<void**>(&held))) ||
      held == nullptr) {
    return E_INVALIDARG;
  }
  state.spy = held;
  state.active.store(true, std::memory_order_release);
  return S_OK;
}

HRESULT CoRevokeMallocSpy() {
  SpyState& state = Spy();
  std::lock_guard<SpyLock> lock(state.mutex);
  if (state.spy == nullptr || state.revoked) return CO_E_OBJNOTREG;
  if (state.spyed != 0) {
    state.revoked = true;
    return E_ACCESSDENIED;
  }
  IMallocSpy* spy = state.spy;
  state.spy = nullptr;
  state.active.store(false, std::memory_order_release);
  spy->Release();
  return S_OK;
}
