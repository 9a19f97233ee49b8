// Our substitute for the part of COM and OLE Automation that tagsift and the simulation server
// use, for systems that have no COM. Names, values and layouts are those of the Windows platform
// (so that code above this layer is written once); text is UTF-16 in char16_t. Everything
// declared here is implemented in libtagsift_com, one shared library that the tool and every
// in-process server link, so that there is one task allocator, one error object per thread and
// one class registry per process, as with the system's COM library.
#ifndef TAGSIFT_PLATFORM_POSIX_COM_POSIX_H_
#define TAGSIFT_PLATFORM_POSIX_COM_POSIX_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Scalar types.

using BYTE = std::uint8_t;
using CHAR = char;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using INT = int;
using UINT = unsigned int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using FLOAT = float;
using DOUBLE = double;
using SIZE_T = std::size_t;
using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using LCID = DWORD;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using DATE = double;
using PVOID = void*;
using LPVOID = void*;
using HLOCAL = void*;

// A point in time: 100-nanosecond intervals since 1601-01-01 (UTC), in two halves.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

using OLECHAR = char16_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
// A BSTR points at its first unit; a 32-bit byte length precedes it and a NUL unit follows it.
using BSTR = OLECHAR*;

#define OLESTR(text) u##text
#define TRUE 1
#define FALSE 0
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

// The calling-convention markers are empty: there is one convention on these systems.
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define STDAPI extern "C" HRESULT

// ---------------------------------------------------------------------------------------------
// Status codes.

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define HRESULT_CODE(hr) ((hr)&0xFFFF)

constexpr HRESULT MakeStatus(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t error) {
  return error == 0 ? 0 : MakeStatus((error & 0xFFFFu) | 0x80070000u);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeStatus(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeStatus(0x80004002u);
constexpr HRESULT E_POINTER = MakeStatus(0x80004003u);
constexpr HRESULT E_ABORT = MakeStatus(0x80004004u);
constexpr HRESULT E_FAIL = MakeStatus(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeStatus(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = MakeStatus(0x80070005u);
constexpr HRESULT E_HANDLE = MakeStatus(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = MakeStatus(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeStatus(0x80070057u);
constexpr HRESULT DISP_E_BADVARTYPE = MakeStatus(0x80020008u);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeStatus(0x80020005u);
constexpr HRESULT DISP_E_OVERFLOW = MakeStatus(0x8002000Au);
constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeStatus(0x8002000Du);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeStatus(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeStatus(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeStatus(0x80040154u);
constexpr HRESULT REGDB_E_READREGDB = MakeStatus(0x80040150u);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeStatus(0x800401F0u);
constexpr HRESULT CO_E_CLASSSTRING = MakeStatus(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeStatus(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = MakeStatus(0x800401F9u);
constexpr HRESULT CO_E_OBJISREG = MakeStatus(0x800401FBu);
constexpr HRESULT CO_E_OBJNOTREG = MakeStatus(0x800401FCu);
constexpr HRESULT RPC_E_CHANGED_MODE = MakeStatus(0x80010106u);
constexpr HRESULT RPC_E_SERVERCALL_RETRYLATER = MakeStatus(0x8001010Au);

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_STACK_OVERFLOW = 1001;

// ---------------------------------------------------------------------------------------------
// Identifiers.

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
// A component category: the registry's "Implemented Categories" of a class lists them.
using CATID = GUID;
using REFCATID = const CATID&;

bool IsEqualGUID(REFGUID a, REFGUID b);
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;
extern const IID IID_IEnumString;
extern const IID IID_IRunnableObject;
extern const IID IID_ISupportErrorInfo;
extern const IID IID_IErrorInfo;
extern const IID IID_ICreateErrorInfo;
extern const IID IID_IMalloc;
extern const IID IID_IMallocSpy;
extern const IID IID_IDispatch;
extern const IID IID_IEnumGUID;
extern const IID IID_ICatInformation;
extern const CLSID CLSID_StdComponentCategoriesMgr;
extern const GUID GUID_NULL;

// ---------------------------------------------------------------------------------------------
// Interfaces. Pure abstract classes without destructors: their vtables hold exactly the
// methods, in the order that COM defines.

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
using LPUNKNOWN = IUnknown*;

struct IBindCtx;  // Never defined: OleRun passes a null bind context.
struct ITypeInfo;
struct IRecordInfo;

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};

struct IEnumString : IUnknown {
  // `fetched` may be null only when `count` is 1.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, LPOLESTR* elements, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumString** copy) = 0;
};

struct IRunnableObject : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRunningClass(CLSID* clsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE Run(IBindCtx* bindContext) = 0;
  virtual BOOL STDMETHODCALLTYPE IsRunning() = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRunning(BOOL lock, BOOL lastUnlockCloses) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL contained) = 0;
};

struct ISupportErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

struct IErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) = 0;
};

struct ICreateErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD helpContext) = 0;
};

struct IMalloc : IUnknown {
  virtual void* STDMETHODCALLTYPE Alloc(SIZE_T size) = 0;
  virtual void* STDMETHODCALLTYPE Realloc(void* block, SIZE_T size) = 0;
  virtual void STDMETHODCALLTYPE Free(void* block) = 0;
  virtual SIZE_T STDMETHODCALLTYPE GetSize(void* block) = 0;
  virtual int STDMETHODCALLTYPE DidAlloc(void* block) = 0;
  virtual void STDMETHODCALLTYPE HeapMinimize() = 0;
};

// Watches the task allocator; the simulation server uses it to see that every block it hands
// out comes back.
struct IMallocSpy : IUnknown {
  virtual SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T requested) = 0;
  virtual void* STDMETHODCALLTYPE PostAlloc(void* actual) = 0;
  virtual void* STDMETHODCALLTYPE PreFree(void* request, BOOL spyed) = 0;
  virtual void STDMETHODCALLTYPE PostFree(BOOL spyed) = 0;
  virtual SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T requested, void** newRequest,
                                              BOOL spyed) = 0;
  virtual void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL spyed) = 0;
  virtual void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL spyed) = 0;
  virtual SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL spyed) = 0;
  virtual void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL spyed) = 0;
  virtual int STDMETHODCALLTYPE PostDidAlloc(void* request, BOOL spyed, int actual) = 0;
  virtual void STDMETHODCALLTYPE PreHeapMinimize() = 0;
  virtual void STDMETHODCALLTYPE PostHeapMinimize() = 0;
};

struct IEnumGUID : IUnknown {
  // `fetched` may be null only when `count` is 1.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, GUID* elements, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumGUID** copy) = 0;
};
using IEnumCLSID = IEnumGUID;
#define IID_IEnumCLSID IID_IEnumGUID
using IEnumCATID = IEnumGUID;

struct IEnumCATEGORYINFO;  // Never defined: nothing here lists the categories themselves.

// The component categories manager's reading side (class CLSID_StdComponentCategoriesMgr). A
// count of (ULONG)-1 means "whatever the class implements" or "whatever it requires".
struct ICatInformation : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumCategories(LCID locale, IEnumCATEGORYINFO** categories) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCategoryDesc(REFCATID category, LCID locale,
                                                    LPWSTR* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumClassesOfCategories(ULONG implementedCount,
                                                            const CATID* implemented,
                                                            ULONG requiredCount,
                                                            const CATID* required,
                                                            IEnumGUID** classes) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsClassOfCategories(REFCLSID clsid, ULONG implementedCount,
                                                        const CATID* implemented,
                                                        ULONG requiredCount,
                                                        const CATID* required) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumImplCategoriesOfClass(REFCLSID clsid,
                                                              IEnumGUID** categories) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumReqCategoriesOfClass(REFCLSID clsid,
                                                             IEnumGUID** categories) = 0;
};

// VariantChangeType asks a VT_DISPATCH value for its value property (DISPID_VALUE), as Windows
// does; nothing else here calls it.
using DISPID = LONG;
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;
struct IDispatch : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count,
                                                  LCID locale, DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags,
                                           DISPPARAMS* params, VARIANT* result,
                                           EXCEPINFO* exception, UINT* argError) = 0;
};

// ---------------------------------------------------------------------------------------------
// VARIANT and what it holds.

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  VT_INT_PTR = 37,
  VT_UINT_PTR = 38,
  VT_FILETIME = 64,
  VT_BLOB = 65,
  VT_STREAM = 66,
  VT_STORAGE = 67,
  VT_STREAMED_OBJECT = 68,
  VT_STORED_OBJECT = 69,
  VT_BLOB_OBJECT = 70,
  VT_CF = 71,
  VT_CLSID = 72,
  VT_VERSIONED_STREAM = 73,
  VT_BSTR_BLOB = 0x0FFF,
  VT_VECTOR = 0x1000,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_RESERVED = 0x8000,
  VT_ILLEGAL = 0xFFFF,
  VT_ILLEGALMASKED = 0x0FFF,
  VT_TYPEMASK = 0x0FFF,
};

union CY {
  struct {
    ULONG Lo;
    LONG Hi;
  };
  LONGLONG int64;
};

struct DECIMAL {
  USHORT wReserved;
  union {
    struct {
      BYTE scale;
      BYTE sign;  // DECIMAL_NEG (0x80) for negative numbers
    };
    USHORT signscale;
  };
  ULONG Hi32;
  union {
    struct {
      ULONG Lo32;
      ULONG Mid32;
    };
    ULONGLONG Lo64;
  };
};
constexpr BYTE DECIMAL_NEG = 0x80;

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

// SAFEARRAY fFeatures bits.
constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_RECORD = 0x0020;
constexpr USHORT FADF_HAVEIID = 0x0040;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];
};

struct VARIANT;

// The layout of the Windows VARIANT: a 16-bit tag, three reserved words and the value; a
// DECIMAL overlays the whole of it.
struct VARIANT {
  union {
    struct {
      VARTYPE vt;
      WORD wReserved1;
      WORD wReserved2;
      WORD wReserved3;
      union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        DECIMAL* pdecVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        struct {
          PVOID pvRecord;
          IRecordInfo* pRecInfo;
        };
      };
    };
    DECIMAL decVal;
  };
};
using VARIANTARG = VARIANT;

#define V_VT(v) ((v)->vt)
#define V_BSTR(v) ((v)->bstrVal)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)

// VariantChangeType flags.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
constexpr USHORT VARIANT_LOCALBOOL = 0x10;

// ---------------------------------------------------------------------------------------------
// Functions. Each behaves as its Windows namesake for the cases that tagsift and the simulation
// server meet, and answers with the status that Windows gives for the same case.

// Initialisation. Every apartment is single-threaded; CoUninitialize of the last
// initialisation releases the cached class objects and unloads the in-process servers.
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

// The task allocator.
LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
void CoTaskMemFree(LPVOID block);
HRESULT CoGetMalloc(DWORD context, IMalloc** malloc);
// One spy at a time: a second registration answers CO_E_OBJISREG. While blocks allocated under
// the spy are still out, CoRevokeMallocSpy answers E_ACCESSDENIED and the spy stays for their
// frees only; it is released when the last of them is freed.
HRESULT CoRegisterMallocSpy(IMallocSpy* spy);
HRESULT CoRevokeMallocSpy();

// BSTR.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

// VARIANT. VariantChangeType writes the texts of the en-US locale (see variant_text.h).
void VariantInit(VARIANTARG* variant);
HRESULT VariantClear(VARIANTARG* variant);
HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source);
HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source, USHORT flags,
                          VARTYPE type);
// The same in a given locale: the user's (LOCALE_USER_DEFAULT), en-US (0x0409) or the invariant
// one (LOCALE_INVARIANT), whose texts of numbers, currency and booleans are en-US's. Its dates
// differ ("03/15/2023 14:30:00"); they are not built, and a date in that locale is E_NOTIMPL.
// Any other locale is E_INVALIDARG.
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_INVARIANT = 0x007F;
HRESULT VariantChangeTypeEx(VARIANTARG* destination, const VARIANTARG* source, LCID locale,
                            USHORT flags, VARTYPE type);

// SAFEARRAY: enough to hold and free array values.
SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dimensions, SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type);
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);

// Rich error objects, one per thread.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
HRESULT CreateErrorInfo(ICreateErrorInfo** info);

// Identifiers. CLSIDFromString takes the braced form only.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// The class's ProgID; the caller frees it with CoTaskMemFree. REGDB_E_CLASSNOTREG when the class
// has none.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);

// Activation of in-process servers (shared libraries that export DllGetClassObject), and of the
// classes that the library serves itself (CLSID_StdComponentCategoriesMgr) unless the registry
// names a server for them, as it names ole32 on Windows.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID reserved, REFIID riid,
                         LPVOID* object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                         LPVOID* object);
// Runs the object through IRunnableObject::Run when it offers that interface; else succeeds.
HRESULT OleRun(IUnknown* object);
// A class object that the process registers itself: CoGetClassObject asks it (for the contexts
// it was registered with) before it looks at the registry file, so that a server linked into
// the process can be activated without a library of its own. The process holds one reference
// until CoRevokeClassObject with the cookie; a class registered twice answers CO_E_OBJISREG.
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags,
                              DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);

// The signature that an in-process server library exports under this name.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID riid, LPVOID* object);
using DllCanUnloadNowFunction = HRESULT (*)();

// Text conversion. The ANSI code page of this substitute is UTF-8: command-line arguments and
// file names are UTF-8 here. Invalid sequences become U+FFFD.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength,
                        LPWSTR destination, int destinationLength);

// The message table: our own short texts for the statuses the tool meets (each ending in CR LF
// like the system's), none for the rest. Only the form FORMAT_MESSAGE_ALLOCATE_BUFFER |
// FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS is supported; the buffer is freed
// with LocalFree. Returns the length of the text, or 0 when there is none.
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr DWORD MAKELANGID(WORD primary, WORD sub) {
  return (static_cast<DWORD>(sub) << 10) | primary;
}
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     LPSTR buffer, DWORD size, va_list* arguments);
HLOCAL LocalFree(HLOCAL memory);

#endif  // TAGSIFT_PLATFORM_POSIX_COM_POSIX_H_
