// The bare walk: activates an OPC DA server by ProgID and makes exactly the server calls that
// tagsift makes, in the same order (a discovery walk asking every item for its properties, then
// an export walk asking every item for the values of all columns), freeing everything and
// writing nothing. bench/run_bench.py sets the tool's cost against this one's.
//
//   bare_walk <ProgID>
//
// Exit status 0, or 1 after a line on standard error naming the call that failed.
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "opc/opc_da.h"
#include "opc/opc_properties.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/task_mem.h"

namespace {

// A failed call that ends the walk.
struct Failure {
  const char* call;
  HRESULT status;
};

void Check(HRESULT status, const char* call) {
  if (FAILED(status)) throw Failure{call, status};
}

class Walk {
 public:
  Walk(IOPCBrowseServerAddressSpace* browse, bool flat) : browse_(browse), flat_(flat) {}

  void Discover() { Level(true); }
  void Export(const std::set<DWORD>& columns) {
    columns_.assign(columns.begin(), columns.end());
    Level(false);
  }
  const std::set<DWORD>& found() const { return found_; }

 private:
  void Level(bool discovery) {
    ComPtr<IOPCItemProperties> properties;
    const HRESULT query = browse_->QueryInterface(IID_IOPCItemProperties, properties.ReceiveVoid());
    if (query != E_NOINTERFACE) Check(query, "QueryInterface(IOPCItemProperties)");
    {
      ComPtr<IEnumString> leaves;
      const HRESULT status = browse_->BrowseOPCItemIDs(flat_ ? OPC_FLAT : OPC_LEAF, OLESTR(""),
                                                       VT_EMPTY, 0, leaves.Receive());
      Check(status, "BrowseOPCItemIDs");
      if (status == S_OK) {
        if (!leaves) throw Failure{"Next", E_POINTER};
        for (;;) {
          TaskMem<OLECHAR> name;
          if (leaves->Next(1, name.Receive(), nullptr) != S_OK) break;
          Item(properties.get(), name.get(), discovery);
        }
      }
    }
    if (flat_) return;
    ComPtr<IEnumString> branches;
    const HRESULT status =
        browse_->BrowseOPCItemIDs(OPC_BRANCH, OLESTR(""), VT_EMPTY, 0, branches.Receive());
    Check(status, "BrowseOPCItemIDs -R-");
    if (status != S_OK) return;
    if (!branches) throw Failure{"Next -R-", E_POINTER};
    for (;;) {
      TaskMem<OLECHAR> name;
      if (branches->Next(1, name.Receive(), nullptr) != S_OK) break;
      Check(browse_->ChangeBrowsePosition(OPC_BROWSE_DOWN, name.get()), "ChangeBrowsePosition");
      Level(discovery);
      Check(browse_->ChangeBrowsePosition(OPC_BROWSE_UP, OLESTR("")), "ChangeBrowsePosition");
    }
  }

  void Item(IOPCItemProperties* properties, LPWSTR name, bool discovery) {
    TaskMem<OLECHAR> id;
    Check(browse_->GetItemID(name, id.Receive()), "GetItemID");
    if (properties == nullptr) return;
    LPWSTR target = id ? id.get() : name;
    if (discovery) {
      if (Available(properties, target) == OPC_E_UNKNOWNITEMID && id) Available(properties, name);
    } else {
      if (Values(properties, target) == OPC_E_UNKNOWNITEMID && id) Values(properties, name);
    }
  }

  HRESULT Available(IOPCItemProperties* properties, LPWSTR item) {
    DWORD count = 0;
    TaskMem<DWORD> ids;
    TaskMem<LPWSTR> descriptions;
    TaskMem<VARTYPE> types;
    const HRESULT status = properties->QueryAvailableProperties(
        item, &count, ids.Receive(), descriptions.Receive(), types.Receive());
    if (FAILED(status)) return status;
    for (DWORD i = 0; i < count; ++i) {
      // The tool's own exclusion test, so that the baseline cannot drift from it.
      if (ids && descriptions && descriptions[i] != nullptr && !IsExcludedPropertyId(ids[i])) {
        Found(i, ids[i]);
      }
      if (descriptions) CoTaskMemFree(descriptions[i]);
    }
    return status;
  }

  // Items mostly report the same IDs in the same order, so an ID that was found at the same place
  // before is not looked up in the set again: the walk's own cost stays well below the server's,
  // as the tool's collector keeps its own.
  void Found(DWORD index, DWORD id) {
    if (index < known_.size() && known_[index] == id) return;
    found_.insert(id);
    if (index >= known_.size()) known_.resize(index + 1, -1);
    known_[index] = id;
  }

  HRESULT Values(IOPCItemProperties* properties, LPWSTR item) {
    TaskMem<VARIANT> values;
    TaskMem<HRESULT> errors;
    const HRESULT status =
        properties->GetItemProperties(item, static_cast<DWORD>(columns_.size()), columns_.data(),
                                      values.Receive(), errors.Receive());
    if (FAILED(status)) return status;
    if (values) {
      for (std::size_t i = 0; i < columns_.size(); ++i) VariantClear(&values[i]);
    }
    return status;
  }

  IOPCBrowseServerAddressSpace* browse_;
  bool flat_;
  std::set<DWORD> found_;
  std::vector<std::int64_t> known_;  // by place in an answer: an ID in found_, or -1
  std::vector<DWORD> columns_;
};

int Run(const char* progid) {
  const int length = MultiByteToWideChar(CP_ACP, 0, progid, -1, nullptr, 0);
  std::vector<OLECHAR> wide(length > 0 ? length : 1);
  MultiByteToWideChar(CP_ACP, 0, progid, -1, wide.data(), length);
  CLSID clsid;
  Check(CLSIDFromProgID(wide.data(), &clsid), "CLSIDFromProgID");
  ComPtr<IUnknown> object;
  Check(CoCreateInstance(clsid, nullptr,
                         CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                         IID_IUnknown, object.ReceiveVoid()),
        "CoCreateInstance");
  Check(OleRun(object.get()), "OleRun");
  ComPtr<IOPCServer> server;
  Check(object.QueryInterface(&server), "QueryInterface(IOPCServer)");
  object.Reset();
  ComPtr<IOPCBrowseServerAddressSpace> browse;
  Check(server.QueryInterface(&browse), "QueryInterface(IOPCBrowseServerAddressSpace)");
  OPCNAMESPACETYPE type{};
  Check(browse->QueryOrganization(&type), "QueryOrganization");
  Walk walk(browse.get(), type == OPC_NS_FLAT);
  walk.Discover();
  std::set<DWORD> columns = walk.found();
  columns.insert(std::begin(kMandatoryPropertyIds), std::end(kMandatoryPropertyIds));
  walk.Export(columns);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Usage: bare_walk opcserver\n", stderr);
    return 1;
  }
  if (FAILED(CoInitialize(nullptr))) {
    std::fputs("bare_walk: CoInitialize failed\n", stderr);
    return 1;
  }
  int result = 0;
  try {
    result = Run(argv[1]);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "bare_walk: %s failed: %08X\n", failure.call,
                 static_cast<unsigned>(failure.status));
    result = 1;
  }
  CoUninitialize();
  return result;
}
