/*
 * Plays an OPC DA server out of a tree held in memory, for tests that check which browse and
 * property calls are made, in what order and under which label. A move down pushes onto position_
 * and path_ together and a move up pops both; browsing, item IDs and property lookups are answered
 * from that current position. The enumerators and properties interfaces handed out write into the
 * server's own call log through a plain pointer, so the server object must outlive them. Strings
 * and arrays given out come from the task allocator and are the caller's to free.
 */
#include "server/test_browse_server.h"

#include <cstring>

#include "base/failure.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"

namespace {

LPWSTR TaskString(const OleString& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  return copy;
}

// The elements are raw memory, so the caller must fill each one. A count of 0 still asks for one
// byte, which keeps an empty array apart from one left out on purpose (null).
template <class T>
T* TaskArray(std::size_t count) {
  return static_cast<T*>(CoTaskMemAlloc(count == 0 ? 1 : count * sizeof(T)));
}

// Lists names copied when the enumeration began, so moving the browse position meanwhile does not
// disturb it. It takes no reference on the server.
class FakeEnumString final : public ComUnknown<FakeEnumString, IEnumString> {
 public:
  FakeEnumString(std::vector<OleString> names, FakeBrowseServer* server)
      : ComUnknown(IID_IEnumString), names_(std::move(names)), server_(server) {}

  void LastReferenceGone() {
    // Logged before the delete, since server_ is a member. No label is noted: a release runs under
    // whichever label happens to be set.
    server_->Log("Release IEnumString", false);
    delete this;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, LPOLESTR* elements, ULONG* fetched) override {
    server_->Log("Next");
    // Takes only the one-at-a-time form; COM lets the fetched count be null only when one element
    // is asked for.
    if (count != 1 || fetched != nullptr) return E_INVALIDARG;
    if (next_ == names_.size()) return S_FALSE;
    *elements = TaskString(names_[next_++]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IEnumString**) override { return E_NOTIMPL; }

 private:
  std::vector<OleString> names_;
  FakeBrowseServer* const server_;
  std::size_t next_ = 0;
};

// The IOPCItemProperties of one QueryInterface: answers as the server does, and holds a
// reference to it for each of its own.
class FakeItemProperties final : public IOPCItemProperties {
 public:
  explicit FakeItemProperties(FakeBrowseServer* server) : server_(server) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IOPCItemProperties) {
      *object = static_cast<IOPCItemProperties*>(this);
      AddRef();
      return S_OK;
    }
    // IUnknown goes to the server too, so both interfaces show the same COM identity.
    return server_->QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    server_->AddRef();
    return ++references_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    // The server's count drops before the log line below is written, so the server must not
    // destroy itself at its last reference.
    server_->Release();
    // Kept in a local because references_ is gone after the delete.
    const ULONG left = --references_;
    if (left == 0) {
      server_->Log("Release IOPCItemProperties", false);
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryAvailableProperties(LPWSTR item_id, DWORD* count, DWORD** ids,
                                                     LPWSTR** descriptions,
                                                     VARTYPE** data_types) override {
    return server_->QueryAvailableProperties(item_id, count, ids, descriptions, data_types);
  }
  HRESULT STDMETHODCALLTYPE GetItemProperties(LPWSTR item_id, DWORD count, DWORD* ids,
                                              VARIANT** values, HRESULT** errors) override {
    return server_->GetItemProperties(item_id, count, ids, values, errors);
  }
  HRESULT STDMETHODCALLTYPE LookupItemIDs(LPWSTR, DWORD, DWORD*, LPWSTR**, HRESULT**) override {
    return E_NOTIMPL;
  }

 private:
  FakeBrowseServer* const server_;
  ULONG references_ = 0;
};

}  // namespace

std::string AsciiOf(const OLECHAR* text) {
  std::string ascii;
  for (; text != nullptr && *text != 0; ++text) ascii.push_back(static_cast<char>(*text));
  return ascii;
}

// Builds a single line of `depth` branches named "b" with one item at the bottom: FakeChain(2)
// gives the item ID "b.b.bottom", FakeChain(0) puts the item at the root.
FakeBranch FakeChain(int depth) {
  FakeBranch root;
  FakeBranch* level = &root;
  for (int i = 0; i < depth; ++i) {
    level->branches.push_back(FakeBranch{OLESTR("b"), {}, {}, false});
    // Stays valid because each branches vector receives just this one element and so never
    // reallocates afterwards.
    level = &level->branches.back();
  }
  level->items.push_back(FakeItem{OLESTR("bottom"), {{100, OLESTR("Units"), OLESTR("m")}}});
  return root;
}

FakeBrowseServer::FakeBrowseServer(FakeBranch root) : root_(std::move(root)) {
  // The root stays at the bottom of position_, which is therefore never empty and holds one entry
  // more than path_. The entries point into root_, so the tree must not change from here on.
  position_.push_back(&root_);
}

void FakeBrowseServer::Log(const std::string& call, bool with_label) {
  calls_.push_back(with_label ? call + " @" + (gOperationLabel ? gOperationLabel : "(none)")
                              : call);
}

HRESULT FakeBrowseServer::QueryInterface(REFIID iid, void** object) {
  if (iid == IID_IUnknown || iid == IID_IOPCBrowseServerAddressSpace) {
    *object = static_cast<IOPCBrowseServerAddressSpace*>(this);
    AddRef();
    return S_OK;
  }
  if (iid == IID_IOPCItemProperties) {
    Log("QueryInterface IOPCItemProperties");
    auto* properties = new FakeItemProperties(this);
    properties->AddRef();
    *object = static_cast<IOPCItemProperties*>(properties);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT FakeBrowseServer::QueryOrganization(OPCNAMESPACETYPE* type) {
  *type = OPC_NS_HIERARCHIAL;
  return S_OK;
}

HRESULT FakeBrowseServer::ChangeBrowsePosition(OPCBROWSEDIRECTION direction, LPCWSTR name) {
  Log(direction == OPC_BROWSE_UP     ? std::string("ChangeBrowsePosition up")
      : direction == OPC_BROWSE_DOWN ? "ChangeBrowsePosition down " + AsciiOf(name)
                                     : std::string("ChangeBrowsePosition to"));
  if (direction == OPC_BROWSE_UP) {
    // Refusing to move above the root makes a surplus move up show as a failure.
    if (position_.size() == 1) return E_FAIL;
    position_.pop_back();
    path_.pop_back();
    return S_OK;
  }
  if (direction != OPC_BROWSE_DOWN) return E_INVALIDARG;
  for (const FakeBranch& branch : position_.back()->branches) {
    if (branch.name != name) continue;
    // For a cycle the position returns to the root while the path still grows: two moves down
    // "again" make item A's ID "again.again.A".
    position_.push_back(branch.leads_to_root ? &root_ : &branch);
    path_.push_back(branch.name);
    if (depth() > deepest_) deepest_ = depth();
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT FakeBrowseServer::BrowseOPCItemIDs(OPCBROWSETYPE type, LPCWSTR, VARTYPE, DWORD,
                                           IEnumString** enumerator) {
  Log(type == OPC_LEAF     ? "BrowseOPCItemIDs leaf"
      : type == OPC_BRANCH ? "BrowseOPCItemIDs branch"
                           : "BrowseOPCItemIDs flat");
  // A position with nothing to list still gets an enumerator and S_OK; its first Next then answers
  // S_FALSE.
  std::vector<OleString> names;
  if (type == OPC_LEAF) {
    for (const FakeItem& item : position_.back()->items) names.push_back(item.name);
  } else if (type == OPC_BRANCH) {
    for (const FakeBranch& branch : position_.back()->branches) names.push_back(branch.name);
  } else {
    *enumerator = nullptr;
    return E_INVALIDARG;
  }
  *enumerator = new FakeEnumString(std::move(names), this);
  return S_OK;
}

// Fails only for an item set up with a failure status. Any other name is joined to the path
// without checking that it exists: "B" below Area1 becomes "Area1.B".
HRESULT FakeBrowseServer::GetItemID(LPWSTR name, LPWSTR* item_id) {
  Log("GetItemID " + AsciiOf(name));
  for (const FakeItem& item : position_.back()->items) {
    if (item.name == name && FAILED(item.get_item_id_status)) {
      *item_id = nullptr;
      return item.get_item_id_status;
    }
  }
  *item_id = TaskString(PathOf(name));
  return S_OK;
}

OleString FakeBrowseServer::PathOf(const OleString& name) const {
  OleString path;
  for (const OleString& branch : path_) path += branch + OLESTR(".");
  return path + name;
}

// Searches the current position only and compares full IDs, so an item of another level is
// unknown, and so is a bare name below the root.
const FakeItem* FakeBrowseServer::FindItem(const OLECHAR* item_id) const {
  for (const FakeItem& item : position_.back()->items) {
    if (PathOf(item.name) == item_id) return &item;
  }
  return nullptr;
}

HRESULT FakeBrowseServer::QueryAvailableProperties(LPWSTR item_id, DWORD* count, DWORD** ids,
                                                   LPWSTR** descriptions, VARTYPE** data_types) {
  Log("QueryAvailableProperties " + AsciiOf(item_id));
  *count = 0;
  *ids = nullptr;
  *descriptions = nullptr;
  *data_types = nullptr;
  // The out-parameters are cleared first, so a refused item leaves a zero count and null arrays.
  const FakeItem* item = FindItem(item_id);
  if (item == nullptr) return OPC_E_UNKNOWNITEMID;
  const std::size_t size = item->properties.size();
  *count = static_cast<DWORD>(size);
  // An omitted array stays null while the count and S_OK still stand, which lets a test play a
  // server with an incomplete answer.
  if (!item->omit_ids) *ids = TaskArray<DWORD>(size);
  if (!item->omit_descriptions) *descriptions = TaskArray<LPWSTR>(size);
  if (!item->omit_types) *data_types = TaskArray<VARTYPE>(size);
  for (std::size_t i = 0; i < size; ++i) {
    const FakeProperty& property = item->properties[i];
    if (*ids) (*ids)[i] = property.id;
    if (*descriptions) {
      (*descriptions)[i] = property.description ? TaskString(property.description) : nullptr;
    }
    if (*data_types) (*data_types)[i] = VT_BSTR;
  }
  return S_OK;
}

// Answers in the order of `ids` and returns S_OK even when some are unknown. For an item with only
// property 100, value "m", the request {100, 7} gives "m" with S_OK, then an empty variant with
// OPC_E_INVALID_PID.
HRESULT FakeBrowseServer::GetItemProperties(LPWSTR item_id, DWORD count, DWORD* ids,
                                            VARIANT** values, HRESULT** errors) {
  Log("GetItemProperties " + AsciiOf(item_id));
  *values = nullptr;
  *errors = nullptr;
  const FakeItem* item = FindItem(item_id);
  if (item == nullptr) return OPC_E_UNKNOWNITEMID;
  if (!item->omit_values) *values = TaskArray<VARIANT>(count);
  if (!item->omit_errors) *errors = TaskArray<HRESULT>(count);
  for (DWORD i = 0; i < count; ++i) {
    const FakeProperty* found = nullptr;
    for (const FakeProperty& property : item->properties) {
      // The search runs on after a match, so the last of several properties with the same ID
      // counts.
      if (property.id == ids[i]) found = &property;
    }
    if (*values) {
      // The array is uninitialised memory; this makes the entry VT_EMPTY, which is how it stays
      // for an unknown ID.
      VariantInit(&(*values)[i]);
      if (found) {
        (*values)[i].vt = VT_BSTR;
        (*values)[i].bstrVal = SysAllocString(found->value);
      }
    }
    if (*errors) (*errors)[i] = found ? S_OK : OPC_E_INVALID_PID;
  }
  return S_OK;
}
