#include "sim/com_boundary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "sim/counts.h"
#include "sim/test_util.h"

// This program's operator new, so that a test can run out of memory: while a limit is set,
// every allocation of at least that many bytes throws std::bad_alloc, as the large ones fail
// first when memory runs short.
namespace {
thread_local std::size_t t_refuse_from_bytes = 0;
}  // namespace

// Every form is replaced, so that each block is freed the way it was allocated.
void* operator new(std::size_t size) {
  if (t_refuse_from_bytes != 0 && size >= t_refuse_from_bytes) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  return operator new(size, nothrow);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace sim {
namespace {

TEST(ComBoundaryTest, ExceptionsBecomeStatuses) {
  EXPECT_EQ(AtComBoundary([] { return S_FALSE; }), S_FALSE);
  EXPECT_EQ(AtComBoundary([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(AtComBoundary([]() -> HRESULT { throw std::length_error("long"); }), E_FAIL);
  EXPECT_EQ(AtComBoundary([]() -> HRESULT { throw 7; }), E_FAIL);
}

// Runs `call` while every allocation of operator new of `bytes` or more fails.
template <class Call>
HRESULT WhileRefusing(std::size_t bytes, Call call) {
  t_refuse_from_bytes = bytes;
  const HRESULT status = call();
  t_refuse_from_bytes = 0;
  return status;
}

// Names and texts of 3000 units: 6000 bytes each wherever one is copied.
std::string Long(const char* head) { return head + std::string(3000 - std::strlen(head), 'x'); }
constexpr std::size_t kRefused = 4096;

std::string LongScenario() {
  return R"({"root": {"leaves": [{"name": ")" + Long("TI") + R"(", "properties": [{"id": 101,
      "description": ")" +
         Long("Description") + R"("}]}],
    "branches": [{"name": ")" +
         Long("Area") + R"(", "leaves": [{"name": "PI100"}]}]}})";
}

// Loading the scenario is where a large address space runs out of memory first: the class
// factory answers E_OUTOFMEMORY, and the client goes on.
TEST(ComBoundaryTest, CreateInstanceAnswersOutOfMemory) {
  const std::string path = ::testing::TempDir() + "com_boundary_scenario.json";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(LongScenario().c_str(), file);
    std::fclose(file);
  }
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(GetClassObject(GUID_NULL, path, IID_IClassFactory, factory.ReceiveVoid()), S_OK);
  ComPtr<IOPCBrowseServerAddressSpace> browse;
  const auto create = [&] {
    return factory->CreateInstance(nullptr, IID_IOPCBrowseServerAddressSpace, browse.ReceiveVoid());
  };
  EXPECT_EQ(WhileRefusing(kRefused, create), E_OUTOFMEMORY);
  EXPECT_FALSE(browse);
  EXPECT_EQ(LiveObjects(), 0u);
  EXPECT_EQ(create(), S_OK);
  EXPECT_TRUE(browse);
  std::remove(path.c_str());
}

// The calls that copy a long name answer E_OUTOFMEMORY when the copy cannot be made, and hand
// out nothing; the same calls succeed once memory is back.
TEST(ComBoundaryTest, ServerCallsAnswerOutOfMemory) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(LongScenario());
  ASSERT_TRUE(browse);
  ComPtr<IOPCItemProperties> properties;
  ASSERT_EQ(browse.QueryInterface(&properties), S_OK);
  OleString leaf = ToOle(Long("TI").c_str());

  TaskMem<OLECHAR> id;
  const auto get_item_id = [&] { return browse->GetItemID(leaf.data(), id.Receive()); };
  EXPECT_EQ(WhileRefusing(kRefused, get_item_id), E_OUTOFMEMORY);
  EXPECT_FALSE(id);

  ComPtr<IEnumString> names;
  const auto browse_leaves = [&] {
    return browse->BrowseOPCItemIDs(OPC_LEAF, OLESTR(""), VT_EMPTY, 0, names.Receive());
  };
  EXPECT_EQ(WhileRefusing(kRefused, browse_leaves), E_OUTOFMEMORY);
  EXPECT_FALSE(names);

  ASSERT_EQ(browse_leaves(), S_OK);
  LPOLESTR name = nullptr;
  EXPECT_EQ(WhileRefusing(kRefused, [&] { return names->Next(1, &name, nullptr); }), E_OUTOFMEMORY);
  EXPECT_EQ(name, nullptr);
  names.Reset();

  DWORD count = 0;
  TaskMem<DWORD> ids;
  TaskMem<LPWSTR> descriptions;
  TaskMem<VARTYPE> types;
  EXPECT_EQ(WhileRefusing(kRefused,
                          [&] {
                            return properties->QueryAvailableProperties(
                                leaf.data(), &count, ids.Receive(), descriptions.Receive(),
                                types.Receive());
                          }),
            E_OUTOFMEMORY);
  EXPECT_FALSE(ids);
  EXPECT_EQ(UnreturnedBlocks(), 0u);

  EXPECT_EQ(get_item_id(), S_OK);
  EXPECT_EQ(ToUtf8(id.get()), Long("TI"));
  EXPECT_EQ(LiveObjects(), 1u);
}

}  // namespace
}  // namespace sim
