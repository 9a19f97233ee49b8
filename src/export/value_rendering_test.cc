#include "export/value_rendering.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <new>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "base/failure.h"
#include "opc/opc_da.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/posix/testdata/counted_dispatch.h"

// While set, the program's nothrow array allocations fail, as they would with memory exhausted.
// Only the memo of converted texts makes one.
bool gRefuseNothrowArrays = false;

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (gRefuseNothrowArrays) return nullptr;
  try {
    return ::operator new[](size);  // so that the usual operator delete[] frees it
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

std::string NameOf(VARTYPE vt) {
  char buffer[kVarTypeNameSize];
  VarTypeName(vt, buffer);
  return buffer;
}

struct NameCase {
  unsigned vt;
  const char* name;
};

// Every name is a field of the table. The toolchain's own VARENUM (mingw-w64's wtypes.h, where the
// build found it) is the record of the names, independent of ours: each base type and flag it
// names is written with that name and number, but for the two masks, the reserved bit that the
// name leaves out and the pointer-sized aliases 37 and 38, which the table writes as numbers.
TEST(VarTypeNameTest, TheToolchainHeadersNamesAndNumbers) {
  const std::string path = TAGSIFT_TOOLCHAIN_WTYPES_H;
  if (path.empty()) GTEST_SKIP() << "no mingw-w64 wtypes.h was found when the build was set up";
  std::ifstream header(path);
  ASSERT_TRUE(header) << path;
  const std::set<std::string> not_written = {"VT_TYPEMASK", "VT_ILLEGALMASKED", "VT_RESERVED",
                                             "VT_INT_PTR", "VT_UINT_PTR"};
  const std::regex enumerator(R"(^\s*(VT_\w+) = (0x[0-9a-fA-F]+|[0-9]+),?\s*$)");
  std::set<std::string> seen;
  for (std::string line; std::getline(header, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, enumerator)) continue;
    const std::string name = match[1];
    const auto vt = static_cast<VARTYPE>(std::stoul(match[2], nullptr, 0));
    if (!seen.insert(name).second || not_written.count(name) != 0) continue;
    if (vt == VT_VECTOR || vt == VT_ARRAY || vt == VT_BYREF) {
      EXPECT_EQ(NameOf(VT_I2 | vt), "VT_I2 | " + name);
    } else {
      EXPECT_EQ(NameOf(vt), name) << vt;
    }
  }
  for (const char* name : {"VT_EMPTY", "VT_VERSIONED_STREAM", "VT_BSTR_BLOB", "VT_BYREF"}) {
    EXPECT_EQ(seen.count(name), 1u) << name << " not found in " << path;
  }
}

// The numbers without a name, beside a run of named base types or beyond the last, are written
// as such: no header spells them.
TEST(VarTypeNameTest, TheNumbersBesideTheNamedBaseTypes) {
  const NameCase cases[] = {
      {15, "VT_15"}, {32, "VT_32"}, {35, "VT_35"}, {37, "VT_37"},
      {38, "VT_38"}, {63, "VT_63"}, {74, "VT_74"}, {4094, "VT_4094"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(NameOf(static_cast<VARTYPE>(c.vt)), c.name) << c.vt;
}

TEST(VarTypeNameTest, FlagsAreAppendedInOrder) {
  const NameCase cases[] = {
      {0x2005, "VT_R8 | VT_ARRAY"},
      {0x1011, "VT_UI1 | VT_VECTOR"},
      {0x4008, "VT_BSTR | VT_BYREF"},
      {0x6003, "VT_I4 | VT_ARRAY | VT_BYREF"},
      {0x7008, "VT_BSTR | VT_VECTOR | VT_ARRAY | VT_BYREF"},
      {0x8003, "VT_I4"},
      {0x9003, "VT_I4 | VT_VECTOR"},
      {0x1FFF, "VT_BSTR_BLOB | VT_VECTOR"},
      {0x200F, "VT_15 | VT_ARRAY"},
      // The longest name there is.
      {0xFFFE, "VT_4094 | VT_VECTOR | VT_ARRAY | VT_BYREF"},
      {0x7FFF, "VT_BSTR_BLOB | VT_VECTOR | VT_ARRAY | VT_BYREF"},
      {0xFFFF, "VT_ILLEGAL"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(NameOf(static_cast<VARTYPE>(c.vt)), c.name) << c.vt;
}

// One value as a server hands it back; cleared like the export clears its array.
class Value {
 public:
  Value() { VariantInit(&variant_); }
  ~Value() { VariantClear(&variant_); }
  VARIANT* get() { return &variant_; }
  VARIANT* operator->() { return &variant_; }

  static Value Data(VARTYPE vt, std::uint64_t data) {
    Value value;
    value->vt = vt;
    value->ullVal = data;
    return value;
  }
  static Value Text(const OleString& text) {
    Value value;
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return value;
  }
  Value(Value&& other) : variant_(other.variant_) { VariantInit(&other.variant_); }

 private:
  VARIANT variant_;
};

OleString Rendered(DWORD property_id, HRESULT status, Value value) {
  FieldText field;
  return PropertyValueText(property_id, status, value.get(), &field);
}

TEST(PropertyValueTextTest, DataTypeIsTheNameOfTheFirstTwoDataBytes) {
  struct Case {
    const char* what;
    Value value;
    const OLECHAR* text;
  };
  Case cases[] = {
      {"VT_I2 8", Value::Data(VT_I2, 8), OLESTR("VT_BSTR")},
      {"VT_I2 -1", Value::Data(VT_I2, 0xFFFF), OLESTR("VT_ILLEGAL")},
      {"VT_I2 with flags", Value::Data(VT_I2, 0x2005), OLESTR("VT_R8 | VT_ARRAY")},
      {"VT_I4 3 is read by its low bytes", Value::Data(VT_I4, 0x00010003), OLESTR("VT_I4")},
      {"VT_UI8", Value::Data(VT_UI8, 0xFFFFFFFF00000005), OLESTR("VT_R8")},
      {"VT_UI1 reads its neighbour byte", Value::Data(VT_UI1, 0x1011),
       OLESTR("VT_UI1 | VT_VECTOR")},
      {"VT_EMPTY", Value::Data(VT_EMPTY, 0), OLESTR("VT_EMPTY")},
      {"VT_INT", Value::Data(VT_INT, 11), OLESTR("VT_BOOL")},
      {"VT_UINT", Value::Data(VT_UINT, 5), OLESTR("VT_R8")},
      // Their data bytes belong to a pointer or a floating-point number.
      {"VT_R8", Value::Data(VT_R8, 0x4014000000000000), OLESTR("")},
      {"VT_R4", Value::Data(VT_R4, 0x40A00000), OLESTR("")},
      {"VT_BSTR", Value::Text(OLESTR("VT_I4")), OLESTR("")},
      {"VT_I2 by reference", Value::Data(VT_I2 | VT_BYREF, 0), OLESTR("")},
      {"VT_BOOL", Value::Data(VT_BOOL, 0xFFFF), OLESTR("")},
  };
  for (Case& c : cases) {
    EXPECT_EQ(Rendered(1, S_OK, std::move(c.value)), c.text) << c.what;
  }
}

TEST(PropertyValueTextTest, NegativeStatusGivesEmptyFieldWhateverTheValue) {
  EXPECT_EQ(Rendered(1, E_FAIL, Value::Data(VT_I2, 5)), OLESTR(""));
  EXPECT_EQ(Rendered(100, OPC_E_INVALID_PID, Value::Text(OLESTR("m"))), OLESTR(""));
  EXPECT_EQ(Rendered(102, static_cast<HRESULT>(0x80000000u), Value::Data(VT_I4, 1)), OLESTR(""));
}

TEST(PropertyValueTextTest, OtherPropertiesAreTheirValueAsText) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 2);
  ASSERT_NE(array, nullptr);
  Value array_value;
  array_value->vt = VT_ARRAY | VT_I4;
  array_value->parray = array;
  const OLECHAR with_nul[] = {'a', 'b', 0, 'c'};
  struct Case {
    const char* what;
    HRESULT status;
    Value value;
    const OLECHAR* text;
  };
  Case cases[] = {
      {"a string", S_OK, Value::Text(OLESTR("Reactor inlet")), OLESTR("Reactor inlet")},
      {"S_FALSE is a success", S_FALSE, Value::Text(OLESTR("m")), OLESTR("m")},
      {"any non-negative status", 0x7FFFFFFF, Value::Data(VT_I4, 42), OLESTR("42")},
      {"tab and line feed stay", S_OK, Value::Text(OLESTR("a\tb\r\nc")), OLESTR("a\tb\r\nc")},
      {"a string ends at its NUL", S_OK, Value::Text(OleString(with_nul, 4)), OLESTR("ab")},
      {"a null string", S_OK, Value::Data(VT_BSTR, 0), OLESTR("")},
      {"an integer", S_OK, Value::Data(VT_I4, static_cast<std::uint32_t>(-7)), OLESTR("-7")},
      {"a real", S_OK, Value::Data(VT_R8, 0x400A000000000000), OLESTR("3.25")},
      {"a boolean is a number", S_OK, Value::Data(VT_BOOL, 0xFFFF), OLESTR("-1")},
      {"VT_EMPTY", S_OK, Value::Data(VT_EMPTY, 0), OLESTR("")},
      {"VT_NULL", S_OK, Value::Data(VT_NULL, 0), OLESTR("")},
      {"an array", S_OK, std::move(array_value), OLESTR("")},
  };
  for (Case& c : cases) EXPECT_EQ(Rendered(102, c.status, std::move(c.value)), c.text) << c.what;
}

// The field is a copy: it outlives the value, and the string that a conversion makes stays the
// value's, freed when the value is cleared.
TEST(PropertyValueTextTest, TextIsACopyThatOutlivesTheValue) {
  FieldText field;
  Value text = Value::Text(OLESTR("Reactor inlet"));
  const OLECHAR* copy = PropertyValueText(101, S_OK, text.get(), &field);
  EXPECT_NE(copy, text->bstrVal);
  VariantClear(text.get());
  EXPECT_EQ(OleString(copy), OLESTR("Reactor inlet"));

  Value number = Value::Data(VT_I4, 1500);
  copy = PropertyValueText(6, S_OK, number.get(), &field);
  ASSERT_EQ(number->vt, VT_BSTR);
  EXPECT_EQ(OleString(number->bstrVal), OLESTR("1500"));
  EXPECT_NE(copy, number->bstrVal);
  VariantClear(number.get());
  EXPECT_EQ(OleString(copy), OLESTR("1500"));
}

// An object value of a server, which would answer for its value property (DISPID_VALUE) with a
// malformed DECIMAL, the kind of value that crashed the platform's conversion, and counts the
// calls it gets.
class ObjectValue final : public CountedDispatch {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    ++invokes;
    result->decVal.scale = 200;
    result->vt = VT_DECIMAL;
    return S_OK;
  }
  int invokes = 0;
};

// A reference to a VARIANT that refers to `inner`, for the chains below.
VARIANT ReferenceTo(VARIANT* inner) {
  VARIANT reference;
  VariantInit(&reference);
  reference.vt = VT_VARIANT | VT_BYREF;
  reference.pvarVal = inner;
  return reference;
}

// An object, whether the value itself, a reference to it or at the end of references to
// VARIANTs, is an empty field, and no call goes into it: its value could be anything, and its
// code would run inside the conversion. The value and the object stay as they came.
TEST(PropertyValueTextTest, ObjectValuesAreEmptyWithoutACallIntoTheObject) {
  for (const VARTYPE tag : {VT_DISPATCH, VT_UNKNOWN}) {
    for (int references = 0; references < 3; ++references) {
      for (const bool by_reference : {false, true}) {
        ObjectValue object;
        IDispatch* held = &object;
        VARIANT end;
        VariantInit(&end);
        end.vt = by_reference ? static_cast<VARTYPE>(tag | VT_BYREF) : tag;
        if (by_reference) {
          end.ppdispVal = &held;
        } else {
          end.pdispVal = &object;
        }
        VARIANT chain[3] = {end, ReferenceTo(&chain[0]), ReferenceTo(&chain[1])};
        VARIANT value = chain[references];
        FieldText field;
        CoercionMemo memo(true);
        EXPECT_EQ(OleString(PropertyValueText(102, S_OK, &value, &field, &memo)), OLESTR(""))
            << tag << ' ' << references << ' ' << by_reference;
        EXPECT_EQ(value.vt, chain[references].vt);
        EXPECT_EQ(object.invokes, 0);
        EXPECT_EQ(object.references, 1u);
      }
    }
  }
}

// Watches the task allocator for a test: counts the blocks allocated under it and fails every
// allocation or reallocation of at least `fail_from` bytes, as a spy may, by asking for none.
class FailingSpy final : public StaticComUnknown<IMallocSpy> {
 public:
  explicit FailingSpy(SIZE_T fail_from) : StaticComUnknown(IID_IMallocSpy), fail_from_(fail_from) {}

  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T requested) override { return Allow(requested); }
  void* STDMETHODCALLTYPE PostAlloc(void* actual) override { return actual; }
  void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override { return request; }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T requested, void** new_request,
                                      BOOL) override {
    *new_request = request;
    return Allow(requested);
  }
  void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return actual; }
  void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}

  int allocations() const { return allocations_; }
  int refused() const { return refused_; }

 private:
  SIZE_T Allow(SIZE_T requested) {
    if (requested >= fail_from_) {
      ++refused_;
      return 0;
    }
    ++allocations_;
    return requested;
  }

  const SIZE_T fail_from_;
  int allocations_ = 0;
  int refused_ = 0;
};

// Registers a spy for a scope. Revoking it succeeds only when every block allocated under it has
// been freed, so a leaked field buffer fails the test.
class SpyScope {
 public:
  explicit SpyScope(FailingSpy* spy) { EXPECT_EQ(CoRegisterMallocSpy(spy), S_OK); }
  ~SpyScope() { EXPECT_EQ(CoRevokeMallocSpy(), S_OK); }
  SpyScope(const SpyScope&) = delete;
  SpyScope& operator=(const SpyScope&) = delete;
};

OleString Repeated(OLECHAR unit, std::size_t count) { return OleString(count, unit); }

// A table of short texts costs one allocation; a longer text grows the one buffer; the buffer
// goes when the holder does.
TEST(FieldTextTest, OneBlockGrownOnlyForALongerText) {
  FailingSpy spy(static_cast<SIZE_T>(-1));
  {
    SpyScope watching(&spy);
    FieldText field;
    const OLECHAR* first = field.Copy(OLESTR(""));
    const std::size_t capacity = field.capacity();
    ASSERT_GT(capacity, kVarTypeNameSize);
    for (std::size_t length = 0; length < capacity; ++length) {
      const OleString text = Repeated('a', length);
      const OLECHAR* copy = field.Copy(text.c_str());
      EXPECT_EQ(copy, first);
      EXPECT_EQ(OleString(copy), text);
    }
    EXPECT_EQ(OleString(field.CopyAscii("VT_R8 | VT_ARRAY")), OLESTR("VT_R8 | VT_ARRAY"));
    EXPECT_EQ(spy.allocations(), 1);

    // One unit too long for the block: only its NUL is left to copy after the growth.
    const OleString just_over = Repeated('b', capacity);
    EXPECT_EQ(OleString(field.Copy(just_over.c_str())), just_over);
    EXPECT_EQ(spy.allocations(), 2);
    const OleString long_text = Repeated('c', 3000);
    EXPECT_EQ(OleString(field.Copy(long_text.c_str())), long_text);
    EXPECT_EQ(OleString(field.Copy(OLESTR("m"))), OLESTR("m"));
    EXPECT_EQ(spy.allocations(), 3);
  }
}

// A copy that cannot be allocated raises E_OUTOFMEMORY without an error object, whether the
// first block or a larger one is refused; the buffer keeps what it had and is still freed.
TEST(FieldTextTest, RefusedAllocationRaisesOutOfMemory) {
  Value short_value = Value::Text(Repeated('s', 100));
  Value long_value = Value::Text(Repeated('l', 3000));
  struct Case {
    const char* what;
    SIZE_T fail_from;
    bool short_fits;
  };
  const Case cases[] = {
      {"the first block", 1, false},
      {"growing the block", 4000, true},
  };
  for (const Case& c : cases) {
    FailingSpy spy(c.fail_from);
    SpyScope watching(&spy);
    FieldText field;
    if (c.short_fits) {
      EXPECT_EQ(OleString(PropertyValueText(101, S_OK, short_value.get(), &field)),
                short_value->bstrVal)
          << c.what;
    }
    const std::size_t capacity = field.capacity();
    try {
      PropertyValueText(101, S_OK, long_value.get(), &field);
      ADD_FAILURE() << c.what << ": no failure raised";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.Error(), E_OUTOFMEMORY) << c.what;
      EXPECT_EQ(failure.ErrorInfo(), nullptr) << c.what;
    }
    EXPECT_EQ(spy.refused(), 1) << c.what;
    EXPECT_EQ(field.capacity(), capacity) << c.what;
    if (c.short_fits) {
      EXPECT_EQ(OleString(field.CopyAscii("VT_BSTR")), OLESTR("VT_BSTR")) << c.what;
    }
  }
}

// A conversion that runs out of memory loses the value: the run ends as for a failed copy. Every
// other refusal of the conversion is an empty field, also while memory is short.
TEST(PropertyValueTextTest, ConversionOutOfMemoryRaisesOutOfMemory) {
  FailingSpy spy(1);
  SpyScope watching(&spy);
  FieldText field;
  Value null_value = Value::Data(VT_NULL, 0);
  EXPECT_EQ(OleString(PropertyValueText(102, S_OK, null_value.get(), &field)), OLESTR(""));
  Value number = Value::Data(VT_I4, 1500);
  try {
    PropertyValueText(102, S_OK, number.get(), &field);
    ADD_FAILURE() << "no failure raised";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Error(), E_OUTOFMEMORY);
    EXPECT_EQ(failure.ErrorInfo(), nullptr);
  }
  EXPECT_EQ(number->vt, VT_I4);
  EXPECT_EQ(spy.refused(), 1);
}

// The block grows with room to spare, but the room is no reason to fail: when only the text's own
// size can be had, the copy is made in that.
TEST(FieldTextTest, RefusedHeadroomFallsBackToTheTextsOwnSize) {
  FieldText field;
  field.Copy(OLESTR(""));
  const std::size_t capacity = field.capacity();
  const OleString text = Repeated('h', capacity + capacity / 2);
  const std::size_t own_bytes = (text.size() + 1) * sizeof(OLECHAR);
  FailingSpy spy(own_bytes + 1);
  SpyScope watching(&spy);
  EXPECT_EQ(OleString(field.Copy(text.c_str())), text);
  EXPECT_EQ(spy.refused(), 1);
  EXPECT_EQ(field.capacity(), text.size() + 1);
}

}  // namespace

namespace {

// A value that holds no pointer, its data bytes zero beyond `data`.
VARIANT Raw(VARTYPE vt, std::uint64_t data) {
  VARIANT value;
  std::memset(&value, 0, sizeof value);
  value.vt = vt;
  value.ullVal = data;
  return value;
}

VARIANT DecimalValue(std::uint64_t lo, BYTE scale) {
  VARIANT value;
  std::memset(&value, 0, sizeof value);
  value.decVal.Lo64 = lo;
  value.decVal.scale = scale;
  value.vt = VT_DECIMAL;
  return value;
}

VARIANT SignedDecimal(std::uint64_t lo, BYTE scale, BYTE sign) {
  VARIANT value = DecimalValue(lo, scale);
  value.decVal.sign = sign;
  return value;
}

// A DECIMAL that the conversion could not read (a scale above 28, a sign byte that is neither 0
// nor DECIMAL_NEG) is an empty field and stays as it came: it never reaches the conversion,
// which crashes on it under Wine. Its neighbours within the rules are converted, by value and by
// reference, with the memo and without.
TEST(PropertyValueTextTest, MalformedDecimalIsEmptyWithoutConversion) {
  struct Case {
    VARIANT decimal;
    const OLECHAR* text;  // null: empty and left unconverted
  };
  const Case cases[] = {
      {SignedDecimal(12345, 0, 0), OLESTR("12345")},
      {SignedDecimal(12345, 3, DECIMAL_NEG), OLESTR("-12.345")},
      {SignedDecimal(12345, 28, 0), OLESTR("0.0000000000000000000000012345")},
      {SignedDecimal(12345, 29, 0), nullptr},
      {SignedDecimal(12345, 255, 0), nullptr},
      {SignedDecimal(12345, 2, 0x01), nullptr},
      {SignedDecimal(12345, 2, 0x7F), nullptr},
      {SignedDecimal(12345, 2, 0xFF), nullptr},
  };
  CoercionMemo memo(true);
  for (const Case& c : cases) {
    for (CoercionMemo* with : {static_cast<CoercionMemo*>(nullptr), &memo}) {
      FieldText field;
      VARIANT value = c.decimal;
      const OleString text(PropertyValueText(102, S_OK, &value, &field, with));
      const BYTE scale = c.decimal.decVal.scale, sign = c.decimal.decVal.sign;
      if (c.text == nullptr) {
        EXPECT_EQ(text, OLESTR("")) << int{scale} << ' ' << int{sign};
        EXPECT_EQ(value.vt, VT_DECIMAL);
      } else {
        EXPECT_EQ(text, c.text) << int{scale} << ' ' << int{sign};
      }
      VariantClear(&value);

      DECIMAL referred = c.decimal.decVal;
      referred.wReserved = 0;
      VARIANT reference;
      VariantInit(&reference);
      reference.vt = VT_DECIMAL | VT_BYREF;
      reference.pdecVal = &referred;
      const OleString by_reference(PropertyValueText(102, S_OK, &reference, &field, with));
      EXPECT_EQ(by_reference, c.text != nullptr ? c.text : OLESTR("")) << int{scale};
      if (c.text == nullptr) {
        EXPECT_EQ(reference.vt, VT_DECIMAL | VT_BYREF);
      }
      VariantClear(&reference);
    }
  }
}

// A reference to a VARIANT is followed to the value at its end, through nested references, and
// that value is converted apart: the server's values stay as they came. A malformed DECIMAL at the
// end is empty however it is reached; a null reference, or a ring of references, is empty.
TEST(PropertyValueTextTest, ReferencesToVariantsAreFollowedToTheValue) {
  DECIMAL referred_decimal{};
  referred_decimal.scale = 29;
  referred_decimal.Lo64 = 7;
  const auto text = [](VARIANT* inner, int references) {
    VARIANT chain[4] = {*inner, ReferenceTo(inner), {}, {}};
    for (int i = 2; i < 4; ++i) chain[i] = ReferenceTo(&chain[i - 1]);
    VARIANT value = chain[references];
    FieldText field;
    const OleString rendered(PropertyValueText(102, S_OK, &value, &field));
    EXPECT_EQ(value.vt, chain[references].vt);
    return rendered;
  };
  for (int references = 1; references < 4; ++references) {
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_R8;
    number.dblVal = 2.5;
    EXPECT_EQ(text(&number, references), OLESTR("2.5")) << references;
    EXPECT_EQ(number.vt, VT_R8);
    Value string = Value::Text(OLESTR("inner"));
    EXPECT_EQ(text(string.get(), references), OLESTR("inner")) << references;
    VARIANT malformed = DecimalValue(7, 29);
    EXPECT_EQ(text(&malformed, references), OLESTR("")) << references;
    VARIANT malformed_by_reference;
    VariantInit(&malformed_by_reference);
    malformed_by_reference.vt = VT_DECIMAL | VT_BYREF;
    malformed_by_reference.pdecVal = &referred_decimal;
    EXPECT_EQ(text(&malformed_by_reference, references), OLESTR("")) << references;
  }
  FieldText field;
  VARIANT null_reference = ReferenceTo(nullptr);
  EXPECT_EQ(OleString(PropertyValueText(102, S_OK, &null_reference, &field)), OLESTR(""));
  VARIANT ring = ReferenceTo(nullptr);
  ring.pvarVal = &ring;
  EXPECT_EQ(OleString(PropertyValueText(102, S_OK, &ring, &field)), OLESTR(""));
}

CoercionMemo::Key KeyOf(const VARIANT& value) {
  CoercionMemo::Key key;
  EXPECT_TRUE(CoercionMemo::KeyOf(value, &key)) << value.vt;
  return key;
}

bool SameKey(const VARIANT& a, const VARIANT& b) {
  const CoercionMemo::Key x = KeyOf(a), y = KeyOf(b);
  return x.vt == y.vt && x.data[0] == y.data[0] && x.data[1] == y.data[1];
}

// Only values whose text follows from their tag and data bytes are kept: never a string, an
// array, a reference or an object, whose data is a pointer to something that can change.
TEST(CoercionMemoTest, KeepsOnlyValuesThatHoldNoPointer) {
  const VARTYPE kept[] = {VT_I1,  VT_I2,   VT_I4,   VT_I8,    VT_UI1,    VT_UI2,
                          VT_UI4, VT_UI8,  VT_INT,  VT_UINT,  VT_R4,     VT_R8,
                          VT_CY,  VT_DATE, VT_BOOL, VT_ERROR, VT_DECIMAL};
  const VARTYPE not_kept[] = {VT_EMPTY,           VT_NULL,          VT_BSTR,
                              VT_DISPATCH,        VT_UNKNOWN,       VT_VARIANT,
                              VT_RECORD,          VT_I4 | VT_BYREF, VT_R8 | VT_BYREF,
                              VT_BSTR | VT_BYREF, VT_I4 | VT_ARRAY, VT_R8 | VT_ARRAY,
                              VT_I4 | VT_VECTOR,  0x8003,           VT_FILETIME,
                              VT_LPWSTR,          VT_HRESULT,       0xFFFF};
  CoercionMemo::Key key;
  for (VARTYPE vt : kept) EXPECT_TRUE(CoercionMemo::KeyOf(Raw(vt, 0), &key)) << vt;
  for (VARTYPE vt : not_kept) EXPECT_FALSE(CoercionMemo::KeyOf(Raw(vt, 0), &key)) << vt;
}

// A key is the tag and the bytes that the tag uses: bytes beyond them do not tell values apart,
// every byte within them does, and the same bytes under another tag are another value.
TEST(CoercionMemoTest, KeyIsTheTagAndTheBytesItUses) {
  EXPECT_TRUE(SameKey(Raw(VT_I2, 5), Raw(VT_I2, 0xABCDEF0000000005)));
  EXPECT_TRUE(SameKey(Raw(VT_BOOL, 0xFFFF), Raw(VT_BOOL, 0x12340000FFFF)));
  EXPECT_TRUE(SameKey(Raw(VT_R4, 0x40A00000), Raw(VT_R4, 0xFFFFFFFF40A00000)));
  EXPECT_TRUE(SameKey(Raw(VT_UI1, 7), Raw(VT_UI1, 0xFF07)));
  const std::pair<VARIANT, VARIANT> different[] = {
      {Raw(VT_I4, 5), Raw(VT_UI4, 5)},
      {Raw(VT_I4, 0x40A00000), Raw(VT_R4, 0x40A00000)},
      {Raw(VT_R8, 0x4014000000000000), Raw(VT_R8, 0x4014000000000001)},
      {Raw(VT_R8, 0x4014000000000000), Raw(VT_R8, 0xC014000000000000)},
      {Raw(VT_R8, 0x4014000000000000), Raw(VT_DATE, 0x4014000000000000)},
      {Raw(VT_CY, 1ull << 63), Raw(VT_I8, 1ull << 63)},
      {Raw(VT_I8, 1ull << 63), Raw(VT_I8, 1ull << 62)},
      {Raw(VT_UI1, 1), Raw(VT_UI1, 2)},
      {Raw(VT_BOOL, 0xFFFF), Raw(VT_BOOL, 1)},
      // A DECIMAL is told apart by its last byte as by its scale.
      {DecimalValue(0x0100000000000001, 2), DecimalValue(0x0000000000000001, 2)},
      {DecimalValue(0x0100000000000001, 2), DecimalValue(0x0100000000000001, 3)},
  };
  for (const auto& pair : different) {
    EXPECT_FALSE(SameKey(pair.first, pair.second)) << pair.first.vt << " " << pair.second.vt;
  }
}

OleString Numbered(const char* prefix, int number) {
  OleString text;
  for (const char* c = prefix; *c != 0; ++c) text.push_back(static_cast<OLECHAR>(*c));
  for (char c : std::to_string(number)) text.push_back(static_cast<OLECHAR>(c));
  return text;
}

// The table does not grow: when it is full, a new value takes the slot of an old one, which is
// then asked of the coercion again. What it answers is always the text stored for that very key.
TEST(CoercionMemoTest, FullTableReplacesAndNeverAnswersWithAnotherValuesText) {
  CoercionMemo memo(true);
  constexpr int kValues = 3 * static_cast<int>(CoercionMemo::kEntries);
  for (int i = 0; i < kValues; ++i) {
    const CoercionMemo::Key key = KeyOf(Raw(VT_I4, static_cast<std::uint32_t>(i)));
    memo.Store(key, Numbered("v", i).c_str());
    const OLECHAR* found = memo.Find(key);
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(OleString(found), Numbered("v", i));
  }
  int kept = 0;
  for (int i = 0; i < kValues; ++i) {
    if (const OLECHAR* found = memo.Find(KeyOf(Raw(VT_I4, static_cast<std::uint32_t>(i))))) {
      EXPECT_EQ(OleString(found), Numbered("v", i));
      ++kept;
    }
  }
  EXPECT_LE(kept, static_cast<int>(CoercionMemo::kEntries));
  EXPECT_GT(kept, 0);
}

TEST(CoercionMemoTest, KeepsNoLongTextAndNothingWhenOff) {
  CoercionMemo memo(true);
  const CoercionMemo::Key key = KeyOf(Raw(VT_R8, 0x4014000000000000));
  const OleString longest = Repeated('9', CoercionMemo::kLongestText);
  memo.Store(key, longest.c_str());
  ASSERT_NE(memo.Find(key), nullptr);
  EXPECT_EQ(OleString(memo.Find(key)), longest);
  const CoercionMemo::Key other = KeyOf(Raw(VT_R8, 0x4018000000000000));
  memo.Store(other, Repeated('9', CoercionMemo::kLongestText + 1).c_str());
  EXPECT_EQ(memo.Find(other), nullptr);
  // A text ends at its NUL, as a field does.
  const OLECHAR with_nul[] = {'1', 0, '2', 0};
  memo.Store(other, with_nul);
  EXPECT_EQ(OleString(memo.Find(other)), OLESTR("1"));

  CoercionMemo off(false);
  off.Store(key, OLESTR("5"));
  EXPECT_EQ(off.Find(key), nullptr);
}

// Without room for its table the memo remembers nothing, and every value is converted as
// without a memo.
TEST(CoercionMemoTest, WithoutItsTableEveryValueIsConverted) {
  gRefuseNothrowArrays = true;
  CoercionMemo memo(true);
  gRefuseNothrowArrays = false;
  const CoercionMemo::Key key = KeyOf(Raw(VT_I4, 1500));
  memo.Store(key, OLESTR("1500"));
  EXPECT_EQ(memo.Find(key), nullptr);
  FieldText field;
  for (int sight = 0; sight < 2; ++sight) {
    Value number = Value::Data(VT_I4, 1500);
    EXPECT_EQ(OleString(PropertyValueText(6, S_OK, number.get(), &field, &memo)), OLESTR("1500"));
    EXPECT_EQ(number->vt, VT_BSTR) << sight;
  }
}

// Through the field text: the first sight of a value converts it, a second gives the same text
// without touching the value; a conversion that makes no string is not remembered.
TEST(PropertyValueTextTest, RememberedTextIsTheConversionsText) {
  CoercionMemo memo(true);
  FieldText field;
  Value first = Value::Data(VT_R8, 0x400A000000000000);
  EXPECT_EQ(OleString(PropertyValueText(102, S_OK, first.get(), &field, &memo)), OLESTR("3.25"));
  EXPECT_EQ(first->vt, VT_BSTR);
  Value again = Value::Data(VT_R8, 0x400A000000000000);
  EXPECT_EQ(OleString(PropertyValueText(103, S_OK, again.get(), &field, &memo)), OLESTR("3.25"));
  EXPECT_EQ(again->vt, VT_R8);
  // A failed status is not looked up, and property 1 is a type name whatever is remembered.
  Value type = Value::Data(VT_I2, 5);
  EXPECT_EQ(OleString(PropertyValueText(102, S_OK, type.get(), &field, &memo)), OLESTR("5"));
  Value same_type = Value::Data(VT_I2, 5);
  EXPECT_EQ(OleString(PropertyValueText(1, S_OK, same_type.get(), &field, &memo)), OLESTR("VT_R8"));
  EXPECT_EQ(OleString(PropertyValueText(102, E_FAIL, same_type.get(), &field, &memo)), OLESTR(""));
  // A type name is remembered under its number, apart from every value of that number.
  EXPECT_EQ(OleString(PropertyValueText(1, S_OK, same_type.get(), &field, &memo)), OLESTR("VT_R8"));
  const CoercionMemo::Key name_key = CoercionMemo::TypeNameKey(5);
  ASSERT_NE(memo.Find(name_key), nullptr);
  EXPECT_EQ(OleString(memo.Find(name_key)), OLESTR("VT_R8"));
  for (const VARTYPE vt : {VT_UI2, VT_I4, VT_UI4, VT_I8}) {
    Value number = Value::Data(vt, 5);
    EXPECT_EQ(OleString(PropertyValueText(102, S_OK, number.get(), &field, &memo)), OLESTR("5"))
        << vt;
  }

  // An error code does not become a string: nothing is remembered for it.
  Value error = Value::Data(VT_ERROR, 0x80020004);
  EXPECT_EQ(OleString(PropertyValueText(102, S_OK, error.get(), &field, &memo)), OLESTR(""));
  EXPECT_EQ(memo.Find(KeyOf(Raw(VT_ERROR, 0x80020004))), nullptr);
}

}  // namespace
