// The OPC Data Access 2.0 custom interfaces that tagsift calls, declared from the published
// interface definitions: identifiers, method order and parameters. Every method uses the COM
// calling convention, so that the vtables are those of any vendor's server.
#ifndef TAGSIFT_OPC_OPC_DA_H_
#define TAGSIFT_OPC_OPC_DA_H_

#include "platform/com.h"
#include "platform/com_ptr.h"

enum OPCNAMESPACETYPE : DWORD { OPC_NS_HIERARCHIAL = 1, OPC_NS_FLAT = 2 };
enum OPCBROWSETYPE : DWORD { OPC_BRANCH = 1, OPC_LEAF = 2, OPC_FLAT = 3 };
enum OPCBROWSEDIRECTION : DWORD { OPC_BROWSE_UP = 1, OPC_BROWSE_DOWN = 2, OPC_BROWSE_TO = 3 };
enum OPCENUMSCOPE : DWORD {
  OPC_ENUM_PRIVATE_CONNECTIONS = 1,
  OPC_ENUM_PUBLIC_CONNECTIONS = 2,
  OPC_ENUM_ALL_CONNECTIONS = 3,
  OPC_ENUM_PRIVATE = 4,
  OPC_ENUM_PUBLIC = 5,
  OPC_ENUM_ALL = 6,
};

constexpr HRESULT OPC_E_INVALIDHANDLE = static_cast<HRESULT>(0xC0040001u);
constexpr HRESULT OPC_E_UNKNOWNITEMID = static_cast<HRESULT>(0xC0040007u);
constexpr HRESULT OPC_E_INVALIDITEMID = static_cast<HRESULT>(0xC0040008u);
constexpr HRESULT OPC_E_INVALIDFILTER = static_cast<HRESULT>(0xC0040009u);
constexpr HRESULT OPC_E_UNKNOWNPATH = static_cast<HRESULT>(0xC004000Au);
constexpr HRESULT OPC_E_INVALID_PID = static_cast<HRESULT>(0xC0040203u);

enum OPCSERVERSTATE : DWORD {
  OPC_STATUS_RUNNING = 1,
  OPC_STATUS_FAILED = 2,
  OPC_STATUS_NOCONFIG = 3,  // Still building its address space: browse calls see part of it.
  OPC_STATUS_SUSPENDED = 4,
  OPC_STATUS_TEST = 5,
  OPC_STATUS_COMM_FAULT = 6,
};

// What GetStatus hands out: the structure and szVendorInfo are two separate task-allocator
// blocks, and the caller frees both. Natural alignment, so on 64-bit systems 4 bytes of padding
// precede szVendorInfo.
struct OPCSERVERSTATUS {
  FILETIME ftStartTime;
  FILETIME ftCurrentTime;
  FILETIME ftLastUpdateTime;
  OPCSERVERSTATE dwServerState;
  DWORD dwGroupCount;
  DWORD dwBandWidth;
  WORD wMajorVersion;
  WORD wMinorVersion;
  WORD wBuildNumber;
  WORD wReserved;
  LPWSTR szVendorInfo;
};
static_assert(sizeof(OPCSERVERSTATUS) == (sizeof(void*) == 8 ? 56 : 48),
              "the layout every server's proxy/stub marshals");

inline constexpr IID IID_IOPCServer = {
    0x39C13A4D, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};
inline constexpr IID IID_IOPCBrowseServerAddressSpace = {
    0x39C13A4F, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};
inline constexpr IID IID_IOPCItemProperties = {
    0x39C13A72, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};

struct IOPCServer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddGroup(LPCWSTR name, BOOL active, DWORD requestedUpdateRate,
                                             DWORD clientGroup, LONG* timeBias,
                                             FLOAT* percentDeadband, DWORD locale,
                                             DWORD* serverGroup, DWORD* revisedUpdateRate,
                                             REFIID riid, IUnknown** group) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetErrorString(HRESULT error, LCID locale, LPWSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGroupByName(LPCWSTR name, REFIID riid, IUnknown** group) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus(OPCSERVERSTATUS** status) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveGroup(DWORD serverGroup, BOOL force) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateGroupEnumerator(OPCENUMSCOPE scope, REFIID riid,
                                                          IUnknown** enumerator) = 0;
};

struct IOPCBrowseServerAddressSpace : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryOrganization(OPCNAMESPACETYPE* namespaceType) = 0;
  virtual HRESULT STDMETHODCALLTYPE ChangeBrowsePosition(OPCBROWSEDIRECTION direction,
                                                         LPCWSTR name) = 0;
  // The enumerator lists UTF-16 strings allocated with the task allocator; the caller frees
  // each with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE BrowseOPCItemIDs(OPCBROWSETYPE browseType,
                                                     LPCWSTR filterCriteria, VARTYPE dataTypeFilter,
                                                     DWORD accessRightsFilter,
                                                     IEnumString** enumerator) = 0;
  // `itemId` is allocated with the task allocator; the caller frees it.
  virtual HRESULT STDMETHODCALLTYPE GetItemID(LPWSTR itemDataId, LPWSTR* itemId) = 0;
  virtual HRESULT STDMETHODCALLTYPE BrowseAccessPaths(LPCWSTR itemId, IEnumString** enumerator) = 0;
};

struct IOPCItemProperties : IUnknown {
  // The three arrays, and each description, are allocated with the task allocator; the caller
  // frees them.
  virtual HRESULT STDMETHODCALLTYPE QueryAvailableProperties(LPWSTR itemId, DWORD* count,
                                                             DWORD** propertyIds,
                                                             LPWSTR** descriptions,
                                                             VARTYPE** dataTypes) = 0;
  // One value and one status per requested ID; the caller clears each value with VariantClear
  // and frees both arrays.
  virtual HRESULT STDMETHODCALLTYPE GetItemProperties(LPWSTR itemId, DWORD count,
                                                      DWORD* propertyIds, VARIANT** values,
                                                      HRESULT** errors) = 0;
  virtual HRESULT STDMETHODCALLTYPE LookupItemIDs(LPWSTR itemId, DWORD count, DWORD* propertyIds,
                                                  LPWSTR** newItemIds, HRESULT** errors) = 0;
};

template <>
inline const IID& IidOf<IOPCServer>() {
  return IID_IOPCServer;
}
template <>
inline const IID& IidOf<IOPCBrowseServerAddressSpace>() {
  return IID_IOPCBrowseServerAddressSpace;
}
template <>
inline const IID& IidOf<IOPCItemProperties>() {
  return IID_IOPCItemProperties;
}

#endif  // TAGSIFT_OPC_OPC_DA_H_
