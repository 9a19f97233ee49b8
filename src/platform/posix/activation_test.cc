/*
 * Drives the activation calls from start to finish against a registry file written afresh for each
 * test, and checks both the status codes and what stays loaded afterwards. The fixture writes the
 * file, initialises the main thread, and undoes that after the test body, which also drops the
 * parsed registry and the server libraries. Two helpers look at the server library from outside:
 * one asks the loader whether it is resident, the other asks the library how many objects are
 * alive. Tests that call CoUninitialize themselves must initialise again before they end, so that
 * the fixture's own call stays balanced.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/posix/class_registry.h"
#include "platform/posix/testdata/test_registry_file.h"

namespace {

// Class identifiers of the test registry.
constexpr char kWorking[] = "{0E6C7A10-0000-4000-8000-000000000001}";
constexpr char kNotRunnable[] = "{0E6C7A10-0000-4000-8000-000000000002}";
constexpr char kRunFails[] = "{0E6C7A10-0000-4000-8000-000000000003}";
constexpr char kNoFactory[] = "{0E6C7A10-0000-4000-8000-000000000004}";
constexpr char kMissingLibrary[] = "{0E6C7A10-0000-4000-8000-000000000005}";
constexpr char kNoEntryPoint[] = "{0E6C7A10-0000-4000-8000-000000000006}";
constexpr char kNoServer[] = "{0E6C7A10-0000-4000-8000-000000000007}";
constexpr char kUnregistered[] = "{0E6C7A10-0000-4000-8000-0000000000FF}";

// Widens the text unit by unit, which suits it because a CLSID in braces is plain ASCII. A text
// that does not parse is recorded as a test failure, but the test goes on.
CLSID Clsid(const char* text) {
  OleString wide(text, text + std::char_traits<char>::length(text));
  CLSID clsid;
  EXPECT_EQ(CLSIDFromString(wide.c_str(), &clsid), S_OK);
  return clsid;
}

// RTLD_NOLOAD gives a handle only when the library is already resident, so asking does not load
// it. A handle obtained this way counts as a reference; without the dlclose the probe itself would
// keep the library loaded past the last CoUninitialize.
bool IsLoaded(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Gives 0 when the library is not loaded and -1 when it lacks the counting function. An expected 0
// therefore holds for an unloaded library too; where that matters, check IsLoaded as well.
int LiveServerObjects() {
  void* handle = dlopen(TEST_SERVER_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return 0;
  auto count = reinterpret_cast<int (*)()>(dlsym(handle, "TestServerLiveObjects"));
  int live = count != nullptr ? count() : -1;
  dlclose(handle);
  return live;
}

// A registry file of its own for each test.
class ActivationTest : public testing::Test {
 protected:
  // Each class is set up to reach a different outcome: kNoServer gets a ProgID but no library,
  // kMissingLibrary a path where no file is expected, and kUnregistered is left out altogether.
  void SetUp() override {
    std::ostringstream text;
    text << "# test classes\n"
         << "progid Test.Working " << kWorking << "\n"
         << "inproc " << kWorking << " " << TEST_SERVER_PATH << "\n"
         << "value " << kWorking << " Greeting hello, world  # not a comment\n"
         << "inproc " << kNotRunnable << " " << TEST_SERVER_PATH << "\n"
         << "value " << kNotRunnable << " Runnable no\n"
         << "inproc " << kRunFails << " " << TEST_SERVER_PATH << "\n"
         << "value " << kRunFails << " Run 80004005\n"
         << "inproc " << kNoFactory << " " << TEST_SERVER_PATH << "\n"
         << "value " << kNoFactory << " Factory none\n"
         << "inproc " << kMissingLibrary << " " << registry_.folder() << "/absent.so\n"
         << "inproc " << kNoEntryPoint << " " << NO_ENTRY_LIBRARY_PATH << "\n"
         << "progid Test.NoServer " << kNoServer << "\n";
    registry_.Write(text.str());
    // S_OK, not S_FALSE, requires that the thread's count is back at zero, so this also catches an
    // earlier test that left an initialisation behind.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override { CoUninitialize(); }

  TestRegistryFile registry_;
};

TEST_F(ActivationTest, ProgIdLookup) {
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(u"Test.Working", &clsid), S_OK);
  EXPECT_EQ(clsid, Clsid(kWorking));
  EXPECT_EQ(CLSIDFromProgID(u"tEST.wORKING", &clsid), S_OK);  // ASCII case does not matter
  EXPECT_EQ(clsid, Clsid(kWorking));
  // The trailing blank is part of the name looked up; nothing trims it.
  EXPECT_EQ(CLSIDFromProgID(u"Test.Working ", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"Test.Unknown", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
}

TEST_F(ActivationTest, ClassValuesRunToTheEndOfTheLine) {
  std::string value;
  ASSERT_TRUE(CoReadClassValue(Clsid(kWorking), "Greeting", &value));
  EXPECT_EQ(value, "hello, world  # not a comment");
  EXPECT_FALSE(CoReadClassValue(Clsid(kWorking), "greeting", &value));  // names keep their case
  EXPECT_FALSE(CoReadClassValue(Clsid(kUnregistered), "Greeting", &value));
}

TEST_F(ActivationTest, CreatesRunsAndUnloadsAWorkingServer) {
  ComPtr<IUnknown> object;
  // Activation tests the in-process bit alone, so the handler and local server bits beside it make
  // no difference.
  ASSERT_EQ(CoCreateInstance(Clsid(kWorking), nullptr,
                             CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                             IID_IUnknown, object.ReceiveVoid()),
            S_OK);
  ASSERT_TRUE(object);
  EXPECT_EQ(OleRun(object.get()), S_OK);
  EXPECT_EQ(LiveServerObjects(), 1);  // the factory is gone, the object is there
  ComPtr<IUnknown> second;
  ASSERT_EQ(CoCreateInstance(Clsid(kWorking), nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             second.ReceiveVoid()),
            S_OK);
  EXPECT_EQ(LiveServerObjects(), 2);
  // Both objects must go before the last CoUninitialize below, since the code of their Release
  // lives in the library that it unloads.
  object.Reset();
  second.Reset();
  EXPECT_EQ(LiveServerObjects(), 0);

  // Nested initialisations keep the server loaded; the last CoUninitialize unloads it.
  EXPECT_TRUE(IsLoaded(TEST_SERVER_PATH));
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  // Takes the thread's count from 2 to 1 and returns early; the next call takes it from 1 to 0 and
  // unloads.
  CoUninitialize();
  EXPECT_TRUE(IsLoaded(TEST_SERVER_PATH));
  CoUninitialize();
  EXPECT_FALSE(IsLoaded(TEST_SERVER_PATH));
  EXPECT_EQ(CoInitialize(nullptr), S_OK);  // for TearDown
}

TEST_F(ActivationTest, OleRun) {
  ComPtr<IUnknown> object;
  ASSERT_EQ(CoCreateInstance(Clsid(kNotRunnable), nullptr, CLSCTX_SERVER, IID_IUnknown,
                             object.ReceiveVoid()),
            S_OK);
  EXPECT_EQ(OleRun(object.get()), S_OK);  // nothing to run: already running
  ASSERT_EQ(CoCreateInstance(Clsid(kRunFails), nullptr, CLSCTX_SERVER, IID_IUnknown,
                             object.ReceiveVoid()),
            S_OK);
  // The status is the one that the registry text gives this class, 80004005, which is E_FAIL;
  // OleRun hands on what Run returned.
  EXPECT_EQ(OleRun(object.get()), E_FAIL);
  object.Reset();
  // The zero also requires that the first object was released when the pointer was reused for the
  // second.
  EXPECT_EQ(LiveServerObjects(), 0);  // OleRun released the IRunnableObject it asked for
  EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

TEST_F(ActivationTest, Failures) {
  // The expected codes come from successive stages: the context check, the registry lookup,
  // dlopen, dlsym, and last the server's own answer, which is passed on unchanged.
  struct Case {
    const char* clsid;
    DWORD context;
    HRESULT expected;
  } cases[] = {
      {kUnregistered, CLSCTX_SERVER, REGDB_E_CLASSNOTREG},
      {kNoServer, CLSCTX_SERVER, REGDB_E_CLASSNOTREG},  // a ProgID alone is no server
      {kWorking, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, REGDB_E_CLASSNOTREG},
      {kMissingLibrary, CLSCTX_SERVER, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {kNoEntryPoint, CLSCTX_SERVER, CO_E_ERRORINDLL},
      {kNoFactory, CLSCTX_SERVER, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clsid);
    // A non-null start value, so that the null check below shows that the call cleared the pointer
    // rather than left it alone.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(Clsid(c.clsid), nullptr, c.context, IID_IUnknown, &object),
              c.expected);
    EXPECT_EQ(object, nullptr);
    object = reinterpret_cast<void*>(1);
    // The same code is expected here because CoCreateInstance returns a failure of
    // CoGetClassObject as it is.
    EXPECT_EQ(CoGetClassObject(Clsid(c.clsid), c.context, nullptr, IID_IClassFactory, &object),
              c.expected);
    EXPECT_EQ(object, nullptr);
  }
}

TEST_F(ActivationTest, FactoryErrorsComeThrough) {
  IUnknown* object = reinterpret_cast<IUnknown*>(1);
  // The server refuses aggregation; the outer object is only passed on, never called.
  EXPECT_EQ(CoCreateInstance(Clsid(kWorking), reinterpret_cast<IUnknown*>(8), CLSCTX_SERVER,
                             IID_IUnknown, reinterpret_cast<void**>(&object)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  // This time the factory is obtained and the created object is what lacks the interface.
  EXPECT_EQ(CoCreateInstance(Clsid(kWorking), nullptr, CLSCTX_SERVER, IID_IClassFactory,
                             reinterpret_cast<void**>(&object)),
            E_NOINTERFACE);
  EXPECT_EQ(CoCreateInstance(Clsid(kWorking), nullptr, CLSCTX_SERVER, IID_IUnknown, nullptr),
            E_POINTER);
  EXPECT_EQ(LiveServerObjects(), 0);
}

TEST_F(ActivationTest, NothingIsActivatedWithoutInitialisation) {
  // Undoes the fixture's initialisation, leaving this thread's count at zero.
  CoUninitialize();
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(Clsid(kWorking), nullptr, CLSCTX_SERVER, IID_IUnknown, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(CoGetClassObject(Clsid(kWorking), CLSCTX_SERVER, nullptr, IID_IClassFactory, &object),
            CO_E_NOTINITIALIZED);
  // The initialisation check comes before the registry lookup, so no library has been opened.
  EXPECT_FALSE(IsLoaded(TEST_SERVER_PATH));
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
}

TEST_F(ActivationTest, InitialisationIsPerThreadAndUnloadingPerProcess) {
  ComPtr<IUnknown> object;
  ASSERT_EQ(
      CoCreateInstance(Clsid(kWorking), nullptr, CLSCTX_SERVER, IID_IUnknown, object.ReceiveVoid()),
      S_OK);
  // The other thread just stores its results; they are checked after join, when reading them no
  // longer races with the writes.
  HRESULT uninitialised = S_OK, first = S_OK, again = S_OK;
  bool loaded_after = false;
  std::thread other([&] {
    void* elsewhere = nullptr;
    uninitialised =
        CoCreateInstance(Clsid(kWorking), nullptr, CLSCTX_SERVER, IID_IUnknown, &elsewhere);
    // S_OK because the count is per thread, although the main thread is already initialised. The
    // process-wide number of threads goes from 1 to 2 here and back to 1 at the second
    // CoUninitialize, so it does not reach the zero that unloads.
    first = CoInitialize(nullptr);
    again = CoInitialize(nullptr);
    CoUninitialize();
    CoUninitialize();
    loaded_after = IsLoaded(TEST_SERVER_PATH);  // the main thread is still initialised
  });
  other.join();
  EXPECT_EQ(uninitialised, CO_E_NOTINITIALIZED);
  EXPECT_EQ(first, S_OK);
  EXPECT_EQ(again, S_FALSE);
  EXPECT_TRUE(loaded_after);
}

TEST_F(ActivationTest, TheRegistryIsReadAgainAfterTheLastUninitialisation) {
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"Test.Working", &clsid), S_OK);
  // Replaces the file's content while the parsed copy from the lookup above is still held; the new
  // text shows once that copy is dropped.
  registry_.Write(std::string("progid Test.Later ") + kWorking + "\n");
  EXPECT_EQ(CLSIDFromProgID(u"Test.Later", &clsid), CO_E_CLASSSTRING);  // kept while in use
  CoUninitialize();
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"Test.Later", &clsid), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"Test.Working", &clsid), CO_E_CLASSSTRING);
}

// Every call that needs the registry says it could not read it, for each kind of path that names
// nothing readable; the file is tried again once it can be read.
TEST_F(ActivationTest, ARegistryThatCannotBeReadFailsEveryLookup) {
  const std::string unreadable = registry_.folder() + "/unreadable";
  std::ofstream(unreadable) << "progid Test.Working " << kWorking << "\n";
  chmod(unreadable.c_str(), 0);
  std::vector<std::string> paths = {registry_.folder() + "/none", registry_.folder()};
  // Permission bits do not stop root.
  if (access(unreadable.c_str(), R_OK) != 0) paths.push_back(unreadable);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // The path is consulted when the registry is read, so any parsed copy has to be dropped before
    // the variable changes.
    CoUninitialize();
    setenv("TAGSIFT_COM_REGISTRY", path.c_str(), 1);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(u"Test.Working", &clsid), REGDB_E_READREGDB);
    LPOLESTR prog_id = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(ProgIDFromCLSID(Clsid(kWorking), &prog_id), REGDB_E_READREGDB);
    EXPECT_EQ(prog_id, nullptr);
    void* object = reinterpret_cast<void*>(1);
    // The failed registry read is returned before any library is looked for, and is kept apart
    // from REGDB_E_CLASSNOTREG, which would mean that the registry was read and has no such
    // server.
    EXPECT_EQ(CoCreateInstance(Clsid(kWorking), nullptr, CLSCTX_SERVER, IID_IUnknown, &object),
              REGDB_E_READREGDB);
    EXPECT_EQ(object, nullptr);
    // The substitute's own categories manager is not served either: the registry could name
    // another.
    EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICatInformation, &object),
              REGDB_E_READREGDB);
    std::string value;
    // A bool has no room for the status, so an unreadable registry looks the same here as a
    // missing value.
    EXPECT_FALSE(CoReadClassValue(Clsid(kWorking), "Greeting", &value));
    std::vector<ProgIdClass> found;
    EXPECT_EQ(CoFindProgIdsWithKey("OPC", &found), REGDB_E_READREGDB);
  }
  // No CoUninitialize is needed in between: a failed read keeps nothing, so the next lookup opens
  // the file at the restored path.
  setenv("TAGSIFT_COM_REGISTRY", registry_.path().c_str(), 1);
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(u"Test.Working", &clsid), S_OK);
  unlink(unreadable.c_str());
}

// A class factory of the test itself, counting its references and what it creates.
class LocalFactory final : public StackComUnknown<IClassFactory> {
 public:
  LocalFactory() : StackComUnknown(IID_IClassFactory) {}
  // The reference that QueryInterface adds belongs to the caller, so releasing the "created"
  // object brings the factory's count back down.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** object) override {
    ++created;
    return QueryInterface(riid, object);  // the factory stands in for its own object
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  // Counts calls, including those whose QueryInterface then fails.
  int created = 0;
};

TEST_F(ActivationTest, ARegisteredClassObjectComesBeforeTheRegistry) {
  // Lives on the stack while the registration holds a pointer to it, so it must be revoked before
  // this test returns.
  LocalFactory factory;
  DWORD cookie = 0, second = 0;
  ASSERT_EQ(CoRegisterClassObject(Clsid(kWorking), &factory, CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  // Cookies start at 1; 0 is what a refused registration leaves behind.
  EXPECT_NE(cookie, 0u);
  // One reference is the factory's own from the start, the other the registration's.
  EXPECT_EQ(factory.references, 2u);
  EXPECT_EQ(CoRegisterClassObject(Clsid(kWorking), &factory, CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &second),
            CO_E_OBJISREG);
  {
    // The inner scope releases this object before the reference count is checked after the
    // revocation.
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(Clsid(kWorking), nullptr, CLSCTX_SERVER, IID_IUnknown,
                               object.ReceiveVoid()),
              S_OK);
    EXPECT_EQ(object.get(), static_cast<IUnknown*>(&factory));
    EXPECT_EQ(factory.created, 1);
    EXPECT_FALSE(IsLoaded(TEST_SERVER_PATH));
  }
  // Only for the contexts it was registered with.
  void* object = nullptr;
  // CLSCTX_LOCAL_SERVER shares no bit with the registration, so the factory is passed over;
  // lacking the in-process bit, the call then stops before it looks for a library.
  EXPECT_EQ(CoCreateInstance(Clsid(kWorking), nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(factory.created, 1);

  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(factory.references, 1u);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  ComPtr<IUnknown> from_library;
  // With the registration gone, the same call now reaches the library that the registry names, and
  // the factory's count stays at 1.
  ASSERT_EQ(CoCreateInstance(Clsid(kWorking), nullptr, CLSCTX_SERVER, IID_IUnknown,
                             from_library.ReceiveVoid()),
            S_OK);
  EXPECT_EQ(factory.created, 1);
  EXPECT_TRUE(IsLoaded(TEST_SERVER_PATH));
}

}  // namespace
