// The component categories manager (CLSID_StdComponentCategoriesMgr), reading side: which classes
// implement which categories, as the registry's category entries say. Like the system's, it is
// served by the COM library itself; its objects hold no reference to anything else, so they may
// outlive CoUninitialize.
#include <utility>
#include <vector>

#include "platform/com.h"
#include "platform/com_object.h"
#include "platform/posix/com_internal.h"

namespace {

// Walks its own copy of a GUID list, so nothing that happens to the registry later changes an
// enumeration under way. CLSID and CATID are both GUID, so one class serves lists of either.
// `next_` stays between 0 and `guids_.size()`, which the subtraction in Skip relies on.
class GuidEnumerator final : public ComUnknown<GuidEnumerator, IEnumGUID> {
 public:
  explicit GuidEnumerator(std::vector<GUID> guids, std::size_t next = 0)
      : ComUnknown(IID_IEnumGUID), guids_(std::move(guids)), next_(next) {}

  HRESULT STDMETHODCALLTYPE Next(ULONG count, GUID* elements, ULONG* fetched) override {
    // Without `fetched` a caller could not learn how many elements a short batch holds; for a
    // count of 1 the status alone tells.
    if (fetched == nullptr && count != 1) return E_POINTER;
    if (elements == nullptr && count != 0) return E_POINTER;
    ULONG given = 0;
    while (given < count && next_ < guids_.size()) elements[given++] = guids_[next_++];
    if (fetched != nullptr) *fetched = given;
    // With three GUIDs and `next_` at 2, a call for 2 copies one, reports 1 and returns S_FALSE. A
    // count of 0 returns S_OK even at the end.
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const std::size_t left = guids_.size() - next_;
    // Clamped to what is left, so `next_` cannot pass the end: with 5 GUIDs and `next_` at 3,
    // Skip(4) stops at 5 and returns S_FALSE.
    next_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  // The copy starts at the current position, not at the beginning, and the two then advance
  // independently.
  HRESULT STDMETHODCALLTYPE Clone(IEnumGUID** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = new GuidEnumerator(guids_, next_);
    return S_OK;
  }

 private:
  std::vector<GUID> guids_;
  std::size_t next_;
};

// The new object's first reference passes to the caller, who must release it. An empty list still
// yields an enumerator, whose first Next for one element returns S_FALSE.
HRESULT HandOut(std::vector<GUID> guids, IEnumGUID** enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  *enumerator = new GuidEnumerator(std::move(guids));
  return S_OK;
}

// The substitute's registry has no required categories, so every class meets any requirement.
class CategoryInformation final : public ComUnknown<CategoryInformation, ICatInformation> {
 public:
  CategoryInformation() : ComUnknown(IID_ICatInformation) {}

  HRESULT STDMETHODCALLTYPE EnumCategories(LCID, IEnumCATEGORYINFO** categories) override {
    if (categories != nullptr) *categories = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetCategoryDesc(REFCATID, LCID, LPWSTR* description) override {
    if (description != nullptr) *description = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnumClassesOfCategories(ULONG implementedCount,
                                                    const CATID* implemented, ULONG, const CATID*,
                                                    IEnumGUID** classes) override {
    // Cleared before the checks, so that each failure below leaves the caller a null pointer.
    if (classes != nullptr) *classes = nullptr;
    if (implementedCount == 0) return E_INVALIDARG;
    // A count of (ULONG)-1 asks for every class the registry names, so it needs no array; other
    // counts do.
    if (implemented == nullptr && implementedCount != static_cast<ULONG>(-1)) return E_POINTER;
    std::vector<CLSID> found;
    const HRESULT status = FindClassesOfCategories(implementedCount, implemented, &found);
    if (FAILED(status)) return status;
    return HandOut(std::move(found), classes);
  }
  HRESULT STDMETHODCALLTYPE IsClassOfCategories(REFCLSID, ULONG, const CATID*, ULONG,
                                                const CATID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnumImplCategoriesOfClass(REFCLSID clsid,
                                                      IEnumGUID** categories) override {
    if (categories != nullptr) *categories = nullptr;
    std::vector<CATID> found;
    const HRESULT status = FindImplementedCategories(clsid, &found);
    if (FAILED(status)) return status;
    return HandOut(std::move(found), categories);
  }
  HRESULT STDMETHODCALLTYPE EnumReqCategoriesOfClass(REFCLSID, IEnumGUID** categories) override {
    // Succeeds with an empty enumerator, as no class has required categories here.
    return HandOut({}, categories);
  }
};

class CategoryInformationFactory final
    : public ComUnknown<CategoryInformationFactory, IClassFactory> {
 public:
  CategoryInformationFactory() : ComUnknown(IID_IClassFactory) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* information = new CategoryInformation;
    const HRESULT status = information->QueryInterface(riid, object);
    // Drops the creation reference. After a successful QueryInterface the caller's reference keeps
    // the object alive; after a failed one this destroys it.
    information->Release();
    return status;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

// Makes a new factory on each call and hands over its reference in the same way as CreateInstance.
HRESULT GetComponentCategoriesFactory(REFIID riid, void** object) {
  auto* factory = new CategoryInformationFactory;
  const HRESULT status = factory->QueryInterface(riid, object);
  factory->Release();
  return status;
}
