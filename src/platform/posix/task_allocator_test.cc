#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_object.h"
#include "platform/com_ptr.h"

namespace {

// A spy that writes down every hook as it is called. Like many real ones it may put a header of
// its own in front of each block it sees allocated, so that its blocks are not at the address
// the allocator returned; with no header it hands every address on unchanged.
class RecordingSpy final : public StackComUnknown<IMallocSpy> {
 public:
  // `references` counts only what the COM library takes: the test holds none.
  explicit RecordingSpy(SIZE_T header = 16) : StackComUnknown(IID_IMallocSpy), kHeader(header) {
    references = 0;
  }
  const SIZE_T kHeader;
  std::vector<std::string> calls;
  bool fail_allocations = false;

  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T requested) override {
    calls.push_back("PreAlloc " + std::to_string(requested));
    return fail_allocations ? 0 : requested + kHeader;
  }
  void* STDMETHODCALLTYPE PostAlloc(void* actual) override {
    calls.push_back("PostAlloc");
    if (actual == nullptr) return nullptr;
    if (kHeader != 0) std::memcpy(actual, "spy!", 4);
    return static_cast<char*>(actual) + kHeader;
  }
  void* STDMETHODCALLTYPE PreFree(void* request, BOOL spyed) override {
    calls.push_back(spyed ? "PreFree spyed" : "PreFree");
    if (!spyed) return request;
    char* actual = static_cast<char*>(request) - kHeader;
    if (kHeader != 0) {
      EXPECT_EQ(std::memcmp(actual, "spy!", 4), 0);
    }
    return actual;
  }
  void STDMETHODCALLTYPE PostFree(BOOL spyed) override {
    calls.push_back(spyed ? "PostFree spyed" : "PostFree");
  }
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T requested, void** newRequest,
                                      BOOL spyed) override {
    calls.push_back((spyed ? "PreRealloc spyed " : "PreRealloc ") + std::to_string(requested));
    *newRequest = spyed ? static_cast<char*>(request) - kHeader : request;
    return spyed ? requested + kHeader : requested;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL spyed) override {
    calls.push_back(spyed ? "PostRealloc spyed" : "PostRealloc");
    return spyed && actual != nullptr ? static_cast<char*>(actual) + kHeader : actual;
  }
  void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL spyed) override {
    return spyed ? static_cast<char*>(request) - kHeader : request;
  }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL spyed) override {
    return spyed ? actual - kHeader : actual;
  }
  void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}
};

using Calls = std::vector<std::string>;

TEST(TaskAllocatorTest, AllocatesReallocatesAndFrees) {
  auto* block = static_cast<char*>(CoTaskMemAlloc(10));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "0123456789", 10);
  block = static_cast<char*>(CoTaskMemRealloc(block, 1000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "0123456789", 10), 0);
  ComPtr<IMalloc> malloc;
  ASSERT_EQ(CoGetMalloc(1, malloc.Receive()), S_OK);
  EXPECT_EQ(malloc->GetSize(block), 1000u);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr) << "a block of no bytes is still a block";
  CoTaskMemFree(empty);
  CoTaskMemFree(CoTaskMemRealloc(nullptr, 4));
  EXPECT_EQ(CoTaskMemRealloc(CoTaskMemAlloc(4), 0), nullptr);  // frees
  IMalloc* other = nullptr;
  EXPECT_EQ(CoGetMalloc(0, &other), E_INVALIDARG);
}

// The allocator tells the spy which blocks are its own: from its header for a block the spy
// left where it was, from what it remembers for one the spy moved.
constexpr SIZE_T kSpyHeaders[] = {16, 0};

TEST(MallocSpyTest, SeesEveryAllocationAndFreeWhileRegistered) {
  for (SIZE_T header : kSpyHeaders) {
    SCOPED_TRACE("spy header " + std::to_string(header));
    RecordingSpy spy(header);
    void* before = CoTaskMemAlloc(8);  // allocated before the spy came
    ASSERT_EQ(CoRegisterMallocSpy(&spy), S_OK);
    EXPECT_EQ(spy.references, 1u);
    void* block = CoTaskMemAlloc(8);
    block = CoTaskMemRealloc(block, 24);
    before = CoTaskMemRealloc(before, 24);
    ComPtr<IMalloc> malloc;
    ASSERT_EQ(CoGetMalloc(1, malloc.Receive()), S_OK);
    EXPECT_EQ(malloc->GetSize(block), 24u);
    EXPECT_EQ(malloc->GetSize(before), 24u);
    CoTaskMemFree(block);
    CoTaskMemFree(before);
    BSTR text = SysAllocString(u"abc");  // BSTRs come from the task allocator too
    SysFreeString(text);
    EXPECT_EQ(CoRevokeMallocSpy(), S_OK);
    EXPECT_EQ(spy.references, 0u);
    CoTaskMemFree(CoTaskMemAlloc(8));  // no longer seen

    EXPECT_EQ(spy.calls,
              (Calls{"PreAlloc 8", "PostAlloc", "PreRealloc spyed 24", "PostRealloc spyed",
                     "PreRealloc 24", "PostRealloc", "PreFree spyed", "PostFree spyed", "PreFree",
                     "PostFree", "PreAlloc 12", "PostAlloc", "PreFree spyed", "PostFree spyed"}));
  }
}

TEST(MallocSpyTest, RegistrationRules) {
  RecordingSpy spy, second;
  EXPECT_EQ(CoRegisterMallocSpy(nullptr), E_INVALIDARG);
  EXPECT_EQ(CoRevokeMallocSpy(), CO_E_OBJNOTREG);
  ASSERT_EQ(CoRegisterMallocSpy(&spy), S_OK);
  EXPECT_EQ(CoRegisterMallocSpy(&second), CO_E_OBJISREG);
  EXPECT_EQ(CoRegisterMallocSpy(&spy), CO_E_OBJISREG);
  EXPECT_EQ(second.references, 0u);
  EXPECT_EQ(CoRevokeMallocSpy(), S_OK);
  EXPECT_EQ(CoRevokeMallocSpy(), CO_E_OBJNOTREG);
  EXPECT_EQ(spy.references, 0u);
}

TEST(MallocSpyTest, ARevokedSpyStaysForItsOutstandingBlocks) {
  for (SIZE_T header : kSpyHeaders) {
    SCOPED_TRACE("spy header " + std::to_string(header));
    RecordingSpy spy(header);
    ASSERT_EQ(CoRegisterMallocSpy(&spy), S_OK);
    void* first = CoTaskMemAlloc(4);
    void* second = CoTaskMemRealloc(CoTaskMemAlloc(4), 4000);  // still the spy's when moved
    EXPECT_EQ(CoRevokeMallocSpy(), E_ACCESSDENIED);
    EXPECT_EQ(spy.references, 1u);
    spy.calls.clear();
    void* later = CoTaskMemAlloc(4);  // new blocks are not the spy's any more
    CoTaskMemFree(CoTaskMemRealloc(later, 4000));
    CoTaskMemFree(first);
    EXPECT_EQ(spy.references, 1u);
    CoTaskMemFree(second);  // the last one: now the spy goes
    EXPECT_EQ(spy.references, 0u);
    EXPECT_EQ(spy.calls,
              (Calls{"PreFree spyed", "PostFree spyed", "PreFree spyed", "PostFree spyed"}));
    EXPECT_EQ(CoRevokeMallocSpy(), CO_E_OBJNOTREG);
  }
}

// Several threads allocating at once: the hooks are called one at a time (the spy's record is
// a plain vector), and every block is known as the spy's when it comes back, so that the spy
// can be revoked at the end.
TEST(MallocSpyTest, SeesThreadsOneAtATime) {
  constexpr int kThreads = 4;
  constexpr int kBlocks = 2000;
  for (SIZE_T header : kSpyHeaders) {
    SCOPED_TRACE("spy header " + std::to_string(header));
    RecordingSpy spy(header);
    ASSERT_EQ(CoRegisterMallocSpy(&spy), S_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([] {
        std::vector<void*> blocks;
        for (int i = 0; i < kBlocks; ++i) blocks.push_back(CoTaskMemAlloc(8));
        for (void*& block : blocks) block = CoTaskMemRealloc(block, 64);
        for (void* block : blocks) CoTaskMemFree(block);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(CoRevokeMallocSpy(), S_OK);
    EXPECT_EQ(spy.calls.size(), 6u * kThreads * kBlocks);
    EXPECT_EQ(std::count(spy.calls.begin(), spy.calls.end(), "PreFree spyed"), kThreads * kBlocks);
  }
}

TEST(MallocSpyTest, CanFailAnAllocation) {
  RecordingSpy spy;
  spy.fail_allocations = true;
  ASSERT_EQ(CoRegisterMallocSpy(&spy), S_OK);
  EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
  EXPECT_EQ(SysAllocString(u"abc"), nullptr);
  EXPECT_EQ(CoRevokeMallocSpy(), S_OK);
}

}  // namespace
