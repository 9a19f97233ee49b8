// What the platform's conversion of a value to text costs, per value type: the time of one
// VariantChangeType(..., 0, VT_BSTR) in place and the VariantClear that frees its string, as the
// export makes them for a value it has not seen before. Built natively it measures our
// substitute, built for Windows the system's oleaut32 (under Wine, Wine's).
//
//   conversion_cost [count]   microseconds per value (default 200000 values a type, distinct)
//
// The figures are printed, never judged: this is not a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/com.h"

namespace {

struct Type {
  const char* name;
  VARTYPE vt;
};

constexpr Type kTypes[] = {{"R8", VT_R8},     {"R4", VT_R4},          {"I4", VT_I4},
                           {"I8", VT_I8},     {"BOOL", VT_BOOL},      {"CY", VT_CY},
                           {"DATE", VT_DATE}, {"DECIMAL", VT_DECIMAL}};

// The value number `i` of a type: distinct for every i (BOOL aside), as in the generated space.
VARIANT Value(VARTYPE vt, long i) {
  VARIANT value;
  std::memset(&value, 0, sizeof value);  // a DECIMAL fills the whole of it
  switch (vt) {
    case VT_R8:
      value.dblVal = static_cast<double>(i) + 0.25;
      break;
    case VT_R4:
      value.fltVal = static_cast<float>(i % 4000000) + 0.25f;
      break;
    case VT_I4:
      value.lVal = i;
      break;
    case VT_I8:
      value.llVal = static_cast<LONGLONG>(i) * 1000003;
      break;
    case VT_BOOL:
      value.boolVal = i % 2 != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_CY:
      value.cyVal.int64 = static_cast<LONGLONG>(i) * 10000 + 5000;
      break;
    case VT_DATE:
      value.date = 45000.0 + static_cast<double>(i) / 1440.0;
      break;
    case VT_DECIMAL:
      value.decVal.Lo64 = static_cast<ULONGLONG>(i) * 7 + 1;
      value.decVal.scale = 2;
      break;
  }
  value.vt = vt;
  return value;
}

void Convert(VARTYPE vt, long i) {
  VARIANT value = Value(vt, i);
  VariantChangeType(&value, &value, 0, VT_BSTR);
  VariantClear(&value);
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 200000;
  if (count <= 0 || FAILED(CoInitialize(nullptr))) return 1;
  std::printf("%-8s %s\n", "type", "us/value");
  for (const Type& type : kTypes) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) Convert(type.vt, i);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%-8s %.3f\n", type.name, took.count() / static_cast<double>(count) * 1e6);
  }
  CoUninitialize();
  return 0;
}
