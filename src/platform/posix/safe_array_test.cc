/*
 * Checks the SAFEARRAY functions by building arrays, inspecting their descriptors directly and
 * destroying them again. Elements are written straight through pvData, so a test hands the array
 * ownership of each string or reference it stores. Reference counts on a shared test object show
 * whether destruction releases exactly what the array owned.
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include "platform/com.h"
#include "platform/posix/testdata/counted_dispatch.h"

namespace {

// Runs each type through create, type query and destroy. The lower bound of -2 shows that bounds
// are kept signed and do not affect the element count of 3.
TEST(SafeArrayTest, ElementSizesAndTypes) {
  struct Case {
    VARTYPE type;
    ULONG size;
  } cases[] = {
      {VT_I1, 1},
      {VT_UI1, 1},
      {VT_I2, 2},
      {VT_UI2, 2},
      {VT_BOOL, 2},
      {VT_I4, 4},
      {VT_UI4, 4},
      {VT_INT, 4},
      {VT_UINT, 4},
      {VT_R4, 4},
      {VT_ERROR, 4},
      {VT_I8, 8},
      {VT_UI8, 8},
      {VT_R8, 8},
      {VT_CY, 8},
      {VT_DATE, 8},
      {VT_DECIMAL, 16},
      {VT_BSTR, sizeof(void*)},
      {VT_UNKNOWN, sizeof(void*)},
      {VT_DISPATCH, sizeof(void*)},
      {VT_VARIANT, sizeof(VARIANT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SAFEARRAY* array = SafeArrayCreateVector(c.type, -2, 3);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->cDims, 1);
    EXPECT_EQ(array->cbElements, c.size);
    EXPECT_EQ(array->rgsabound[0].cElements, 3u);
    EXPECT_EQ(array->rgsabound[0].lLbound, -2);
    VARTYPE type = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(array, &type), S_OK);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  }
  // None of these has an element size, so creation has to fail instead of making an array of
  // zero-sized elements.
  for (VARTYPE type : std::initializer_list<VARTYPE>{VT_EMPTY, VT_NULL, VT_VOID, VT_RECORD,
                                                     VARTYPE(VT_ARRAY | VT_I4)}) {
    EXPECT_EQ(SafeArrayCreateVector(type, 0, 1), nullptr) << type;
  }
}

// The bounds differ in both size and lower bound, so a descriptor that kept the caller's order
// would be noticed.
TEST(SafeArrayTest, MultipleDimensions) {
  SAFEARRAYBOUND bounds[] = {{2, 0}, {3, 1}};
  SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 2, bounds);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->cDims, 2);
  // The descriptor holds the bounds last dimension first.
  EXPECT_EQ(array->rgsabound[0].cElements, 3u);
  EXPECT_EQ(array->rgsabound[0].lLbound, 1);
  EXPECT_EQ(array->rgsabound[1].cElements, 2u);
  auto* elements = static_cast<BSTR*>(array->pvData);
  // 2 times 3 gives six elements, so index 5 used below is the last one that the destroy must
  // reach.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(elements[i], nullptr);
  elements[5] = SysAllocString(u"last");  // freed by the destroy
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);

  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, bounds), nullptr);
  // Each bound is 2^31. With a 64-bit size_t two of them give 2^62, which fits, and the third is
  // rejected by the division check.
  SAFEARRAYBOUND huge[] = {{0x80000000u, 0}, {0x80000000u, 0}, {0x80000000u, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 3, huge), nullptr);
  // No elements is still a valid array, unlike no dimensions above.
  SAFEARRAYBOUND empty[] = {{0, 0}};
  array = SafeArrayCreate(VT_I4, 1, empty);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

// Covers the interface and variant branches of the release.
TEST(SafeArrayTest, DestroyReleasesElements) {
  CountedDispatch object;
  SAFEARRAY* unknowns = SafeArrayCreateVector(VT_UNKNOWN, 0, 3);
  static_cast<IUnknown**>(unknowns->pvData)[1] = &object;
  // This reference is the array's own; destroying the array gives it back, which leaves the count
  // at 1. The null slots on either side must be skipped.
  object.AddRef();
  EXPECT_EQ(SafeArrayDestroy(unknowns), S_OK);
  EXPECT_EQ(object.references, 1u);

  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  auto* elements = static_cast<VARIANT*>(variants->pvData);
  elements[0].vt = VT_BSTR;
  elements[0].bstrVal = SysAllocString(u"inner");
  elements[1].vt = VT_UNKNOWN;
  elements[1].punkVal = &object;
  // The variant's reference is returned by VariantClear, not by a direct Release.
  object.AddRef();
  EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
  EXPECT_EQ(object.references, 1u);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

// Locks nest: two accesses need two releases, and a destroy refused in between must leave the
// array usable.
TEST(SafeArrayTest, Locks) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 2);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  EXPECT_EQ(data, array->pvData);
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  EXPECT_EQ(array->cLocks, 2u);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  // The surplus release is refused without changing the count, so the destroy that follows still
  // succeeds.
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
}

TEST(SafeArrayTest, CopyIsDeep) {
  SAFEARRAYBOUND bounds[] = {{2, 5}};
  SAFEARRAY* source = SafeArrayCreate(VT_BSTR, 1, bounds);
  auto* elements = static_cast<BSTR*>(source->pvData);
  // Three characters with a null in the middle: a copy that stopped at the terminator would have
  // length 1. The second element stays null to check that null is copied as null.
  elements[0] = SysAllocStringLen(u"x\0y", 3);
  void* data;
  ASSERT_EQ(SafeArrayAccessData(source, &data), S_OK);  // the copy is not locked
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(source, &copy), S_OK);
  ASSERT_EQ(SafeArrayUnaccessData(source), S_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->cLocks, 0u);
  EXPECT_EQ(copy->rgsabound[0].lLbound, 5);
  VARTYPE type;
  EXPECT_EQ(SafeArrayGetVartype(copy, &type), S_OK);
  EXPECT_EQ(type, VT_BSTR);
  auto* copied = static_cast<BSTR*>(copy->pvData);
  // Different addresses prove that the string was duplicated, so both arrays can be destroyed
  // without freeing it twice.
  EXPECT_NE(copied[0], elements[0]);
  EXPECT_EQ(SysStringLen(copied[0]), 3u);
  EXPECT_EQ(copied[1], nullptr);
  EXPECT_EQ(SafeArrayDestroy(source), S_OK);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);

  // `copy` still holds the destroyed array's address here, so the null seen next must have been
  // written by the call.
  EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
  EXPECT_EQ(copy, nullptr);
}

}  // namespace
