#include "servers_list/da_classes.h"

#include <iterator>
#include <map>

#include "base/failure.h"
#include "opc/opc_categories.h"
#include "platform/com_ptr.h"

const DaCategory kDaCategories[3] = {
    {CATID_OPCDAServer10, "1.0"},
    {CATID_OPCDAServer20, "2.0"},
    {CATID_OPCDAServer30, "3.0"},
};

DaVersions DaVersionsOf(const std::vector<CATID>& categories) {
  DaVersions versions = 0;
  for (const CATID& category : categories) {
    for (std::size_t i = 0; i < std::size(kDaCategories); ++i) {
      if (category == kDaCategories[i].catid) versions |= 1u << i;
    }
  }
  return versions;
}

namespace {

// Every GUID that the enumerator lists, asked for a batch at a time.
std::vector<GUID> ListAll(IEnumGUID* enumerator, const char* label) {
  std::vector<GUID> all;
  GUID batch[16];
  for (;;) {
    gOperationLabel = label;
    ULONG fetched = 0;
    const HRESULT status = enumerator->Next(std::size(batch), batch, &fetched);
    if (FAILED(status)) RaiseFailure(status);
    if (fetched > std::size(batch)) fetched = std::size(batch);  // not to be trusted blindly
    all.insert(all.end(), batch, batch + fetched);
    if (status != S_OK) return all;
  }
}

// A call that succeeds without handing out its enumerator fails as a null pointer would.
void RequireEnumerator(HRESULT status, const ComPtr<IEnumGUID>& enumerator) {
  if (FAILED(status)) RaiseFailure(status);
  if (!enumerator) RaiseFailure(E_POINTER);
}

}  // namespace

std::vector<DaClass> FindDaClassesThroughCategoryManager() {
  gOperationLabel = "CoCreateInstance";
  ComPtr<ICatInformation> manager;
  const HRESULT status =
      CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                       IID_ICatInformation, manager.ReceiveVoid());
  if (FAILED(status)) RaiseFailure(status);
  if (!manager) RaiseFailure(E_POINTER);

  // One category a call. Windows lists the classes that implement any of several categories,
  // Wine those that implement all of them; asked one at a time, both give the same answer, and
  // the answers say which versions each class declares.
  std::vector<DaClass> found;
  std::map<CLSID, std::size_t, ClsidLess> index;  // a machine may list tens of thousands
  for (std::size_t i = 0; i < std::size(kDaCategories); ++i) {
    gOperationLabel = "EnumClassesOfCategories";
    ComPtr<IEnumGUID> classes;
    // Whatever categories a class requires of its clients, it is listed.
    const HRESULT listed = manager->EnumClassesOfCategories(
        1, &kDaCategories[i].catid, static_cast<ULONG>(-1), nullptr, classes.Receive());
    RequireEnumerator(listed, classes);
    for (const CLSID& clsid : ListAll(classes.get(), "IEnumCLSID::Next")) {
      auto [known, added] = index.try_emplace(clsid, found.size());
      if (added) found.push_back({clsid, 0, {}});
      found[known->second].versions |= 1u << i;
    }
  }
  return found;
}
