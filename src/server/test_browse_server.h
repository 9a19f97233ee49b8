// FakeBrowseServer: a test fake, a small in-memory OPC DA browse server for the unit tests of the
// walk and of the passes. It serves a tree of branches and items, can leave arrays out of its
// answers, fail GetItemID and lead a branch back to the root, and records how deep the walk went
// and every call it received with the operation label that was set for it.
#ifndef TAGSIFT_SERVER_TEST_BROWSE_SERVER_H_
#define TAGSIFT_SERVER_TEST_BROWSE_SERVER_H_

#include <string>
#include <vector>

#include "opc/opc_da.h"
#include "platform/com.h"

struct FakeProperty {
  DWORD id;
  const OLECHAR* description;  // may be null
  const OLECHAR* value;        // a VT_BSTR value
};

struct FakeItem {
  OleString name;
  std::vector<FakeProperty> properties;
  // Arrays that a successful answer hands back as null although its count is not 0.
  bool omit_ids = false;
  bool omit_descriptions = false;
  bool omit_types = false;
  bool omit_values = false;
  bool omit_errors = false;
  HRESULT get_item_id_status = S_OK;  // what GetItemID answers for this item (no ID on failure)
};

struct FakeBranch {
  OleString name;
  std::vector<FakeItem> items;
  std::vector<FakeBranch> branches;
  bool leads_to_root = false;  // moving down into it arrives at the root again
};

// `depth` branches, one inside the other, and an item "bottom" in the deepest.
FakeBranch FakeChain(int depth);

// A text of the test trees (ASCII) as a std::string.
std::string AsciiOf(const OLECHAR* text);

// Item IDs are the names of the branches from the root and the item's name, joined with '.'.
// Only the holders' references count: the object itself belongs to the test. Each QueryInterface
// for IOPCItemProperties hands out an object of its own (whose references count as the server's),
// so that the log shows when each one goes.
class FakeBrowseServer : public IOPCBrowseServerAddressSpace {
 public:
  explicit FakeBrowseServer(FakeBranch root);

  int depth() const { return static_cast<int>(position_.size()) - 1; }
  int deepest() const { return deepest_; }
  ULONG references() const { return references_; }

  // The calls in the order they came, each with " @" and the operation label set at the time:
  // "QueryInterface IOPCItemProperties", "BrowseOPCItemIDs leaf" (or branch), "Next",
  // "GetItemID A", "ChangeBrowsePosition down b" (or up), "QueryAvailableProperties A.B",
  // "GetItemProperties A.B"; and, without a label, "Release IEnumString" and
  // "Release IOPCItemProperties" when the last reference to such an object goes.
  const std::vector<std::string>& calls() const { return calls_; }
  void Log(const std::string& call, bool with_label = true);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }

  HRESULT STDMETHODCALLTYPE QueryOrganization(OPCNAMESPACETYPE* type) override;
  HRESULT STDMETHODCALLTYPE ChangeBrowsePosition(OPCBROWSEDIRECTION direction,
                                                 LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE BrowseOPCItemIDs(OPCBROWSETYPE type, LPCWSTR filter, VARTYPE data_type,
                                             DWORD access_rights,
                                             IEnumString** enumerator) override;
  HRESULT STDMETHODCALLTYPE GetItemID(LPWSTR name, LPWSTR* item_id) override;
  HRESULT STDMETHODCALLTYPE BrowseAccessPaths(LPCWSTR, IEnumString**) override { return E_NOTIMPL; }

  // What the IOPCItemProperties objects answer.
  HRESULT QueryAvailableProperties(LPWSTR item_id, DWORD* count, DWORD** ids, LPWSTR** descriptions,
                                   VARTYPE** data_types);
  HRESULT GetItemProperties(LPWSTR item_id, DWORD count, DWORD* ids, VARIANT** values,
                            HRESULT** errors);

 private:
  const FakeItem* FindItem(const OLECHAR* item_id) const;
  OleString PathOf(const OleString& name) const;

  FakeBranch root_;
  std::vector<const FakeBranch*> position_;
  std::vector<OleString> path_;
  int deepest_ = 0;
  ULONG references_ = 0;
  std::vector<std::string> calls_;
};

#endif  // TAGSIFT_SERVER_TEST_BROWSE_SERVER_H_
