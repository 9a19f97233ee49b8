// Prints what VariantChangeType(..., 0, VT_BSTR) makes of a table of values, one line per value:
//
//   label <TAB> status as 8 hex digits <TAB> destination type as 4 hex digits <TAB> text
//
// The same source builds against the system's oleaut32 on Windows (run under Wine, it is the
// reference) and against our substitute elsewhere; crosscheck.sh compares the two outputs. The
// text has every byte outside 0x20..0x7E escaped (\t, \xNN, \uXXXX for a UTF-16 unit above
// 0xFF, \\ for the backslash), so that a difference in whitespace or in a NUL shows. A null
// string is written as <null>; a destination that is not a string as "-".
//
// Every value is converted twice: into a separate destination (which holds the VT_I4 7 before,
// so that a failure shows whether it was touched) and in place. When the in-place result differs
// from the other, the line goes on with " | in place: " and that result.
//
//   coercion_table --memo
//
// instead renders every value as the export does, with and without its memo of converted
// texts, prints a line for each text that differs from the plain conversion's and a summary,
// and exits 1 when any differed.

#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/failure.h"
#include "export/value_rendering.h"
#include "platform/com.h"
#include "platform/com_object.h"

namespace {

struct Case {
  std::string label;
  std::function<void(VARIANT*)> make;  // fills an all-zero VT_EMPTY VARIANT
};

std::string Escaped(const OLECHAR* text, UINT length) {
  std::string out;
  char buffer[16];
  for (UINT i = 0; i < length; ++i) {
    unsigned unit = static_cast<std::uint16_t>(text[i]);
    if (unit == '\\') {
      out += "\\\\";
    } else if (unit == '\t') {
      out += "\\t";
    } else if (unit >= 0x20 && unit <= 0x7E) {
      out += static_cast<char>(unit);
    } else if (unit <= 0xFF) {
      std::snprintf(buffer, sizeof buffer, "\\x%02X", unit);
      out += buffer;
    } else {
      std::snprintf(buffer, sizeof buffer, "\\u%04X", unit);
      out += buffer;
    }
  }
  return out;
}

std::string Result(HRESULT status, const VARIANT& destination) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%08X\t%04X\t", static_cast<unsigned>(status),
                static_cast<unsigned>(destination.vt));
  std::string out = buffer;
  if (destination.vt != VT_BSTR) return out + "-";
  if (destination.bstrVal == nullptr) return out + "<null>";
  return out + Escaped(destination.bstrVal, SysStringLen(destination.bstrVal));
}

// VariantInit sets the type alone; the cases rely on zero data.
void Clean(VARIANT* value) {
  std::memset(value, 0, sizeof *value);
  VariantInit(value);
}

void Run(const Case& c) {
  VARIANT source, destination;
  Clean(&source);
  Clean(&destination);
  // A destination that holds a value shows whether a failed conversion touches it.
  destination.vt = VT_I4;
  destination.lVal = 7;
  c.make(&source);
  HRESULT status = VariantChangeType(&destination, &source, 0, VT_BSTR);
  std::string apart = Result(status, destination);
  VariantClear(&destination);
  VariantClear(&source);

  VARIANT value;
  Clean(&value);
  c.make(&value);
  status = VariantChangeType(&value, &value, 0, VT_BSTR);
  std::string inPlace = Result(status, value);
  VariantClear(&value);

  std::string line = c.label + "\t" + apart;
  if (inPlace != apart) line += " | in place: " + inPlace;
  std::printf("%s\n", line.c_str());
}

// The field text that the export makes of a converted value: the string up to its first NUL.
std::string FieldOf(const OLECHAR* text) {
  UINT length = 0;
  while (text[length] != 0) ++length;
  return Escaped(text, length);
}

// What the export converts of `value`: the value at the end of its references to VARIANTs. Null
// when it keeps the value from the conversion, an empty field: an object (which the conversion
// would call) and a DECIMAL that the conversion cannot read, however they are reached.
VARIANT* ExportConverts(VARIANT* value) {
  while (value->vt == (VT_VARIANT | VT_BYREF)) value = value->pvarVal;
  const VARTYPE base = value->vt & VT_TYPEMASK;
  if (base == VT_DISPATCH || base == VT_UNKNOWN || IsMalformedDecimal(*value)) return nullptr;
  return value;
}

// The export's rendering of every value (as property 102, an ordinary column) must give the text
// of the plain conversion of what it converts (in place, or apart for the value at the end of a
// reference), whether it converts the value itself, meets it the first time with the memo (which
// may know it from an earlier case of the same bytes) or a second time. One memo and one field
// buffer serve all cases, as they serve a whole export.
class MemoCheck {
 public:
  MemoCheck() : memo_(true) {}

  void Run(const Case& c) {
    VARIANT value, apart;
    Clean(&value);
    Clean(&apart);
    c.make(&value);
    VARIANT* converted = ExportConverts(&value);
    VARIANT* text = converted == &value ? &value : &apart;
    if (converted != nullptr) VariantChangeType(text, converted, 0, VT_BSTR);
    const std::string expected =
        text->vt == VT_BSTR && text->bstrVal != nullptr ? FieldOf(text->bstrVal) : "";
    VariantClear(&apart);
    VariantClear(&value);
    const char* const kWays[] = {"converted", "first sight", "second sight"};
    for (int way = 0; way < 3; ++way) {
      Clean(&value);
      c.make(&value);
      std::string text;
      try {
        text = FieldOf(PropertyValueText(102, S_OK, &value, &field_, way == 0 ? nullptr : &memo_));
      } catch (const Failure&) {
        text = "<failure>";
      }
      VariantClear(&value);
      if (text != expected) {
        std::printf("%s\t%s: \"%s\", the conversion: \"%s\"\n", c.label.c_str(), kWays[way],
                    text.c_str(), expected.c_str());
        ++differences_;
      }
    }
    ++values_;
  }

  // Prints the summary; true when every text agreed.
  bool Report() const {
    std::printf("field texts with and without the memo: %d values, %d differences\n", values_,
                differences_);
    return differences_ == 0;
  }

 private:
  CoercionMemo memo_;
  FieldText field_;
  int values_ = 0;
  int differences_ = 0;
};

// Values that the VT_BYREF cases point at; they outlive every case.
struct Pointees {
  CHAR i1 = -5;
  SHORT i2 = -300;
  LONG i4 = 123456;
  LONGLONG i8 = -1234567890123LL;
  BYTE ui1 = 200;
  USHORT ui2 = 60000;
  ULONG ui4 = 4000000000u;
  ULONGLONG ui8 = 18000000000000000000ull;
  INT intValue = -7;
  UINT uintValue = 7;
  FLOAT r4 = 2.5f;
  DOUBLE r8 = 1.0 / 3.0;
  CY cy = {};
  DATE date = 45000.5;
  VARIANT_BOOL boolValue = VARIANT_TRUE;
  DECIMAL decimal = {};
  SCODE error = 0x80020004;
  BSTR text = nullptr;
  BSTR nullText = nullptr;
  VARIANT inner = {};
  VARIANT innerText = {};
  VARIANT innerReference = {};
  VARIANT innerEmpty = {};
  VARIANT innerNull = {};
  VARIANT innerArray = {};
  IUnknown* unknown = nullptr;
  IDispatch* dispatch = nullptr;
  IDispatch* answering = nullptr;
  SAFEARRAY* array = nullptr;
  // Room for any value, all zero, for the sweep of VT_BYREF types.
  alignas(16) unsigned char zero[32] = {};
};
Pointees pointees;

// A minimal object that offers IUnknown and nothing else.
class PlainObject : public StaticComUnknown<IUnknown> {
 public:
  PlainObject() : StaticComUnknown(IID_IUnknown) {}
};
PlainObject plainObject;

// An object with a value property (the VT_I4 42, or another object), or one whose every call
// fails.
class ValueObject : public StaticComUnknown<IDispatch> {
 public:
  explicit ValueObject(bool answers, IDispatch* value = nullptr)
      : StaticComUnknown(IID_IDispatch), answers_(answers), value_(value) {}
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags,
                                   DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override {
    // What the caller asked, as the platform's own conversion asks it.
    struct Parameters {  // the layout of DISPPARAMS, which the substitute leaves undefined
      VARIANT* arguments;
      DISPID* namedIds;
      UINT count;
      UINT namedCount;
    };
    const Parameters* p = static_cast<const Parameters*>(static_cast<void*>(parameters));
    char buffer[160];
    std::snprintf(buffer, sizeof buffer,
                  "id %ld, %s identifier, locale %04lX, flags %u, %s, %s result, %s exception, "
                  "%s argument error",
                  static_cast<long>(id), riid == GUID_NULL ? "null" : "other",
                  static_cast<unsigned long>(locale), static_cast<unsigned>(flags),
                  p == nullptr                          ? "no parameters"
                  : p->count == 0 && p->namedCount == 0 ? "no arguments"
                                                        : "arguments",
                  result == nullptr ? "no" : "a", exception == nullptr ? "no" : "an",
                  argumentError == nullptr ? "no" : "an");
    lastCall = buffer;
    if (!answers_ || id != 0 || result == nullptr) return static_cast<HRESULT>(0x80020003);
    if (value_ != nullptr) {
      value_->AddRef();
      result->vt = VT_DISPATCH;
      result->pdispVal = value_;
      return S_OK;
    }
    result->vt = VT_I4;
    result->lVal = 42;
    return S_OK;
  }

 private:
  bool answers_;
  IDispatch* value_;

 public:
  std::string lastCall = "not called";
};
ValueObject answeringObject(true);
ValueObject failingObject(false);
ValueObject nestingObject(true, &answeringObject);

BSTR MakeText(const char16_t* text, UINT length) {
  std::vector<OLECHAR> units(text, text + length);
  return SysAllocStringLen(units.data(), length);
}

// A SAFEARRAY of one-byte elements holding `bytes`: one dimension, or two of which the first has
// two elements.
SAFEARRAY* ByteArray(VARTYPE type, const std::string& bytes, UINT dimensions, LONG lowerBound) {
  SAFEARRAYBOUND bounds[2];
  bounds[0].cElements = dimensions == 1 ? static_cast<ULONG>(bytes.size()) : 2;
  bounds[0].lLbound = lowerBound;
  bounds[1].cElements = static_cast<ULONG>(bytes.size() / 2);
  bounds[1].lLbound = lowerBound;
  SAFEARRAY* array = SafeArrayCreate(type, dimensions, bounds);
  void* data;
  SafeArrayAccessData(array, &data);
  std::memcpy(data, bytes.data(), bytes.size());
  SafeArrayUnaccessData(array);
  return array;
}

DECIMAL Decimal(std::uint32_t hi, std::uint64_t lo, BYTE scale, BYTE sign) {
  DECIMAL d;
  std::memset(&d, 0, sizeof d);
  d.Hi32 = hi;
  d.Lo64 = lo;
  d.scale = scale;
  d.sign = sign;
  return d;
}

// Cases of VT_R8 or VT_DATE (both a double) given by the bits of their values.
template <std::size_t N>
void AddDoubleBits(std::vector<Case>* cases, VARTYPE type, const char* prefix,
                   const std::uint64_t (&values)[N]) {
  for (std::uint64_t bits : values) {
    char label[48];
    std::snprintf(label, sizeof label, "%s bits %016" PRIX64, prefix, bits);
    cases->push_back({label, [type, bits](VARIANT* v) {
                        v->vt = type;
                        std::memcpy(&v->dblVal, &bits, sizeof bits);
                      }});
  }
}

void AddIntegers(std::vector<Case>* cases) {
  struct Signed {
    const char* label;
    VARTYPE type;
    std::int64_t value;
  };
  static const Signed kSigned[] = {
      {"I1 min", VT_I1, -128},
      {"I1 max", VT_I1, 127},
      {"I1 -1", VT_I1, -1},
      {"I2 min", VT_I2, -32768},
      {"I2 max", VT_I2, 32767},
      {"I2 0", VT_I2, 0},
      {"I4 min", VT_I4, INT32_MIN},
      {"I4 max", VT_I4, INT32_MAX},
      {"INT min", VT_INT, INT32_MIN},
      {"INT 42", VT_INT, 42},
      {"I8 min", VT_I8, INT64_MIN},
      {"I8 max", VT_I8, INT64_MAX},
      {"I8 -1", VT_I8, -1},
      // Where the digit count changes.
      {"I1 -10", VT_I1, -10},
      {"I2 -100", VT_I2, -100},
      {"I4 -999999999", VT_I4, -999999999},
      {"I4 -1000000000", VT_I4, -1000000000},
      {"I8 -10^18", VT_I8, -1000000000000000000LL},
  };
  for (const Signed& s : kSigned) {
    cases->push_back({s.label, [s](VARIANT* v) {
                        v->vt = s.type;
                        switch (s.type) {
                          case VT_I1:
                            v->cVal = static_cast<CHAR>(s.value);
                            break;
                          case VT_I2:
                            v->iVal = static_cast<SHORT>(s.value);
                            break;
                          case VT_I4:
                            v->lVal = static_cast<LONG>(s.value);
                            break;
                          case VT_INT:
                            v->intVal = static_cast<INT>(s.value);
                            break;
                          default:
                            v->llVal = s.value;
                            break;
                        }
                      }});
  }
  struct Unsigned {
    const char* label;
    VARTYPE type;
    std::uint64_t value;
  };
  static const Unsigned kUnsigned[] = {
      {"UI1 0", VT_UI1, 0},
      {"UI1 max", VT_UI1, 255},
      {"UI2 max", VT_UI2, 65535},
      {"UI4 max", VT_UI4, UINT32_MAX},
      {"UINT max", VT_UINT, UINT32_MAX},
      {"UI8 max", VT_UI8, UINT64_MAX},
      {"UI8 2^63", VT_UI8, 1ull << 63},
      {"UI1 9", VT_UI1, 9},
      {"UI1 10", VT_UI1, 10},
      {"UI2 99", VT_UI2, 99},
      {"UI2 100", VT_UI2, 100},
      {"UI8 10^19-1", VT_UI8, 9999999999999999999ull},
      {"UI8 10^19", VT_UI8, 10000000000000000000ull},
  };
  for (const Unsigned& u : kUnsigned) {
    cases->push_back({u.label, [u](VARIANT* v) {
                        v->vt = u.type;
                        switch (u.type) {
                          case VT_UI1:
                            v->bVal = static_cast<BYTE>(u.value);
                            break;
                          case VT_UI2:
                            v->uiVal = static_cast<USHORT>(u.value);
                            break;
                          case VT_UI4:
                            v->ulVal = static_cast<ULONG>(u.value);
                            break;
                          case VT_UINT:
                            v->uintVal = static_cast<UINT>(u.value);
                            break;
                          default:
                            v->ullVal = u.value;
                            break;
                        }
                      }});
  }
}

void AddReals(std::vector<Case>* cases) {
  struct Real {
    const char* label;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Real kDoubles[] = {
      {"0", 0.0},
      {"-0", -0.0},
      {"3.25", 3.25},
      {"-3.25", -3.25},
      {"1/3", 1.0 / 3.0},
      {"2/3", 2.0 / 3.0},
      {"0.1+0.2", 0.1 + 0.2},
      {"123.456", 123.456},
      {"100", 100.0},
      {"1e14", 1e14},
      {"1e15", 1e15},
      {"1e16", 1e16},
      {"1e20", 1e20},
      {"1e21", 1e21},
      {"1e100", 1e100},
      {"-1e300", -1e300},
      {"123456789012345", 123456789012345.0},
      {"1234567890123456", 1234567890123456.0},
      {"999999999999999.4", 999999999999999.4},
      {"999999999999999.9", 999999999999999.9},
      {"12345678901234567890", 12345678901234567890.0},
      {"0.1", 0.1},
      {"0.001", 0.001},
      {"0.0001", 0.0001},
      {"0.00001", 0.00001},
      {"0.000123456789", 0.000123456789},
      {"1.5e-7", 1.5e-7},
      {"-1e-100", -1e-100},
      {"0.99999999999999995", 0.99999999999999995},
      {"0.9999999999999995", 0.9999999999999995},
      {"9.5", 9.5},
      {"0.5", 0.5},
      {"2.5e-15", 2.5e-15},
      {"max", DBL_MAX},
      {"min normal", DBL_MIN},
      {"largest denormal", 2.2250738585072009e-308},
      {"smallest denormal", 4.9406564584124654e-324},
      {"inf", inf},
      {"-inf", -inf},
      {"nan", nan},
      {"-nan", -nan},
      // Whole numbers on either side of the switch to an exponent, and past the exact integers.
      {"-42", -42.0},
      {"999999999999999", 999999999999999.0},
      {"-999999999999999", -999999999999999.0},
      {"1e15+2", 1e15 + 2},
      {"2^53", 9007199254740992.0},
      {"12345678901234567", 12345678901234567.0},
      // A tie that carries into a new digit and so into an exponent.
      {"999999999999999.5", 999999999999999.5},
      {"-999999999999999.5", -999999999999999.5},
      {"99999999999999.95", 99999999999999.95},
      // Just below 10^-4: rounding up makes it positional again.
      {"0.000099999999999999995", 0.000099999999999999995},
      {"0.0000999999999999999", 0.0000999999999999999},
      {"0.00009999999999999", 0.00009999999999999},
  };
  // NaNs with payloads and either sign; then doubles that lie exactly on a tie of the 15th
  // significant digit, and some that lie a hair above or below one (found offline), for the
  // rounding rule of the digits.
  static const std::uint64_t kBits[] = {
      0x7FF0000000000001ull, 0x7FF8000000000001ull, 0xFFF8000000000001ull, 0xFFF0000000000001ull,
      0x41AE056C12840000ull, 0x41BE03FF74120000ull, 0x41E079E8AF438000ull, 0x41FC72E3B3FC4000ull,
      0x4206A557637EC000ull, 0x4206D410CB754000ull, 0x3AEE0FE7B19E09A4ull, 0x3FE5AABE52225800ull,
      0x3E41BE245860D779ull, 0x3F132BAABE14BED7ull, 0x3D24109353878684ull, 0x3F79A921B7006ECDull,
      0x3C7A8DF1AD7CD6CFull, 0x414C17818E778EF8ull, 0x3BE9988BCE61B30Dull, 0x3E56F83ABDD75DA5ull,
  };
  AddDoubleBits(cases, VT_R8, "R8", kBits);
  for (const Real& r : kDoubles) {
    cases->push_back({std::string("R8 ") + r.label, [r](VARIANT* v) {
                        v->vt = VT_R8;
                        v->dblVal = r.value;
                      }});
  }
  struct Single {
    const char* label;
    float value;
  };
  const float finf = std::numeric_limits<float>::infinity();
  const Single kSingles[] = {
      {"0", 0.0f},
      {"-0", -0.0f},
      {"1", 1.0f},
      {"0.1", 0.1f},
      {"1/3", 1.0f / 3.0f},
      {"-2.5", -2.5f},
      {"123456.7", 123456.7f},
      {"1234567", 1234567.0f},
      {"9999999", 9999999.0f},
      {"12345678", 12345678.0f},
      {"16777217", 16777217.0f},
      {"1e7", 1e7f},
      {"1e20", 1e20f},
      {"0.0001", 0.0001f},
      {"0.00001", 0.00001f},
      {"0.0001234567", 0.0001234567f},
      {"3.14159265", 3.14159265f},
      {"max", FLT_MAX},
      {"min normal", FLT_MIN},
      {"smallest denormal", 1.40129846e-45f},
      {"inf", finf},
      {"-inf", -finf},
      {"nan", std::numeric_limits<float>::quiet_NaN()},
      {"-nan", -std::numeric_limits<float>::quiet_NaN()},
      {"tie 1234567.5", 1234567.5f},
      {"tie 1234568.5", 1234568.5f},
      {"tie 123456.25", 123456.25f},
      {"tie 123456.75", 123456.75f},
      {"tie 12345.125", 12345.125f},
      {"tie 9999999.5", 9999999.5f},
      {"-9999999", -9999999.0f},
      {"2^24", 16777216.0f},
      {"8388607", 8388607.0f},
      {"0.00009999999", 0.00009999999f},
  };
  for (const Single& s : kSingles) {
    cases->push_back({std::string("R4 ") + s.label, [s](VARIANT* v) {
                        v->vt = VT_R4;
                        v->fltVal = s.value;
                      }});
  }
}

void AddCurrencyAndDecimals(std::vector<Case>* cases) {
  struct Currency {
    const char* label;
    std::int64_t units;
  };
  static const Currency kCurrency[] = {
      {"0", 0},
      {"1", 10000},
      {"1.5", 15000},
      {"12.3456", 123456},
      {"-12.3456", -123456},
      {"0.0001", 1},
      {"-0.0001", -1},
      {"100.1", 1001000},
      {"0.05", 500},
      {"-0.5", -5000},
      {"max", INT64_MAX},
      {"min", INT64_MIN},
  };
  for (const Currency& c : kCurrency) {
    cases->push_back({std::string("CY ") + c.label, [c](VARIANT* v) {
                        v->vt = VT_CY;
                        v->cyVal.int64 = c.units;
                      }});
  }
  struct Dec {
    const char* label;
    std::uint32_t hi;
    std::uint64_t lo;
    BYTE scale;
    BYTE sign;
  };
  static const Dec kDecimals[] = {
      {"0", 0, 0, 0, 0},
      {"1", 0, 1, 0, 0},
      {"-1", 0, 1, 0, DECIMAL_NEG},
      {"-0", 0, 0, 0, DECIMAL_NEG},
      {"0 scale 5", 0, 0, 5, 0},
      {"15 scale 1", 0, 15, 1, 0},
      {"150 scale 2", 0, 150, 2, 0},
      {"-150 scale 2", 0, 150, 2, DECIMAL_NEG},
      {"1 scale 28", 0, 1, 28, 0},
      {"-1 scale 28", 0, 1, 28, DECIMAL_NEG},
      {"123456789 scale 4", 0, 123456789, 4, 0},
      {"2^64", 1, 0, 0, 0},
      {"max", 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, 0, 0},
      {"-max", 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, 0, DECIMAL_NEG},
      {"max scale 28", 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, 28, 0},
      {"max scale 10", 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, 10, 0},
      {"1 scale 29", 0, 1, 29, 0},
      {"1 sign 0x01", 0, 1, 0, 0x01},
      {"1 sign 0x40", 0, 1, 0, 0x40},
      {"1 sign 0xFF", 0, 1, 0, 0xFF},
      {"1 scale 30", 0, 1, 30, 0},
      {"max scale 29", 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, 29, 0},
  };
  for (const Dec& d : kDecimals) {
    cases->push_back({std::string("DECIMAL ") + d.label, [d](VARIANT* v) {
                        v->decVal = Decimal(d.hi, d.lo, d.scale, d.sign);
                        v->vt = VT_DECIMAL;
                      }});
  }
}

void AddDates(std::vector<Case>* cases) {
  struct Date {
    const char* label;
    double value;
  };
  const double second = 1.0 / 86400.0;
  const Date kDates[] = {
      {"0", 0.0},
      {"-0", -0.0},
      {"0.75", 0.75},
      {"0.5", 0.5},
      {"1", 1.0},
      {"2", 2.0},
      {"1.5", 1.5},
      {"45000", 45000.0},
      {"45000.5", 45000.5},
      {"2026-12-18 09:15", 46374.0 + 9.25 / 24.0},
      {"2026-12-18 13:05:07", 46374.0 + (13 * 3600 + 5 * 60 + 7) * second},
      {"2000-01-01", 36526.0},
      {"1900-01-01", 2.0},
      {"1900-02-28", 60.0},
      {"1900-03-01", 61.0},
      {"1800-06-15 noon", -36357.5},
      {"2100-01-01", 73051.0},
      {"2100-02-28", 73109.0},
      {"2100-03-01", 73110.0},
      {"9999-12-31", 2958465.0},
      {"9999-12-31 23:59:59", 2958465.0 + 86399 * second},
      {"after 9999-12-31", 2958466.0},
      {"0100-01-01", -657434.0},
      {"before 0100-01-01", -657435.0},
      {"0100-01-01 time", -657434.75},
      {"-1", -1.0},
      {"-1.25", -1.25},
      {"-1.75", -1.75},
      {"-0.5", -0.5},
      {"-0.25", -0.25},
      {"-2.5", -2.5},
      {"-36522 (1800-01-01)", -36522.0},
      {"midday + 0.4 s", 0.5 + 0.4 * second},
      {"midday + 0.5 s", 0.5 + 0.5 * second},
      {"midday + 0.6 s", 0.5 + 0.6 * second},
      {"midday - 0.4 s", 0.5 - 0.4 * second},
      {"day 1 + 0.5 s", 1.0 + 0.5 * second},
      {"day 1 - 0.4 s", 1.0 - 0.4 * second},
      {"day 1 - 0.6 s", 1.0 - 0.6 * second},
      {"45000.9999999", 45000.9999999},
      {"45000.99999999", 45000.99999999},
      {"-1.9999999", -1.9999999},
      {"-1.99999999", -1.99999999},
      {"0.99999999", 0.99999999},
      {"1 second", second},
      {"45000 + 0.1 s", 45000.0 + 0.1 * second},
      {"1e-10", 1e-10},
      {"-1e-10", -1e-10},
      {"-0.99999999", -0.99999999},
      {"-657434.99999999", -657434.99999999},
      {"-657435.4", -657435.4},
      {"2958465.99999999", 2958465.99999999},
      {"2958466.4", 2958466.4},
      {"1e300", 1e300},
      {"-inf", -std::numeric_limits<double>::infinity()},
      {"23:59:59", 86399 * second},
      {"nan", std::numeric_limits<double>::quiet_NaN()},
      {"inf", std::numeric_limits<double>::infinity()},
  };
  // The double nearest to a half second and its two neighbours, for a few days (found offline):
  // how the time of day is rounded to the second, to the last bit.
  static const std::uint64_t kHalfSeconds[] = {
      0x40F1D5BFFFF9EE8Dull,
      0x40F1D5BFFFF9EE8Eull,
      0x40F1D5BFFFF9EE8Full,
      0x40F1D5BAF795CEB1ull,
      0x40F1D5BAF795CEB2ull,
      0x40F1D5BAF795CEB3ull,
      0xBFF47B6CD8EFB11Eull,
      0xBFF47B6CD8EFB11Dull,
      0xBFF47B6CD8EFB11Cull,
      0x40F1D5BF49EE8DD7ull,
      0x40F1D5BF49EE8DD8ull,
      0x40F1D5BF49EE8DD9ull,
      0x40E5F90491AED6A8ull,
      0x40E5F90491AED6A9ull,
      0x40E5F90491AED6AAull,
      0x40F1D5B75D4629B7ull,
      0x40F1D5B75D4629B8ull,
      0x40F1D5B75D4629B9ull,
      0x40E5F90466D3A06Cull,
      0x40E5F90466D3A06Dull,
      0x40E5F90466D3A06Eull,
      0x3FECE7DEA00C22E3ull,
      0x3FECE7DEA00C22E4ull,
      0x3FECE7DEA00C22E5ull,
      // Within a few bits of 0.864 microseconds short of a half second, where the platform's
      // rounding turns: these tell its way of computing from simpler ones.
      0xBFFFD39A5BC72EB4ull,
      0x40077FD27D277A87ull,
      0x3F80827716085EF4ull,
      0xBFFA122222217236ull,
      0x3FD50AE7591D7CFEull,
      0x40019ADE3EF4A86Bull,
      0x40E5F9010C16C16Bull,
  };
  AddDoubleBits(cases, VT_DATE, "DATE", kHalfSeconds);
  for (const Date& d : kDates) {
    cases->push_back({std::string("DATE ") + d.label, [d](VARIANT* v) {
                        v->vt = VT_DATE;
                        v->date = d.value;
                      }});
  }
}

void AddOthers(std::vector<Case>* cases) {
  static const SHORT kBools[] = {-1, 0, 1, 2, 0x7FFF, -2};
  for (SHORT b : kBools) {
    cases->push_back({"BOOL " + std::to_string(b), [b](VARIANT* v) {
                        v->vt = VT_BOOL;
                        v->boolVal = b;
                      }});
  }
  cases->push_back({"EMPTY", [](VARIANT*) {}});
  cases->push_back({"NULL", [](VARIANT* v) { v->vt = VT_NULL; }});
  cases->push_back({"ERROR 0", [](VARIANT* v) {
                      v->vt = VT_ERROR;
                      v->scode = 0;
                    }});
  cases->push_back({"ERROR param not found", [](VARIANT* v) {
                      v->vt = VT_ERROR;
                      v->scode = static_cast<SCODE>(0x80020004);
                    }});
  cases->push_back({"UNKNOWN null", [](VARIANT* v) { v->vt = VT_UNKNOWN; }});
  cases->push_back({"UNKNOWN object", [](VARIANT* v) {
                      v->vt = VT_UNKNOWN;
                      v->punkVal = &plainObject;
                      plainObject.AddRef();
                    }});
  cases->push_back({"DISPATCH null", [](VARIANT* v) { v->vt = VT_DISPATCH; }});
  cases->push_back({"DISPATCH with a value", [](VARIANT* v) {
                      v->vt = VT_DISPATCH;
                      v->pdispVal = &answeringObject;
                      answeringObject.AddRef();
                    }});
  cases->push_back({"UNKNOWN that offers IDispatch", [](VARIANT* v) {
                      v->vt = VT_UNKNOWN;
                      v->punkVal = &answeringObject;
                      answeringObject.AddRef();
                    }});
  cases->push_back({"DISPATCH whose value is an object", [](VARIANT* v) {
                      v->vt = VT_DISPATCH;
                      v->pdispVal = &nestingObject;
                      nestingObject.AddRef();
                    }});
  cases->push_back({"DISPATCH without a value", [](VARIANT* v) {
                      v->vt = VT_DISPATCH;
                      v->pdispVal = &failingObject;
                      failingObject.AddRef();
                    }});

  struct Text {
    const char* label;
    const char16_t* text;
    UINT length;
  };
  static const Text kTexts[] = {
      {"empty", u"", 0},
      {"hello", u"hello", 5},
      {"tab and line feed", u"a\tb\nc\r", 6},
      {"inner NUL", u"ab\0cd", 5},
      {"latin-1 and euro", u"\u00e9\u20ac", 2},
      {"backslash", u"a\\b", 3},
  };
  for (const Text& t : kTexts) {
    cases->push_back({std::string("BSTR ") + t.label, [t](VARIANT* v) {
                        v->vt = VT_BSTR;
                        v->bstrVal = MakeText(t.text, t.length);
                      }});
  }
  cases->push_back({"BSTR null", [](VARIANT* v) { v->vt = VT_BSTR; }});

  cases->push_back({"ARRAY UI1 abc", [](VARIANT* v) {
                      v->vt = VT_ARRAY | VT_UI1;
                      v->parray = ByteArray(VT_UI1, "abc", 1, 0);
                    }});
  cases->push_back({"ARRAY UI1 empty", [](VARIANT* v) {
                      v->vt = VT_ARRAY | VT_UI1;
                      v->parray = SafeArrayCreateVector(VT_UI1, 0, 0);
                    }});
  cases->push_back({"ARRAY I4", [](VARIANT* v) {
                      v->vt = VT_ARRAY | VT_I4;
                      v->parray = SafeArrayCreateVector(VT_I4, 0, 2);
                    }});
  cases->push_back({"ARRAY BSTR", [](VARIANT* v) {
                      v->vt = VT_ARRAY | VT_BSTR;
                      v->parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
                    }});
  cases->push_back({"ARRAY VARIANT", [](VARIANT* v) {
                      v->vt = VT_ARRAY | VT_VARIANT;
                      v->parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
                    }});
  cases->push_back({"ARRAY I4 null", [](VARIANT* v) { v->vt = VT_ARRAY | VT_I4; }});
  cases->push_back({"ARRAY UI1 null", [](VARIANT* v) { v->vt = VT_ARRAY | VT_UI1; }});
  cases->push_back({"ARRAY UI1 lower bound 1", [](VARIANT* v) {
                      v->vt = VT_ARRAY | VT_UI1;
                      v->parray = ByteArray(VT_UI1, "abcd", 1, 1);
                    }});
  cases->push_back({"ARRAY UI1 two dimensions", [](VARIANT* v) {
                      v->vt = VT_ARRAY | VT_UI1;
                      v->parray = ByteArray(VT_UI1, "abcd", 2, 0);
                    }});
  cases->push_back({"ARRAY I1 abcd", [](VARIANT* v) {
                      v->vt = VT_ARRAY | VT_I1;
                      v->parray = ByteArray(VT_I1, "abcd", 1, 0);
                    }});
  cases->push_back({"ARRAY UI1 with NUL", [](VARIANT* v) {
                      v->vt = VT_ARRAY | VT_UI1;
                      v->parray = ByteArray(VT_UI1, std::string("a\0b\0", 4), 1, 0);
                    }});
}

void AddByReference(std::vector<Case>* cases) {
  Pointees& p = pointees;
  p.cy.int64 = -123456;
  p.decimal = Decimal(0, 150, 2, DECIMAL_NEG);
  p.text = SysAllocString(OLESTR("by reference"));
  p.inner.vt = VT_I4;
  p.inner.lVal = 42;
  p.innerText.vt = VT_BSTR;
  p.innerText.bstrVal = SysAllocString(OLESTR("inner"));
  p.unknown = &plainObject;
  p.answering = &answeringObject;
  p.innerReference.vt = VT_BYREF | VT_VARIANT;
  p.innerReference.pvarVal = &p.inner;
  p.innerNull.vt = VT_NULL;
  p.array = ByteArray(VT_UI1, "abcd", 1, 0);
  p.innerArray.vt = VT_ARRAY | VT_UI1;
  p.innerArray.parray = ByteArray(VT_UI1, "wxyz", 1, 0);
  struct Reference {
    const char* label;
    VARTYPE type;
    void* target;
  };
  const Reference kReferences[] = {
      {"I1", VT_I1, &p.i1},
      {"I2", VT_I2, &p.i2},
      {"I4", VT_I4, &p.i4},
      {"I8", VT_I8, &p.i8},
      {"UI1", VT_UI1, &p.ui1},
      {"UI2", VT_UI2, &p.ui2},
      {"UI4", VT_UI4, &p.ui4},
      {"UI8", VT_UI8, &p.ui8},
      {"INT", VT_INT, &p.intValue},
      {"UINT", VT_UINT, &p.uintValue},
      {"R4", VT_R4, &p.r4},
      {"R8", VT_R8, &p.r8},
      {"CY", VT_CY, &p.cy},
      {"DATE", VT_DATE, &p.date},
      {"BOOL", VT_BOOL, &p.boolValue},
      {"DECIMAL", VT_DECIMAL, &p.decimal},
      {"ERROR", VT_ERROR, &p.error},
      {"BSTR", VT_BSTR, &p.text},
      {"BSTR null", VT_BSTR, &p.nullText},
      {"VARIANT I4", VT_VARIANT, &p.inner},
      {"VARIANT BSTR", VT_VARIANT, &p.innerText},
      {"VARIANT BYREF VARIANT I4", VT_VARIANT, &p.innerReference},
      {"VARIANT EMPTY", VT_VARIANT, &p.innerEmpty},
      {"VARIANT NULL", VT_VARIANT, &p.innerNull},
      {"VARIANT ARRAY UI1", VT_VARIANT, &p.innerArray},
      {"ARRAY UI1", VT_ARRAY | VT_UI1, &p.array},
      {"UNKNOWN object", VT_UNKNOWN, &p.unknown},
      {"DISPATCH null", VT_DISPATCH, &p.dispatch},
      {"DISPATCH with a value", VT_DISPATCH, &p.answering},
      {"EMPTY", VT_EMPTY, &p.i4},
      {"NULL", VT_NULL, &p.i4},
  };
  for (const Reference& r : kReferences) {
    cases->push_back({std::string("BYREF ") + r.label, [r](VARIANT* v) {
                        v->vt = VT_BYREF | r.type;
                        v->byref = r.target;
                      }});
  }
}

// A fixed series of pseudo-random numbers (xorshift64), the same on every platform.
class Series {
 public:
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Many values spread over every magnitude, for the digit rounding of reals and the second
// rounding of times, where a table written by hand would only hit the cases thought of. Every
// value is made from integers alone: floating-point arithmetic differs between the platforms
// (x87 on 32-bit Windows, the libraries' pow), and the inputs must be the same bits everywhere.
void AddSeries(std::vector<Case>* cases) {
  Series series;
  for (int i = 0; i < 400; ++i) {
    // Binary exponents from 2^-100 to 2^+100, any mantissa, every seventh value negative.
    std::uint64_t exponent = 1023 - 100 + static_cast<std::uint64_t>(i % 201);
    std::uint64_t bits = (exponent << 52) | (series.Next() >> 12);
    if (i % 7 == 0) bits |= 1ull << 63;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    char label[48];
    std::snprintf(label, sizeof label, "R8 series %d", i);
    cases->push_back({label, [value](VARIANT* v) {
                        v->vt = VT_R8;
                        v->dblVal = value;
                      }});
  }
  for (int i = 0; i < 200; ++i) {
    std::uint32_t exponent = 127 - 60 + static_cast<std::uint32_t>(i % 121);
    std::uint32_t bits = (exponent << 23) | static_cast<std::uint32_t>(series.Next() >> 41);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    char label[48];
    std::snprintf(label, sizeof label, "R4 series %d", i);
    cases->push_back({label, [value](VARIANT* v) {
                        v->vt = VT_R4;
                        v->fltVal = value;
                      }});
  }
  // Dates are a whole day and a fraction of 2^30 parts, both exact in a double. Every third
  // time lies within a few parts of a half second, on either side.
  constexpr std::int64_t kParts = 1 << 30;
  for (int i = 0; i < 300; ++i) {
    std::int64_t day = static_cast<std::int64_t>(series.Next() % 200000) - 60000;
    std::int64_t part = static_cast<std::int64_t>(series.Next() % kParts);
    if (i % 3 == 0) {
      std::int64_t halfSeconds = 2 * (part * 86400 / kParts) + 1;
      part = halfSeconds * kParts / (2 * 86400) + static_cast<std::int64_t>(series.Next() % 9) - 4;
    }
    double value = static_cast<double>(day) +
                   (day < 0 ? -1.0 : 1.0) * static_cast<double>(part) / static_cast<double>(kParts);
    char label[48];
    std::snprintf(label, sizeof label, "DATE series %d", i);
    cases->push_back({label, [value](VARIANT* v) {
                        v->vt = VT_DATE;
                        v->date = value;
                      }});
  }
  for (int i = 0; i < 50; ++i) {
    std::int64_t units = static_cast<std::int64_t>(series.Next()) >> (i % 60);
    char label[48];
    std::snprintf(label, sizeof label, "CY series %d", i);
    cases->push_back({label, [units](VARIANT* v) {
                        v->vt = VT_CY;
                        v->cyVal.int64 = units;
                      }});
  }
  for (int i = 0; i < 58; ++i) {
    DECIMAL d =
        Decimal(static_cast<std::uint32_t>(series.Next() >> (32 + i % 32)),
                series.Next() >> (i % 64), static_cast<BYTE>(i % 29), i % 2 == 0 ? 0 : DECIMAL_NEG);
    char label[48];
    std::snprintf(label, sizeof label, "DECIMAL series %d", i);
    cases->push_back({label, [d](VARIANT* v) {
                        v->decVal = d;
                        v->vt = VT_DECIMAL;
                      }});
  }
}

// Every type number with all-zero data, for the statuses of the types that cannot become text.
// Types whose data is a pointer are left out where a null pointer would be followed.
void AddTypeSweep(std::vector<Case>* cases) {
  std::vector<VARTYPE> types;
  for (VARTYPE t = 0; t <= 80; ++t) types.push_back(t);
  for (VARTYPE t : {0x0FFE, 0x0FFF, 0x1003, 0x8003, 0xFFFF}) types.push_back(t);
  for (VARTYPE t : types) {
    char label[32];
    std::snprintf(label, sizeof label, "type %04X zero", static_cast<unsigned>(t));
    cases->push_back({label, [t](VARIANT* v) { v->vt = t; }});
  }
  for (VARTYPE t : types) {
    if (t & VT_BYREF) continue;
    char label[40];
    std::snprintf(label, sizeof label, "type BYREF %04X zero", static_cast<unsigned>(t));
    cases->push_back({label, [t](VARIANT* v) {
                        v->vt = VT_BYREF | t;
                        v->byref = pointees.zero;
                      }});
  }
  for (VARTYPE t : types) {
    if (t & VT_ARRAY) continue;
    char label[40];
    std::snprintf(label, sizeof label, "type ARRAY %04X null", static_cast<unsigned>(t));
    cases->push_back({label, [t](VARIANT* v) { v->vt = VT_ARRAY | t; }});
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool memo = argc > 1 && std::strcmp(argv[1], "--memo") == 0;
  std::vector<Case> cases;
  AddIntegers(&cases);
  AddReals(&cases);
  AddCurrencyAndDecimals(&cases);
  AddDates(&cases);
  AddOthers(&cases);
  AddByReference(&cases);
  AddTypeSweep(&cases);
  AddSeries(&cases);
  int status = 0;
  if (memo) {
    MemoCheck check;
    for (const Case& c : cases) check.Run(c);
    status = check.Report() ? 0 : 1;
  } else {
    for (const Case& c : cases) Run(c);
    std::printf("DISPATCH call\t%s\n", answeringObject.lastCall.c_str());
  }
  SysFreeString(pointees.text);
  VariantClear(&pointees.innerText);
  VariantClear(&pointees.innerArray);
  SafeArrayDestroy(pointees.array);
  return status;
}
