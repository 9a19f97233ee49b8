// Helpers of the simulation server's unit tests: a server object made from JSON text, texts
// in both directions, and the call trace caught in a file.
#ifndef TAGSIFT_SIM_TEST_UTIL_H_
#define TAGSIFT_SIM_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "opc/opc_da.h"
#include "platform/com_ptr.h"
#include "platform/task_mem.h"
#include "sim/scenario_load.h"
#include "sim/server.h"
#include "sim/text.h"
#include "sim/trace.h"

namespace sim {

inline OleString ToOle(const char* utf8) { return Utf8ToOle(utf8); }

// UTF-8 of a UTF-16 text, for the texts of the tests (ASCII and Latin-1).
inline std::string ToUtf8(const OLECHAR* text) {
  if (text == nullptr) return "(null)";
  std::string out;
  for (; *text != 0; ++text) {
    const unsigned unit = static_cast<std::uint16_t>(*text);
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else {
      out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  return out;
}

inline std::shared_ptr<const Scenario> Parse(const std::string& json) {
  std::string error;
  std::shared_ptr<const Scenario> scenario = ParseScenario(json, &error);
  EXPECT_TRUE(scenario != nullptr) << error;
  return scenario;
}

// A server object for `json`, held by its browse interface.
inline ComPtr<IOPCBrowseServerAddressSpace> MakeServer(const std::string& json) {
  ComPtr<IOPCBrowseServerAddressSpace> browse;
  std::shared_ptr<const Scenario> scenario = Parse(json);
  if (scenario == nullptr) return browse;
  const HRESULT status =
      CreateServer(GUID_NULL, scenario, IID_IOPCBrowseServerAddressSpace, browse.ReceiveVoid());
  EXPECT_EQ(status, S_OK);
  return browse;
}

// Catches the trace lines written while it lives.
class TraceCapture {
 public:
  TraceCapture() {
    path_ = ::testing::TempDir() + "sim_trace_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    std::remove(path_.c_str());
    SetTraceFile(path_);
  }
  ~TraceCapture() {
    SetTraceFile("");
    std::remove(path_.c_str());
  }
  std::vector<std::string> Lines() {
    FlushTrace();
    std::ifstream file(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    std::remove(path_.c_str());
    return lines;
  }

 private:
  std::string path_;
};

// Every name an enumerator lists, freeing each.
inline std::vector<std::string> Names(IEnumString* enumerator) {
  std::vector<std::string> names;
  for (;;) {
    LPOLESTR name = nullptr;
    if (enumerator->Next(1, &name, nullptr) != S_OK) break;
    TaskMem<OLECHAR> held(name);
    names.push_back(ToUtf8(name));
  }
  return names;
}

inline std::vector<std::string> Browse(IOPCBrowseServerAddressSpace* browse, OPCBROWSETYPE type) {
  ComPtr<IEnumString> enumerator;
  const HRESULT status =
      browse->BrowseOPCItemIDs(type, OLESTR(""), VT_EMPTY, 0, enumerator.Receive());
  EXPECT_TRUE(SUCCEEDED(status));
  return enumerator ? Names(enumerator.get()) : std::vector<std::string>();
}

}  // namespace sim

#endif  // TAGSIFT_SIM_TEST_UTIL_H_
