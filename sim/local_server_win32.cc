// The simulation server as a local server (LocalServer32): the same classes, scenarios, faults,
// counts and trace as the in-process server, served from a process of their own, so that every
// call crosses a process boundary through the OPC interfaces' proxy/stub.
//
//   tagsift_sim_local.exe /RegServer      registers the demo classes as local servers
//   tagsift_sim_local.exe /UnregServer    removes them again
//   tagsift_sim_local.exe [{clsid} ...] -Embedding
//                                         how COM starts it: serves the classes named (the test
//                                         harness puts its class identifier on the command line
//                                         of LocalServer32), else the demo classes, and ends when
//                                         the last object and lock are gone
//   tagsift_sim_local.exe -Control        serves the classes that commands on standard input
//                                         name, one after the other (below), until that closes
//
// -Control is for the test harness: one process serves a whole run of cases, since a local
// server that COM starts costs about a second (activation polls for it). Each command is one
// line, its fields separated by tabs, and is answered with one line on standard output:
//
//   serve <clsid> <trace file> <report file>   serves the class (its scenario from the registry)
//                                              with the trace, and what the server would write to
//                                              standard error, going to those files;
//                                              answer "ok <status>"
//   end                                        the case is over: ends the delay of a call still
//                                              served (its client has gone), writes the report of
//                                              what has not come back to the report file, stops
//                                              serving; answer "ok <objects> <blocks>" (still out)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "opc/opc_da.h"
#include "platform/com.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "sim/busy.h"
#include "sim/counts.h"
#include "sim/fault_answer.h"
#include "sim/registration.h"
#include "sim/registration_win32.h"
#include "sim/server.h"
#include "sim/trace.h"

namespace {

// A command line from standard input, posted to the main thread.
constexpr UINT kCommandMessage = WM_APP + 1;
// How often the -Embedding server looks whether it is still needed, and how long it waits for
// its first client.
constexpr UINT kIdleCheckMs = 50;
constexpr DWORD kFirstClientMs = 60000;

// Forwards to the simulation server's class factory and notes that a client came.
class NotingFactory final : public ComUnknown<NotingFactory, IClassFactory> {
 public:
  explicit NotingFactory(ComPtr<IClassFactory> inner)
      : ComUnknown(IID_IClassFactory), inner_(std::move(inner)) {}

  // Lives as long as its registration (RegisteredClass deletes it): COM's references do not
  // decide when it goes.
  void LastReferenceGone() {}

  // The inner factory keeps exceptions to itself (sim/com_boundary.h).
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    ++contacts_;
    return inner_->CreateInstance(outer, riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    ++contacts_;
    return inner_->LockServer(lock);
  }

  static int contacts() { return contacts_; }

 private:
  static int contacts_;
  ComPtr<IClassFactory> inner_;
};
int NotingFactory::contacts_ = 0;

// Refuses the calls of a busy period (sim/busy.h) before they reach the server, as a server
// busy with something else does: COM answers the caller SERVERCALL_RETRYLATER, and the caller's
// own message filter may retry. Only calls of the OPC interfaces count, as in process, where the
// methods refuse them.
class BusyFilter final : public ComUnknown<BusyFilter, IMessageFilter> {
 public:
  BusyFilter() : ComUnknown(IID_IMessageFilter) {}

  // Lives as long as the process: COM's references do not decide when it goes.
  void LastReferenceGone() {}

  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO call) override {
    const bool refused = call != nullptr && IsOpcInterface(call->iid) && sim::TakeBusyCall();
    sim::NoteFilterAnswer(refused);
    if (!refused) return SERVERCALL_ISHANDLED;
    sim::TraceLine("HandleInComingCall")
        .Interface(call->iid)
        .Number(call->wMethod)
        .Status(SERVERCALL_RETRYLATER)
        .Emit();
    return SERVERCALL_RETRYLATER;
  }
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) override { return -1; }
  DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override {
    return PENDINGMSG_WAITDEFPROCESS;
  }

 private:
  static bool IsOpcInterface(REFIID iid) {
    return iid == IID_IOPCServer || iid == IID_IOPCBrowseServerAddressSpace ||
           iid == IID_IOPCItemProperties;
  }
};

// Puts the busy filter in place for the apartment, and says so to the server.
void RegisterBusyFilter() {
  static BusyFilter filter;
  IMessageFilter* previous = nullptr;
  if (SUCCEEDED(CoRegisterMessageFilter(&filter, &previous))) sim::RefuseBusyCallsInMessageFilter();
  if (previous != nullptr) previous->Release();
}

// Wine's COM registers an interface with its RPC server while one stub of it exists in the process,
// and takes it away with its last stub: the final release of the last enumerator, say, waits in
// RpcServerUnregisterIf for the calls on that interface to complete. Under load that wait was seen
// to last for ever (both processes stuck: the client in the release's RemRelease, this server's
// main thread inside it in RpcServerUnregisterIf, no call on the interface left anywhere), the
// count of calls having reached zero beside the unregistration without waking it. A stub of each
// interface that the clients call, marshaled into a stream that no client reads, keeps every one
// of them registered for the process's life, so no release of a client's object unregisters one.
// The object behind those stubs is never called: nothing ever unmarshals the streams.
class RegistrationKeeper final
    : public StaticComUnknown<IOPCServer, IOPCBrowseServerAddressSpace, IOPCItemProperties,
                              IEnumString, IRunnableObject, IClassFactory> {
 public:
  RegistrationKeeper()
      : StaticComUnknown(IID_IOPCServer, nullptr, IID_IOPCBrowseServerAddressSpace,
                         IID_IOPCItemProperties, IID_IEnumString, IID_IRunnableObject,
                         IID_IClassFactory) {}

  HRESULT STDMETHODCALLTYPE AddGroup(LPCWSTR, BOOL, DWORD, DWORD, LONG*, FLOAT*, DWORD, DWORD*,
                                     DWORD*, REFIID, IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetErrorString(HRESULT, LCID, LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGroupByName(LPCWSTR, REFIID, IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetStatus(OPCSERVERSTATUS**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveGroup(DWORD, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateGroupEnumerator(OPCENUMSCOPE, REFIID, IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueryOrganization(OPCNAMESPACETYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ChangeBrowsePosition(OPCBROWSEDIRECTION, LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE BrowseOPCItemIDs(OPCBROWSETYPE, LPCWSTR, VARTYPE, DWORD,
                                             IEnumString**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetItemID(LPWSTR, LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BrowseAccessPaths(LPCWSTR, IEnumString**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryAvailableProperties(LPWSTR, DWORD*, DWORD**, LPWSTR**,
                                                     VARTYPE**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetItemProperties(LPWSTR, DWORD, DWORD*, VARIANT**,
                                              HRESULT**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE LookupItemIDs(LPWSTR, DWORD, DWORD*, LPWSTR**, HRESULT**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG, LPOLESTR*, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IEnumString**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Run(LPBINDCTX) override { return E_NOTIMPL; }
  BOOL STDMETHODCALLTYPE IsRunning() override { return FALSE; }
  HRESULT STDMETHODCALLTYPE LockRunning(BOOL, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return E_NOTIMPL; }
};

// The keeper's stubs for as long as the holder lives (from after CoInitialize to before
// CoUninitialize). A stub that cannot be made (no proxy/stub installed for the interface) is
// left out: the server serves as before.
class KeptRegistrations {
 public:
  KeptRegistrations() {
    static RegistrationKeeper keeper;
    static const IID* const kKept[] = {&IID_IUnknown,
                                       &IID_IClassFactory,
                                       &IID_IRunnableObject,
                                       &IID_IOPCServer,
                                       &IID_IOPCBrowseServerAddressSpace,
                                       &IID_IOPCItemProperties,
                                       &IID_IEnumString};
    for (const IID* iid : kKept) {
      ComPtr<IStream> stream;
      if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()))) continue;
      ComPtr<IUnknown> as;
      if (FAILED(keeper.QueryInterface(*iid, reinterpret_cast<void**>(as.Receive())))) continue;
      if (SUCCEEDED(CoMarshalInterface(stream.get(), *iid, as.get(), MSHCTX_LOCAL, nullptr,
                                       MSHLFLAGS_TABLESTRONG))) {
        streams_.push_back(std::move(stream));
      }
    }
  }
  KeptRegistrations(const KeptRegistrations&) = delete;
  KeptRegistrations& operator=(const KeptRegistrations&) = delete;
  ~KeptRegistrations() {
    for (ComPtr<IStream>& stream : streams_) {
      const LARGE_INTEGER start = {};
      if (SUCCEEDED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) {
        CoReleaseMarshalData(stream.get());
      }
    }
  }

 private:
  std::vector<ComPtr<IStream>> streams_;
};

// A class object registered with COM for as long as the holder lives.
class RegisteredClass {
 public:
  RegisteredClass() = default;
  RegisteredClass(const RegisteredClass&) = delete;
  RegisteredClass& operator=(const RegisteredClass&) = delete;
  ~RegisteredClass() { Revoke(); }

  HRESULT Register(REFCLSID clsid) {
    Revoke();
    std::string scenario;
    if (!ReadScenarioPath(clsid, &scenario)) return CLASS_E_CLASSNOTAVAILABLE;
    ComPtr<IClassFactory> inner;
    HRESULT status = sim::GetClassObject(clsid, scenario, IID_IClassFactory,
                                         reinterpret_cast<void**>(inner.Receive()));
    if (FAILED(status)) return status;
    factory_ = new NotingFactory(std::move(inner));
    status =
        CoRegisterClassObject(clsid, factory_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    if (FAILED(status)) Revoke();
    return status;
  }

  void Revoke() {
    if (cookie_ != 0) CoRevokeClassObject(cookie_);
    cookie_ = 0;
    delete factory_;
    factory_ = nullptr;
  }

  bool registered() const { return factory_ != nullptr; }

 private:
  NotingFactory* factory_ = nullptr;
  DWORD cookie_ = 0;
};

bool ArgumentIs(const char* argument, const char* name) {
  return (argument[0] == '/' || argument[0] == '-') && _stricmp(argument + 1, name) == 0;
}

// The command line LocalServer32 names: this EXE, quoted.
HRESULT RegisterServer() {
  const std::wstring exe = ModulePath();
  if (exe.empty()) return HRESULT_FROM_WIN32(GetLastError());
  return RegisterDemoClasses(kLocalServer, L"\"" + exe + L"\"", FolderOf(exe) + L"scenarios\\");
}

bool ParseClsid(const std::string& text, CLSID* clsid) {
  std::wstring wide(text.begin(), text.end());
  return SUCCEEDED(CLSIDFromString(wide.c_str(), clsid));
}

// Runs the apartment's message loop until WM_QUIT, handing command lines to `on_command` and
// timer ticks to `on_tick`.
template <class OnCommand, class OnTick>
void RunMessageLoop(OnCommand on_command, OnTick on_tick) {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == nullptr && message.message == kCommandMessage) {
      std::string* line = reinterpret_cast<std::string*>(message.lParam);
      on_command(*line);
      delete line;
      continue;
    }
    if (message.hwnd == nullptr && message.message == WM_TIMER) {
      on_tick();
      continue;
    }
    DispatchMessageW(&message);
  }
}

// -Embedding: serves the classes and ends when no client needs the process any more.
int ServeEmbedded(const std::vector<CLSID>& named) {
  std::vector<CLSID> classes = named;
  if (classes.empty()) {
    for (const DemoClass& demo : kDemoClasses) {
      CLSID clsid;
      if (SUCCEEDED(CLSIDFromString(demo.clsid, &clsid))) classes.push_back(clsid);
    }
  }
  std::vector<RegisteredClass> registered(classes.size());
  int factories = 0;
  for (std::size_t i = 0; i < classes.size(); ++i) {
    if (SUCCEEDED(registered[i].Register(classes[i]))) ++factories;
  }
  if (factories == 0) return 1;
  const DWORD started = GetTickCount();
  SetTimer(nullptr, 0, kIdleCheckMs, nullptr);
  RunMessageLoop(
      [](const std::string&) {},
      [&] {
        const bool contacted = NotingFactory::contacts() > 0;
        const bool idle = sim::LiveObjects() == 0 && sim::ModuleLocks() == factories;
        if ((contacted && idle) || (!contacted && GetTickCount() - started > kFirstClientMs)) {
          PostQuitMessage(0);
        }
      });
  return 0;
}

// Reads standard input line by line and posts each line to the main thread; WM_QUIT at its end.
DWORD WINAPI ReadCommands(void* main_thread) {
  const DWORD thread = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(main_thread));
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The case is over: a hung call that the main thread still serves answers now, and the
    // command after it.
    if (line == "end") sim::EndDelays();
    PostThreadMessageW(thread, kCommandMessage, 0,
                       reinterpret_cast<LPARAM>(new std::string(std::move(line))));
  }
  PostThreadMessageW(thread, WM_QUIT, 0, 0);
  return 0;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

void Answer(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Hex(HRESULT status) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(status));
  return text;
}

// -Control: one class at a time, as the commands on standard input say.
int ServeControlled() {
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, before any post
  std::freopen("NUL", "wb", stderr);
  RegisteredClass served;
  HANDLE reader = CreateThread(
      nullptr, 0, ReadCommands,
      reinterpret_cast<void*>(static_cast<std::uintptr_t>(GetCurrentThreadId())), 0, nullptr);
  if (reader == nullptr) return 1;
  RunMessageLoop(
      [&](const std::string& line) {
        const std::vector<std::string> fields = SplitTabs(line);
        if (fields[0] == "serve" && fields.size() == 4) {
          CLSID clsid;
          if (!ParseClsid(fields[1], &clsid)) return Answer("ok " + Hex(E_INVALIDARG));
          sim::SetTraceFile(fields[2]);
          std::freopen(fields[3].c_str(), "wb", stderr);
          sim::AllowDelays();
          return Answer("ok " + Hex(served.Register(clsid)));
        }
        if (fields[0] == "end") {
          served.Revoke();
          sim::FlushTrace();
          sim::SetTraceFile("");
          const std::string report = sim::UnreturnedReport();
          std::fputs(report.c_str(), stderr);
          std::freopen("NUL", "wb", stderr);
          return Answer("ok " + std::to_string(sim::LiveObjects()) + " " +
                        std::to_string(sim::UnreturnedBlocks()));
        }
        Answer("unknown command");
      },
      [] {});
  WaitForSingleObject(reader, INFINITE);
  CloseHandle(reader);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool embedding = false, control = false;
  std::vector<CLSID> classes;
  for (int i = 1; i < argc; ++i) {
    if (ArgumentIs(argv[i], "RegServer")) return FAILED(RegisterServer()) ? 1 : 0;
    if (ArgumentIs(argv[i], "UnregServer")) {
      return FAILED(UnregisterDemoClasses(kLocalServer)) ? 1 : 0;
    }
    CLSID clsid;
    if (ArgumentIs(argv[i], "Embedding")) {
      embedding = true;
    } else if (ArgumentIs(argv[i], "Control")) {
      control = true;
    } else if (ParseClsid(argv[i], &clsid)) {
      classes.push_back(clsid);
    }
  }
  if (!embedding && !control) {
    std::fputs("usage: tagsift_sim_local.exe /RegServer | /UnregServer | -Embedding | -Control\n",
               stderr);
    return 1;
  }
  if (FAILED(CoInitialize(nullptr))) return 1;
  RegisterBusyFilter();
  int status;
  {
    const KeptRegistrations kept;
    status = control ? ServeControlled() : ServeEmbedded(classes);
  }
  CoUninitialize();
  return status;
}
