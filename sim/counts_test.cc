/*
 * Checks the counting of handed-out blocks and live objects from the client's side. The tests take
 * strings, arrays and enumerators from a server made by `MakeServer`, or blocks straight from
 * `HandOutBlock`, return some of them, and compare the count or the exact report text. The counts
 * and the refusal setting belong to the whole process, so a test has to give back what it took and
 * switch refusals off, or later tests would start from wrong numbers.
 */
#include "sim/counts.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/test_util.h"

namespace sim {
namespace {

// Property 101 has a text value, so reading it gives a BSTR inside the value array, which is a
// block of its own.
constexpr char kTwoItems[] = R"({"root": {"branches": [{"name": "Area1",
    "leaves": [{"name": "TI101", "properties": [{"id": 101, "description": "Item Description",
                                                 "value": "inlet"}]}]}]}})";

TEST(CountsTest, SeesAStringThatDidNotComeBack) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(kTwoItems);
  ASSERT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, OLESTR("Area1")), S_OK);
  OleString name = ToOle("TI101");
  LPWSTR id = nullptr;
  ASSERT_EQ(browse->GetItemID(name.data(), &id), S_OK);
  EXPECT_EQ(UnreturnedBlocks(), 1u);
  // The server object is listed because `browse` still holds it. The ID's text is read out of the
  // block itself, so this must run before the free.
  EXPECT_EQ(UnreturnedReport(),
            "tagsift-sim: not returned: 1 blocks, 1 objects\n"
            "  block: item ID \"Area1.TI101\"\n"
            "  object: IOPCServer\n");
  CoTaskMemFree(id);
  browse.Reset();
  EXPECT_EQ(UnreturnedReport(), "");
}

TEST(CountsTest, SeesArraysValuesAndObjects) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(kTwoItems);
  ComPtr<IOPCItemProperties> properties;
  ASSERT_EQ(browse.QueryInterface(&properties), S_OK);
  OleString id = ToOle("Area1.TI101");
  DWORD count = 0;
  DWORD* ids = nullptr;
  LPWSTR* descriptions = nullptr;
  VARTYPE* types = nullptr;
  ASSERT_EQ(properties->QueryAvailableProperties(id.data(), &count, &ids, &descriptions, &types),
            S_OK);
  // The client frees the arrays but forgets the description inside.
  ASSERT_EQ(count, 1u);
  // The array holds the only pointer to this string, so it is saved before the array is freed.
  LPWSTR forgotten = descriptions[0];
  CoTaskMemFree(ids);
  CoTaskMemFree(descriptions);
  CoTaskMemFree(types);
  DWORD wanted = 101;
  VARIANT* values = nullptr;
  HRESULT* errors = nullptr;
  ASSERT_EQ(properties->GetItemProperties(id.data(), 1, &wanted, &values, &errors), S_OK);
  CoTaskMemFree(errors);
  ComPtr<IEnumString> enumerator;
  ASSERT_EQ(browse->BrowseOPCItemIDs(OPC_FLAT, OLESTR(""), VT_EMPTY, 0, enumerator.Receive()),
            S_OK);
  // Block lines are sorted as text, with capitals first, while objects come oldest first. `browse`
  // and `properties` are interfaces of one server object, hence a single IOPCServer line.
  EXPECT_EQ(UnreturnedReport(),
            "tagsift-sim: not returned: 3 blocks, 2 objects\n"
            "  block: BSTR in a value\n"
            "  block: description \"Item Description\"\n"
            "  block: value array\n"
            "  object: IOPCServer\n"
            "  object: IEnumString\n");
  VariantClear(&values[0]);  // frees the BSTR: the spy sees frees made inside the COM library
  CoTaskMemFree(values);
  // Of the three blocks, the BSTR and the value array are back, which leaves the description.
  EXPECT_EQ(UnreturnedBlocks(), 1u);
  // Only the server's own blocks count: the client's allocations are not watched.
  void* own = CoTaskMemAlloc(16);
  EXPECT_EQ(UnreturnedBlocks(), 1u);
  CoTaskMemFree(own);
  enumerator.Reset();
  browse.Reset();
  properties.Reset();
  EXPECT_EQ(LiveObjects(), 0u);
  // A block is counted apart from the object that made it, so it can come back after the last
  // object is gone.
  CoTaskMemFree(forgotten);
  EXPECT_EQ(UnreturnedReport(), "");
}

TEST(CountsTest, ReallocKeepsABlockCounted) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(kTwoItems);
  ASSERT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, OLESTR("Area1")), S_OK);
  OleString name = ToOle("TI101");
  LPWSTR id = nullptr;
  ASSERT_EQ(browse->GetItemID(name.data(), &id), S_OK);
  // The spy drops the old address before the move and records the new one under the same kind, so
  // the count stays 1 whether or not the block moves.
  void* grown = CoTaskMemRealloc(id, 4096);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(UnreturnedBlocks(), 1u);
  CoTaskMemFree(grown);
  EXPECT_EQ(UnreturnedBlocks(), 0u);
}

// The spy passes the client's blocks without a lookup; the server's must still be seen to come
// back, on whatever thread they are freed, however many of the client's lie among them, and
// while a hand-out is open on another thread.
TEST(CountsTest, HandOutsComeBackFromAnyThreadAmongTheClientsBlocks) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(kTwoItems);  // registers the spy
  std::mutex mutex;
  std::condition_variable changed;
  bool marking = false;
  bool done = false;
  std::thread marker([&] {
    // The mark is per thread. If it were shared, the main thread's own 500 allocations would be
    // counted too, giving 1000.
    HandOut open(BlockKind::kValues);
    std::unique_lock<std::mutex> lock(mutex);
    marking = true;
    changed.notify_all();
    changed.wait(lock, [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return marking; });
  }
  std::vector<void*> handed_out;
  std::vector<void*> own;
  // Enough blocks to make the table grow repeatedly: at most a sixteenth full, 500 entries need
  // 8192 slots. The client's blocks can also share hash cells with the server's, so some of their
  // frees reach the table and must find nothing.
  for (int i = 0; i < 500; ++i) {
    handed_out.push_back(HandOutBlock(24, BlockKind::kItemId));
    own.push_back(CoTaskMemAlloc(24));
  }
  EXPECT_EQ(UnreturnedBlocks(), 500u);
  for (void* block : own) CoTaskMemFree(block);
  EXPECT_EQ(UnreturnedBlocks(), 500u);
  std::thread freer([&] {
    for (void* block : handed_out) CoTaskMemFree(block);
  });
  freer.join();
  EXPECT_EQ(UnreturnedBlocks(), 0u);
  {
    // Set under the mutex, so the marker thread cannot miss the change between testing `done` and
    // going to sleep.
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  changed.notify_all();
  marker.join();
}

TEST(CountsTest, ClientAllocationsAreRefusedFromAChosenRequestOn) {
  ComPtr<IOPCBrowseServerAddressSpace> browse = MakeServer(kTwoItems);  // registers the spy
  // The 7-byte request is below the limit and uses up no spare. The requests for 8 and 100 bytes
  // take the two spares, so the next 8 bytes and the growth to 64 are refused.
  RefuseClientAllocations(8, 2);
  void* small = CoTaskMemAlloc(7);  // below the size: neither refused nor counted
  void* first = CoTaskMemAlloc(8);
  void* second = CoTaskMemAlloc(100);
  void* third = CoTaskMemAlloc(8);
  void* grown = CoTaskMemRealloc(small, 64);
  EXPECT_NE(small, nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_EQ(grown, nullptr);
  // The server's hand-outs still come.
  ASSERT_EQ(browse->ChangeBrowsePosition(OPC_BROWSE_DOWN, OLESTR("Area1")), S_OK);
  OleString name = ToOle("TI101");
  LPWSTR id = nullptr;
  // The ID takes twelve characters with its terminator, which is over the limit, but it is
  // allocated under a mark and so is exempt.
  EXPECT_EQ(browse->GetItemID(name.data(), &id), S_OK);
  EXPECT_NE(id, nullptr);
  RefuseClientAllocations(0);
  // The refused realloc left `small` allocated, so it is freed here with the others.
  for (void* block : {small, first, second, static_cast<void*>(id)}) CoTaskMemFree(block);
}

}  // namespace
}  // namespace sim
