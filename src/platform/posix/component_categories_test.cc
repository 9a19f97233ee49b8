/*
 * Checks the categories manager through COM activation against a small registry file. The fixture
 * writes that file before CoInitialize and balances it with CoUninitialize, so each test starts
 * from the same entries. The tests ask the activated manager for enumerators and compare what
 * these yield, order included, with the identifiers below. The last test adds an entry and
 * initialises COM again so that it is seen.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/com_ptr.h"
#include "platform/posix/testdata/test_registry_file.h"

namespace {

const CATID kDa10 = {0x63D5F430, 0xCFE4, 0x11D1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};
const CATID kDa20 = {0x63D5F432, 0xCFE4, 0x11D1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};
const CATID kDa30 = {0xCC603642, 0x66D7, 0x48F1, {0xB6, 0x9A, 0xB6, 0x25, 0xE7, 0x36, 0x52, 0xD7}};
// The three classes differ in their last byte and must match the text that SetUp writes.
const CLSID kOnlyDa20 = {0x0E6C7A20, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
const CLSID kDa10And30 = {0x0E6C7A20, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
const CLSID kNoCategory = {0x0E6C7A20, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

// Asks for one at a time, the only count for which Next accepts a null `fetched`. It leaves the
// enumerator at its end.
std::vector<GUID> Drain(IEnumGUID* enumerator) {
  std::vector<GUID> guids;
  GUID guid;
  while (enumerator->Next(1, &guid, nullptr) == S_OK) guids.push_back(guid);
  return guids;
}

class ComponentCategoriesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The second class lists kDa30 before kDa10, and the tests expect that order back. The third
    // has a description but no category, so it is a known class that implements nothing.
    registry_.Write(
        "category {0E6C7A20-0000-4000-8000-000000000001} {63D5F432-CFE4-11D1-B2C8-0060083BA1FB}\n"
        "category {0E6C7A20-0000-4000-8000-000000000002} {CC603642-66D7-48F1-B69A-B625E73652D7}\n"
        "category {0E6C7A20-0000-4000-8000-000000000002} {63D5F430-CFE4-11D1-B2C8-0060083BA1FB}\n"
        "description {0E6C7A20-0000-4000-8000-000000000003} Not an OPC server\n");
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override { CoUninitialize(); }

  // A failed activation is recorded without stopping the test, so callers assert that the pointer
  // is set before they use it.
  ComPtr<ICatInformation> Manager() {
    ComPtr<ICatInformation> manager;
    EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICatInformation, manager.ReceiveVoid()),
              S_OK);
    return manager;
  }

  TestRegistryFile registry_;
};

TEST_F(ComponentCategoriesTest, ClassesOfCategoriesImplementAnyOfThem) {
  ComPtr<ICatInformation> manager = Manager();
  ASSERT_TRUE(manager);
  // In the third case kDa10And30 matches two of the categories asked for but is expected once.
  // GUID_NULL is a category of no class here, which gives an empty enumerator, not an error.
  const struct {
    std::vector<CATID> asked;
    std::vector<CLSID> found;
  } cases[] = {
      {{kDa20}, {kOnlyDa20}},
      {{kDa30}, {kDa10And30}},
      {{kDa10, kDa20, kDa30}, {kOnlyDa20, kDa10And30}},
      {{GUID_NULL}, {}},
  };
  for (const auto& c : cases) {
    ComPtr<IEnumGUID> classes;
    ASSERT_EQ(manager->EnumClassesOfCategories(static_cast<ULONG>(c.asked.size()), c.asked.data(),
                                               static_cast<ULONG>(-1), nullptr, classes.Receive()),
              S_OK);
    EXPECT_EQ(Drain(classes.get()), c.found) << c.asked.size() << " categories";
  }
  ComPtr<IEnumGUID> every;
  // A count of -1 with no array applies no filter, so even kNoCategory is listed.
  ASSERT_EQ(manager->EnumClassesOfCategories(static_cast<ULONG>(-1), nullptr, 0, nullptr,
                                             every.Receive()),
            S_OK);
  EXPECT_EQ(Drain(every.get()), (std::vector<CLSID>{kOnlyDa20, kDa10And30, kNoCategory}));
  ComPtr<IEnumGUID> none;
  // A count of 0 is refused although the array pointer is valid; it does not mean "no filter".
  EXPECT_EQ(manager->EnumClassesOfCategories(0, &kDa20, 0, nullptr, none.Receive()), E_INVALIDARG);
  EXPECT_FALSE(none);
}

TEST_F(ComponentCategoriesTest, CategoriesOfAClassAndTheEnumerator) {
  ComPtr<ICatInformation> manager = Manager();
  ASSERT_TRUE(manager);
  ComPtr<IEnumGUID> categories;
  ASSERT_EQ(manager->EnumImplCategoriesOfClass(kDa10And30, categories.Receive()), S_OK);
  GUID two[3] = {};
  // Starts at a value the call should not produce, so the 2 below must have been written by it.
  ULONG fetched = 7;
  EXPECT_EQ(categories->Next(3, two, &fetched), S_FALSE);  // fewer than asked for
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(two[0], kDa30);
  EXPECT_EQ(two[1], kDa10);
  // Null `fetched` is refused because the count is not 1.
  EXPECT_EQ(categories->Next(2, two, nullptr), E_POINTER);
  EXPECT_EQ(categories->Reset(), S_OK);
  // Moves past kDa30, which leaves kDa10 for the clone made below.
  EXPECT_EQ(categories->Skip(1), S_OK);
  ComPtr<IEnumGUID> copy;
  ASSERT_EQ(categories->Clone(copy.Receive()), S_OK);
  EXPECT_EQ(Drain(copy.get()), std::vector<GUID>{kDa10}) << "the copy starts where it stood";
  // Draining the copy did not move the original: it still has one left, so skipping two falls
  // short.
  EXPECT_EQ(categories->Skip(2), S_FALSE);

  ASSERT_EQ(manager->EnumImplCategoriesOfClass(kNoCategory, categories.Receive()), S_OK);
  EXPECT_TRUE(Drain(categories.get()).empty());
}

// As on Windows, where the class is registered with ole32 as its server, a registration of its
// own replaces the library's manager: a broken one makes the activation fail.
TEST_F(ComponentCategoriesTest, ARegisteredServerReplacesTheLibrarysOwn) {
  // The identifier is that of CLSID_StdComponentCategoriesMgr, so the entry names a server for the
  // manager itself.
  registry_.Append("inproc {0002E005-0000-0000-C000-000000000046} " + registry_.folder() +
                   "/absent.so\n");
  CoUninitialize();  // forgets the registry read so far
  // Also pairs with the CoUninitialize in TearDown, since the one from SetUp has just been used
  // up.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ComPtr<ICatInformation> manager;
  // The load failure comes back as it is; success here would mean a fall back to the library's own
  // manager.
  EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICatInformation, manager.ReceiveVoid()),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
}

}  // namespace
